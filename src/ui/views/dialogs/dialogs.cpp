// The dialogs family's registration.

#include "ui/views/dialogs/dialogs.hpp"

#include "ui/window.hpp"

namespace zadoziv::views {

void register_dialogs(ui::Registry&) {}

}  // namespace zadoziv::views
