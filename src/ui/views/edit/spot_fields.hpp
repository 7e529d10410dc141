#pragma once
// The Spot dialog's content: the time scale, the Start, Sync Point and End fields (only
// the trimmed edge's field for a trim), the duration and the original time stamp with
// its "Use" button, editing the record in place. The dialog window around it (title,
// buttons, running the command) belongs to the dialogs.

#include <string_view>

#include "gui/types.hpp"

namespace zadoziv::gui {
class Ui;
}
namespace zadoziv::session {
struct Session;
}

namespace zadoziv::spot {

struct Spot;

// Draws the fields for the record and applies what is typed or chosen to it.
void fields(gui::Ui& ui, const session::Session& s, Spot& spot);
// Selects the whole text of a text field, so that typing replaces it.
void select_all(gui::Ui& ui, gui::Id field, std::string_view text);

}  // namespace zadoziv::spot
