// Widget ids and the stock looks.

#include "gui/style.hpp"

#include <cmath>

#include "gui/types.hpp"

namespace zadoziv::gui {

namespace {
// Derives widget ids by hashing and builds the dark and light looks. A child id comes from running
// its parent's raw value through mix_bytes together with a text, a number or both, so the same
// chain of calls from the same parent gives the same id. The looks are plain values: dark() and
// light() each fill a fresh Visuals, using widget() for the per-state entries, and weak_text()
// later derives a dimmer text colour from whichever look it is called on.
constexpr std::uint64_t kPrime = 0x100000001b3ull;
// FNV-1a step: xor a byte in, then multiply, wrapping modulo 2^64. The running state h is passed
// in and returned, so calls can be chained; with n == 0 it comes back unchanged.
std::uint64_t mix_bytes(std::uint64_t h, const void* data, std::size_t n) {
  const auto* p = static_cast<const unsigned char*>(data);
  for (std::size_t i = 0; i < n; ++i) {
    h ^= p[i];
    h *= kPrime;
  }
  return h;
}
}  // namespace

Id Id::with(std::string_view text) const {
  std::uint64_t h = mix_bytes(v_, text.data(), text.size());
  const std::uint64_t n = text.size();  // the length keeps ("ab", "c") apart from ("a", "bc")
  return from_raw(mix_bytes(h, &n, sizeof n));
}

Id Id::with(std::string_view text, std::uint64_t value) const { return with(text).with_value(value); }

// The xor gives numbers a different starting state from text. The value is hashed as its eight
// in-memory bytes, so the resulting id depends on the machine's byte order.
Id Id::with_value(std::uint64_t value) const { return from_raw(mix_bytes(v_ ^ 0x5bd1e995ull, &value, sizeof value)); }

Color32 Visuals::weak_text() const {
  // An explicit colour wins and is returned as it is, without weak_text_alpha applied.
  if (weak_text_color) return *weak_text_color;
  const Color32 c = text_color();
  auto scale = [&](std::uint8_t x) {
    // Adding 0.5 makes the truncating cast round to nearest: 151 at a factor of 0.5 gives 76.0, so
    // 76. The clamp must come before the cast, since converting an out-of-range float to uint8_t
    // is undefined.
    const float v = static_cast<float>(x) * weak_text_alpha + 0.5f;
    return static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f));
  };
  // Alpha shrinks by the same factor as the colour channels.
  return {scale(c.r), scale(c.g), scale(c.b), scale(c.a)};
}

namespace {
// The two fills are adjacent and share a type, so swapping them still compiles. One radius serves
// all corners.
WidgetVisuals widget(Color32 bg, Color32 weak_bg, Stroke bg_stroke, float rounding, Stroke fg) {
  return {bg, weak_bg, bg_stroke, Rounding::same(rounding), fg};
}
}  // namespace

Visuals Visuals::dark() {
  Visuals v;
  v.dark_mode = true;
  v.noninteractive = widget(Color32::rgb(26, 26, 27), Color32::rgb(26, 26, 27), {1, Color32::rgb(58, 58, 60)}, 2,
                            {1, Color32::rgb(150, 150, 152)});
  // A zero-width transparent stroke leaves idle widgets without an outline; the hovered entry
  // brings one in.
  v.inactive = widget(Color32::rgb(58, 58, 60), Color32::rgb(58, 58, 60), {0, Color32::transparent()}, 2,
                      {1, Color32::rgb(184, 184, 186)});
  v.hovered = widget(Color32::rgb(78, 78, 80), Color32::rgb(70, 70, 72), {1, Color32::rgb(150, 150, 152)}, 3,
                     {1.5f, Color32::rgb(240, 240, 240)});
  v.active = widget(Color32::rgb(56, 56, 58), Color32::rgb(56, 56, 58), {1, Color32::rgb(255, 255, 255)}, 2,
                    {2, Color32::rgb(255, 255, 255)});
  v.open = widget(Color32::rgb(40, 40, 42), Color32::rgb(44, 44, 46), {1, Color32::rgb(62, 62, 64)}, 2,
                  {1, Color32::rgb(210, 210, 210)});
  v.selection_bg = Color32::rgb(0, 92, 128);
  v.selection_stroke = {1, Color32::rgb(190, 232, 255)};
  v.hyperlink_color = Color32::rgb(90, 170, 255);
  v.faint_bg_color = Color32::rgb(36, 36, 37);
  v.extreme_bg_color = Color32::rgb(12, 12, 13);
  v.code_bg_color = Color32::rgb(64, 64, 64);
  v.warn_fg_color = Color32::rgb(255, 143, 0);
  v.error_fg_color = Color32::rgb(255, 0, 0);
  v.window_fill = Color32::rgb(27, 27, 28);
  v.window_stroke = {1, Color32::rgb(60, 60, 62)};
  v.window_rounding = Rounding::same(6);
  v.panel_fill = Color32::rgb(27, 27, 28);
  v.menu_rounding = Rounding::same(6);
  v.slider_grab = Color32::rgb(96, 96, 98);
  v.slider_grab_active = Color32::rgb(64, 132, 196);
  return v;
}

Visuals Visuals::light() {
  // Sets the same fields as dark(). A field added to only one of them keeps its Visuals default in
  // the other.
  Visuals v;
  v.dark_mode = false;
  v.noninteractive = widget(Color32::rgb(248, 248, 248), Color32::rgb(248, 248, 248), {1, Color32::rgb(190, 190, 192)},
                            2, {1, Color32::rgb(80, 80, 82)});
  v.inactive = widget(Color32::rgb(230, 230, 232), Color32::rgb(230, 230, 232), {0, Color32::transparent()}, 2,
                      {1, Color32::rgb(60, 60, 62)});
  // Fills darken with interaction here, 230 to 220 to 165, whereas in dark() hovering brightens
  // them.
  v.hovered = widget(Color32::rgb(220, 220, 222), Color32::rgb(220, 220, 222), {1, Color32::rgb(105, 105, 108)}, 3,
                     {1.5f, Color32::rgb(0, 0, 0)});
  v.active = widget(Color32::rgb(165, 165, 168), Color32::rgb(165, 165, 168), {1, Color32::rgb(0, 0, 0)}, 2,
                    {2, Color32::rgb(0, 0, 0)});
  v.open = widget(Color32::rgb(220, 220, 222), Color32::rgb(220, 220, 222), {1, Color32::rgb(160, 160, 162)}, 2,
                  {1, Color32::rgb(0, 0, 0)});
  v.selection_bg = Color32::rgb(144, 209, 255);
  v.selection_stroke = {1, Color32::rgb(0, 83, 125)};
  v.hyperlink_color = Color32::rgb(0, 120, 220);
  v.faint_bg_color = Color32::rgb(242, 242, 243);
  v.extreme_bg_color = Color32::rgb(255, 255, 255);
  v.code_bg_color = Color32::rgb(230, 230, 230);
  v.warn_fg_color = Color32::rgb(255, 100, 0);
  v.error_fg_color = Color32::rgb(255, 0, 0);
  v.window_fill = Color32::rgb(248, 248, 248);
  v.window_stroke = {1, Color32::rgb(190, 190, 192)};
  v.window_rounding = Rounding::same(6);
  v.panel_fill = Color32::rgb(248, 248, 248);
  v.menu_rounding = Rounding::same(6);
  v.slider_grab = Color32::rgb(150, 150, 154);
  v.slider_grab_active = Color32::rgb(110, 170, 230);
  return v;
}

}  // namespace zadoziv::gui
