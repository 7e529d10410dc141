#pragma once
// The keyboard: every fresh key press of a frame becomes a command.
//
// A press passes through stages. A is the fixed key map (keys whose meaning depends on
// state or on several modifier combinations, and keys the shortcut texts only describe,
// such as F1 to F4); B routes by modifiers; C holds the two zoom keys R and T; D the
// single-key commands while the Edit window is in front with the "commands" keyboard
// focus; E compares the shortcut texts of the engine's commands, then of the UI-only
// commands. Stages A to D are tables of rows (keys, condition, what to do: a command
// with its parameters, an action, or the next stage) read by one evaluator, `route`;
// the first row that matches decides. `handle` runs once per frame after the windows,
// on the presses no window took (a focused widget, an editor under the pointer, a
// dialog or the palette consume theirs); an open dialog or a text field with the
// keyboard swallows every key.
//
// Cmd is the platform's command key, which the toolkit reports as `Modifiers::command`;
// off macOS, Control sets both Ctrl and Cmd.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_box.hpp"
#include "engine/command.hpp"
#include "gui/input.hpp"
#include "model/ids.hpp"

namespace zadoziv {
class SoundApp;
}
namespace zadoziv::gui {
class Context;
}
namespace zadoziv::session {
struct Session;
struct EditState;
}  // namespace zadoziv::session
namespace zadoziv::ui {
class View;
}

namespace zadoziv::shortcuts {

struct KeyPress {
  gui::Key key = gui::Key::A;
  gui::Modifiers mods;
  bool operator==(const KeyPress&) const = default;
};

// This frame's fresh presses that no window took, in order (releases and repeats
// skipped).
std::vector<KeyPress> key_presses(const gui::Context& ctx);

// What the tables read besides the press.
struct Situation {
  bool mac = false;            // the toolkit reports macOS
  bool edit_front = true;      // the Edit window is in front (else the Mix window)
  bool commands_focus = true;  // the edit state's keyboard focus is "commands"
};

// What a press comes to in stages A to D.
struct Route {
  enum class Kind : std::uint8_t {
    Command,        // run `id` with `params`
    Texts,          // stage E: the shortcut texts decide
    ModeKey,        // the edit-mode key `arg` (1 to 4 for F1 to F4)
    MoveSelection,  // the track selection moves by `arg` tracks
    TabClip,        // the playhead goes to the next clip boundary (`arg` 1: the one before)
    ZoomToggle,     // the Edit window's zoom toggle
  };
  Kind kind = Kind::Texts;
  std::string id;
  json::Box params;
  int arg = 0;
};
// The route of one press; the session gives the height targets and the next edit mode.
Route route(const KeyPress& press, const Situation& situation, const session::Session& session);

// Stage E: the first command of the engine's table whose shortcut text matches, else the
// first UI-only command's; `ui` tells which table. None when no text matches.
struct TextMatch {
  std::string_view id;
  bool ui = false;
  bool operator==(const TextMatch&) const = default;
};
std::optional<TextMatch> match_texts(cmd::CommandTable table, const KeyPress& press, bool mac);

// The next edit mode of the grave key ("slip", "spot", "grid", ...).
std::string_view next_edit_mode(const session::EditState& edit);

// The edit-mode key: `key` 1 to 4 for F1 to F4 (Alt+1 to Alt+4 count as those), `held`
// whether F1 to F4 are down. Returns the "edit.mode" parameters to run in order and
// updates `memory`, the grid mode noted when F4 took part in a press.
std::vector<json::Box> edit_mode_commands(int key, std::array<bool, 4> held, const session::EditState& edit,
                                          std::optional<std::string>& memory);

// The tracks not hidden, in session order.
std::vector<ids::TrackId> visible_tracks(const session::Session& session);
// The "edit.select" parameters that move the selection `delta` tracks through the
// visible ones; none when nothing is selected or the first selected track is hidden.
std::optional<json::Box> move_selection_params(const session::Session& session, int delta);
// The starts and ends (saturated) of the clips on the active playlists of the selected
// tracks, in session and playlist order, unsorted.
std::vector<std::int64_t> clip_boundaries(const session::Session& session);
// The boundary after (or before, `back`) the edit selection's start, strictly.
std::optional<std::int64_t> tab_clip_target(const session::Session& session, bool back);

// The actions, through the application's command entry.
void move_selection_track(SoundApp& app, int delta);
void tab_clip(SoundApp& app, bool back);

// The frame's keys, after the windows: carries out every fresh press no window took,
// then cancels the focus moves the toolkit would make of them.
void handle(ui::View& view);

}  // namespace zadoziv::shortcuts
