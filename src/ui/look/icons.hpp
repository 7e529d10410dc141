#pragma once
// The program's small vector icons, drawn by name into a rectangle in one colour from a
// table of shapes laid out in fractions of the rectangle, and the point lists their
// curved strokes (and the pan knob's arcs) are made of.

#include <cstdint>
#include <string_view>
#include <vector>

#include "gui/context.hpp"

namespace zadoziv::icons {

// Draws the icon; an unknown name (names match exactly, case included) draws the fallback
// square.
void draw(const gui::Painter& p, gui::Rect r, std::string_view name, gui::Color32 colour);
// Whether the table has the name.
bool known(std::string_view name);
// The names in the table, in its order.
std::vector<std::string_view> names();

// The base stroke width of an icon `width` points wide: width / 14 within 1.2..2.4.
float stroke_width(float width);

// The points rule(first), rule(first + 1), ..., rule(last); none when first > last.
template <class Rule>
std::vector<gui::Vec2> point_list(std::int32_t first, std::int32_t last, Rule rule) {
  std::vector<gui::Vec2> out;
  if (first > last) return out;
  out.reserve(static_cast<std::size_t>(static_cast<std::int64_t>(last) - first + 1));
  for (std::int64_t i = first; i <= last; ++i) out.push_back(rule(static_cast<std::int32_t>(i)));
  return out;
}

// The padlock's shackle: 13 points on a half ellipse standing on the base line, radius r
// across and 1.4 r up, from (cx - r, base) over the top to (cx + r, base).
std::vector<gui::Vec2> shackle(float cx, float base_y, float r);
// An arc of `segments` + 1 points about the centre with radii (rx, ry), from angle `from`
// to angle `to` (radians, clockwise on screen from +x).
std::vector<gui::Vec2> arc(gui::Vec2 centre, gui::Vec2 radius, float from, float to, std::int32_t segments);
// The waveform icon's 25 points across the rectangle.
std::vector<gui::Vec2> wave(gui::Rect r);

}  // namespace zadoziv::icons
