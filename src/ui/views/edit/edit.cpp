// The edit family's registration.

#include "ui/views/edit/edit.hpp"

#include "ui/spot.hpp"
#include "ui/views/dialogs/dialogs.hpp"
#include "ui/views/edit/spot_fields.hpp"
#include "ui/window.hpp"

namespace zadoziv::views {

void register_edit(ui::Registry&) {
  // The Spot dialog shows the edit window's time fields and runs the record's command.
  dialogs::spot_hooks().fields = spot::fields;
  dialogs::spot_hooks().command = &spot::Spot::command;
}

}  // namespace zadoziv::views
