/*
 * Lays out, reads and draws a rotary knob and a square position pad with slider rows, in one call
 * per control per frame. Each call allocates its rectangle, passes the response and pointer
 * through pure geometry and gesture functions, then paints the result, so a change shows in the
 * frame that makes it. The knob writes its value through a reference. The pad keeps no state: it
 * returns one edit, which the caller must store and pass back, or the next frame draws the old
 * values. Ids come from the layout cursor, so they must be taken before the rectangle is
 * allocated.
 */
#include "ui/look/panners.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>

#include "gui/context.hpp"
#include "ui/look/icons.hpp"
#include "ui/look/theme.hpp"
#include "ui/look/widgets.hpp"

namespace zadoziv::widgets {

namespace {

using gui::Color32;
using gui::Rect;
using gui::Vec2;

constexpr float kPi = std::numbers::pi_v<float>;

// The id of a control laid out at the area's cursor: the area, the kind and the place.
gui::Id placed_id(const gui::Ui& ui, std::string_view kind) {
  // The bits of x fill the high half of the key and those of y the low half, so two controls of
  // one kind in the same area get different keys. A control whose place changes gets a new id.
  const Vec2 at = ui.cursor();
  return ui.id().with(kind, (std::uint64_t{std::bit_cast<std::uint32_t>(at.x)} << 32) | std::bit_cast<std::uint32_t>(at.y));
}

}  // namespace

Color32 pan_accent(bool light) { return light ? Color32::rgb(18, 108, 40) : Color32::rgb(104, 220, 120); }
Color32 pan_label_grey(bool light) { return light ? Color32::rgb(68, 70, 76) : Color32::rgb(150, 150, 152); }

// ---------------------------------------------------------------------------
// Pan knob.

float knob_angle(float pan) { return (pan * 0.5f + 0.5f) * 3 * kPi / 2 + 3 * kPi / 4; }

// Screen y grows down, so subtracting it makes upward movement raise the pan: 0.2 with a delta of
// (30, -20) gives 0.2 + 50 * 0.01 = 0.7. Movement past an end is dropped by the clamp, so turning
// back takes effect at once.
float knob_drag(float pan, Vec2 delta) { return std::clamp(pan + (delta.x - delta.y) * 0.01f, -1.0f, 1.0f); }

KnobGeometry knob_geometry(Rect square, float pan) {
  KnobGeometry k;
  k.center = square.center();
  k.radius = 0.42f * square.width();
  k.arc_radius = k.radius + 2.5f;
  k.angle = knob_angle(pan);
  // The angle of pan 0. Ordering the two ends lets the value arc be drawn clockwise on either
  // side: pan -0.5 has the angle 9π/8 and gives an arc from 9π/8 to 3π/2.
  const float up = 3 * kPi / 2;
  k.value_from = std::min(k.angle, up);
  k.value_to = std::max(k.angle, up);
  const Vec2 dir{std::cos(k.angle), std::sin(k.angle)};
  k.pointer_from = k.center + dir * (0.15f * k.radius);
  k.pointer_to = k.center + dir * (k.radius - 2.5f);
  return k;
}

gui::Response pan_knob(gui::Ui& ui, float& pan, std::string_view tooltip, float size) {
  gui::Response r = ui.allocate({size, size}, gui::Sense::click_and_drag(), placed_id(ui, "pan_knob"));
  const float before = pan;
  if (r.dragged) pan = knob_drag(pan, r.drag_delta);
  // Comes after the drag so that the reset wins if both arrive in one frame.
  if (r.double_clicked) pan = 0;
  // Compares values rather than gestures: a drag held against an end, or a double click at the
  // centre, does not count as a change.
  if (pan != before) r.mark_changed();

  const bool light = theme::LIGHT_THEME;
  const KnobGeometry k = knob_geometry(r.rect, pan);
  const gui::Painter p = ui.painter();
  const Vec2 arc_radius{k.arc_radius, k.arc_radius};
  const Color32 track = light ? Color32::rgb(52, 54, 58) : Color32::rgb(8, 8, 8);
  p.line(icons::arc(k.center, arc_radius, 3 * kPi / 4, 9 * kPi / 4, 24), {2, track});
  // At the centre both ends are equal and there is no arc to draw.
  if (k.value_to > k.value_from)
    p.line(icons::arc(k.center, arc_radius, k.value_from, k.value_to, 24), {2, pan_accent(light)});
  p.circle(k.center + Vec2{0, 1}, k.radius, Color32::premultiplied(0, 0, 0, 90), {});
  const Color32 face = light ? Color32::rgb(232, 233, 236) : Color32::rgb(26, 26, 28);
  const Vec2 half{k.radius, k.radius};
  rounded_vgradient(p, {k.center - half, k.center + half}, face.mul_add(0.86, 35.7), face.multiply_rgb(0.8), k.radius);
  const Color32 outline = light ? Color32::rgb(116, 120, 128) : Color32::rgb(150, 150, 154);
  p.circle(k.center, k.radius - 0.75f, Color32::transparent(), {1.5f, outline});
  const Vec2 pointer[] = {k.pointer_from, k.pointer_to};
  p.line(pointer, {2, light ? Color32::rgb(30, 32, 38) : Color32::rgb(230, 230, 230)});

  if (r.hovered && !tooltip.empty()) ui.tooltip(r, tooltip);
  return r;
}

// ---------------------------------------------------------------------------
// Surround panner.

PannerLayout panner_layout(Rect square) {
  PannerLayout l;
  l.square = square;
  l.center = square.center();
  // The 6-point inset keeps the puck, 5 points in radius, inside the square when it stands at an
  // edge.
  l.half_range = square.width() / 2 - 6;
  l.drag_half = std::max(l.half_range, 1.0f);
  return l;
}

// Flips y, since the front is at the top of the screen. With a centre of (56, 56) and a half range
// of 50, the pointer (81, 31) gives (0.5, 0.5). A pointer outside the square holds the nearest
// edge value.
Vec2 panner_position(const PannerLayout& l, Vec2 pointer) {
  return {std::clamp((pointer.x - l.center.x) / l.drag_half, -1.0f, 1.0f),
          std::clamp((l.center.y - pointer.y) / l.drag_half, -1.0f, 1.0f)};
}

Vec2 speaker_marker(const PannerLayout& l, const PannerSpeaker& s) {
  // Height speakers are drawn at 0.55 of their distance, so one at the same x and y as a floor
  // speaker away from the centre does not cover it.
  return s.height ? l.point(0.55f * s.x, 0.55f * s.y) : l.point(s.x, s.y);
}

std::optional<Vec2> speaker_label_at(const PannerLayout& l, const PannerSpeaker& s) {
  if (s.height || l.square.width() < 70) return std::nullopt;
  Vec2 at = speaker_marker(l, s);
  // Moves the name from the marker towards the centre, so that names at the edges stay within the
  // square. A speaker at (0, 1) is shifted only in y, 7 points down the screen.
  if (std::abs(s.x) > 0.5f) at.x += s.x > 0 ? -9.0f : 9.0f;
  if (std::abs(s.y) > 0.5f) at.y += s.y > 0 ? 7.0f : -7.0f;
  return at;
}

// Upward movement is negative: 0.2 with a dy of -30 gives 0.5.
float divergence_drag(float divergence, float dy) { return std::clamp(divergence - dy * 0.01f, 0.0f, 1.0f); }

SliderRow slider_row(Rect row) {
  // The 16 points on the left hold the label, so a row 118 points wide has a track of 100.
  const float cy = row.center().y;
  return {row, {{row.min.x + 16, cy - 2}, {row.max.x - 2, cy + 2}}};
}

float SliderRow::value_at(float pointer_x) const {
  // The divisor is at least 1, so a row too narrow for a track still gives a finite value. On a
  // track from 16 to 116, a pointer at 41 gives 0.25.
  return std::clamp((pointer_x - track.min.x) / std::max(track.width(), 1.0f), 0.0f, 1.0f);
}

SurroundEdit square_gesture(const PannerLayout& l, float divergence, const SquareInput& in) {
  using Kind = SurroundEdit::Kind;
  // Tested first, because a double click may arrive together with a click, which would otherwise
  // place the puck under the pointer. It gives the front centre, whether or not Alt is held.
  if (in.double_clicked) return {Kind::Position, 0, 1};
  if (in.dragged && in.alt) return {Kind::Divergence, divergence_drag(divergence, in.dy), 0};
  // An Alt-click without a drag changes nothing, so starting a divergence drag does not make the
  // puck jump.
  if ((in.dragged || in.clicked) && !in.alt && in.pointer) {
    const Vec2 p = panner_position(l, *in.pointer);
    return {Kind::Position, p.x, p.y};
  }
  return {};
}

std::optional<float> slider_gesture(const SliderRow& row, const SliderInput& in) {
  if (in.double_clicked) return 0.0f;
  if (in.dragged_or_clicked && in.pointer_x) return row.value_at(*in.pointer_x);
  return std::nullopt;
}

SurroundEdit one_edit(SurroundEdit square, std::optional<float> divergence, std::optional<float> elevation) {
  using Kind = SurroundEdit::Kind;
  // An engaged optional counts even when it holds 0, so resetting a slider is still reported as an
  // edit.
  if (elevation) return {Kind::Elevation, *elevation, 0};
  if (divergence) return {Kind::Divergence, *divergence, 0};
  return square;
}

namespace {

void draw_square(const gui::Painter& p, const PannerLayout& l, std::span<const PannerSpeaker> speakers, Vec2 puck,
                 float divergence, bool light) {
  const Vec2 c = l.center;
  const float r = l.half_range;
  // The square keeps its dark colours in both looks; only the puck and the speaker names follow
  // `light`.
  p.rect(l.square.shrink(-1), gui::Rounding::same(2), Color32::rgb(14, 18, 22), {1, Color32::rgb(70, 74, 80)});
  const Color32 guide = Color32::rgb(38, 44, 50);
  p.rect_filled({{c.x - r, c.y - 0.5f}, {c.x + r, c.y + 0.5f}}, {}, guide);
  p.rect_filled({{c.x - 0.5f, c.y - r}, {c.x + 0.5f, c.y + r}}, {}, guide);
  // The painter strokes inside a rectangle: grown by half the width, the line lies on ±R.
  p.rect_stroke({{c.x - r - 0.5f, c.y - r - 0.5f}, {c.x + r + 0.5f, c.y + r + 0.5f}}, {}, {1, guide});
  const float front = l.square.min.y + 2;
  p.rect_filled({{c.x - 5, front - 1}, {c.x + 5, front + 1}}, {}, Color32::rgb(90, 110, 130));
  const gui::FontId name_font{7.5f};
  for (const PannerSpeaker& s : speakers) {
    const Vec2 at = speaker_marker(l, s);
    if (s.height) {
      p.circle(at, 2.5f, Color32::transparent(), {1, Color32::rgb(150, 150, 170)});
      continue;
    }
    p.circle(at, 3, Color32::rgb(170, 170, 176), {});
    if (auto label = speaker_label_at(l, s))
      p.text(*label, {gui::Align::Center, gui::Align::Center}, s.label, name_font, pan_label_grey(light));
  }
  const Vec2 at = l.point(puck.x, puck.y);
  // The ring starts at the puck's own radius, 5, and grows to the half range plus 5 at full
  // divergence. It is drawn before the puck, which stays on top.
  if (divergence > 0.01f)
    p.circle(at, r * divergence + 5, Color32::premultiplied(9, 18, 25, 28), {1, Color32::rgb(70, 130, 190)});
  p.circle(at, 5, pan_accent(light), {1, Color32::rgb(0, 0, 0)});
}

// One slider row: its value after this frame's input, drawn with it.
std::optional<float> slider(gui::Ui& ui, gui::Id id, float width, std::string_view label, float value,
                            std::string_view hover, bool light) {
  const gui::Response r = ui.allocate({width, 11}, gui::Sense::click_and_drag(), id);
  const SliderRow row = slider_row(r.rect);
  const bool primary_click = r.clicked;
  std::optional<Vec2> pointer = ui.ctx().pointer_pos();
  const auto set = slider_gesture(row, {r.double_clicked, r.dragged || primary_click,
                                        pointer ? std::optional<float>(pointer->x) : std::nullopt});
  // The clamp affects only the drawing, keeping the fill within the track if the caller's value is
  // out of range.
  const float shown = std::clamp(set ? *set : value, 0.0f, 1.0f);
  const gui::Painter p = ui.painter();
  p.text({row.row.min.x + 1, row.row.center().y}, {gui::Align::Min, gui::Align::Center}, label, gui::FontId{8},
         pan_label_grey(light));
  p.rect_filled(row.track, gui::Rounding::same(1), Color32::rgb(24, 26, 30));
  if (shown > 0)
    p.rect_filled({row.track.min, {row.track.min.x + row.track.width() * shown, row.track.max.y}}, gui::Rounding::same(1),
                  pan_accent(light));
  if (r.hovered) ui.tooltip(r, hover);
  return set;
}

}  // namespace

SurroundEdit surround_panner(gui::Ui& ui, std::span<const PannerSpeaker> speakers, bool has_height, float size,
                             float x, float y, float divergence, float z) {
  using Kind = SurroundEdit::Kind;
  // Both sliders derive their ids from this one, so it is kept in a variable.
  const gui::Id id = placed_id(ui, "surround_panner");
  const gui::Response r = ui.allocate({size, size}, gui::Sense::click_and_drag(), id);
  const PannerLayout l = panner_layout(r.rect);
  gui::Context& ctx = ui.ctx();
  SquareInput in;
  in.double_clicked = r.double_clicked;
  in.dragged = r.dragged;
  in.clicked = r.clicked;
  in.alt = ctx.modifiers().alt;
  in.dy = r.drag_delta.y;
  in.pointer = ctx.pointer_pos();
  const SurroundEdit edit = square_gesture(l, divergence, in);
  // The caller's values are still those from before this edit, so the edit's own are drawn in
  // their place.
  const Vec2 puck = edit.kind == Kind::Position ? Vec2{edit.a, edit.b} : Vec2{x, y};
  const float div = edit.kind == Kind::Divergence ? edit.a : divergence;
  const bool light = theme::LIGHT_THEME;
  draw_square(ui.painter(), l, speakers, puck, div, light);
  if (r.hovered)
    ui.tooltip(r, "Surround pan: drag the puck \u00b7 double-click: front centre \u00b7 Alt-drag: divergence");

  // Receives `div`, not `divergence`, so that the slider follows an Alt-drag on the square in the
  // same frame.
  const auto new_div = slider(ui, id.with("div"), size, "div", div, "Divergence (0 = point source)", light);
  // Without height speakers the row is neither laid out nor read, and no elevation edit can
  // result.
  const auto new_z =
      has_height ? slider(ui, id.with("z"), size, "z", z, "Elevation (height speakers)", light) : std::nullopt;
  return one_edit(edit, new_div, new_z);
}

}  // namespace zadoziv::widgets
