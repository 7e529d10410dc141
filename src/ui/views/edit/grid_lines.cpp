// Bar and grid lines over a lane.

#include "ui/views/edit/grid_lines.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "base/numeric.hpp"
#include "gui/context.hpp"
#include "model/session.hpp"
#include "ui/records.hpp"

namespace zadoziv::edit_window {

namespace {

// Paints the bar lines and the edit grid over one lane as translucent black or white, so they tint
// whatever lies beneath. grid_lines works out the visible sample range, skips a grid whose lines
// would crowd together, takes line positions from lines_of and hands them to draw. lines_of keeps
// one answer per thread for each of the two grids, since lanes of a frame ask for the same range.
// The colours come from grey_overlay, which finds the opacity that turns a look's reference
// background into its target grey.
constexpr gui::Color32 hex(std::uint32_t v) {
  return gui::Color32::rgb(static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
                           static_cast<std::uint8_t>(v));
}

// Reference background, bar-line target and grid-line target of each look.
constexpr gui::Color32 kReference[2] = {hex(0x242425), hex(0xD2D4D8)};
constexpr gui::Color32 kBarTarget[2] = {hex(0x424246), hex(0xA2A6AC)};
constexpr gui::Color32 kGridTarget[2] = {hex(0x343436), hex(0xBCBFC4)};

double mean(gui::Color32 c) { return (c.r + c.g + c.b) / 3.0; }

// The lines of a grid inside [start, end), at most `cap`. Every lane of a frame asks for
// the same lines, so the last answer is kept and given again while nothing it depends on
// changed.
const std::vector<std::int64_t>& lines_of(const grid::GridValue& g, const session::Session& s, std::int64_t start,
                                          std::int64_t end, std::size_t cap) {
  struct Last {
    grid::GridValue grid;
    std::int64_t start = 0, end = 0;
    std::size_t cap = 0;
    std::uint32_t rate = 0;
    timecode::FrameRate frame_rate{};
    tempo::TempoMap tempo;
    std::vector<std::int64_t> lines;
    bool valid = false;
  };
  thread_local std::array<Last, 2> last;  // the bar lines' and the grid's
  // The cap alone picks the slot, so the bar call must keep passing 600 and the grid call
  // something else. Sharing one slot, the two would overwrite each other on every lane.
  Last& l = last[cap == 600 ? 0 : 1];
  // Every argument that goes into g.lines is compared here; a further input must join this test,
  // or stale lines would be drawn. valid covers the first call, before anything is stored.
  if (!(l.valid && l.start == start && l.end == end && l.cap == cap && l.rate == s.sample_rate.hz &&
        l.frame_rate == s.frame_rate && l.grid == g && l.tempo == s.tempo)) {
    l = Last{g, start, end, cap, s.sample_rate.hz, s.frame_rate, s.tempo,
             g.lines(start, end, cap, s.sample_rate.hz, s.tempo, s.frame_rate), true};
  }
  // The reference lasts only until the next call that refills the same slot, so it should be used
  // at once.
  return l.lines;
}

// Each line 1 point wide from top to bottom, centred on its x.
void draw(const gui::Painter& p, const std::vector<std::int64_t>& lines, double x0, double spp, std::int64_t scroll,
          float top, float bottom, gui::Color32 color) {
  // Keeps a zero or negative zoom from dividing by zero or mirroring the lines.
  const double per = std::max(spp, 0.01);
  for (std::int64_t line : lines) {
    // The wider integer lets the difference of any two 64-bit positions be taken without overflow,
    // and doubles hold the precision until the final x. With x0 = 100, scroll 48000 and 480
    // samples per point, a line at 96000 lands at x = 200.
    const float x = static_cast<float>(x0 + static_cast<double>(static_cast<__int128>(line) - scroll) / per);
    p.rect_filled({{x - 0.5f, top}, {x + 0.5f, bottom}}, {}, color);
  }
}

}  // namespace

gui::Color32 grey_overlay(gui::Color32 target, gui::Color32 reference) {
  const double t = mean(target), b = mean(reference);
  // A target lighter than the reference needs white. Since t is at most 255, b is below 255 here
  // and the division is sound.
  if (t > b) {
    // Solves b + a * (255 - b) = t for the opacity a. The dark bar line has t = 67.33 and b =
    // 36.33, so 31 / 218.67 * 255 rounds to 36. Equal channels and alpha are white in
    // premultiplied form.
    const std::uint8_t a = static_cast<std::uint8_t>(std::clamp<std::int64_t>(num::round_i64((t - b) / (255 - b) * 255), 0, 255));
    return gui::Color32::premultiplied(a, a, a, a);
  }
  // The black case solves b * (1 - a) = t: the light bar line, from 212.67 down to 166.67, gives
  // 55. The max avoids 0 / 0 on a black reference.
  const std::uint8_t a =
      static_cast<std::uint8_t>(std::clamp<std::int64_t>(num::round_i64((b - t) / std::max(b, 1.0) * 255), 0, 255));
  return gui::Color32::premultiplied(0, 0, 0, a);
}

// The bool serves as the index: 0 is the dark look, 1 the light one.
gui::Color32 bar_line_color(bool light) { return grey_overlay(kBarTarget[light], kReference[light]); }
gui::Color32 grid_line_color(bool light) { return grey_overlay(kGridTarget[light], kReference[light]); }

void grid_lines(const gui::Painter& painter, const session::Session& s, float x0, float x1, float top, float bottom) {
  const double spp = s.edit.zoom.samples_per_px;
  const std::int64_t scroll = s.edit.zoom.scroll;
  std::int64_t start = std::max<std::int64_t>(scroll, 0);
  std::int64_t end = num::sat_add(scroll, num::round_i64((static_cast<double>(x1) - x0) * spp));
  // The end falls before the start when x1 lies left of x0, or when the whole view is before
  // sample 0 and the start was raised to 0.
  if (end < start) std::swap(start, end);
  const std::uint32_t rate = s.sample_rate.hz;
  const grid::GridValue bar = grid::GridValue::note(grid::NoteValue::Bar);
  // The spacing is measured once, at the start of the range. A bar of 96000 samples at 12000 per
  // point is 8 points wide and drawn; at 16000 it is exactly 6 and left out.
  if (static_cast<double>(bar.step_samples(start, rate, s.tempo, s.frame_rate)) / spp > 6)
    draw(painter, lines_of(bar, s, start, end, 600), x0, spp, scroll, top, bottom, bar_line_color(theme::LIGHT_THEME));
  // Drawn after the bar lines, so where both fall on one x their tints add up. Switching the grid
  // off leaves the bar lines in place.
  if (s.edit.grid_lines &&
      static_cast<double>(s.edit.grid.step_samples(start, rate, s.tempo, s.frame_rate)) / spp > 7)
    draw(painter, lines_of(s.edit.grid, s, start, end, 2000), x0, spp, scroll, top, bottom,
         grid_line_color(theme::LIGHT_THEME));
}

}  // namespace zadoziv::edit_window
