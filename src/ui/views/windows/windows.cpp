// The windows family's registration.

#include "ui/views/windows/windows.hpp"

#include "ui/window.hpp"

namespace zadoziv::views {

void register_windows(ui::Registry&) {}

}  // namespace zadoziv::views
