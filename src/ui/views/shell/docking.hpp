#pragma once
// The workspaces of the two main windows at work: the dock commands that change them
// ("ui.dock", "ui.dock.reset", the four arrange commands, and every layout request of a
// docking area), keeping the panels and the UI state's panel flags in step, cancelling a
// drag whose workspace was replaced from outside, and drawing a window's docking area
// each frame with the application's panel bodies.
//
// A dock command works on a copy of the window's workspace and stores it only when every
// step succeeded: on an error the stored workspace, the panel flags and a pending drag are
// as they were.

#include <expected>
#include <functional>
#include <string>

#include "base/json.hpp"
#include "gui/types.hpp"
#include "ui/workspace.hpp"

namespace zadoziv {
class SoundApp;
struct UiState;
namespace gui {
class Ui;
}
namespace docking::surface {
struct DockStyle;
}
}  // namespace zadoziv

namespace zadoziv::docking {

// "ui.dock" (reset clear) and "ui.dock.reset" (reset set) on the workspace of the main
// window in front: {"docking": the workspace} or the error text.
std::expected<json::Value, std::string> command(SoundApp& app, bool reset, const json::Value& params);
// The same on the Edit window's workspace (`edit`) or the Mix window's.
std::expected<json::Value, std::string> command_for(SoundApp& app, bool reset, const json::Value& params, bool edit);
// The four arrange commands: the floating windows of the window in front moved to a
// diagonal cascade from (32, 80) in steps of 28, keeping their sizes.
Status arrange(SoundApp& app);

// Cancels the docking areas' drags whose workspace `next` is about to replace.
void cancel_replaced_state(SoundApp& app, const UiState& next);
// Cancels the window's drag when `now` differs from `before`.
void cancel_replaced_workspace(SoundApp& app, const Workspace& before, const Workspace& now, bool edit);

// Whether a flag turned on opens the window's panel, and a panel the user closes there
// turns its flag off: the Edit window's always, the Mix window's while it is in the main
// window. While the Mix window is separate, a panel the main window opens (by its tab, a
// menu, a shortcut) opens there alone, not twice; a flag turned off closes it in both.
bool opens_by_flags(const UiState& state, bool edit);
// Shows and hides the panels as the UI state's flags say (the Mix window ignores the
// Clip List and MIDI editor flags), or with `open` clear only hides those whose flag is
// off; the first error.
Status sync(Workspace& ws, const UiState& state, bool edit, bool open = true);
// Sets the panel flags from the panels the layout holds.
void read_flags(const Workspace& ws, UiState& state, bool edit);

// The toolkit id of a window's docking area.
gui::Id area_id(bool edit);

// The colours the docking areas use in one look, as RGBA.
struct DockColors {
  gui::Color32 separator;
  gui::Color32 panel_fill, bar_fill, active_fill, text, weak_text, accent;
  gui::Color32 document;  // behind the document view
};
const DockColors& dock_colors(bool light);
// The docking style of the toolkit style `ui` shows, with the application's font, sizes
// and colours of the look.
surface::DockStyle dock_style(const gui::Ui& ui, bool light);

// Draws a main window's docking area into `ui` (the Mix window's when `mix`), with every
// layout request the user made turned into a dock command.
void show(SoundApp& app, gui::Ui& ui, bool mix);
// The height the Edit window's document view needs for its rulers, one track row and the
// scroll bar under its lanes, as the Edit window works it out each frame: beside a docked
// editor in a short window the workspace keeps that much for it.
void note_edit_view_needs(gui::Context& ctx, float height);
// Draws `body` at no less than min_width × min_height: directly when the region is as
// large, else in a scroll area of that size.
void minimum_body(gui::Ui& ui, SoundApp& app, float min_width, float min_height,
                  const std::function<void(gui::Ui&)>& body);

}  // namespace zadoziv::docking
