// The video family's registration.

#include "ui/views/video/video.hpp"

#include "ui/window.hpp"

namespace zadoziv::views {

void register_video(ui::Registry&) {}

}  // namespace zadoziv::views
