#pragma once
// The dialogs family of windows: the frame of the modal dialogs with their bodies and the
// widgets they share (the confirm row, the focused name field, the value pickers), the
// DirizAzoza window, and the bounce that runs in slices behind its progress window.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/json_box.hpp"

namespace zadoziv {
class SoundApp;
struct Frame;
}  // namespace zadoziv
namespace zadoziv::gui {
class Context;
class Ui;
}  // namespace zadoziv::gui
namespace zadoziv::session {
struct Session;
}
namespace zadoziv::spot {
struct Spot;
}
namespace zadoziv::ui {
class Registry;
}

namespace zadoziv::views {

// Adds the family's windows to the registry, each with its layer.
void register_dialogs(ui::Registry& registry);

}  // namespace zadoziv::views

namespace zadoziv::dialogs {

// Once per frame, over every other window: the DirizAzoza window, the bounce progress,
// then the open dialog, whose answer it carries out.
void show(SoundApp& app, gui::Context& ctx, bool light);

// The confirm row: a separator, "Cancel" (closes the dialog at the end of the frame) and
// the confirm button in the accent colour; true when that was clicked or `enter` is set.
bool buttons(gui::Ui& ui, std::string_view confirm, bool enter, bool light);
// A single-line field bound to the text that takes the keyboard focus whenever it lacks
// it, the cursor after the last character.
void name_field(gui::Ui& ui, std::string& text);

// The DirizAzoza window's body for a process: its parameter sliders, a hint and "Render".
void dirizazoza_window(std::string_view process, SoundApp& app, gui::Ui& ui);
// The DirizAzoza window's title for a process.
std::string dirizazoza_title(std::string_view process);

// The bounce target: `path` with the extension of its last component replaced (or one
// added) by the format's ("aiff" gives "aif").
std::string with_extension(std::string_view path, std::string_view format);
// The format a browsed bounce file names by its extension, any case: "wav", "aiff" (for
// .aif and .aiff), "flac"; none for another or no extension.
std::optional<std::string_view> format_of(std::string_view path);

// What the Spot dialog asks of the edit window's spot code (set by the lanes family when
// it registers): the time fields, and the command a spot value makes. Unset, the dialog
// shows no fields and runs nothing.
struct SpotHooks {
  std::function<void(gui::Ui&, const session::Session&, spot::Spot&)> fields;
  std::function<std::optional<std::pair<std::string, json::Box>>(const spot::Spot&, const session::Session&)> command;
};
SpotHooks& spot_hooks();

}  // namespace zadoziv::dialogs

namespace zadoziv::bounce {

// Starts a bounce from the Bounce Mix dialog's parameters ("file.bounce_mix"'s); its
// failure, or a bounce already running, goes to the status line.
void start(SoundApp& app, const json::Value& params);
// Renders the running bounce for about 30 ms and asks for the next frame at once; its
// end goes to the status line.
void step(SoundApp& app, Frame& frame);
// The modal progress window over everything; Escape or "Cancel" drops the bounce.
void show(SoundApp& app, gui::Context& ctx, bool light);
// Drops the running bounce (its partial file goes); the status line says so.
void cancel(SoundApp& app);
// The same for an audio import decoded ahead ("Importing {name}"); Escape or "Cancel"
// stops it.
void show_import(SoundApp& app, gui::Context& ctx, bool light);
// The progress window of a long edit running beside the window (Cancel stops it). Over
// a save, the quit shortcut asks to quit as the close button does: the quit follows the
// save.
void show_edit(SoundApp& app, gui::Context& ctx, bool light);
// The progress window they all use, its content 320 points wide whatever the title: the
// title (cut with "…" where longer), the bar at `f` (0 to 1), "Cancel" and the
// percentage; true when Escape or "Cancel" asked to stop. `keys` sees the window's key
// presses (before Escape is taken).
bool progress_window(gui::Context& ctx, std::string_view id, std::string_view title, float f, bool light,
                     const std::function<void()>& keys = {});

// How far the bounce is, 0 to 1: the rendered share of the range, a normalising bounce's
// measuring pass taking the first half and its writing pass the second.
float progress(std::int64_t start, std::int64_t end, std::uint64_t frames, bool normalize, bool measuring);

}  // namespace zadoziv::bounce
