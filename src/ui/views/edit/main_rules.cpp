// The rules of the edit window's main area.

#include "ui/views/edit/main_rules.hpp"

#include <algorithm>
#include <cmath>

#include "base/numeric.hpp"
#include "model/session.hpp"
#include "ui/views/edit/rulers.hpp"

namespace zadoziv::edit_window {

// Works out the geometry and the small per-frame decisions of the main area, without drawing
// anything or reading input itself. Ruler heights feed the lanes' rectangle, a Box4 of left, top,
// right and bottom, which the scroll bar, follower and empty-area functions take as input. Rows
// are stacked from a given top less the scroll, and a pointer height is matched against them.
// State that lasts between calls stays with the caller, in the layout or the axis accumulator.
float ruler_stack_height(const session::EditState& edit) {
  float h = 0;
  for (const std::string& r : edit.rulers) h += r == "tempo_editor" ? 56.0f : 17.0f;
  if (edit.flag("view.ruler.tempo_editor") && std::ranges::find(edit.rulers, "tempo") != edit.rulers.end()) h += 56;
  return h;
}

gui::Vec2 main_area_minimum(const session::EditState& edit) {
  const auto cols = edit_columns(edit);
  return {200.0f + columns_width(cols), ruler_stack_height(edit) + 100.0f};
}

float one_row_height(const session::EditState& edit, float row) {
  // A zero-sized area at the origin makes t[1] the height of everything above the lanes: two
  // 17-point rulers without columns give 34 + 6 = 40, so a 46-point row needs 40 + 46 + 14 = 100.
  const Box4 t = timeline_rect({{0, 0}, {0, 0}}, edit, edit_columns(edit));
  return t[1] + row + kScrollBarHeight;
}

Box4 timeline_rect(gui::Rect a, const session::EditState& edit, std::span<const EditColumn> columns) {
  float w = kHeaderWidth;
  for (const EditColumn& c : columns) w += c.width;
  const float h = (columns.empty() ? 0.0f : 16.0f) + ruler_stack_height(edit) + 6.0f;
  return {a.min.x + w, a.min.y + h, a.max.x - kScrollBarWidth, a.max.y - kScrollBarHeight};
}

gui::Rect views_box(float left, float top, std::span<const RulerSlot> rows, gui::Vec2 size) {
  constexpr float kInset = 6, kBelowRowTop = 2, kGap = 2, kMarkRight = 12;
  const float right = left + kInset + size.x;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].mark || rows[i].label_left < right + kGap) continue;
    // The box may overlap the next row, so that row's label must clear it too: with left 0 and a
    // width of 40, both labels must begin at 48 or beyond.
    if (i + 1 < rows.size() && rows[i + 1].label_left < right + kGap) continue;
    return gui::Rect::from_min_size({left + kInset, rows[i].top + kBelowRowTop}, size);
  }
  if (rows.empty()) return gui::Rect::from_min_size({left + kInset, top + 5}, size);
  const float x = rows.front().mark ? left + kMarkRight + 4 : left + kInset;
  return gui::Rect::from_min_size({x, rows.front().top + kBelowRowTop}, size);
}

bool track_shown(const session::Session& s, const track::Track& t) {
  if (t.hidden) return false;
  std::optional<ids::TrackId> up = t.folder;
  // The level limit also ends the walk when folders enclose each other in a ring.
  for (int level = 0; up && level < 64; ++level) {
    const track::Track* f = s.track(*up);
    if (!f) return true;
    if (!f->folder_open) return false;
    up = f->folder;
  }
  return true;
}

float row_height(const track::Track& t) {
  float h = t.height.points();
  // The empty check guards the unsigned size() - 1 against wrapping.
  if (t.view == "playlists" && !t.playlists.empty()) h += static_cast<float>(t.playlists.size() - 1) * 46.0f;
  return h;
}

float layout_rows(const session::Session& s, float x0, float right, float top, EditLayout& layout) {
  layout.rows.clear();
  float y = top - layout.scroll_y;
  float total = 0;
  for (const auto& t : s.tracks) {
    if (!track_shown(s, *t)) continue;
    const float h = row_height(*t);
    layout.rows.push_back({t->id, Box4{x0, y, right, y + h}});
    y += h + 1;
    total += h + 1;
  }
  // Independent of the scroll and including the gap after the last row: heights 40 and 60 give
  // 102.
  layout.content_h = total;
  return y;
}

std::optional<std::size_t> target_row(std::span<const std::pair<ids::TrackId, Box4>> rows, float y) {
  std::optional<std::size_t> best;
  float best_d = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Box4& r = rows[i].second;
    const float d = std::max({r[1] - y, y - r[3], 0.0f});
    if (!best || d < best_d) best = i, best_d = d;
  }
  return best;
}

float max_scroll_y(float content_h, float view_h) { return std::max(0.0f, content_h - view_h + 40.0f); }

std::array<float, 2> axis_accumulate(std::array<float, 2> accum, gui::Vec2 delta, bool in_progress) {
  if (!in_progress) accum = {0, 0};
  // Once an axis reaches 6 points the sums freeze, so the direction cannot flip mid-scroll: (4, 1)
  // then (3, 5) gives (7, 6), and later movement adds nothing.
  if (std::max(accum[0], accum[1]) < 6.0f) {
    accum[0] += std::fabs(delta.x);
    accum[1] += std::fabs(delta.y);
  }
  return accum;
}

HScroll hscroll(Box4 t, float bottom, double spp, std::int64_t scroll, std::int64_t content_end, std::uint32_t rate) {
  const double width = t[2] - t[0];
  const double view = spp * width;
  const double tail = std::max(1.0, static_cast<double>(content_end) + std::round(30.0 * rate));
  HScroll out;
  // The extent covers the content plus 30 seconds, or the view's right edge if that is further.
  // With an extent of 5,760,000, a view of 1,440,000 and 1000 points of track, the thumb is 250
  // wide.
  out.extent = std::max(static_cast<double>(scroll) + view, tail);
  const double a = std::clamp(static_cast<double>(scroll) / out.extent, 0.0, 1.0);
  const double b = std::clamp(view / out.extent, 0.02, 1.0);
  const float x = t[0] + static_cast<float>(a * width);
  const float w = std::max(static_cast<float>(b * width), 24.0f);
  out.thumb = {{x, t[3] + 3}, {x + w, t[3] + 3 + (bottom - t[3]) - 6}};
  return out;
}

std::optional<gui::Rect> vscroll_thumb(Box4 t, float right, float scroll_y, float content_h) {
  const float v = t[3] - t[1];
  if (!(content_h > v)) return std::nullopt;
  const float y = t[1] + (scroll_y / content_h) * v;
  const float h = std::max(v * v / content_h, 20.0f);
  return gui::Rect{{t[2] + 2, y}, {t[2] + 2 + (right - t[2]) - 4, y + h}};
}

bool follow_step(EditLayout& layout, float playhead_x, std::int64_t scroll, std::int64_t position,
                 const std::string& scrolling) {
  const bool m = scrolling == "page" || scrolling == "continuous" || scrolling == "center";
  bool due = false;
  if (layout.timeline[0] <= playhead_x && playhead_x <= layout.timeline[2]) {
    // Seeing the playhead again is what releases a hold.
    layout.follow_hold = false;
  } else if (scroll == layout.last_scroll || layout.last_follow_to == scroll) {
    // The scroll is unchanged, or it equals the position the last step asked for, so nobody else
    // moved the view.
    due = !layout.follow_hold && m;
  } else {
    // Someone else scrolled away from the playhead: following pauses until it is back in view.
    layout.follow_hold = m;
  }
  layout.last_scroll = scroll;
  layout.last_follow_to = due ? std::optional<std::int64_t>(position) : std::nullopt;
  return due;
}

bool blink_on(double since) { return static_cast<std::int64_t>(std::floor(2.0 * since)) % 2 == 0; }

double blink_next(double since) {
  const double f = 2.0 * since;
  return (1.0 - (f - std::floor(f))) / 2.0;
}

// Scrolled rows can end above the lanes' top, hence the max.
bool empty_area_active(float rows_end, Box4 t) { return t[3] - std::max(rows_end, t[1]) > 4.0f; }

std::optional<TempoHit> nearest_tempo_change(std::span<const tempo::TempoEvent> tempos, std::uint32_t rate,
                                             double spp, std::int64_t scroll, float left, float pointer,
                                             std::int64_t bound) {
  std::optional<TempoHit> best;
  double samples = 0;  // at `tick`, unrounded
  std::int64_t tick = 0;
  double bpm = tempos.empty() ? tempo::kDefaultBpm : tempos.front().bpm;
  for (std::size_t i = 0; i < tempos.size(); ++i) {
    const tempo::TempoEvent& e = tempos[i];
    if (e.tick <= 0) {
      bpm = e.bpm;
      continue;
    }
    samples += static_cast<double>(e.tick - tick) * tempo::samples_per_tick(bpm, rate);
    tick = e.tick;
    bpm = e.bpm;
    // Only the placed position is rounded; the running sum stays exact so that rounding errors do
    // not add up over many events.
    const double position = static_cast<double>(num::round_i64(samples));
    const double x = left + (position - static_cast<double>(scroll)) / std::max(spp, 0.01);
    const std::int64_t d = num::trunc_i64(std::abs(x - pointer) * 10);
    // Lowering the bound with each hit, together with the strict comparison, keeps the earlier of
    // two equally near events.
    if (d < bound) {
      best = TempoHit{i, d};
      bound = d;
    }
  }
  return best;
}

}  // namespace zadoziv::edit_window
