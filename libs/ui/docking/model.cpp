// The non-generic parts of the dock layout model: error texts, value ranges, and the
// JSON forms of the split axis, split size and zone.

#include <cmath>

#include "base/enum_table.hpp"
#include "docking/model.hpp"
#include "docking/model_json.hpp"

namespace zadoziv {

namespace layout::geometry {

namespace {
struct AxisRow {
  SplitAxis value;
  std::string_view name;
};
constexpr AxisRow kAxisRows[] = {{SplitAxis::Horizontal, "Horizontal"}, {SplitAxis::Vertical, "Vertical"}};
// Must list the names in the row order of the table above, because the reader uses the position
// found here as an index into the rows: "Vertical" is at 1, and row 1 holds SplitAxis::Vertical.
constexpr std::string_view kAxisNames[] = {"Horizontal", "Vertical"};

struct SizeRow {
  SplitSizeKind value;
  std::string_view name;
};
constexpr SizeRow kSizeRows[] = {
    {SplitSizeKind::Ratio, "Ratio"}, {SplitSizeKind::FixedFirst, "FixedFirst"}, {SplitSizeKind::FixedSecond, "FixedSecond"}};
constexpr std::string_view kSizeNames[] = {"Ratio", "FixedFirst", "FixedSecond"};
}  // namespace

// The lookup result is dereferenced without a check, so a new enumerator needs its row in the
// table before it can be named or written.
std::string_view name(SplitAxis a) { return enum_table::by_value(kAxisRows, a)->name; }
std::string_view name(SplitSizeKind k) { return enum_table::by_value(kSizeRows, k)->name; }

json::Status read(const json::Node& v, SplitAxis& out) {
  std::size_t i = 0;
  // On failure the caller's value stays untouched, since it is assigned only once the name has
  // matched.
  if (auto s = json::read_unit_variant(v, kAxisNames, i); !s) return s;
  out = kAxisRows[i].value;
  return {};
}

void write(json::Writer& w, SplitAxis a) { w.string(name(a)); }

json::Status read(const json::Node& v, SplitSize& out) {
  auto t = json::read_tagged(v, kSizeNames);
  if (!t) return std::unexpected(t.error());
  // A kind given without a number has nothing to read, so it is refused here, before the data is
  // dereferenced below.
  if (!t->data) return std::unexpected(json::Error("invalid type: unit variant, expected newtype variant"));
  // The kind is stored before the number is read. If the number then fails, the caller's size may
  // hold the new kind with its old value, so it must be dropped on error.
  out.kind = kSizeRows[t->index].value;
  return json::read(*t->data, out.value);
}

void write(json::Writer& w, const SplitSize& s) {
  w.begin_object();
  w.field(name(s.kind), s.value);
  w.end_object();
}

}  // namespace layout::geometry

namespace docking::model {

namespace {
struct ErrorRow {
  DockErrorKind value;
  std::string_view text;
};
// Needs one row per DockErrorKind, as to_string() dereferences the lookup directly. The texts are
// literals, so the returned view outlives the DockError.
constexpr ErrorRow kErrorRows[] = {
    {DockErrorKind::LimitExceeded, "docking layout exceeds its size or depth limit"},
    {DockErrorKind::DuplicatePanel, "panel occurs in more than one docking location"},
    {DockErrorKind::MissingSource, "source panel is not present in the docking layout"},
    {DockErrorKind::MissingDestination, "docking destination is no longer present"},
    {DockErrorKind::ActiveOutOfBounds, "active docking tab is out of bounds"},
    {DockErrorKind::InvalidGeometry, "docking geometry is not finite and bounded"},
    {DockErrorKind::UnsupportedPlacement, "docking destination does not support this placement"},
    {DockErrorKind::NotPermitted, "this panel does not allow the requested docking operation"},
};

struct ZoneRow {
  Zone value;
  std::string_view name;
};
constexpr ZoneRow kZoneRows[] = {
    {Zone::Center, "Center"}, {Zone::Left, "Left"}, {Zone::Right, "Right"}, {Zone::Top, "Top"}, {Zone::Bottom, "Bottom"}};
// Same order as the zone rows: "Top" is found at 3 and kZoneRows[3] is Zone::Top. Reordering one
// list alone would make files load with the wrong zone.
constexpr std::string_view kZoneNames[] = {"Center", "Left", "Right", "Top", "Bottom"};
}  // namespace

std::string_view DockError::to_string() const { return enum_table::by_value(kErrorRows, kind_)->text; }

std::string_view name(Zone z) { return enum_table::by_value(kZoneRows, z)->name; }

bool finite_and_bounded(float v) { return std::isfinite(v) && std::fabs(v) <= kCoordinateBound; }

// The position may be negative, the size may not be zero: {-50, 0, 200, 100} passes and {0, 0, 0,
// 100} fails. An infinite height is above 0 and is stopped only by the last check.
bool valid_rect(const Rect& r) {
  return finite_and_bounded(r[0]) && finite_and_bounded(r[1]) && finite_and_bounded(r[2]) && r[3] > 0 && r[2] > 0 &&
         finite_and_bounded(r[3]);
}

bool valid_split_size(const SplitSize& s) {
  if (!std::isfinite(s.value) || s.value < 0) return false;
  // The upper limit depends on the kind and is inclusive: 1.5 is refused as a Ratio but accepted
  // as a FixedFirst length, and a Ratio of exactly 0 or 1 passes.
  return s.value <= (s.kind == SplitSizeKind::Ratio ? 1.0f : kCoordinateBound);
}

// Unlike a rectangle's height, a height of 0 is accepted here.
bool valid_height(const std::optional<float>& h) {
  return !h || (std::isfinite(*h) && *h >= 0 && *h <= kCoordinateBound);
}

json::Status read(const json::Node& v, Zone& out) {
  std::size_t i = 0;
  if (auto s = json::read_unit_variant(v, kZoneNames, i); !s) return s;
  out = kZoneRows[i].value;
  return {};
}

void write(json::Writer& w, Zone z) { w.string(name(z)); }

namespace detail {

json::Status read_index(const json::Node& v, std::uint64_t& out) {
  if (json::read(v, out)) return {};
  // The second read only picks the error: -3 reads as a signed number, so it is reported as a bad
  // value, while a string is reported as a wrong type.
  std::int64_t negative = 0;
  if (json::read(v, negative)) return std::unexpected(json::Error::invalid_value(v, "usize"));
  return std::unexpected(json::Error::invalid_type(v, "usize"));
}

json::Status read_rect(const json::Node& v, Rect& out) {
  constexpr std::string_view kExpect = "an array of length 4";
  if (!json::is_array(v)) return std::unexpected(json::Error::invalid_type(v, kExpect));
  const std::size_t n = json::array_size(v);
  if (n < 4) return std::unexpected(json::Error::invalid_length(n, kExpect));
  // Elements are read after the check for too few and before the check for too many, so [1, 2, 3,
  // "x", 5] reports the string, not the length. A failure can leave the rectangle partly
  // overwritten.
  for (std::size_t i = 0; i < 4; ++i)
    if (auto s = json::read(json::array_at(v, i), out[i]); !s) return s;
  if (n > 4) return std::unexpected(json::Error::invalid_length(n, "fewer elements in array"));
  return {};
}

void write_rect(json::Writer& w, const Rect& r) { json::write(w, r); }

json::Status read_stack_state(const json::Node& v, StackState& out) {
  constexpr std::string_view kExpect = "a tuple of size 2";
  if (!json::is_array(v)) return std::unexpected(json::Error::invalid_type(v, kExpect));
  const std::size_t n = json::array_size(v);
  // Here the elements present are read before a short length is reported: ["x"] fails on its
  // element, [true] stores the open flag and then fails with length 1.
  if (n >= 1) {
    if (auto s = json::read(json::array_at(v, 0), out.open); !s) return s;
  }
  if (n >= 2) {
    if (auto s = json::read(json::array_at(v, 1), out.height); !s) return s;
  }
  if (n < 2) return std::unexpected(json::Error::invalid_length(n, kExpect));
  if (n > 2) return std::unexpected(json::Error::invalid_length(n, "fewer elements in array"));
  return {};
}

// The order, open flag and then height, is what read_stack_state expects by position.
void write_stack_state(json::Writer& w, const StackState& s) {
  w.begin_array();
  json::write(w, s.open);
  json::write(w, s.height);
  w.end_array();
}

json::Error unit_variant_error() { return json::Error("invalid type: unit variant, expected struct variant"); }
// The same text that the split size reader gives for a kind without its number.
json::Error newtype_unit_error() { return json::Error("invalid type: unit variant, expected newtype variant"); }
json::Error struct_variant_error(const json::Node& found) { return json::Error::invalid_type(found, "struct variant"); }

}  // namespace detail

}  // namespace docking::model

}  // namespace zadoziv
