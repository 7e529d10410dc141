#pragma once
// The pictures of the pointer cursors the system has no shape for (a magnifier with a
// plus, an open and a closing hand), as small RGBA pictures with their hot spots; the
// native loop makes cursors of them.

#include <optional>

#include "gui/input.hpp"
#include "gui/types.hpp"

namespace zadoziv::gui {

struct CursorPicture {
  ColorImage image;
  int hot_x = 0;
  int hot_y = 0;
};

// The picture of ZoomIn, Grab or Grabbing; none for the kinds the system draws.
std::optional<CursorPicture> cursor_picture(CursorIcon c);

}  // namespace zadoziv::gui
