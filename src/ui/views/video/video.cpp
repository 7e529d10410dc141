// The video family's registration.

#include "ui/views/video/video.hpp"

#include "ui/views/video/video_window.hpp"
#include "ui/window.hpp"

namespace zadoziv::views {

void register_video(ui::Registry& r) { r.add(ui::Layer::VideoWindow, video_window::show); }

}  // namespace zadoziv::views
