#pragma once
// The probe window's edit page: the overview, the ruler stack, the track headers over
// empty lanes, the lower-dock tabs and the status bar, laid out with the edit window's
// own functions as the edit window will lay them out, over a small session with a track
// of every kind (or a big one for timing frames).

#include "gui/types.hpp"

namespace zadoziv::gui {
class Ui;
}
namespace zadoziv::ui {
class View;
}

namespace zadoziv::probe {

void draw_edit(ui::View& view, gui::Ui& ui);

}  // namespace zadoziv::probe
