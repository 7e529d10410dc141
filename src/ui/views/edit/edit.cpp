// The edit family's registration.

#include "ui/views/edit/edit.hpp"

#include "gui/context.hpp"
#include "ui/spot.hpp"
#include "ui/views/dialogs/dialogs.hpp"
#include "ui/views/edit/edit_window.hpp"
#include "ui/views/edit/frame_panels.hpp"
#include "ui/views/edit/headers.hpp"
#include "ui/views/edit/spot_fields.hpp"
#include "ui/views/edit/toolbar.hpp"
#include "ui/views/edit/track_menus.hpp"
#include "ui/window.hpp"

namespace zadoziv::views {

void register_edit(ui::Registry&) {
  // The Spot dialog shows the edit window's time fields and runs the record's command.
  dialogs::spot_hooks().fields = spot::fields;
  dialogs::spot_hooks().command = &spot::Spot::command;
  // The toolbar strip of the edit window.
  edit_window::toolbar_hook() = [](ui::View& v, gui::Ui& ui) { toolbar::show(v, ui); };
  // The track headers' (and the mix name plates') context menu, and the view selector's.
  edit_window::header_menus().track_context = edit_window::track_context_menu;
  edit_window::header_menus().view = edit_window::view_menu;
}

}  // namespace zadoziv::views
