// The windows family's registration.

#include "ui/views/windows/windows.hpp"

#include "gui/context.hpp"
#include "ui/views/windows/panels.hpp"
#include "ui/window.hpp"

namespace zadoziv::views {

void register_windows(ui::Registry& r) {
  r.add(ui::Layer::Windows, [](ui::View& v) { panels::floating(v, v.gui()); });
}

}  // namespace zadoziv::views
