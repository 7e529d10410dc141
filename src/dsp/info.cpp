/*
 * Converts enum values, parameter values and parameter descriptions to text or JSON. The enum
 * conversions look up the header's tables in both directions, so a new variant needs a table row
 * there. A raw parameter value passes through clamp before format picks a notation by unit. The
 * number text comes from two helpers: fixed for a set count of decimals, shortest_text for the
 * fewest digits that still read back exactly.
 */
#include "dsp/info.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "base/enum_table.hpp"

namespace zadoziv::dsp {

namespace {
template <class Rows, class E>
std::string_view text_of(const Rows& rows, E value) {
  // A value without a table row gives an empty view.
  const auto* r = enum_table::by_value(rows, value);
  return r ? r->name : std::string_view();
}

// Exactly `decimals` decimals, rounded to nearest with exact halves to even (the C
// library rounds the exact binary value, so only true ties go to even).
std::string fixed(double value, int decimals) {
  char buf[512];
  int n = std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
  if (n < 0) return {};
  // snprintf returns the length the full text would need, which can exceed the buffer, so the
  // count is limited to what was stored without the terminator.
  return std::string(buf, static_cast<std::size_t>(std::min<int>(n, sizeof buf - 1)));
}
}  // namespace

std::string_view to_text(Category c) { return text_of(CATEGORY_TEXTS, c); }
std::string_view to_text(Unit u) { return text_of(UNIT_TEXTS, u); }
std::string_view to_text(Taper t) { return text_of(TAPER_TEXTS, t); }
std::optional<Category> category_from_text(std::string_view s) {
  return enum_table::value_of(CATEGORY_TEXTS, &CategoryText::name, s);
}
std::optional<Unit> unit_from_text(std::string_view s) { return enum_table::value_of(UNIT_TEXTS, &UnitText::name, s); }
std::optional<Taper> taper_from_text(std::string_view s) { return enum_table::value_of(TAPER_TEXTS, &TaperText::name, s); }

std::string shortest_text(float value) {
  char buf[128];
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  if (r.ec != std::errc{}) return {};
  return std::string(buf, r.ptr);
}

float ParamInfo::clamp(float value) const {
  // NaN has to go first: comparisons with it are false, so min and max would let it through.
  if (std::isnan(value)) value = default_value;
  value = std::min(std::max(value, min), max);
  if (unit == Unit::Toggle || unit == Unit::Choice) {
    value = std::round(value);  // halves away from zero
    // Rounding can leave the range again: with max 2.5, the value 2.5 rounds to 3 and is brought
    // back to 2.5.
    value = std::min(std::max(value, min), max);
  }
  return value;
}

std::string ParamInfo::format(float raw) const {
  const float v = clamp(raw);
  switch (unit) {
    case Unit::None: return fixed(v, 2);
    case Unit::Db:
      if (v <= -95.9f) return "-inf dB";
      return fixed(v, 1) + " dB";
    case Unit::Hz:
      // The unit is chosen on the unrounded value: 1250 reads "1.25 kHz", while 999.96 still reads
      // "1000.0 Hz".
      if (v >= 1000.0f) return fixed(static_cast<double>(v) / 1000.0, 2) + " kHz";
      return fixed(v, 1) + " Hz";
    case Unit::Ms: return fixed(v, 1) + " ms";
    case Unit::Percent: return shortest_text(v) + "%";
    case Unit::Ratio: return fixed(v, 1) + ":1";
    case Unit::Semitones: return shortest_text(v) + " st";
    case Unit::Cents: return shortest_text(v) + " ct";
    case Unit::Seconds: return fixed(v, 2) + " s";
    case Unit::Toggle: return v >= 0.5f ? "On" : "Off";
    case Unit::Choice: {
      // Negative values give index 0; the value is already whole.
      const double d = v;
      // Converting a double too large for size_t is undefined, so huge values become SIZE_MAX,
      // fail the bounds test and are shown as a number.
      const std::size_t index = d <= 0.0 ? 0 : d >= 1e18 ? SIZE_MAX : static_cast<std::size_t>(d);
      if (index < choices.size()) return choices[index];
      return shortest_text(v);
    }
  }
  return shortest_text(v);
}

// The pointer refers into params and is invalid once that vector reallocates or is destroyed.
const ParamInfo* PluginInfo::param(std::string_view wanted) const {
  for (const auto& p : params)
    if (p.id == wanted) return &p;
  return nullptr;
}

void write(json::Writer& w, const ParamInfo& p) {
  w.begin_object();
  w.field("choices", p.choices);
  w.field("default", p.default_value);
  w.field("id", p.id);
  w.field("max", p.max);
  w.field("min", p.min);
  w.field("name", p.name);
  w.field("taper", to_text(p.taper));
  w.field("unit", to_text(p.unit));
  w.end_object();
}

json::Value to_json(const ParamInfo& p) { return json::to_value(p); }

ParamInfo param(std::string id, std::string name, float min, float max, float def, Unit unit, Taper taper,
                std::vector<std::string> choices) {
  ParamInfo p;
  p.id = std::move(id);
  p.name = std::move(name);
  p.choices = std::move(choices);
  p.min = min;
  p.max = max;
  p.default_value = def;
  p.unit = unit;
  p.taper = taper;
  return p;
}

}  // namespace zadoziv::dsp
