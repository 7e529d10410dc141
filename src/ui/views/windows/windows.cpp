// The windows family's registration.

#include "ui/views/windows/windows.hpp"

#include "ui/views/windows/ops_windows.hpp"
#include "ui/window.hpp"

namespace zadoziv::views {

void register_windows(ui::Registry& r) { ops_windows::register_windows(r); }

}  // namespace zadoziv::views
