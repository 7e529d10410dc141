// The palettes of the two looks, installing a look, and the clip and track-row colours.

#include "ui/look/theme.hpp"

#include <algorithm>

#include "gui/context.hpp"

namespace zadoziv::theme {

namespace {

constexpr gui::Color32 rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return gui::Color32::rgb(r, g, b); }
constexpr gui::Color32 pre(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
  return gui::Color32::premultiplied(r, g, b, a);
}

// Entry by entry, four to a line; the comment gives the first entry of the line.
constexpr Palette kDark = {
    rgb(92, 92, 92), rgb(75, 75, 75), rgb(66, 96, 146), rgb(50, 76, 120),  // 0
    rgb(30, 30, 30), rgb(37, 37, 38), rgb(44, 44, 45), rgb(30, 30, 31),  // 4
    rgb(24, 24, 25), rgb(14, 14, 14), rgb(64, 64, 66), pre(20, 20, 20, 20),  // 8
    rgb(214, 214, 214), rgb(150, 150, 152), rgb(16, 16, 16), rgb(196, 196, 198),  // 12
    rgb(4, 4, 4), rgb(104, 220, 120), rgb(200, 200, 200), rgb(64, 132, 196),  // 16
    rgb(40, 92, 146), rgb(92, 196, 108), rgb(10, 30, 12), rgb(98, 196, 112),  // 20
    rgb(58, 58, 60), rgb(78, 78, 80), rgb(20, 20, 20), rgb(208, 208, 208),  // 24
    rgb(232, 232, 232), rgb(40, 40, 41), rgb(40, 40, 41), rgb(178, 178, 180),  // 28
    rgb(96, 96, 98), rgb(52, 128, 88), rgb(44, 108, 140), rgb(46, 46, 48),  // 32
    rgb(36, 36, 37), rgb(40, 40, 41), rgb(52, 52, 54), rgb(66, 66, 70),  // 36
    pre(40, 70, 110, 110), rgb(232, 60, 50), rgb(230, 230, 230), rgb(222, 196, 52),  // 40
    rgb(232, 148, 40), rgb(214, 52, 46), rgb(70, 170, 90), rgb(96, 200, 110),  // 44
    rgb(220, 70, 60), rgb(230, 170, 50), rgb(160, 120, 220), rgb(60, 200, 80),  // 48
    rgb(230, 210, 60), rgb(230, 50, 40), rgb(12, 12, 12), rgb(46, 46, 48),  // 52
    rgb(36, 36, 38), rgb(28, 28, 29), rgb(240, 240, 240), rgb(22, 22, 23),  // 56
    rgb(8, 8, 8), rgb(20, 36, 22), rgb(30, 50, 32), rgb(50, 50, 50),  // 60
    rgb(40, 40, 40), rgb(64, 64, 66), rgb(52, 70, 96), rgb(200, 200, 200),  // 64
    rgb(0, 0, 0), rgb(52, 58, 66), rgb(54, 58, 64), rgb(236, 236, 236),  // 68
    rgb(30, 30, 31), rgb(18, 18, 19), rgb(255, 255, 255), rgb(8, 8, 8),  // 72
    rgb(60, 20, 20), rgb(26, 26, 28), rgb(150, 150, 154), rgb(230, 230, 230),  // 76
    rgb(200, 200, 200), rgb(43, 43, 43), rgb(39, 39, 39), rgb(159, 159, 159),  // 80
};

constexpr Palette kLight = {
    rgb(244, 245, 247), rgb(214, 216, 220), rgb(190, 210, 240), rgb(160, 186, 228),  // 0
    rgb(184, 186, 190), rgb(204, 206, 210), rgb(216, 218, 222), rgb(194, 196, 200),  // 4
    rgb(208, 210, 214), rgb(100, 103, 109), rgb(150, 153, 159), pre(150, 150, 150, 150),  // 8
    rgb(24, 25, 28), rgb(68, 70, 76), rgb(16, 17, 20), rgb(30, 32, 36),  // 12
    rgb(224, 226, 228), rgb(18, 108, 40), rgb(54, 57, 63), rgb(62, 116, 180),  // 16
    rgb(43, 88, 145), rgb(75, 158, 88), rgb(255, 255, 255), rgb(38, 106, 52),  // 20
    rgb(214, 216, 220), rgb(200, 203, 208), rgb(108, 111, 117), rgb(236, 237, 239),  // 24
    rgb(224, 232, 244), rgb(198, 200, 204), rgb(198, 200, 204), rgb(48, 50, 56),  // 28
    rgb(108, 111, 118), rgb(92, 156, 112), rgb(80, 144, 172), rgb(186, 189, 194),  // 32
    rgb(210, 212, 216), rgb(202, 204, 208), rgb(188, 191, 196), rgb(162, 166, 172),  // 36
    pre(100, 145, 205, 90), rgb(210, 48, 42), rgb(35, 36, 40), rgb(178, 145, 20),  // 40
    rgb(194, 106, 22), rgb(190, 42, 38), rgb(45, 126, 64), rgb(52, 142, 68),  // 44
    rgb(190, 50, 45), rgb(180, 122, 24), rgb(118, 80, 170), rgb(36, 160, 58),  // 48
    rgb(190, 162, 20), rgb(195, 42, 35), rgb(120, 123, 129), rgb(198, 200, 204),  // 52
    rgb(210, 212, 216), rgb(194, 196, 201), rgb(30, 32, 38), rgb(204, 206, 210),  // 56
    rgb(118, 121, 127), rgb(202, 212, 204), rgb(192, 212, 198), rgb(118, 121, 127),  // 60
    rgb(188, 191, 196), rgb(172, 175, 181), rgb(174, 196, 226), rgb(86, 89, 96),  // 64
    rgb(224, 226, 228), rgb(184, 200, 224), rgb(184, 200, 224), rgb(24, 25, 28),  // 68
    rgb(200, 202, 206), rgb(198, 200, 204), rgb(40, 42, 48), rgb(52, 54, 58),  // 72
    rgb(92, 54, 54), rgb(232, 233, 236), rgb(116, 120, 128), rgb(30, 32, 38),  // 76
    rgb(56, 58, 64), rgb(212, 214, 218), rgb(198, 200, 205), rgb(92, 95, 102),  // 80
};

}  // namespace

const Palette& palette(bool light) { return light ? kLight : kDark; }

void apply(gui::Context& ctx, bool light) {
  LIGHT_THEME = light;
  const Palette& p = palette(light);
  gui::Visuals v = light ? gui::Visuals::light() : gui::Visuals::dark();
  v.panel_fill = p[entry::kPanel];
  v.window_fill = p[entry::kWindow];
  v.faint_bg_color = p[entry::kWindow];
  v.extreme_bg_color = p[entry::kDeepest];
  v.selection_bg = p[entry::kAccent];
  v.inactive.bg_fill = p[entry::kControl];
  v.inactive.weak_bg_fill = p[entry::kControl];
  v.hovered.weak_bg_fill = p[entry::kControlHover];
  v.noninteractive.fg_stroke.color = p[entry::kText];
  v.inactive.fg_stroke.color = p[entry::kText];
  v.window_rounding = gui::Rounding::same(6);
  v.menu_rounding = gui::Rounding::same(4);
  // A slider's number is drawn over its handle: the handle is a grey (the accent while held)
  // against which the text colour reads at every value, and that stands apart from the
  // slider's face (entry 57): darker in the light look (162,166,172 on 194,196,201), lighter
  // in the dark one.
  v.slider_grab = light ? p[39] : p[32];
  v.slider_grab_active = p[entry::kAccent];
  // In the light look a button's face differs from the window's by two levels: the keys'
  // 1-pixel outline sets it apart from a label.
  v.inactive.bg_stroke = light ? gui::Stroke{1, p[26]} : gui::Stroke{};
  // Both slots carry the look, so it shows whatever the toolkit takes the system theme to be.
  ctx.set_theme_preference(gui::ThemePreference::System);
  ctx.set_visuals_of(gui::Theme::Dark, v);
  ctx.set_visuals_of(gui::Theme::Light, v);
  gui::Style s = ctx.style();
  s.visuals = v;
  s.spacing.item_spacing = {6, 4};
  s.spacing.button_padding = {6, 2};
  s.tooltip_delay = 0.4f;
  ctx.set_style(std::move(s));
}

ClipColors clip_colors(gui::Color32 c, bool selected) {
  // up(k) lightens toward white, down(k) darkens; the fraction is dropped.
  auto up = [c](double k) {
    auto f = [k](std::uint8_t x) { return gui::clamp_byte(x + (255 - x) * k); };
    return gui::Color32::rgb(f(c.r), f(c.g), f(c.b));
  };
  auto down = [c](double k) {
    auto f = [k](std::uint8_t x) { return gui::clamp_byte(x * k); };
    return gui::Color32::rgb(f(c.r), f(c.g), f(c.b));
  };
  if (LIGHT_THEME) return selected ? ClipColors{up(0.2), down(0.9), down(0.22)} : ClipColors{up(0.45), down(0.9), down(0.32)};
  return selected ? ClipColors{down(0.7), down(0.9), rgb(16, 16, 18)} : ClipColors{down(0.34), down(0.9), up(0.35)};
}

TrackBackgrounds track_backgrounds(gui::Color32 c, bool selected, float tint) {
  const Palette& p = palette();
  const gui::Color32 lane_base = p[selected ? entry::kLaneSelected : entry::kLane];
  if (!(tint > 0)) return {p[selected ? entry::kHeaderSelected : entry::kWindow], lane_base};
  const double t = std::min(static_cast<double>(tint), 1.0);
  // k of the way from the background toward the track colour, rounded.
  auto blend = [](gui::Color32 colour, gui::Color32 base, double k) {
    auto f = [k](std::uint8_t x, std::uint8_t y) { return gui::round_byte(k * x + (1 - k) * y); };
    return gui::Color32::rgb(f(colour.r, base.r), f(colour.g, base.g), f(colour.b, base.b));
  };
  gui::Color32 header = blend(c, p[entry::kWindow], 0.55 * t);
  if (selected) header = header.mul_add(0.9, 25.5).opaque();
  return {header, blend(c, lane_base, 0.2 * t)};
}

}  // namespace zadoziv::theme
