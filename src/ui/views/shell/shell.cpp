// The shell family's registration.

#include "ui/views/shell/shell.hpp"

#include "ui/window.hpp"

namespace zadoziv::views {

void register_shell(ui::Registry&) {}

}  // namespace zadoziv::views
