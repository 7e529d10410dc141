#pragma once
// The UI-only commands: the 66 commands that change only the windows and the persisted UI
// state (window toggles, the main-window switch, the theme, the UI state merge, dock
// operations, window configurations, mix-window sections, the audio device). The
// application's command entry offers every command to them before the engine; the
// command list of the control channel, the palette, the shortcuts and the menus read
// their labels, menu paths and shortcuts from this table.

#include <array>
#include <optional>
#include <string_view>

namespace zadoziv::menus {

struct UiCommand {
  std::string_view id;
  std::string_view label;
  std::string_view menu;  // the menu path, levels joined by " > "; empty when not in the menu
  std::optional<std::string_view> shortcut;
};

inline constexpr std::size_t kUiCommands = 66;
extern const std::array<UiCommand, kUiCommands> UI_COMMANDS;

// The row with exactly this id, or null.
const UiCommand* find_ui_command(std::string_view id);

}  // namespace zadoziv::menus
