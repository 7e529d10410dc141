// The mix family's registration.

#include "ui/views/mix/mix.hpp"

#include "ui/window.hpp"

namespace zadoziv::views {

void register_mix(ui::Registry&) {}

}  // namespace zadoziv::views
