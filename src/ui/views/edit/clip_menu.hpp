#pragma once
// The lane's context menu: clip commands for the clip it was opened on (mute, locks,
// quantize, render gain, layering, rename, delete), or "Paste" on an empty stretch.

#include <optional>

#include "model/ids.hpp"

namespace zadoziv::gui {
class Ui;
}
namespace zadoziv::ui {
class View;
}

namespace zadoziv::edit_window {

// Draws the menu's entries for the clip (or for none) and runs the one chosen. "Delete"
// selects the clip and, only when that succeeded, clears the selection.
void clip_context_menu(ui::View& view, gui::Ui& menu, std::optional<ids::ClipId> clip);

}  // namespace zadoziv::edit_window
