// The edit family's registration.

#include "ui/views/edit/edit.hpp"

#include "ui/window.hpp"

namespace zadoziv::views {

void register_edit(ui::Registry&) {}

}  // namespace zadoziv::views
