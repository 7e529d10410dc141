#pragma once
// "view.zoom_toggle" {width_px?: 1200, height_px?: 600}: switches the Edit window between
// the current view and a close-up of the edit selection.
//
// The first call stores the samples per pixel, the scroll and the heights of the selected
// visible tracks in the edit state's `zoom_toggle`, fits those tracks into the height
// (each Fit at height / count - 1 points, 16 .. 65,535) and zooms the timeline to the
// selection; the next call puts the stored zoom, scroll and heights back and clears the
// stored state. The state is saved with the session, so a session saved during a close-up
// reopens in it. Answers {"on"}; never fails.

#include "engine/command.hpp"

namespace zadoziv::cmd::zoom_toggle {

Result toggle(Engine& engine, const json::Value& params);

}  // namespace zadoziv::cmd::zoom_toggle
