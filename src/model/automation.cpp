/*
 * Automation lanes keep breakpoints sorted by position; value_at, set_point and write_range find
 * their place by binary search, so that order must hold before they run. The JSON read takes
 * points in the order they come, and sanitize restores the order after loading. In-place edits go
 * through points.mut(), and clear_range, shift_from, thin and sanitize return early when they find
 * nothing to do, so lanes sharing one list go on sharing it. Ids, ranges and JSON names come from
 * the header's tables, indexed by the enumerator.
 */
#include "model/automation.hpp"

#include "base/ascii.hpp"
#include "base/enum_table.hpp"
#include "base/numeric.hpp"
#include "model/limits.hpp"
#include "model/text.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zadoziv::automation {

// ---------------------------------------------------------------------------
// Modes.

std::string_view id(AutomationMode m) { return kAutomationModes[static_cast<std::size_t>(m)].id; }
// The enumerator's number is the row index, so the rows of kAutomationModes must stay in
// enumerator order; the JSON read casts an index back to the enum under the same rule.
std::string_view name(AutomationMode m) { return kAutomationModes[static_cast<std::size_t>(m)].name; }

namespace {

// Rows of kParamKinds must follow the order of ParamKind; a swapped row would give a parameter
// another one's range.
const ParamKindInfo& info(ParamKind k) { return kParamKinds[static_cast<std::size_t>(k)]; }

}  // namespace

std::optional<AutomationMode> mode_from_id(std::string_view text) {
  const std::string t = ascii::lower(text);
  // The lower-cased input is compared with three spellings of each mode: touch/latch, touch_latch
  // and touchlatch all give TouchLatch.
  const auto* m = enum_table::find_if(kAutomationModes, [&](const AutomationModeInfo& x) {
    std::string underscored(x.id);
    std::replace(underscored.begin(), underscored.end(), '/', '_');
    return t == x.id || t == underscored || t == ascii::lower(x.name);
  });
  if (m) return m->mode;
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// Parameters.

float AutoParam::min() const { return info(kind_).min; }
float AutoParam::max() const { return info(kind_).max; }
bool AutoParam::stepped() const { return info(kind_).stepped; }

float AutoParam::clamp(float value) const {
  // std::clamp would pass NaN through, because comparisons with it are false. The 0 returned
  // instead lies inside the range of every kind in the table.
  if (std::isnan(value)) return 0.0f;
  return std::clamp(value, min(), max());
}

std::optional<std::uint8_t> letter_slot(std::string_view text) {
  if (text.empty()) return std::nullopt;
  // Only a lone letter counts as a slot letter; a lone digit falls through to the number loop, and
  // two letters are refused there.
  if (text.size() == 1) {
    const char c = text[0];
    if (c >= 'a' && c <= 'z') return static_cast<std::uint8_t>(c - 'a');
    if (c >= 'A' && c <= 'Z') return static_cast<std::uint8_t>(c - 'A');
  }
  if (text.front() == '+') text.remove_prefix(1);
  // A "+" with nothing after it ends here instead of reading as slot 0.
  if (text.empty()) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
    // Checking after each digit keeps value at 255 or less before the next multiplication, so a
    // long digit string cannot overflow: "256" passes 25 and is refused at 256.
    if (value > 255) return std::nullopt;
  }
  return static_cast<std::uint8_t>(value);
}

std::optional<AutoParam> AutoParam::parse(std::string_view text) {
  // Lower-casing covers the whole text, the plug-in parameter id included. The view s points into
  // t, so t has to live until the end of the parse.
  const std::string t = ascii::lower(text::trim_space(text));
  const std::string_view s = t;
  if (s == "vol" || s == "volume") return volume();
  if (s == "pan" || s == "pan1") return pan(0);
  if (s == "pan2") return pan(1);
  if (s == "mute") return mute();
  if (s.starts_with("send_")) {
    const std::string_view rest = s.substr(5);
    // For "send_b_level" the rest is "b_level": the underscore at index 1 splits it into slot "b",
    // which is 1, and kind "level".
    const std::size_t us = rest.find('_');
    if (us == std::string_view::npos) return std::nullopt;
    const auto slot = letter_slot(rest.substr(0, us));
    if (!slot) return std::nullopt;
    const std::string_view kind = rest.substr(us + 1);
    if (kind == "level") return send_level(*slot);
    if (kind == "pan") return send_pan(*slot);
    if (kind == "mute") return send_mute(*slot);
    return std::nullopt;
  }
  if (s.starts_with("plugin:")) {
    const std::string_view rest = s.substr(7);
    const std::size_t colon = rest.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const auto slot = letter_slot(rest.substr(0, colon));
    if (!slot) return std::nullopt;
    // Only the first colon after the prefix separates the slot, so the parameter id may contain
    // further colons, and it may be empty.
    return plugin(*slot, std::string(rest.substr(colon + 1)));
  }
  return std::nullopt;
}

std::string AutoParam::label() const {
  // Slot 2 shows as C. Slots past 25 all show as Z, which keeps the character inside the alphabet.
  const char letter = static_cast<char>('A' + std::min<int>(slot_, 25));
  switch (kind_) {
    case ParamKind::Volume: return "volume";
    case ParamKind::Pan: return slot_ == 0 ? std::string("pan") : "pan " + std::to_string(int(slot_) + 1);
    case ParamKind::Mute: return "mute";
    case ParamKind::SendLevel: return std::string("send ") + letter + " level";
    case ParamKind::SendPan: return std::string("send ") + letter + " pan";
    case ParamKind::SendMute: return std::string("send ") + letter + " mute";
    case ParamKind::Plugin: return std::string("insert ") + letter + " " + param_;
  }
  return {};
}

// ---------------------------------------------------------------------------
// Lanes.

namespace {

// Index of the first point after `at` (points sorted by position).
std::size_t upper(const Points& p, std::int64_t at) {
  // The result lies between 0 and p.size(); a point exactly at `at` is the one just before it. The
  // binary search needs a sorted list.
  return static_cast<std::size_t>(
      std::upper_bound(p.begin(), p.end(), at, [](std::int64_t x, const AutomationPoint& q) { return x < q.at; }) -
      p.begin());
}

// b - a for a <= b, exact even across the whole signed range.
float distance(std::int64_t a, std::int64_t b) {
  // Unsigned subtraction stays defined where the signed one would overflow: from the lowest to the
  // highest position it gives 2^64 - 1. The conversion to float then rounds large distances.
  return static_cast<float>(static_cast<std::uint64_t>(b) - static_cast<std::uint64_t>(a));
}

}  // namespace

void AutomationLane::set_point(std::int64_t at, float value) {
  const float v = param.clamp(value);
  Points& p = points.mut();
  const std::size_t i = upper(p, at);
  // upper answers the index behind any point at this position, so a point to replace can only be
  // at i - 1. Without one, inserting at i keeps the list sorted.
  if (i > 0 && p[i - 1].at == at) p[i - 1].value = v;
  else p.insert(p.begin() + static_cast<std::ptrdiff_t>(i), AutomationPoint{at, v});
}

float AutomationLane::value_at(std::int64_t at, float fallback) const {
  const Points& p = *points;
  if (p.empty()) return fallback;
  if (p.size() == 1 || at <= p.front().at) return p.front().value;
  if (at >= p.back().at) return p.back().value;
  const std::size_t i = upper(p, at);  // 1 <= i < size: front().at < at < back().at
  const AutomationPoint& a = p[i - 1];
  const AutomationPoint& b = p[i];
  // In a sorted list upper guarantees a.at <= at < b.at; the second test matters only when points
  // are out of order, where it avoids a zero or wrapped distance.
  if (param.stepped() || b.at <= a.at) return a.value;
  // Between (100, 0) and (200, -12), position 150 gives 0 + 50 / 100 * -12 = -6.
  return a.value + distance(a.at, at) / distance(a.at, b.at) * (b.value - a.value);
}

void AutomationLane::write_range(std::int64_t start, std::int64_t end, float value, float fallback) {
  if (!(start < end)) return;
  const std::int64_t after = num::sat_add(end, 1);
  // Both outer values are read before the erase, which can remove the very points they are
  // computed from.
  const float before_value = value_at(num::sat_sub(start, 1), fallback);
  const float after_value = value_at(end, fallback);
  Points& p = points.mut();
  std::erase_if(p, [&](const AutomationPoint& q) { return start <= q.at && q.at <= end; });
  // A range that starts at 0 or earlier gets no left guard, so no guard point lands before the
  // session start.
  if (start > 0) set_point(start - 1, before_value);
  // On an empty volume lane with fallback 0, writing -6 over 100..200 leaves 99 at 0, 100 and 200
  // at -6, and 201 at 0.
  set_point(start, value);
  set_point(end, value);
  set_point(after, after_value);
}

std::size_t AutomationLane::clear_range(std::int64_t start, std::int64_t end) {
  const Points& p = *points;
  const auto hit = [&](const AutomationPoint& q) { return start <= q.at && q.at < end; };
  // Looking through the const view first means a lane without points in the range is never
  // unshared.
  if (std::none_of(p.begin(), p.end(), hit)) return 0;
  return std::erase_if(points.mut(), hit);
}

void AutomationLane::shift_from(std::int64_t from, std::int64_t distance_) {
  const auto moved = [&](std::int64_t at) { return std::max<std::int64_t>(0, num::sat_add(at, distance_)); };
  const Points& now = *points;
  // The points are sorted, so the ones that move are a tail.
  const auto first = std::partition_point(now.begin(), now.end(), [&](const AutomationPoint& q) { return q.at < from; });
  if (first == now.end() || distance_ == 0) return;
  // Kept as an index, not an iterator, because mut() may hand out different storage, in which
  // `first` would be meaningless.
  const auto kept = first - now.begin();
  if (points.use_count() > 1) {
    // Shared with an older copy of the session: write the moved lane in one pass instead
    // of cloning it first and then moving its tail.
    Points out;
    out.reserve(now.size());
    out.insert(out.end(), now.begin(), first);
    for (auto it = first; it != now.end(); ++it) out.push_back({moved(it->at), it->value});
    points = std::move(out);
  } else {
    Points& p = points.mut();
    for (auto it = p.begin() + kept; it != p.end(); ++it) it->at = moved(it->at);
  }
  // Moving the tail later keeps the lane sorted unless positions saturated; moving it
  // earlier can pass points before it. Only the tail and its left neighbour need a look.
  Points& p = points.mut();
  // Finding no such pair means the positions strictly increase, so neither the sort nor the
  // removal of duplicates is needed.
  const auto not_before = [](const AutomationPoint& a, const AutomationPoint& b) { return a.at >= b.at; };
  const auto look_from = p.begin() + (kept > 0 ? kept - 1 : 0);
  if (distance_ > 0 && std::adjacent_find(look_from, p.end(), not_before) == p.end()) return;
  if (distance_ < 0 && std::adjacent_find(p.begin(), p.end(), not_before) == p.end()) return;
  // The sort must be stable, because std::unique keeps the first of equal positions and that has
  // to be the one earlier in the list. Points at 100, 300 and 500 with everything from 300 moved
  // by -200 become 100, 100 and 300; the original 100 survives, the moved one goes.
  std::stable_sort(p.begin(), p.end(), [](const AutomationPoint& a, const AutomationPoint& b) { return a.at < b.at; });
  p.erase(std::unique(p.begin(), p.end(), [](const AutomationPoint& a, const AutomationPoint& b) { return a.at == b.at; }),
          p.end());
}

std::size_t AutomationLane::thin(float tolerance) {
  const Points& p = *points;
  const std::size_t n = p.size();
  // A NaN tolerance would never narrow the slope bounds, so inner points would be dropped
  // unchecked. Fewer than three points leave no inner point to remove.
  if (std::isnan(tolerance) || n < 3) return 0;
  const double tol = tolerance;
  constexpr double kInf = std::numeric_limits<double>::infinity();
  std::vector<bool> keep(n, true);
  // `a` is the last kept point. The bounds lo and hi hold the slopes of lines from it that pass
  // within the tolerance of every point dropped since, so one pass suffices and errors do not add
  // up along a run.
  std::size_t a = 0;
  double lo = -kInf, hi = kInf;
  std::size_t removed = 0;
  for (std::size_t i = 1; i + 1 < n; ++i) {
    const double dt = static_cast<double>(num::sat_sub(p[i].at, p[a].at));
    const double dv = static_cast<double>(p[i].value) - p[a].value;
    const double new_lo = (dv - tol) / dt;
    const double new_hi = (dv + tol) / dt;
    // Points sharing a position make dt 0, and 0 / 0 gives NaN, which sets no bound.
    if (!std::isnan(new_lo)) lo = std::max(lo, new_lo);
    if (!std::isnan(new_hi)) hi = std::min(hi, new_hi);
    const double s = (static_cast<double>(p[i + 1].value) - p[a].value) /
                     static_cast<double>(num::sat_sub(p[i + 1].at, p[a].at));
    // If the line from `a` to the next point stays within the bounds, point i is not needed. With
    // tolerance 0.1 and points (0, 0), (10, 1.05), (20, 2), the bounds are 0.095 and 0.115 and the
    // slope is 0.1, so the middle one goes.
    if (lo <= s && s <= hi) {
      keep[i] = false;
      ++removed;
    } else {
      // Point i stays and becomes the new start; the old bounds belong to lines from the previous
      // one and are dropped.
      a = i;
      lo = -kInf;
      hi = kInf;
    }
  }
  if (removed == 0) return 0;
  Points kept;
  kept.reserve(n - removed);
  for (std::size_t i = 0; i < n; ++i)
    if (keep[i]) kept.push_back(p[i]);
  points = std::move(kept);
  return removed;
}

void AutomationLane::sanitize() {
  const Points& p = *points;
  // Comparing with < accepts equal positions as sorted, so a lane with several points at one
  // position is left as it is.
  const bool clean = std::is_sorted(p.begin(), p.end(), [](const auto& a, const auto& b) { return a.at < b.at; }) &&
                     std::all_of(p.begin(), p.end(), [](const AutomationPoint& q) {
                       return std::isfinite(q.value) && q.at == limits::clamp_position(q.at);
                     });
  if (clean) return;  // leaves a shared list shared
  Points& m = points.mut();
  std::erase_if(m, [](const AutomationPoint& q) { return !std::isfinite(q.value); });
  for (auto& q : m) q.at = limits::clamp_position(q.at);
  std::stable_sort(m.begin(), m.end(), [](const AutomationPoint& a, const AutomationPoint& b) { return a.at < b.at; });
}

// ---------------------------------------------------------------------------
// JSON.

namespace {

// The JSON variant names, in variant order, from the tables beside the types.
constexpr auto kModeNames = [] {
  std::array<std::string_view, kAutomationModes.size()> a{};
  for (std::size_t i = 0; i < a.size(); ++i) a[i] = kAutomationModes[i].name;
  return a;
}();
constexpr auto kKindNames = [] {
  std::array<std::string_view, kParamKinds.size()> a{};
  for (std::size_t i = 0; i < a.size(); ++i) a[i] = kParamKinds[i].name;
  return a;
}();

}  // namespace

json::Status read(const json::Node& v, AutomationMode& out) {
  std::size_t i = 0;
  if (auto s = json::read_unit_variant(v, kModeNames, i); !s) return s;
  out = static_cast<AutomationMode>(i);
  return {};
}

void write(json::Writer& w, AutomationMode m) { w.string(name(m)); }

json::Status read(const json::Node& v, AutoParam& out) {
  auto t = json::read_tagged(v, kKindNames);
  if (!t) return std::unexpected(t.error());
  // The tag's index in kKindNames is the enumerator's number, since both follow the row order of
  // kParamKinds.
  const auto kind = static_cast<ParamKind>(t->index);
  const auto& data = t->data;
  switch (kind) {
    case ParamKind::Volume:
    case ParamKind::Mute:
      // Volume and Mute carry no data, but an explicit null is accepted too.
      if (data && !json::is_null(*data)) return std::unexpected(json::Error::invalid_type(*data, "unit"));
      out = kind == ParamKind::Volume ? AutoParam::volume() : AutoParam::mute();
      return {};
    case ParamKind::Pan:
    case ParamKind::SendLevel:
    case ParamKind::SendPan:
    case ParamKind::SendMute: {
      if (!data) return std::unexpected(json::Error::unit_variant("newtype variant"));
      std::uint8_t slot = 0;
      if (auto s = json::read(*data, slot); !s) return s;
      switch (kind) {
        case ParamKind::Pan: out = AutoParam::pan(slot); break;
        case ParamKind::SendLevel: out = AutoParam::send_level(slot); break;
        case ParamKind::SendPan: out = AutoParam::send_pan(slot); break;
        default: out = AutoParam::send_mute(slot); break;
      }
      return {};
    }
    case ParamKind::Plugin: {
      if (!data) return std::unexpected(json::Error::unit_variant("struct variant"));
      // The plug-in parameter is an object only; the array form of records is refused.
      if (!json::is_object(*data))
        return std::unexpected(json::Error::invalid_type(*data, "struct variant AutoParam::Plugin"));
      std::uint8_t slot = 0;
      std::string param;
      json::RecordReader r(*data, "variant AutoParam::Plugin", 2);
      r.req("slot", slot).req("param", param);
      if (auto s = r.status(); !s) return s;
      out = AutoParam::plugin(slot, std::move(param));
      return {};
    }
  }
  return {};
}

// Writes the forms that read accepts: "Volume" as a bare string, {"Pan": 1} for kinds with a slot,
// and {"Plugin": {"slot": 0, "param": "cutoff"}}.
void write(json::Writer& w, const AutoParam& p) {
  const std::string_view n = kKindNames[static_cast<std::size_t>(p.kind())];
  switch (p.kind()) {
    case ParamKind::Volume:
    case ParamKind::Mute: w.string(n); return;
    case ParamKind::Plugin:
      w.begin_object();
      w.key(n);
      w.begin_object();
      w.field("slot", p.slot());
      w.field("param", p.param());
      w.end_object();
      w.end_object();
      return;
    default:
      w.begin_object();
      w.field(n, p.slot());
      w.end_object();
      return;
  }
}

json::Status read(const json::Node& v, AutomationPoint& out) {
  json::RecordReader r(v, "AutomationPoint", 2);
  r.req("at", out.at).req("value", out.value);
  return r.status();
}

void write(json::Writer& w, const AutomationPoint& p) {
  w.begin_object();
  w.field("at", p.at);
  w.key("value");
  // A lane leaves such points out; a point written alone gets the value set_point would
  // have stored for the widest range (NaN 0, infinities the largest finite floats).
  w.f32(std::isnan(p.value) ? 0.0f : std::clamp(p.value, -kFloatMax, kFloatMax));
  w.end_object();
}

json::Status read(const json::Node& v, AutomationLane& out) {
  json::RecordReader r(v, "AutomationLane", 3);
  // Points are gathered in a local list and reach the lane only once the whole record has read
  // without error.
  Points points;
  r.req("param", out.param);
  r.with("points", true, [&](const json::Node& x) { return json::read(x, points); });
  r.opt("enabled", out.enabled, false);
  if (auto s = r.status(); !s) return s;
  // Nothing is sorted, clamped or merged here, so sanitize has to run before value_at or an edit
  // relies on the order.
  out.points = std::move(points);
  return {};
}

void write(json::Writer& w, const AutomationLane& lane) {
  w.begin_object();
  w.field("param", lane.param);
  w.key("points");
  w.begin_array();
  for (const auto& p : *lane.points)
    if (std::isfinite(p.value)) write(w, p);
  w.end_array();
  w.field("enabled", lane.enabled);
  w.end_object();
}

}  // namespace zadoziv::automation
