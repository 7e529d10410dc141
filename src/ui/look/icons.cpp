// The icon table and its drawing, and the point lists of curved strokes.

#include "ui/look/icons.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <span>

namespace zadoziv::icons {

namespace {

// A point in fractions of the rectangle.
struct F {
  // (0, 0) is the top left corner and (1, 1) the bottom right, as at() in draw_shape() maps them.
  float x, y;
};

// How a corner radius is found: a fixed number of points, k × width rounded, or half the
// shape's own height rounded.
enum class Radius : std::uint8_t { Fixed, WidthRounded, HalfHeightRounded };

// The kind decides which fields of a Shape are read. From Shackle on, the shapes take no points
// and get their place from constants in draw_shape().
enum class Kind : std::uint8_t {
  FillPolygon,   // points
  StrokePolygon, // points, closed
  Polyline,      // points, open
  Line,          // points[0] to points[1]
  FillRect,      // points[0] to points[1], corner radius
  StrokeRect,
  FillCircle,    // centre points[0], radius k × width
  StrokeCircle,
  Shackle,       // on the lock body's top edge
  Wave,
  Arc,           // scrubber arc: radius k as a fraction of width and height
  Teeth,         // gear: eight spokes from k × width to k2 × width about the centre
};

// One record for all kinds, with room for six points inside it so that the tables can be built at
// compile time. The speaker outline uses all six; a longer polygon needs a larger array here and
// in draw_shape().
struct Shape {
  Kind kind;
  std::array<F, 6> p{};
  std::uint8_t n = 0;  // points used
  float width = 1;     // stroke width in multiples of the base stroke width
  float k = 0;         // radius factor (circle, arc, teeth, corner by width) or fixed radius
  Radius radius = Radius::Fixed;
  float k2 = 0;
};

// Copies the points and counts them in n. A seventh point would index past the array, which stops
// a constexpr table from compiling.
constexpr Shape fill(std::initializer_list<F> pts) {
  Shape s{Kind::FillPolygon};
  for (F f : pts) s.p[s.n++] = f;
  return s;
}
// Goes through fill() for the points and then changes the kind, so both share one copying loop.
constexpr Shape outline(std::initializer_list<F> pts, float width = 1) {
  Shape s = fill(pts);
  s.kind = Kind::StrokePolygon;
  s.width = width;
  return s;
}
constexpr Shape polyline(std::initializer_list<F> pts, float width = 1) {
  Shape s = fill(pts);
  s.kind = Kind::Polyline;
  s.width = width;
  return s;
}
// The aggregate sets kind, both points and n = 2 by position; a field inserted before n in Shape
// would shift these values.
constexpr Shape line(F a, F b, float width = 1) {
  Shape s{Kind::Line, {a, b}, 2};
  s.width = width;
  return s;
}
// The corners are the top left and bottom right. What k means depends on the radius rule: points
// when Fixed, a share of the icon's width when WidthRounded, and unused when HalfHeightRounded.
constexpr Shape rect(bool filled, F a, F b, float k, Radius radius = Radius::Fixed) {
  Shape s{filled ? Kind::FillRect : Kind::StrokeRect, {a, b}, 2};
  s.k = k;
  s.radius = radius;
  return s;
}
// The radius k is a share of the icon's width; the stroke width matters just for the outlined
// form.
constexpr Shape circle(bool filled, F c, float k, float width = 1) {
  Shape s{filled ? Kind::FillCircle : Kind::StrokeCircle, {c}, 1};
  s.k = k;
  s.width = width;
  return s;
}
// Leaves n at 0, so draw_shape() converts no points for these kinds.
constexpr Shape special(Kind kind, float k = 0, float width = 1, float k2 = 0) {
  Shape s{kind};
  s.k = k;
  s.width = width;
  s.k2 = k2;
  return s;
}

// Both members are views, of a string literal and of one of the static shape arrays below, so an
// Icon can be copied freely.
struct Icon {
  std::string_view name;
  std::span<const Shape> shapes;
};

// The shapes of each icon, drawn in order.
constexpr Shape kPlay[] = {fill({{0.28f, 0.18f}, {0.82f, 0.5f}, {0.28f, 0.82f}})};
constexpr Shape kStop[] = {rect(true, {0.26f, 0.26f}, {0.74f, 0.74f}, 1)};
constexpr Shape kRecord[] = {circle(true, {0.5f, 0.5f}, 0.27f)};
constexpr Shape kRtz[] = {rect(true, {0.24f, 0.26f}, {0.34f, 0.74f}, 0),
                          fill({{0.76f, 0.26f}, {0.36f, 0.5f}, {0.76f, 0.74f}})};
constexpr Shape kEnd[] = {rect(true, {0.66f, 0.26f}, {0.76f, 0.74f}, 0),
                          fill({{0.24f, 0.26f}, {0.64f, 0.5f}, {0.24f, 0.74f}})};
constexpr Shape kFfwd[] = {fill({{0.24f, 0.28f}, {0.52f, 0.5f}, {0.24f, 0.72f}}),
                           fill({{0.5f, 0.28f}, {0.78f, 0.5f}, {0.5f, 0.72f}})};
constexpr Shape kRewind[] = {fill({{0.5f, 0.28f}, {0.5f, 0.72f}, {0.22f, 0.5f}}),
                             fill({{0.76f, 0.28f}, {0.76f, 0.72f}, {0.48f, 0.5f}})};
// The tip of the arrowhead, (0.68, 0.3), lies on the top edge of the rounded outline, whose y is
// also 0.3; move them together.
constexpr Shape kLoop[] = {rect(false, {0.2f, 0.3f}, {0.8f, 0.7f}, 0, Radius::HalfHeightRounded),
                           fill({{0.55f, 0.2f}, {0.68f, 0.3f}, {0.55f, 0.4f}})};
// The handle starts just outside the ring: (0.56, 0.55) is about 0.205 from the centre (0.42, 0.4)
// in a square icon, against a radius of 0.2.
constexpr Shape kZoom[] = {circle(false, {0.42f, 0.4f}, 0.2f), line({0.56f, 0.55f}, {0.8f, 0.8f}, 1.6f)};
constexpr Shape kTrim[] = {line({0.5f, 0.2f}, {0.5f, 0.8f}), line({0.15f, 0.5f}, {0.85f, 0.5f}),
                           fill({{0.15f, 0.5f}, {0.27f, 0.4f}, {0.27f, 0.6f}}),
                           fill({{0.85f, 0.5f}, {0.73f, 0.4f}, {0.73f, 0.6f}})};
// The centres are 0.24 apart and the radii add up to 0.32, so the rings overlap by 0.08 of the
// width.
constexpr Shape kLink[] = {circle(false, {0.38f, 0.5f}, 0.16f), circle(false, {0.62f, 0.5f}, 0.16f)};
constexpr Shape kPlus[] = {line({0.5f, 0.25f}, {0.5f, 0.75f}), line({0.25f, 0.5f}, {0.75f, 0.5f})};
constexpr Shape kMinus[] = {line({0.25f, 0.5f}, {0.75f, 0.5f})};
// The head reaches to x = 0.38 + 0.13 = 0.51 in a square icon, just past the stem at 0.5, so the
// two join.
constexpr Shape kNote[] = {circle(true, {0.38f, 0.72f}, 0.13f), line({0.5f, 0.72f}, {0.5f, 0.2f}),
                           line({0.5f, 0.2f}, {0.72f, 0.32f})};
// The spokes begin at 0.22 of the width, a little outside the ring of radius 0.2, and end at 0.34.
constexpr Shape kGear[] = {circle(false, {0.5f, 0.5f}, 0.2f), special(Kind::Teeth, 0.22f, 1.4f, 0.34f)};
// The body's top edge, 0.46, is repeated as a constant in the Shackle case of draw_shape(); change
// both or the shackle comes off the body. Its feet stand at 0.5 ± 0.19, that is 0.31 and 0.69,
// within the body's 0.22 to 0.78.
constexpr Shape kLock[] = {rect(true, {0.22f, 0.46f}, {0.78f, 0.88f}, 0.08f, Radius::WidthRounded),
                           special(Kind::Shackle, 0.19f)};
constexpr Shape kWave[] = {special(Kind::Wave)};
constexpr Shape kSpeaker[] = {
    fill({{0.2f, 0.4f}, {0.34f, 0.4f}, {0.52f, 0.22f}, {0.52f, 0.78f}, {0.34f, 0.6f}, {0.2f, 0.6f}})};
// Both arcs are centred on (0.46, 0.5) by draw_shape(), the middle of the polygon's tall right
// edge. Moving that edge means moving the constant there too.
constexpr Shape kScrubber[] = {
    fill({{0.18f, 0.4f}, {0.3f, 0.4f}, {0.46f, 0.24f}, {0.46f, 0.76f}, {0.3f, 0.6f}, {0.18f, 0.6f}}),
    special(Kind::Arc, 0.14f), special(Kind::Arc, 0.26f, 0.8f)};
constexpr Shape kClick[] = {outline({{0.5f, 0.15f}, {0.78f, 0.85f}, {0.22f, 0.85f}}), line({0.5f, 0.7f}, {0.7f, 0.25f})};
constexpr Shape kPencil[] = {line({0.25f, 0.75f}, {0.72f, 0.28f}, 2.2f),
                             fill({{0.18f, 0.82f}, {0.22f, 0.66f}, {0.34f, 0.78f}})};
// The corner radius is a fixed 4 points and does not grow with the icon. Four of the lines start
// at y = 0.47, slightly below the top edge at 0.45, so that no gap shows.
constexpr Shape kGrabber[] = {rect(false, {0.3f, 0.45f}, {0.72f, 0.82f}, 4),
                              line({0.34f, 0.47f}, {0.34f, 0.22f}),
                              line({0.45f, 0.47f}, {0.45f, 0.16f}),
                              line({0.56f, 0.47f}, {0.56f, 0.18f}),
                              line({0.67f, 0.47f}, {0.67f, 0.26f}),
                              line({0.3f, 0.62f}, {0.18f, 0.48f})};
constexpr Shape kSelector[] = {line({0.5f, 0.2f}, {0.5f, 0.8f}),        line({0.4f, 0.2f}, {0.6f, 0.2f}),
                               line({0.4f, 0.8f}, {0.6f, 0.8f}),        line({0.12f, 0.4f}, {0.12f, 0.6f}, 0.7f),
                               line({0.88f, 0.4f}, {0.88f, 0.6f}, 0.7f), line({0.18f, 0.28f}, {0.18f, 0.72f}, 0.7f),
                               line({0.82f, 0.28f}, {0.82f, 0.72f}, 0.7f), line({0.24f, 0.36f}, {0.24f, 0.64f}, 0.7f),
                               line({0.76f, 0.36f}, {0.76f, 0.64f}, 0.7f), line({0.3f, 0.24f}, {0.3f, 0.76f}, 0.7f),
                               line({0.7f, 0.24f}, {0.7f, 0.76f}, 0.7f), line({0.36f, 0.38f}, {0.36f, 0.62f}, 0.7f),
                               line({0.64f, 0.38f}, {0.64f, 0.62f}, 0.7f)};
// Four corner brackets, drawn as open polylines so that the ends are not joined, around a filled
// bar.
constexpr Shape kZoomToggle[] = {polyline({{0.34f, 0.24f}, {0.18f, 0.24f}, {0.18f, 0.38f}}),
                                 polyline({{0.66f, 0.24f}, {0.82f, 0.24f}, {0.82f, 0.38f}}),
                                 polyline({{0.34f, 0.76f}, {0.18f, 0.76f}, {0.18f, 0.62f}}),
                                 polyline({{0.66f, 0.76f}, {0.82f, 0.76f}, {0.82f, 0.62f}}),
                                 rect(true, {0.34f, 0.41f}, {0.66f, 0.59f}, 1)};
constexpr Shape kTriangleDown[] = {fill({{0.25f, 0.35f}, {0.75f, 0.35f}, {0.5f, 0.68f}})};
constexpr Shape kTabTransient[] = {line({0.08f, 0.5f}, {0.3f, 0.5f}),
                                   fill({{0.42f, 0.5f}, {0.28f, 0.36f}, {0.28f, 0.64f}}),
                                   line({0.5f, 0.16f}, {0.5f, 0.84f}),
                                   line({0.64f, 0.18f}, {0.64f, 0.82f}),
                                   line({0.78f, 0.3f}, {0.78f, 0.7f}),
                                   line({0.92f, 0.4f}, {0.92f, 0.6f})};

// The order here is the order names() reports. Names must be unique: find() stops at the first
// match, so a second entry of the same name would be listed but not drawn.
constexpr Icon kIcons[] = {
    {"play", kPlay},         {"stop", kStop},         {"record", kRecord},
    {"rtz", kRtz},           {"end", kEnd},           {"ffwd", kFfwd},
    {"rewind", kRewind},     {"loop", kLoop},         {"zoom", kZoom},
    {"trim", kTrim},         {"link", kLink},         {"plus", kPlus},
    {"minus", kMinus},       {"note", kNote},         {"gear", kGear},
    {"lock", kLock},         {"wave", kWave},         {"speaker", kSpeaker},
    {"scrubber", kScrubber}, {"click", kClick},       {"pencil", kPencil},
    {"grabber", kGrabber},   {"selector", kSelector}, {"zoom_toggle", kZoomToggle},
    {"triangle_down", kTriangleDown}, {"tab_transient", kTabTransient},
};

// The pointer leads into the static table and stays valid; null means an unknown name, which
// draw() answers with its fallback.
const Icon* find(std::string_view name) {
  for (const Icon& i : kIcons)
    if (i.name == name) return &i;
  return nullptr;
}

// w is the width of the whole icon, while box is the shape's own rectangle. At a 28 point square
// icon the lock body gets round(0.08 × 28) = 2 and the loop, 11.2 high, gets round(5.6) = 6.
float corner(const Shape& s, gui::Rect box, float w) {
  switch (s.radius) {
    case Radius::Fixed: return s.k;
    case Radius::WidthRounded: return std::round(s.k * w);
    case Radius::HalfHeightRounded: return std::round(box.height() / 2);
  }
  return 0;
}

// Converts the fractions to screen points once and then branches on the kind. The icon's base
// stroke width is passed in, so its shapes share it and differ by their own factor.
void draw_shape(const gui::Painter& p, gui::Rect r, const Shape& s, gui::Color32 colour, float base) {
  const float w = r.width(), h = r.height();
  auto at = [&](F f) { return gui::Vec2{r.min.x + f.x * w, r.min.y + f.y * h}; };
  std::array<gui::Vec2, 6> pts{};
  for (std::size_t i = 0; i < s.n; ++i) pts[i] = at(s.p[i]);
  // Limited to the n points in use; the rest of pts stays at (0, 0) and would otherwise pull the
  // outline to the screen's origin.
  const std::span<const gui::Vec2> points(pts.data(), s.n);
  const gui::Stroke stroke{base * s.width, colour};
  switch (s.kind) {
    case Kind::FillPolygon: p.polygon(points, colour, {}); break;
    case Kind::StrokePolygon: p.polygon(points, gui::Color32::transparent(), stroke); break;
    case Kind::Polyline: p.line(points, stroke); break;
    case Kind::Line: p.line_segment(pts[0], pts[1], stroke); break;
    case Kind::FillRect:
    case Kind::StrokeRect: {
      const gui::Rect box{pts[0], pts[1]};
      const gui::Rounding round = gui::Rounding::same(corner(s, box, w));
      if (s.kind == Kind::FillRect) p.rect_filled(box, round, colour);
      else p.rect_stroke(box, round, stroke);
      break;
    }
    // Circle radii use the width alone, so a circle stays round in a rectangle that is not square,
    // though its centre follows both sides.
    case Kind::FillCircle: p.circle(pts[0], s.k * w, colour, {}); break;
    case Kind::StrokeCircle: p.circle(pts[0], s.k * w, gui::Color32::transparent(), stroke); break;
    case Kind::Shackle: p.line(shackle(r.center().x, r.min.y + 0.46f * h, s.k * w), stroke); break;
    case Kind::Wave: p.line(wave(r), stroke); break;
    case Kind::Arc:
      // Spans 0.8 radians, about 46 degrees, to either side of +x, in nine points. Unlike the
      // circles it scales with width and height separately, so it stretches with the rectangle.
      p.line(arc({r.min.x + 0.46f * w, r.min.y + 0.5f * h}, {s.k * w, s.k * h}, -0.8f, 0.8f, 8), stroke);
      break;
    case Kind::Teeth:
      // Spokes 45 degrees apart, starting at +x. As y grows downward, i = 2 points straight down.
      // Both ends are measured in widths, like the ring they surround.
      for (int i = 0; i < 8; ++i) {
        const float a = static_cast<float>(i) * std::numbers::pi_v<float> / 4;
        const gui::Vec2 c = r.center(), d{std::cos(a), std::sin(a)};
        p.line_segment(c + d * (s.k * w), c + d * (s.k2 * w), stroke);
      }
      break;
  }
}

}  // namespace

// The limits take over below 16.8 and above 33.6 points: a width of 14 gives 1.2, 28 gives 2 and
// 40 gives 2.4.
float stroke_width(float width) { return std::clamp(width / 14, 1.2f, 2.4f); }

bool known(std::string_view name) { return find(name) != nullptr; }

// The views refer to string literals, so they outlive the returned vector.
std::vector<std::string_view> names() {
  std::vector<std::string_view> out;
  for (const Icon& i : kIcons) out.push_back(i.name);
  return out;
}

void draw(const gui::Painter& p, gui::Rect r, std::string_view name, gui::Color32 colour) {
  const float w = r.width(), base = stroke_width(w);
  if (const Icon* icon = find(name)) {
    for (const Shape& s : icon->shapes) draw_shape(p, r, s, colour, base);
    return;
  }
  // The fallback: a square outline inset by a quarter of the width on every side.
  const float q = w / 4;
  p.rect_stroke({{r.min.x + q, r.min.y + q}, {r.max.x - q, r.max.y - q}}, gui::Rounding::same(1), {base, colour});
}

std::vector<gui::Vec2> shackle(float cx, float base_y, float r) {
  return point_list(0, 12, [&](std::int32_t i) {
    const float t = static_cast<float>(i) * std::numbers::pi_v<float> / 12;
    return gui::Vec2{cx - r * std::cos(t), base_y - 1.4f * r * std::sin(t)};
  });
}

std::vector<gui::Vec2> arc(gui::Vec2 centre, gui::Vec2 radius, float from, float to, std::int32_t segments) {
  // Keeps the division valid: with 0 segments the list is the single point at `from` instead of 0
  // / 0. A negative count gives an empty list, as point_list() then has first > last.
  const float n = static_cast<float>(std::max(segments, 1));
  return point_list(0, segments, [&](std::int32_t i) {
    const float t = from + (to - from) * static_cast<float>(i) / n;
    return gui::Vec2{centre.x + radius.x * std::cos(t), centre.y + radius.y * std::sin(t)};
  });
}

std::vector<gui::Vec2> wave(gui::Rect r) {
  const float w = r.width(), h = r.height(), mid = r.center().y;
  return point_list(0, 24, [&](std::int32_t i) {
    const float t = static_cast<float>(i) / 24;
    const float envelope = std::max(1 - 1.6f * std::abs(t - 0.5f), 0.1f);
    return gui::Vec2{r.min.x + w * (0.12f + 0.76f * t), mid + envelope * 0.28f * h * std::sin(-18 * t)};
  });
}

}  // namespace zadoziv::icons
