#pragma once
// The split direction and the split size of a dock layout's split node, with their JSON
// forms: an axis is its variant name ("Horizontal", "Vertical"); a size is an object
// with one key naming the kind whose value is the number ({"Ratio": 0.25}).

#include <cstdint>
#include <string_view>

#include "base/json.hpp"

namespace zadoziv::layout::geometry {

// Horizontal: the children side by side, `first` on the left; Vertical: `first` above.
enum class SplitAxis : std::uint8_t { Horizontal, Vertical };

enum class SplitSizeKind : std::uint8_t {
  Ratio,        // the share of the length along the axis, less the handle, that `first` takes
  FixedFirst,   // the length of `first` in points
  FixedSecond,  // the length of `second` in points; `first` takes the rest
};

struct SplitSize {
  SplitSizeKind kind = SplitSizeKind::Ratio;
  float value = 0.5f;

  static constexpr SplitSize ratio(float v) { return {SplitSizeKind::Ratio, v}; }
  static constexpr SplitSize fixed_first(float v) { return {SplitSizeKind::FixedFirst, v}; }
  static constexpr SplitSize fixed_second(float v) { return {SplitSizeKind::FixedSecond, v}; }

  // Floats compare as numbers: a NaN size equals nothing.
  bool operator==(const SplitSize&) const = default;
};

std::string_view name(SplitAxis a);
std::string_view name(SplitSizeKind k);

json::Status read(const json::Node& v, SplitAxis& out);
void write(json::Writer& w, SplitAxis a);
json::Status read(const json::Node& v, SplitSize& out);
void write(json::Writer& w, const SplitSize& s);

}  // namespace zadoziv::layout::geometry
