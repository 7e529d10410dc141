// Split geometry.

#include "surface/split_geometry.hpp"

#include <algorithm>
#include <cmath>

namespace zadoziv::layout::geometry {

namespace {
// Divides a rectangle into two sides and a handle, and turns a handle movement back into a size.
// The layout that split_rect returns carries the available and first lengths, from which resized
// starts, under the same minimum rule. resize_range separately finds how far the first side may go
// given limits on both sides.
bool finite(float v) { return std::isfinite(v); }

// The first side's length for `size` out of `available`, in double precision.
double wanted_first(SplitSize size, double available) {
  switch (size.kind) {
    case SplitSizeKind::Ratio: return static_cast<double>(size.value) * available;
    case SplitSizeKind::FixedFirst: return size.value;
    case SplitSizeKind::FixedSecond: return available - static_cast<double>(size.value);
  }
  return 0;
}
}  // namespace

std::optional<SplitLayout> split_rect(gui::Rect r, SplitAxis axis, SplitSize size, float handle, float minimum) {
  if (!finite(r.min.x) || !finite(r.min.y) || !finite(r.max.x) || !finite(r.max.y)) return std::nullopt;
  const float w = r.width(), h = r.height();
  if (!finite(w) || !finite(h) || w < 0 || h < 0) return std::nullopt;
  if (!finite(handle) || handle < 0 || !finite(minimum) || minimum < 0 || !finite(size.value)) return std::nullopt;

  const bool horizontal = axis == SplitAxis::Horizontal;
  const float length = horizontal ? w : h;
  const float t = std::min(handle, length);
  const float available = length - t;
  // Capping the minimum at half keeps the clamp bounds ordered: with 100 available and a minimum
  // of 80, both bounds become 50.
  const double m = std::min(static_cast<double>(minimum), static_cast<double>(available) / 2);
  const double first = std::clamp(wanted_first(size, available), m, static_cast<double>(available) - m);

  SplitLayout out;
  out.available = available;
  out.first_size = static_cast<float>(first);
  if (horizontal) {
    // The float sum may round past the far edge, so both positions are capped to keep the rects
    // inside r.
    const float line = std::min(r.min.x + out.first_size, r.max.x);
    const float start = std::min(line + t, r.max.x);
    out.first = {r.min, {line, r.max.y}};
    out.handle = {{line, r.min.y}, {start, r.max.y}};
    out.second = {{start, r.min.y}, r.max};
  } else {
    const float line = std::min(r.min.y + out.first_size, r.max.y);
    const float start = std::min(line + t, r.max.y);
    out.first = {r.min, {r.max.x, line}};
    out.handle = {{r.min.x, line}, {r.max.x, start}};
    out.second = {{r.min.x, start}, r.max};
  }
  return out;
}

std::optional<SplitSize> SplitLayout::resized(SplitSize size, float delta, float minimum) const {
  // Written as a negation so that NaN is refused along with zero, which would break the ratio's
  // division.
  if (!finite(size.value) || !finite(delta) || !finite(minimum) || minimum < 0 || !(available > 0)) return std::nullopt;
  const double a = available;
  const double m = std::min(static_cast<double>(minimum), a / 2);
  // With 200 available and a first side of 60, a delta of 20 gives 80, returned as ratio 0.4,
  // fixed first 80 or fixed second 120.
  const double n = std::clamp(static_cast<double>(first_size) + delta, m, a - m);
  switch (size.kind) {
    case SplitSizeKind::Ratio: return SplitSize::ratio(static_cast<float>(n / a));
    case SplitSizeKind::FixedFirst: return SplitSize::fixed_first(static_cast<float>(n));
    case SplitSizeKind::FixedSecond: return SplitSize::fixed_second(static_cast<float>(a - n));
  }
  return std::nullopt;
}

std::pair<float, float> resize_range(float available, float min_first, float max_first, float min_second,
                                     float max_second) {
  const float a = available;
  float s = 1;
  // Minimums that don't fit shrink by a common factor: 80 and 120 in 100 become 40 and 60.
  if (min_first + min_second > a) s = a / std::max(min_first + min_second, 1.0f);
  const float low = std::min(min_first * s, a);
  const float high_first = std::min(std::max(a - min_second * s, low), a);
  const float low_second = std::max(low, a - max_second);
  const float high_second = std::min(high_first, max_first);
  // Maximums that leave a gap are dropped: two of 100 in 300 would need at least 200 and at most
  // 100, so only the minimums count.
  if (high_second < low_second) return {low, high_first};
  return {low_second, high_second};
}

}  // namespace zadoziv::layout::geometry
