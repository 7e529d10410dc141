#pragma once
// Small value types of the GUI facade: points, rectangles, colours, strokes, corner
// radii, widget ids, senses and cursor kinds. Lengths are in points; at the facade's
// scale 1 a point is one pixel.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string_view>

namespace zadoziv::gui {

struct Vec2 {
  float x = 0;
  float y = 0;
  constexpr Vec2 operator+(Vec2 o) const { return {x + o.x, y + o.y}; }
  constexpr Vec2 operator-(Vec2 o) const { return {x - o.x, y - o.y}; }
  constexpr Vec2 operator*(float s) const { return {x * s, y * s}; }
  constexpr bool operator==(const Vec2&) const = default;
  float length() const { return std::hypot(x, y); }
};

// A rectangle by its minimum (left, top) and maximum (right, bottom) corners.
struct Rect {
  Vec2 min;
  Vec2 max;
  static constexpr Rect from_min_size(Vec2 min, Vec2 size) { return {min, min + size}; }
  constexpr float width() const { return max.x - min.x; }
  constexpr float height() const { return max.y - min.y; }
  constexpr Vec2 size() const { return {width(), height()}; }
  constexpr Vec2 center() const { return {(min.x + max.x) / 2, (min.y + max.y) / 2}; }
  constexpr bool contains(Vec2 p) const { return p.x >= min.x && p.y >= min.y && p.x < max.x && p.y < max.y; }
  constexpr Rect shrink(float d) const { return {{min.x + d, min.y + d}, {max.x - d, max.y - d}}; }
  Rect intersect(const Rect& o) const {
    return {{std::max(min.x, o.min.x), std::max(min.y, o.min.y)}, {std::min(max.x, o.max.x), std::min(max.y, o.max.y)}};
  }
  constexpr bool is_positive() const { return max.x > min.x && max.y > min.y; }
  constexpr bool operator==(const Rect&) const = default;
};

// A colour byte from a real number: rounded to the nearest (halves up) after clamping to
// 0..255, or clamped with its fraction dropped.
constexpr std::uint8_t round_byte(double x) {
  return static_cast<std::uint8_t>(x > 0 ? (x < 255 ? x + 0.5 : 255.0) : 0.0);
}
constexpr std::uint8_t clamp_byte(double x) { return static_cast<std::uint8_t>(x > 0 ? (x < 255 ? x : 255.0) : 0.0); }

// An 8-bit colour with premultiplied alpha, stored as given.
//
// Derived shades are computed per byte in double precision and rounded once (round_byte):
// multiply and mul_add work on all four bytes, alpha included (so mul_add(1 - t, 255 t)
// mixes a colour t of the way toward opaque white, and multiply(0.18) dims a colour into
// a translucent one); multiply_rgb scales red, green and blue and keeps the alpha (a darker
// or lighter colour of the same coverage); mix goes t of the way to another colour.
struct Color32 {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
  static constexpr Color32 rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return {r, g, b, 255}; }
  static constexpr Color32 premultiplied(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
    return {r, g, b, a};
  }
  static constexpr Color32 transparent() { return {0, 0, 0, 0}; }
  constexpr bool operator==(const Color32&) const = default;

  constexpr Color32 mul_add(double k, double d) const {
    return {round_byte(r * k + d), round_byte(g * k + d), round_byte(b * k + d), round_byte(a * k + d)};
  }
  constexpr Color32 multiply(double k) const { return mul_add(k, 0); }
  constexpr Color32 add(double d) const { return mul_add(1, d); }
  constexpr Color32 multiply_rgb(double k) const { return {round_byte(r * k), round_byte(g * k), round_byte(b * k), a}; }
  constexpr Color32 mix(Color32 to, double t) const {
    auto m = [t](std::uint8_t x, std::uint8_t y) { return round_byte(x + (y - x) * t); };
    return {m(r, to.r), m(g, to.g), m(b, to.b), m(a, to.a)};
  }
  constexpr Color32 opaque() const { return {r, g, b, 255}; }
};

struct Stroke {
  float width = 0;
  Color32 color = Color32::transparent();
  constexpr bool operator==(const Stroke&) const = default;
};

// Per-corner radii: north-west, north-east, south-west, south-east.
struct Rounding {
  float nw = 0, ne = 0, sw = 0, se = 0;
  static constexpr Rounding same(float r) { return {r, r, r, r}; }
  constexpr bool operator==(const Rounding&) const = default;
};

// A widget or area identity: a 64-bit hash of its parent and of a text and a value.
class Id {
 public:
  constexpr Id() = default;
  static Id make(std::string_view text) { return Id().with(text); }
  // The child id of (this, text).
  Id with(std::string_view text) const;
  // The child id of (this, text, value).
  Id with(std::string_view text, std::uint64_t value) const;
  Id with_value(std::uint64_t value) const;
  constexpr std::uint64_t value() const { return v_; }
  constexpr bool operator==(const Id&) const = default;
  static constexpr Id from_raw(std::uint64_t v) {
    Id i;
    i.v_ = v;
    return i;
  }

 private:
  std::uint64_t v_ = 0xcbf29ce484222325ull;  // the empty path
};

// What a widget reacts to.
struct Sense {
  bool click = false;
  bool drag = false;
  bool focusable = false;
  static constexpr Sense hover() { return {}; }
  static constexpr Sense clicking() { return {true, false, true}; }
  static constexpr Sense dragging() { return {false, true, true}; }
  static constexpr Sense click_and_drag() { return {true, true, true}; }
  static constexpr Sense focus() { return {false, false, true}; }
  constexpr bool operator==(const Sense&) const = default;
};

enum class CursorIcon : std::uint8_t {
  Default,
  PointingHand,
  Text,
  Grab,
  Grabbing,
  ResizeHorizontal,
  ResizeVertical,
  ResizeNwSe,
  ResizeNeSw,
  NotAllowed,
  ZoomIn,     // a magnifier with a plus
  Crosshair,  // a thin cross
};

enum class Align : std::uint8_t { Min, Center, Max };  // left/top, centre, right/bottom
struct Align2 {
  Align x = Align::Min;
  Align y = Align::Min;
  constexpr bool operator==(const Align2&) const = default;
};

enum class FontFamily : std::uint8_t { Proportional, Monospace, Named };
// A font request: a family (a named one carries its name) and a size in points.
struct FontId {
  float size = 14.0f;
  FontFamily family = FontFamily::Proportional;
  std::string_view name;  // for Named; must outlive the frame (a literal)
  constexpr bool operator==(const FontId&) const = default;
};

}  // namespace zadoziv::gui
