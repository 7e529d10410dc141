// Cursor pictures drawn as character maps: '#' black, '.' white, anything else clear.

#include "gui/cursors.hpp"

#include <array>
#include <string_view>

namespace zadoziv::gui {

namespace {

using Map = std::array<std::string_view, 16>;

// Turns 16 by 16 character maps into RGBA cursor images. A request for a cursor kind selects a map
// and its hot spot, and one shared routine expands the characters into pixels; kinds without a map
// yield no picture. The maps are constant, so calls share no changing state.
constexpr Map kZoomIn = {
    "   ######       ",
    "  #......#      ",
    " #...##...#     ",
    "#....##....#    ",
    "#....##....#    ",
    "#.########.#    ",
    "#.########.#    ",
    "#....##....#    ",
    "#....##....#    ",
    " #...##...##    ",
    "  #......####   ",
    "   ######.####  ",
    "          #.### ",
    "           #.###",
    "            #.##",
    "             ## ",
};

constexpr Map kOpenHand = {
    "      ##        ",
    "   ## #.# ##    ",
    "  #.# #.##..#   ",
    "  #.# #.# #.#   ",
    "   #.##.# #.# # ",
    "   #.##.##.##.# ",
    " ## #.......#.# ",
    "#..##.........# ",
    "#...#........#  ",
    " #...........#  ",
    "  #..........#  ",
    "  #.........#   ",
    "   #........#   ",
    "    #......#    ",
    "    #......#    ",
    "    ########    ",
};

// The last four rows match the open hand's, so the wrist keeps its shape when the hand closes.
constexpr Map kClosedHand = {
    "                ",
    "                ",
    "                ",
    "                ",
    "    ## ## ##    ",
    "   #..#..#..##  ",
    "   #........#.# ",
    "    #.........# ",
    "   ##.........# ",
    "  #...........# ",
    "  #..........#  ",
    "   #.........#  ",
    "   #........#   ",
    "    #......#    ",
    "    #......#    ",
    "    ########    ",
};

CursorPicture picture(const Map& map, int hot_x, int hot_y) {
  CursorPicture p;
  p.image.width = 16;
  p.image.height = 16;
  // Starts all 1024 bytes at zero, so skipped characters stay fully transparent.
  p.image.rgba.assign(16 * 16 * 4, 0);
  for (std::size_t y = 0; y < 16; ++y)
    for (std::size_t x = 0; x < 16; ++x) {
      // A row shorter than 16 characters counts as clear on its right, since indexing a
      // string_view past its end is undefined.
      const char c = x < map[y].size() ? map[y][x] : ' ';
      if (c != '#' && c != '.') continue;
      const std::uint8_t v = c == '#' ? 0 : 255;
      // Rows are packed without padding, four bytes a pixel: x = 5, y = 5 starts at byte (5 * 16 +
      // 5) * 4 = 340.
      std::uint8_t* px = &p.image.rgba[(y * 16 + x) * 4];
      px[0] = px[1] = px[2] = v;
      px[3] = 255;
    }
  p.hot_x = hot_x;
  p.hot_y = hot_y;
  return p;
}

}  // namespace

std::optional<CursorPicture> cursor_picture(CursorIcon c) {
  switch (c) {
    // The plus spans columns and rows 5 and 6 at its crossing; the hot spot is the upper left of
    // those four pixels.
    case CursorIcon::ZoomIn: return picture(kZoomIn, 5, 5);
    case CursorIcon::Grab: return picture(kOpenHand, 8, 8);
    case CursorIcon::Grabbing: return picture(kClosedHand, 8, 9);
    default: return std::nullopt;
  }
}

}  // namespace zadoziv::gui
