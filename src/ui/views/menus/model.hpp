#pragma once
// The menu model: the tree of menu paths, which command a path runs and with which
// parameters, whether its item is enabled and checked and what its label says, and what
// choosing it does. Every road to a menu item (the in-window bar, the system menu bar,
// the palette, the control channel) goes through these, so each behaves the same.
//
// A path is a top menu, submenus and an item joined by " > ". The tree is the reference
// catalogue's 512 paths plus "Window > Reset Panel Layout", "Clip > New MIDI Clip" (moved
// first in the Clip menu) and "Setup > Appearance". The menus add 99 path-to-command
// pairs to what the engine's catalogue knows (`ui_aliases`): the UI-only commands with a
// menu path, the fourteen Mix window views, the 28 DirizAzoza processes and the 11 alias
// paths of tool windows.
//
// The UI-only commands themselves (`run_ui_command`) change only the windows and the
// UI state; the application's command entry offers every command to them first.

#include <array>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "commands/catalog.hpp"

namespace zadoziv {
class SoundApp;
struct UiState;
}  // namespace zadoziv
namespace zadoziv::gui {
class Ui;
}

namespace zadoziv::menus {

struct MenuNode {
  std::string label;  // one component of the path
  std::string path;   // the path from the top menu down to this node
  std::vector<MenuNode> children;  // none: an item
  bool operator==(const MenuNode&) const = default;
};

// Paths that stand for tool windows and the Session Setup dialog.
extern const std::array<catalog::Alias, 11> MENU_ALIASES;
// The DirizAzoza menu: path and offline process.
struct DirizAzozaItem {
  std::string_view path;
  std::string_view process;
};
extern const std::array<DirizAzozaItem, 28> DIRIZAZOZA_MENU;

// "View > Mix Window Views > {label}" for the fourteen section labels, all running
// "view.mix_section"; built once.
std::span<const catalog::Alias> mix_view_aliases();
// The 99 pairs the menus add: UI-only commands with a path, Mix window views, DirizAzoza
// processes ("dirizazoza.process"), then MENU_ALIASES.
std::vector<catalog::Alias> ui_aliases();
// The ids of the UI-only commands, which count as implemented in the alias step.
std::span<const std::string_view> ui_command_ids();

// The command a path runs with these aliases, or none.
std::optional<std::string> command_for_path(std::string_view path, std::span<const catalog::Alias> aliases,
                                            cmd::CommandTable table);
// The parameters of a path's command (the leaf read as a ruler, counter, section,
// rating, scrolling or solo mode, width or process); {} for the others.
json::Value params_for(std::string_view path, std::string_view command);
// The identifiers of ruler and counter labels and of Mix window section labels; empty
// for an unknown label.
std::string_view ruler_id(std::string_view label);
std::string_view mix_section_id(std::string_view label);

// "Undo {}" / "Can't Undo" and "Redo {}" / "Can't Redo"; none for other commands.
std::optional<std::string> live_label(const SoundApp& app, std::optional<std::string_view> command);
struct ItemState {
  bool enabled = false;
  bool checked = false;
  bool operator==(const ItemState&) const = default;
};
ItemState item_state(const SoundApp& app, std::string_view path, std::optional<std::string_view> command);

// The whole tree, built afresh.
std::vector<MenuNode> tree();
// Inserts one path (components split at " > ", used as they are) in place.
void insert_path(std::vector<MenuNode>& nodes, std::string_view path);

// Commands that take input from a dialog before they run.
bool is_dialog_command(cmd::CommandTable table, std::string_view command);
// Chooses a menu item: a tool window alias opens its window, a DirizAzoza item selects
// its process, a dialog command opens its dialog, a command that would lose unsaved
// changes meets the save prompt; anything else runs with the path's parameters.
void invoke_menu(SoundApp& app, std::string_view command, std::string_view path);
// For a keyboard shortcut: true when a dialog or the save prompt took the command, false
// when the caller runs it.
bool invoke_shortcut_dialog(SoundApp& app, std::string_view command);

// A UI-only command: its result or error; none when the id is not one.
using UiResult = std::expected<json::Value, std::string>;
std::optional<UiResult> run_ui_command(SoundApp& app, std::string_view id, const json::Value& params);

// What the UI-only commands ask of other windows: the dock command (reset or with
// parameters) and the arrangement of the current main window's workspace, the cancel of
// a dock drag before the UI state is replaced (set by the workspace windows when they
// register), and the audio device command (set by the tool windows). Unset, the dock
// command, arranging and the audio device fail with a text saying so. The bar also asks
// for the "Open Recent" submenu (set by the workspace windows).
struct Hooks {
  std::function<UiResult(SoundApp&, bool reset, const json::Value& params)> dock;
  std::function<std::expected<void, std::string>(SoundApp&)> arrange;
  std::function<void(SoundApp&, const UiState& replacing)> cancel_replaced_state;
  std::function<UiResult(SoundApp&, const json::Value& params)> audio_device;
  std::function<void(SoundApp&, gui::Ui&)> recent_menu;
};
Hooks& hooks();

}  // namespace zadoziv::menus
