#pragma once
// Split geometry: how a split node's size becomes the rectangles of its two children
// and of the handle between them, how a movement of the handle becomes a new size of
// the same kind, and the range a split's first side may take given both sides' size
// limits. Lengths are points; 32-bit floats, with the shares worked out in double.

#include <optional>
#include <utility>

#include "docking/geometry.hpp"
#include "gui/types.hpp"

namespace zadoziv::layout::geometry {

struct SplitLayout {
  gui::Rect first;   // left part of a Horizontal split, top part of a Vertical one
  gui::Rect handle;  // between the two
  gui::Rect second;
  float first_size = 0;  // the first child's length along the axis
  float available = 0;   // the length along the axis less the handle

  // The size of the kind of `size` after the handle moved by `delta` points, the first
  // side kept at least `minimum` (at most half the available length) from either end.
  // None when a value is not finite, the minimum is negative or nothing is available.
  std::optional<SplitSize> resized(SplitSize size, float delta, float minimum) const;
};

// The children's and the handle's rectangles of a split of `r`. The handle takes
// min(handle, length); the first side's wanted length is clamped so that each side
// keeps min(minimum, available / 2). None when the rectangle, the handle thickness, the
// minimum or the size's value is unusable.
std::optional<SplitLayout> split_rect(gui::Rect r, SplitAxis axis, SplitSize size, float handle, float minimum);

// The allowed (low, high) of the first side's length, out of `available`, given each
// side's minimum and maximum. Minimums that do not fit together shrink in proportion;
// maximums that cannot be met together with the minimums are dropped.
std::pair<float, float> resize_range(float available, float min_first, float max_first, float min_second,
                                     float max_second);

}  // namespace zadoziv::layout::geometry
