#pragma once
// The probe window's lanes, standing in for the edit window until it is built: five track
// rows (clips with a gain badge and fades, a volume lane, a MIDI lane, a long clip over a
// tinted lane, a pan lane) drawn with the grid lines, the automation drawing and the
// lanes' pointer work; a small stand-in for the edit window's gesture drive (a clip drag
// moves its clips on release, every other gesture just ends). The status line tells the
// gesture, the open Spot record's start and first field, and the places of the open
// menu's entries, for the clients.

#include <memory>
#include <string>
#include <vector>

#include "gui/types.hpp"

namespace zadoziv {
class Engine;
}
namespace zadoziv::gui {
class Context;
}
namespace zadoziv::ui {
class View;
}

namespace zadoziv::probe {

struct LanesProbe {
  std::vector<gui::Rect> menu_entries;  // the open menu's entries of the last frame
  bool overlay = false;                 // draw a clip-gain overlay at rest (for its golden)
  std::string status;
};

// The session the page shows.
std::unique_ptr<Engine> lanes_engine();
// One frame of the page.
void draw_lanes(gui::Context& ctx, ui::View& view, LanesProbe& p);

}  // namespace zadoziv::probe
