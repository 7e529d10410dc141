// The menus family's registration.

#include "ui/views/menus/menus.hpp"

#include "ui/window.hpp"

namespace zadoziv::views {

void register_menus(ui::Registry&) {}

}  // namespace zadoziv::views
