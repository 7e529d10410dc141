// Insertion, snapping, move distances, new MIDI clips and spotting.

#include "ui/views/edit/insertion.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "base/numeric.hpp"
#include "engine/edit.hpp"
#include "gui/context.hpp"
#include "model/session.hpp"
#include "ui/dialogs.hpp"
#include "ui/spot.hpp"
#include "ui/window.hpp"

namespace zadoziv::edit_window {

namespace {

using i128 = __int128;

bool grid_mode(session::EditMode m) { return m == session::EditMode::Grid || m == session::EditMode::GridRelative; }

// The nearest line of a grid: the line at or before p, or the next one (the line at or
// before one step past it, or that step itself when no line lies between).
std::int64_t nearest_line(const grid::GridValue& g, const session::Session& s, std::int64_t p) {
  const std::uint32_t rate = s.sample_rate.hz;
  const std::int64_t a = g.line_at_or_before(p, rate, s.tempo, s.frame_rate);
  // One step from a can overshoot the next line or stop short of it, so c rounds that point back
  // to a line; c equal to a means the step reached no new line, and b itself stands in.
  const std::int64_t b = num::sat_add(a, g.step_samples(a, rate, s.tempo, s.frame_rate));
  const std::int64_t c = g.line_at_or_before(b, rate, s.tempo, s.frame_rate);
  const std::int64_t next = c > a ? c : b;
  // The differences are taken in 128 bits because a saturated line minus a far position can
  // overflow 64. The strict comparison gives a tie to the earlier line: with lines at 0 and 100,
  // position 50 gives 0 and 51 gives 100.
  return static_cast<i128>(next) - p < static_cast<i128>(p) - a ? next : a;
}

}  // namespace

std::int64_t sample_at(double x, double x0, double spp, std::int64_t scroll) {
  // A point far enough left of x0 would fall before sample 0 and is held there: with scroll 100
  // and 10 samples per point, 20 points left gives 100 - 200 = -100, so 0.
  return std::max<std::int64_t>(0, num::sat_add(scroll, num::round_i64((x - x0) * spp)));
}

float x_of(std::int64_t sample, double x0, double spp, std::int64_t scroll) {
  // The lower bound on spp keeps a zero zoom from dividing by zero. sample_at has no such bound,
  // so the two functions undo each other only while spp is 0.01 or more.
  return static_cast<float>(x0 + static_cast<double>(static_cast<i128>(sample) - scroll) / std::max(spp, 0.01));
}

std::int64_t nearest_grid_line(const session::Session& s, std::int64_t position) {
  return nearest_line(s.edit.grid, s, position);
}

std::int64_t snap(const session::Session& s, std::int64_t position) {
  if (grid_mode(s.edit.edit_mode) || s.edit.flag("edit.snap_to_grid")) return nearest_grid_line(s, position);
  return position;
}

void place_insertion(ui::View& view, gui::Ui& ui, const session::Session& s, ids::TrackId track,
                     std::int64_t position, bool extend) {
  const std::int64_t p = snap(s, position);
  const std::int64_t start = s.edit.selection.start, end = s.edit.selection.end;
  const auto& selected = s.edit.selected_tracks;
  const bool is_selected = std::ranges::find(selected, track) != selected.end();
  json::Box params;
  if (extend && is_selected) {
    // On a track already selected, a point at or after the start becomes the new end, which can
    // also shrink the range: 100..200 with p at 150 becomes 100..150. A point before the start
    // moves the start instead: p at 50 gives 50..200.
    params = p >= start ? json::Box{{"start", start}, {"end", p}} : json::Box{{"start", std::min(p, end)}, {"end", std::max(p, end)}};
  } else if (extend && !selected.empty()) {
    // Extending to another track adds it to the selected ones and only ever grows the range:
    // 100..200 with p at 150 stays 100..200.
    std::vector<std::uint64_t> tracks;
    for (ids::TrackId t : selected) tracks.push_back(t.value);
    tracks.push_back(track.value);
    params = json::Box{{"tracks", tracks}, {"start", std::min(p, start)}, {"end", std::max(p, end)}};
  } else {
    const std::vector<std::uint64_t> tracks{track.value};
    params = json::Box{{"tracks", tracks}, {"start", p}};
  }
  const std::uint64_t before = view.revision();
  (void)view.run("edit.select", params);
  if (view.revision() != before) ui.ctx().discard("insertion point moved");
}

std::int64_t move_delta(const DragPlan& plan, const session::Session& s, ids::TrackId track, std::int64_t raw,
                        bool modifier) {
  const session::EditMode mode = s.edit.edit_mode;
  // The grid modes snap by default, so there the modifier is inverted before the test at the end.
  // The Shuffle branch returns before that test and ignores the modifier.
  if (grid_mode(mode)) modifier = !modifier;
  if (mode == session::EditMode::Shuffle) {
    // The groups are keyed by destination track while the caller passes the source track, so it is
    // translated first. A track without an entry is looked up as it is.
    if (plan.destinations)
      for (const auto& [from, to] : *plan.destinations)
        if (from == track) {
          track = to;
          break;
        }
    const auto group = std::ranges::find(plan.groups, track, &ShuffleGroup::track);
    if (group == plan.groups.end() || group->slots.empty()) return raw;
    const std::int64_t b = num::sat_add(raw, group->start);
    const auto& slots = group->slots;
    // The slots must be ascending for this search. It finds the first slot at or after b, leaving
    // that one and its predecessor as candidates. With start 100, raw 60 and slots 0, 120 and 200,
    // b is 160; both neighbours are 40 away, the earlier wins, and the result is 120 - 100 = 20.
    const auto m = static_cast<std::size_t>(std::ranges::lower_bound(slots, b) - slots.begin());
    std::int64_t best = slots[m == 0 ? 0 : m - 1];
    if (m < slots.size() && static_cast<i128>(slots[m]) - b < static_cast<i128>(b) - best) best = slots[m];
    return num::sat_sub(best, group->start);
  }
  if (modifier && plan.clip) return edit::grid_delta(s, *plan.clip, raw, mode == session::EditMode::GridRelative);
  return raw;
}

std::optional<std::pair<std::int64_t, std::int64_t>> midi_clip_span(const session::Session& s, ids::TrackId track,
                                                                    std::int64_t a, std::int64_t b) {
  const track::Track* t = s.track(track);
  if (!t) return std::nullopt;
  const grid::GridValue bar = grid::GridValue::note(grid::NoteValue::Bar);
  const std::uint32_t rate = s.sample_rate.hz;
  const std::int64_t lo = std::min(a, b), hi = std::max(a, b);
  std::int64_t start = bar.line_at_or_before(lo, rate, s.tempo, s.frame_rate);
  std::int64_t end = bar.line_at_or_before(hi, rate, s.tempo, s.frame_rate);
  // The end is rounded up to a bar line, and a plain click still gets one bar. With bars of 100
  // samples, 150 to 150 gives 100..200, 120 to 250 gives 100..300, and 120 to 200 already ends on
  // a line and gives 100..200.
  if (end <= start || end < hi) {
    const std::int64_t b1 = num::sat_add(end, bar.step_samples(end, rate, s.tempo, s.frame_rate));
    const std::int64_t b2 = bar.line_at_or_before(b1, rate, s.tempo, s.frame_rate);
    end = b2 > end ? b2 : b1;
  }
  if (const track::Playlist* pl = t->active()) {
    for (const clip::Clip& c : pl->clips) {
      const std::int64_t c_end = num::sat_add(c.start, c.length);
      // Neighbours are judged from a, where the stroke began, not from its lower end, so a
      // leftward stroke stops at the clip nearest its origin. A clip that covers a itself trims
      // neither side.
      if (c_end <= a) start = std::max(start, c_end);
      if (c.start > a) end = std::min(end, c.start);
    }
  }
  // This happens when a neighbour takes the whole span: with bars of 100 samples, a stroke from
  // 200 back to 120 beside a clip ending at 200 has its start pushed to 200, which is also its
  // end.
  if (start == end) return std::nullopt;
  return std::pair{std::min(start, end), std::max(start, end)};
}

void new_midi_clip(ui::View& view, const session::Session& s, ids::TrackId track, std::int64_t a, std::int64_t b) {
  const auto span = midi_clip_span(s, track, a, b);
  if (!span) return;
  auto r = view.run("midi.new_clip", json::Box{{"track", track.value}, {"start", span->first}, {"end", span->second}});
  // When creation fails, the selection is left as it was.
  if (!r) return;
  json::Value clip = nullptr;
  if (const json::Value& v = r->value(); v.is_object())
    if (auto it = v.find("clip"); it != v.end()) clip = *it;
  json::Value clips = json::Value::array({clip});
  (void)view.run("edit.select", json::Box{{"clips", clips}});
}

void spot_or_run(ui::View& view, std::optional<spot::Spot> spot) {
  if (!spot) return;
  const auto s = view.session();
  if (s->edit.edit_mode == session::EditMode::Spot) {
    view.dialogs().open = dialogs::Dialog(std::move(*spot));
    return;
  }
  if (auto c = spot::Spot::command(*spot, *s)) (void)view.run(c->first, c->second);
}

}  // namespace zadoziv::edit_window
