// The clip-gain badge, its fader drag and the overlay.

#include "ui/views/edit/gain_overlay.hpp"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/numeric.hpp"
#include "gui/context.hpp"
#include "model/session.hpp"
#include "ui/gesture.hpp"
#include "ui/views/edit/lanes.hpp"
#include "ui/window.hpp"

namespace zadoziv::edit_window {

// Converts between decibels and fader travel, finds the gain badge under a point, and runs the
// fader drag that starts there. start_clip_gain stores a ClipGain record in the view's gesture
// slot; update_clip_gain then moves the position in that record and sends the resulting gain, and
// draw_gain_overlay paints from the same record. The last two do nothing for other kinds of
// gesture. gain_position and position_gain must stay exact inverses, or the gain would jump when a
// drag begins.
float gain_position(float db) {
  const float d = std::isnan(db) ? -144.0f : std::clamp(db, -144.0f, 36.0f);
  // Linear above the quarter mark, 72 dB over the remaining three quarters: 0 dB gives 0.25 + 0.75
  // * 36 / 72 = 0.625.
  if (d >= -36) return 0.25f + 0.75f * (d + 36) / 72;
  // Below -36 dB the travel is compressed by a power curve that meets the linear part at 0.25. For
  // -49.5 dB, 13.5 / 108 = 0.125, whose 2/3 power is 0.25, giving 0.1875.
  return 0.25f * (1 - std::pow((-d - 36) / 108, 2.0f / 3.0f));
}

float position_gain(float position) {
  const float p = std::isnan(position) ? 0.0f : position;
  if (p >= 0.25f) return (p - 0.25f) / 0.75f * 72 - 36;
  // Exponent 1.5 undoes the 2/3 above: 0.1875 gives 0.25, then 0.125, then -13.5 - 36 = -49.5 dB.
  // The position isn't clamped here; update_clip_gain does that beforehand.
  return -108 * std::pow(1 - 4 * p, 1.5f) - 36;
}

const clip::Clip* gain_badge_at(const session::Session& s, const track::Track& t, const LaneGeometry& g,
                                gui::Vec2 point) {
  if (!g.clip_lane || g.lane.height() < 30) return nullptr;
  const clip::Clip* c = clip_under(t, g, g.sample(point.x));
  if (!c || !std::holds_alternative<clip::AudioContent>(c->content)) return nullptr;
  // Limited to the lane, so the badge of a clip that begins off to the left stays at the visible
  // edge; the width test below likewise counts only the visible part.
  const float left = std::max(g.x(c->start), g.lane.min.x);
  const float right = std::min(g.x(num::sat_add(c->start, c->length)), g.lane.max.x);
  if (right - left < 48) return nullptr;
  // Written as a negated comparison, so a NaN gain shows no badge either.
  if (!s.edit.flag("view.clip.gain_info") && !(std::fabs(c->gain_db) > 0.01f)) return nullptr;
  const bool inside = point.x >= left + 4 && point.x <= left + 13 && point.y >= g.lane.max.y - 16 &&
                      point.y <= g.lane.max.y - 3;
  return inside ? c : nullptr;
}

void start_clip_gain(ui::View& view, const clip::Clip& clip, ids::TrackId track, gui::Vec2 press, bool fine,
                     gui::Rect content) {
  const auto s = view.session();
  if (s->edit.selected_tracks.empty() && s->edit.selected_clips.empty()) {
    const std::vector<std::uint64_t> clips{clip.id.value};
    (void)view.execute("edit.select", json::Box{{"clips", clips}});
  }
  const float p0 = gain_position(clip.gain_db);
  Gesture::ClipGain g;
  g.clip = clip.id;
  g.track = track;
  g.anchor_y = press.y;
  g.anchor_position = p0;
  // The knob is drawn 200 * position above overlay_y, so this puts it right under the press: at 0
  // dB and y = 400, overlay_y is 525 and the knob sits at 400. The limits keep the panel, which
  // reaches from 226 above to 8 below, inside the content; in a window too short for both, the
  // bottom one wins.
  g.overlay_y = std::min(std::max(press.y + 200 * p0, content.min.y + 230), content.max.y - 10);
  g.overlay_x = std::max(press.x, content.min.x + 26);
  g.position = p0;
  g.fine = fine;
  view.gesture() = Gesture{g};
}

void update_clip_gain(ui::View& view, Gesture& gesture, float pointer_y, bool fine) {
  auto* g = gesture.get<Gesture::ClipGain>();
  if (!g) return;
  // Changing speed starts a new anchor at the current pointer and position; otherwise the whole
  // distance dragged so far would be rescaled and the knob would jump.
  if (fine != g->fine) {
    g->fine = fine;
    g->anchor_y = pointer_y;
    g->anchor_position = g->position;
  }
  const float factor = g->fine ? 0.1f : 1.0f;
  // Up is smaller y, hence anchor minus pointer. From 0.625, moving 20 points up gives 0.725 (+9.6
  // dB), or 0.635 (+0.96 dB) when fine.
  g->position = std::clamp(g->anchor_position + factor * (g->anchor_y - pointer_y) / 200, 0.0f, 1.0f);
  const float db = position_gain(g->position);
  const auto s = view.session();
  const auto ref = s->find_clip(g->clip);
  // Compared with the session's current gain, so a still pointer sends nothing; a clip that no
  // longer exists ends the update here.
  if (!ref || !(std::fabs(ref->clip->gain_db - db) > 0.001f)) return;
  const std::vector<std::uint64_t> clips{g->clip.value};
  json::Box params{{"clips", clips}};
  if (std::isfinite(db)) params.set("db", static_cast<double>(db));
  else params.set("db", nullptr);
  (void)view.execute_merged(fmt::format("clip_gain:{}", g->clip.value), "clip.gain", params);
}

std::string gain_readout(float position) { return fmt::format("{:+.1f}", position_gain(position)); }

void draw_gain_overlay(const gui::Painter& p, const Gesture& gesture, bool light) {
  const auto* g = gesture.get<Gesture::ClipGain>();
  if (!g) return;
  const float x = g->overlay_x, y = g->overlay_y;
  p.rect({{x - 24, y - 226}, {x + 24, y + 8}}, gui::Rounding::same(3), gui::Color32::rgb(38, 38, 40),
         {1, gui::Color32::rgb(10, 10, 10)});
  p.rect_filled({{x - 2, y - 200}, {x + 2, y}}, gui::Rounding::same(2),
                light ? gui::Color32::rgb(120, 123, 129) : gui::Color32::rgb(12, 12, 12));
  // The tick marks 0 dB: 125 of 200 points is position 0.625.
  p.line_segment({x - 10, y - 125}, {x - 4, y - 125}, {1, gui::Color32::rgb(150, 150, 150)});
  const float ky = y - 200 * g->position;
  p.rect({{x - 11, ky - 4.5f}, {x + 11, ky + 4.5f}}, gui::Rounding::same(2), gui::Color32::rgb(210, 210, 210),
         {1, gui::Color32::rgb(20, 20, 20)});
  p.text({x, y - 226 + 12}, {gui::Align::Center, gui::Align::Center}, gain_readout(g->position),
         {10.5f, gui::FontFamily::Proportional}, light ? gui::Color32::rgb(18, 108, 40) : gui::Color32::rgb(104, 220, 120));
}

}  // namespace zadoziv::edit_window
