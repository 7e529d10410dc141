// Keys, toggles, selector boxes, icon buttons, check boxes and the small painters.

#include "ui/look/widgets.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>

#include "ui/look/icons.hpp"
#include "ui/look/theme.hpp"

namespace zadoziv::widgets {

namespace {

using gui::Color32;
using gui::Rect;
using gui::Vec2;

// Paints small controls and turns pointer input into responses and changed values. The text toggle
// and the two text boxes claim their area, leave early when it is clipped away, then paint a key,
// their text and a tooltip. Icon buttons pass the same key colours to the shared button code, and
// check boxes lay a toggle rule of their own over the toolkit's box. Gradient faces go through one
// rounded outline whose points are coloured by height. Apart from reused buffers and styles built
// once, what lasts between frames is the drag target in the context, shared by the check boxes.
constexpr KeyPalette kLightKeys{Color32::rgb(214, 216, 220), Color32::rgb(200, 203, 208), Color32::rgb(24, 25, 28),
                                Color32::rgb(16, 17, 20),    Color32::rgb(108, 111, 117), Color32::rgb(62, 116, 180),
                                Color32::rgb(68, 70, 76)};
constexpr KeyPalette kDarkKeys{Color32::rgb(58, 58, 60),   Color32::rgb(78, 78, 80), Color32::rgb(214, 214, 214),
                               Color32::rgb(16, 16, 16),   Color32::rgb(20, 20, 20), Color32::rgb(64, 132, 196),
                               Color32::rgb(150, 150, 152)};

constexpr float kKeyRounding = 3;
constexpr std::string_view kEllipsis = "\u2026";

// The id of an allocating control the caller gave none: the area, the kind, the text and
// the place it is laid out at, so equal texts in one area stay apart.
gui::Id auto_id(const gui::Ui& ui, std::string_view kind, std::string_view text) {
  // The exact float bits of the position go into the id, x in the upper half, so a control whose
  // place changes gets a different id. One that moves while in use needs an id from the caller.
  const Vec2 at = ui.cursor();
  const std::uint64_t place =
      (std::uint64_t{std::bit_cast<std::uint32_t>(at.x)} << 32) | std::bit_cast<std::uint32_t>(at.y);
  return ui.id().with(kind).with(text).with_value(place);
}

// Whether any of the rectangle shows in the area: controls out of sight paint nothing.
bool visible(const gui::Ui& ui, Rect r) { return ui.clip_rect().intersect(r).is_positive(); }

void tooltip(gui::Ui& ui, const gui::Response& r, std::string_view text) {
  if (!text.empty() && r.hovered) ui.tooltip(r, text);
}

// Segments of a quarter circle of this radius: the toolkit's rule of at most 0.3 points
// between the arc and its chords.
int quarter_segments(float radius) {
  // Below 0.15 the cosine would drop under -1 and acos give NaN, so tiny radii leave here. Radius
  // 3 gives pi / acos(0.9) = 6.97, so 7 for the circle and 2 for a quarter.
  if (radius <= 0.3f) return 1;
  const double full = std::ceil(std::numbers::pi / std::acos(1.0 - 0.3 / radius));
  return std::clamp(static_cast<int>(std::ceil(full / 4)), 1, 16);
}

}  // namespace

const KeyPalette& key_palette(bool light) { return light ? kLightKeys : kDarkKeys; }
const KeyPalette& key_palette() { return key_palette(theme::LIGHT_THEME); }

void quad(Mesh& mesh, Rect r, Color32 tl, Color32 tr, Color32 bl, Color32 br) {
  // Taken before the corners are added, so that quads can share one mesh. The two triangles meet
  // along the diagonal from top right to bottom left.
  const auto base = static_cast<std::uint32_t>(mesh.vertices.size());
  mesh.vertices.push_back({r.min, tl, {}});
  mesh.vertices.push_back({{r.max.x, r.min.y}, tr, {}});
  mesh.vertices.push_back({{r.min.x, r.max.y}, bl, {}});
  mesh.vertices.push_back({r.max, br, {}});
  for (std::uint32_t i : {0u, 1u, 2u, 1u, 3u, 2u}) mesh.indices.push_back(base + i);
}

namespace {
// The outline into `out` (emptied first).
void outline_into(std::vector<Vec2>& out, Rect r, float radius) {
  // Half the shorter side caps the radius, so opposite corners cannot overlap: 8 on a 10 by 6
  // rectangle becomes 3. The cap comes after the rounding, so a height of 5 can still give 2.5.
  const float rad = std::min(std::min(std::round(radius), 255.0f), std::min(r.width(), r.height()) / 2);
  out.clear();
  // Written as a negation so that a NaN radius, like one below 0.5 that rounds to 0, also gives
  // the four plain corners.
  if (!(rad > 0)) {
    out.insert(out.end(), {r.min, {r.max.x, r.min.y}, r.max, {r.min.x, r.max.y}});
    return;
  }
  const int n = quarter_segments(rad);
  constexpr float pi = std::numbers::pi_v<float>;
  const Vec2 centres[] = {{r.min.x + rad, r.min.y + rad},
                          {r.max.x - rad, r.min.y + rad},
                          {r.max.x - rad, r.max.y - rad},
                          {r.min.x + rad, r.max.y - rad}};
  for (int c = 0; c < 4; ++c) {
    // With y growing downward, a rising angle turns clockwise on screen. Both ends of an arc are
    // emitted, so a radius of 3 with 2 segments gives 3 points a corner and 12 in all.
    const float start = pi + static_cast<float>(c) * pi / 2;  // top left from the left, then clockwise
    for (int i = 0; i <= n; ++i) {
      const float a = start + static_cast<float>(i) * (pi / 2) / static_cast<float>(n);
      out.push_back({centres[c].x + rad * std::cos(a), centres[c].y + rad * std::sin(a)});
    }
  }
}
}  // namespace

std::vector<Vec2> rounded_outline(Rect r, float radius) {
  std::vector<Vec2> out;
  outline_into(out, r, radius);
  return out;
}

void rounded_vgradient(const gui::Painter& p, Rect r, Color32 top, Color32 bottom, float radius) {
  // The first test also keeps the height above zero for the division below.
  if (!r.is_positive() || !p.clip_rect().intersect(r).is_positive()) return;
  thread_local std::vector<Vec2> pts;  // reused: painting allocates nothing once warm
  thread_local std::vector<Color32> colours;
  outline_into(pts, r, radius);
  colours.clear();
  const float h = r.height();
  // The clamp absorbs float rounding in the arcs, which can put a point slightly outside the
  // rectangle.
  for (const Vec2& v : pts) colours.push_back(top.mix(bottom, std::clamp((v.y - r.min.y) / h, 0.0f, 1.0f)));
  p.convex_shaded(pts, colours);
}

void key(const gui::Painter& p, Rect r, const gui::Response& response, Color32 colour) {
  // The face gives up one pixel on each side for the outline, and its corner radius is one smaller
  // to follow the outline's curve.
  const Rect inner = r.shrink(1);
  if (response.press_origin) {
    rounded_vgradient(p, inner, colour.mul_add(0.86, 35.7), colour.mul_add(0.98, 5.1), kKeyRounding - 1);
  } else {
    p.rect_filled(inner, gui::Rounding::same(kKeyRounding - 1), colour);
    key_light(p, inner);
  }
  p.rect_stroke(r, gui::Rounding::same(kKeyRounding), {1, key_palette().outline});
}

Color32 raised_key(const gui::Painter& p, Rect r, Color32 top, Color32 bottom, bool lit) {
  if (lit) {
    top = top.mul_add(0.94, 15.3);
    bottom = bottom.mul_add(0.94, 15.3);
  }
  const Color32 base = theme::LIGHT_THEME ? Color32::rgb(148, 150, 153) : Color32::rgb(30, 30, 30);
  p.rect_filled(r, gui::Rounding::same(3), base);
  rounded_vgradient(p, r.shrink(1), top, bottom, 2);
  // The face starts one pixel inside the base, so 1.5 centres the one-pixel line on the face's
  // first row. Its colour comes from the top colour after any lit mixing.
  const float y = r.min.y + 1.5f;
  p.line_segment({r.min.x + 2, y}, {r.max.x - 2, y}, {1, top.mul_add(0.83, 43.35)});
  return top;
}

float text_toggle_font_size(float height) { return std::clamp(0.62f * height, 8.0f, 13.0f); }

gui::Response text_toggle(gui::Ui& ui, std::string_view label, bool on, Color32 on_colour, Vec2 size,
                          std::string_view tip, std::optional<gui::Id> id) {
  // The space is claimed before the visibility test, so a control scrolled out of sight still
  // takes its place in the layout and returns a response.
  const gui::Response r = ui.allocate(size, gui::Sense::clicking(), id ? *id : auto_id(ui, "text_toggle", label));
  if (!visible(ui, r.rect)) return r;
  const KeyPalette& k = key_palette();
  const gui::Painter p = ui.painter();
  key(p, r.rect, r, on ? on_colour : r.hovered ? k.face_hovered : k.face);
  const gui::FontId font{text_toggle_font_size(r.rect.height()), gui::FontFamily::Named, "bold"};
  p.with_clip_rect(r.rect).text(r.rect.center(), {gui::Align::Center, gui::Align::Center}, label, font,
                                on ? k.text_on_lit : k.text);
  tooltip(ui, r, tip);
  return r;
}

SelectorLayout selector_layout(Rect r, bool arrow) {
  const float h = r.height();
  SelectorLayout l;
  // A box of 100 by 20 at the origin puts the triangle at x 84 to 98 and y 3 to 17, the text at x
  // 3 to 82, and limits the font size from 12.4 to 12.
  const float side = 0.7f * h;  // inset 0.15 × height from the top and the bottom
  l.triangle = arrow ? Rect::from_min_size({r.max.x - 0.8f * h, r.min.y + 0.15f * h}, {side, side})
                     : Rect{{r.max.x, r.min.y}, {r.max.x, r.min.y}};
  const float text_right = arrow ? l.triangle.min.x - 2 : r.max.x - 3;
  // On a box too narrow for both, the maximum keeps the text width at zero instead of negative.
  l.text = {{r.min.x + 3, r.min.y}, {std::max(r.min.x + 3, text_right), r.max.y}};
  l.font_size = std::clamp(0.62f * h, 8.0f, 12.0f);
  return l;
}

std::string fit_text(gui::Context& ctx, std::string_view text, gui::FontId font, float width) {
  if (ctx.text_width(text, font) <= width) return std::string(text);
  // With no room even for the ellipsis the result is empty, and the boxes then draw no text.
  if (ctx.text_width(kEllipsis, font) > width) return {};
  // The longest prefix, cut at a character boundary, that fits with the ellipsis.
  std::vector<std::size_t> cuts;
  // UTF-8 continuation bytes have the form 10xxxxxx and are skipped, so no character is split. The
  // empty prefix is not listed; it is the case where lo ends at 0.
  for (std::size_t i = 1; i < text.size(); ++i)
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) cuts.push_back(i);
  // The search relies on a longer prefix not being narrower. With five cuts of which three fit, it
  // tries indexes 2, 4 and 3, ends with lo at 3 and uses cuts[2].
  std::size_t lo = 0, hi = cuts.size();  // cuts[0, lo) fit; cuts[hi, ...) do not
  std::string trial;
  while (lo < hi) {
    const std::size_t mid = (lo + hi) / 2;
    trial.assign(text.substr(0, cuts[mid])).append(kEllipsis);
    if (ctx.text_width(trial, font) <= width) lo = mid + 1;
    else hi = mid;
  }
  std::string out(text.substr(0, lo == 0 ? 0 : cuts[lo - 1]));
  return out.append(kEllipsis);
}

namespace {

gui::Response boxed_text(gui::Ui& ui, const gui::Response& r, std::string_view text, Color32 colour,
                         std::string_view tip, bool arrow) {
  if (!visible(ui, r.rect)) return r;
  const KeyPalette& k = key_palette();
  const gui::Painter p = ui.painter();
  // The arrow flag also decides the hover look, so a box without a menu keeps its plain face under
  // the pointer.
  key(p, r.rect, r, arrow && r.hovered ? k.face_hovered : k.face);
  const SelectorLayout l = selector_layout(r.rect, arrow);
  if (arrow) icons::draw(p, l.triangle, "triangle_down", k.label_grey);
  const gui::FontId font{l.font_size};
  const std::string shown = fit_text(ui.ctx(), text, font, l.text.width());
  if (!shown.empty())
    p.with_clip_rect(l.text).text(l.text.center(), {gui::Align::Center, gui::Align::Center}, shown, font, colour);
  tooltip(ui, r, tip);
  return r;
}

}  // namespace

gui::Response selector_box_with_tooltip(gui::Ui& ui, std::string_view text, Color32 colour, std::string_view tip,
                                        Vec2 size, std::optional<gui::Id> id) {
  const gui::Response r = ui.allocate(size, gui::Sense::clicking(), id ? *id : auto_id(ui, "selector", text));
  return boxed_text(ui, r, text, colour, tip, true);
}

gui::Response info_box_with_tooltip(gui::Ui& ui, std::string_view text, Color32 colour, std::string_view tip, Vec2 size,
                                    gui::Id id) {
  return boxed_text(ui, ui.allocate(size, gui::Sense::hover(), id), text, colour, tip, false);
}

const buttons::IconButtonStyle& icon_button_style() {
  static const auto make = [](const KeyPalette& k) {
    buttons::IconButtonStyle s;
    s.pressed_look = true;
    s.normal = {1, k.outline, k.face, k.text};
    s.hovered = {1, k.outline, k.face_hovered, k.text};
    s.pressed = {1, k.outline, k.face.multiply_rgb(0.9), k.text};
    s.selected = {1, k.outline, k.selected, Color32::rgb(255, 255, 255)};
    s.rounding = kKeyRounding;
    s.focus = {1, k.selected};
    return s;
  };
  // Both styles are built on the first call and live until the program ends, so the returned
  // reference stays valid, but after a change of look it must be fetched again.
  static const buttons::IconButtonStyle light = make(kLightKeys), dark = make(kDarkKeys);
  return theme::LIGHT_THEME ? light : dark;
}

gui::Response icon_button(gui::Ui& ui, std::string_view icon, bool selected, std::string_view tip, Vec2 size,
                          std::optional<gui::Id> id) {
  const buttons::IconButton button{icon_button_style()};
  const gui::Response r = button.show(ui, id ? *id : auto_id(ui, "icon_button", icon), size, true, selected,
                                      [icon](const gui::Painter& p, Rect rect, Color32 colour) {
                                        const float side = 0.78f * std::min(rect.width(), rect.height());
                                        const Vec2 c = rect.center();
                                        const Vec2 half{side / 2, side / 2};
                                        icons::draw(p, {c - half, c + half}, icon, colour);
                                      });
  tooltip(ui, r, tip);
  return r;
}

void rec_toggle(const gui::Painter& p, Rect r, Color32 base, bool flat, float s) {
  const float radius = 0.24f * s;
  const Vec2 c = r.center();
  if (flat) {
    p.circle(c, radius, base, {});
  } else {
    const Vec2 half{radius, radius};
    // The outline rounds this radius again: for s = 18 it is 4.32, drawn as 4 on a square of 8.64,
    // which leaves short straight edges between the arcs.
    rounded_vgradient(p, {c - half, c + half}, base, Color32::rgb(176, 76, 72), radius);
  }
  p.circle(c, radius + 0.5f, Color32::transparent(), {1, Color32::premultiplied(0, 0, 0, 90)});
}

gui::Response checkbox(gui::Ui& ui, bool& value, std::string_view label) {
  // Without the copy, a click would flip the value twice, once in the toolkit and once in
  // drag_toggle, and so change nothing. The box is drawn with the old value, and the new one shows
  // when it is next drawn.
  bool copy = value;  // the toolkit's own click handling changes only the copy
  const gui::Response shown = ui.checkbox(copy, label);
  gui::Response r = ui.sense_last(shown.id.with("drag_toggle"), gui::Sense::click_and_drag());
  if (drag_toggle(ui, r, value)) r.mark_changed();
  return r;
}

bool drag_toggle(gui::Ui& ui, const gui::Response& r, bool& value) {
  gui::Context& ctx = ui.ctx();
  // One fixed key serves the whole context, so a drag can carry its target from one box to any
  // other that calls this.
  const gui::Id key = gui::Id::make("zadoziv-checkbox-drag-target");
  const bool down = ctx.pointer_down(gui::PointerButton::Primary);
  // Runs before anything else so that a target left from an earlier drag is gone once the button
  // is up; otherwise merely moving over boxes would set them.
  if (!down) ctx.remove_data<bool>(key);
  // The box where the drag starts flips and stores its new state as the target. Asking for the
  // button to be down as well keeps a target from being stored after the release.
  if (r.drag_started && down) {
    value = !value;
    ctx.insert_data(key, value);
    return true;
  }
  if (r.clicked) {
    value = !value;
    return true;
  }
  const bool* target = ctx.data<bool>(key);
  // Boxes take the target's state instead of flipping. Starting on the first of off, on, off makes
  // the target on: the second stays, the third turns on, and going back over the first changes
  // nothing.
  if (target && ui.pointer_over(r.rect) && value != *target) {
    value = *target;
    return true;
  }
  return false;
}

}  // namespace zadoziv::widgets
