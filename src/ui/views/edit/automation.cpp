// Automation lanes: ids, ranges and drawing.

#include "ui/views/edit/automation.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "base/numeric.hpp"
#include "dsp/plugins/builtins.hpp"
#include "gui/context.hpp"
#include "model/automation.hpp"
#include "model/track.hpp"
#include "ui/records.hpp"
#include "ui/views/edit/insertion.hpp"

namespace zadoziv::edit_window {

namespace {

using automation::ParamKind;

// Slot 0 gives "a" and 25 gives "z"; 26 gives "26", as there is no letter left.
std::string slot_text(std::uint8_t slot) {
  if (slot < 26) return std::string(1, static_cast<char>('a' + slot));
  return std::to_string(slot);
}

// Each cast keeps the low eight bits, so no masks are needed: 0x1E2026 gives red 0x1E, green 0x20
// and blue 0x26.
constexpr gui::Color32 hex(std::uint32_t v) {
  return gui::Color32::rgb(static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
                           static_cast<std::uint8_t>(v));
}

// The value the lane shows without points.
float current_value(const track::Track& t, const automation::AutoParam& p) {
  if (p.kind() == ParamKind::Volume) return t.mixer.volume_db;
  // The slot is the pan knob's index; a knob the track does not have reads as centre instead of
  // reading past the end.
  if (p.kind() == ParamKind::Pan) return p.slot() < t.mixer.pan.size() ? t.mixer.pan[p.slot()] : 0.0f;
  return 0.0f;
}

}  // namespace

std::string automation_id(const automation::AutoParam& p) {
  switch (p.kind()) {
    case ParamKind::Volume: return "volume";
    case ParamKind::Pan: return p.slot() == 0 ? "pan" : "pan2";
    case ParamKind::Mute: return "mute";
    case ParamKind::SendLevel: return "send_" + slot_text(p.slot()) + "_level";
    case ParamKind::SendPan: return "send_" + slot_text(p.slot()) + "_pan";
    case ParamKind::SendMute: return "send_" + slot_text(p.slot()) + "_mute";
    case ParamKind::Plugin: return "plugin:" + slot_text(p.slot()) + ":" + p.param();
  }
  // Reached only by a kind that the switch does not list.
  return "volume";
}

std::pair<float, float> plugin_range(std::span<const std::optional<mixer::Insert>> inserts,
                                     const automation::AutoParam& param) {
  // The tests run in this order because each guards the next: the slot is checked against the size
  // before it is indexed, and the insert is known to be there before its plug-in is read below.
  if (param.kind() != ParamKind::Plugin || param.slot() >= inserts.size() || !inserts[param.slot()]) return {0, 1};
  const dsp::PluginInfo* info = dsp::plugin_info(inserts[param.slot()]->plugin);
  if (!info) return {0, 1};
  const dsp::ParamInfo* p = info->param(param.param());
  if (!p) return {0, 1};
  return {p->min, p->max};
}

std::pair<float, float> lane_range(const track::Track& track, const automation::AutoParam& param) {
  switch (param.kind()) {
    case ParamKind::Volume:
    case ParamKind::SendLevel: return {-60, 12};
    case ParamKind::Pan:
    case ParamKind::SendPan: return {-1, 1};
    case ParamKind::Mute:
    case ParamKind::SendMute: return {0, 1};
    // Send and mixer ranges are fixed, but this one depends on what sits in the track's slot now,
    // so replacing the insert can change the scale of the same lane.
    case ParamKind::Plugin: return plugin_range(track.mixer.inserts, param);
  }
  return {0, 1};
}

AutomationColors automation_colors(bool light) {
  return light ? AutomationColors{hex(0x1E2026), hex(0x282828), hex(0x44464C)}
               : AutomationColors{hex(0xF0F0F0), hex(0x282828), hex(0x969698)};
}

void draw_automation(const gui::Painter& painter, std::int64_t scroll, const track::Track& track,
                     const automation::AutoParam& param, gui::Rect lane, double spp, float x0) {
  const auto [lo, hi] = lane_range(track, param);
  const AutomationColors colors = automation_colors(theme::LIGHT_THEME);
  const float left = lane.min.x, right = lane.max.x, top = lane.min.y, bottom = lane.max.y;
  const float height = bottom - top;
  // Maps a value to a height with 4 points kept free at the top and bottom. In a volume lane from
  // y 100 to 160, 0 dB is 60/72 = 0.833 of the range and lands at 156 - 0.833 * 52 = 112.7.
  const auto y_of = [&, lo = lo, hi = hi](float v) {
    const float c = std::clamp(v, lo, hi);  // NaN stays NaN and clamps to the bottom below
    // The floor on the divisor prevents a division by zero when a parameter's minimum and maximum
    // are equal.
    float t = (c - lo) / std::max(hi - lo, 0.000001f);
    t = std::isnan(t) ? 0.0f : std::clamp(t, 0.0f, 1.0f);
    return (bottom - 4) - t * (height - 8);
  };
  const float current = current_value(track, param);
  const automation::AutomationLane* l = track.lane(param);
  // Stays null when the track has no lane for the parameter; that case and an empty lane both draw
  // the flat line.
  const automation::Points* points = l ? &*l->points : nullptr;
  const gui::Stroke curve{1.5f, colors.curve};
  if (!points || points->empty()) {
    painter.line_segment({left, y_of(current)}, {right, y_of(current)}, curve);
  } else {
    const auto x_at = [&](std::int64_t at) { return x_of(at, x0, spp, scroll); };
    // Goes the other way from x_at, from a screen position back to a sample, to read the curve
    // where there may be no point.
    const auto value_at_x = [&](float x) { return l->value_at(sample_at(x, x0, spp, scroll), current); };
    // The points strictly inside the lane, found by binary search (x rises with position).
    const auto first = std::partition_point(points->begin(), points->end(),
                                            [&](const automation::AutomationPoint& p) { return x_at(p.at) <= left; });
    // The buffer is kept between calls and clear() leaves its capacity, so a redraw seldom
    // allocates. It must be emptied here, or the previous lane's points would join this curve.
    thread_local std::vector<gui::Vec2> path;
    path.clear();
    // The path starts with the curve's value at the edge, not at the first visible point, so a
    // segment coming from a point scrolled out of view enters at the right height. The right edge
    // is closed in the same way.
    path.push_back({left, y_of(value_at_x(left))});
    for (auto it = first; it != points->end(); ++it) {
      const float x = x_at(it->at);
      // Positions rise, so nothing after this point can be visible either.
      if (x >= right) break;
      path.push_back({x, y_of(it->value)});
    }
    path.push_back({right, y_of(value_at_x(right))});
    painter.line(path, curve);
    // A circle on every point within 4 points of the lane.
    const auto near = std::partition_point(points->begin(), points->end(), [&](const automation::AutomationPoint& p) {
      return x_at(p.at) <= left - 4;
    });
    for (auto it = near; it != points->end(); ++it) {
      const float x = x_at(it->at);
      if (x >= right + 4) break;
      painter.circle({x, y_of(it->value)}, 3, colors.point, curve);
    }
  }
  painter.text({left + 6, top + 9}, {gui::Align::Min, gui::Align::Center}, param.label(), {10, gui::FontFamily::Proportional},
               colors.label);
}

}  // namespace zadoziv::edit_window
