#pragma once
// The video family of windows: the video lane, the video windows and the frame pool.

namespace zadoziv::ui {
class Registry;
}

namespace zadoziv::views {

// Adds the family's windows to the registry, each with its layer.
void register_video(ui::Registry& registry);

}  // namespace zadoziv::views
