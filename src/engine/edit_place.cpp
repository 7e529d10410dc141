// Placing, separating, clearing and rippling clips, and automation that follows a ripple.
#include "engine/edit_detail.hpp"

#include "base/try.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>

namespace zadoziv::edit {

using detail::end_of;

namespace {

// Keeps the events at or after `tick` (moved earlier by it) or, with `before`, the events
// before it (unmoved). Notes that begin before the tick keep their full length.
sequence::Sequence divide(const sequence::Sequence& seq, std::int64_t tick, bool before) {
  sequence::Sequence out;
  for (const auto& n : seq.notes) {
    // Each event lands in exactly one half: divided at 480, an event at 479 stays on the left and
    // one at 480 opens the right half at tick 0.
    if ((n.start < tick) != before) continue;
    out.notes.push_back(n);
    if (!before) out.notes.back().start = num::sat_sub(n.start, tick);
  }
  for (const auto& e : seq.ctrls) {
    if ((e.tick < tick) != before) continue;
    out.ctrls.push_back(e);
    if (!before) out.ctrls.back().tick = num::sat_sub(e.tick, tick);
  }
  return out;
}

}  // namespace

// Answers nothing unless the position lies strictly inside the clip, so neither piece is ever
// empty. The left piece keeps the clip's id, the right one takes `right_id`, and both get a
// default fade at the cut.
std::optional<std::pair<clip::Clip, clip::Clip>> split_clip(const clip::Clip& c, std::int64_t position,
                                                            ids::ClipId right_id, const tempo::TempoMap& tempo,
                                                            std::uint32_t rate) {
  if (!(c.start < position && position < end_of(c))) return std::nullopt;
  clip::Clip left = c;
  left.trim_end_to(position);
  left.fade_out = clip::Fade{};
  clip::Clip right = c;
  right.id = right_id;
  right.trim_start_to(position);
  right.fade_in = clip::Fade{};
  if (const auto* m = std::get_if<clip::MidiContent>(&c.content)) {
    // The cut in ticks from the clip's start is the difference of two timeline conversions;
    // converting the length alone would ignore where the clip sits in the tempo map.
    const std::int64_t t = num::sat_sub(tempo.samples_to_ticks(position, rate), tempo.samples_to_ticks(c.start, rate));
    std::get<clip::MidiContent>(left.content).sequence = divide(*m->sequence, t, true);
    std::get<clip::MidiContent>(right.content).sequence = divide(*m->sequence, t, false);
  }
  return std::pair{std::move(left), std::move(right)};
}

void copy_clip_effects(session::EditState& edit, ids::ClipId from, ids::ClipId to) {
  if (from == to) return;
  // The trailing dot keeps clip 1 from matching the keys of clip 12.
  const std::string old_prefix = fmt::format("clip_fx.{}.", from.value);
  const std::string new_prefix = fmt::format("clip_fx.{}.", to.value);
  auto& values = edit.values;
  // Gathered first, so that nothing is inserted into the container while the loop walks it.
  std::vector<std::pair<std::string, double>> found;
  for (auto it = values.lower_bound(old_prefix); it != values.end() && it->first.starts_with(old_prefix); ++it)
    found.emplace_back(new_prefix + it->first.substr(old_prefix.size()), it->second);
  for (auto& [key, value] : found) values.insert_or_assign(std::move(key), value);
  if (edit.flag(fmt::format("clip_fx.bypass.{}", from.value)))
    edit.flags.insert(fmt::format("clip_fx.bypass.{}", to.value));
}

// Call this after `c.start` has changed. MIDI events count from the clip's start, so they shift
// the opposite way: with the start 240 ticks later, a note at 300 goes to 60 and one at 100 is
// dropped; with it 240 ticks earlier, a note at 0 goes to 240.
void rebase_midi_start(clip::Clip& c, std::int64_t previous_start, const tempo::TempoMap& tempo, std::uint32_t rate) {
  auto* m = std::get_if<clip::MidiContent>(&c.content);
  if (!m) return;
  const std::int64_t d =
      num::sat_sub(tempo.samples_to_ticks(c.start, rate), tempo.samples_to_ticks(previous_start, rate));
  if (d == 0) return;
  sequence::Sequence& seq = m->sequence.mut();
  if (d > 0) {
    // Must run before the shift below, while the events still count from the previous start. A
    // note that begins before the new start goes even if it would sound past it.
    std::erase_if(seq.notes, [&](const sequence::Note& n) { return n.start < d; });
    std::erase_if(seq.ctrls, [&](const sequence::CtrlEvent& e) { return e.tick < d; });
  }
  for (auto& n : seq.notes) n.start = num::sat_sub(n.start, d);
  for (auto& e : seq.ctrls) e.tick = num::sat_sub(e.tick, d);
}

EditResult<std::uint64_t> separate_at(session::Session& s, ids::TrackId track, std::int64_t position) {
  const track::Playlist* p = detail::playlist(s, track);
  if (!p) return 0;
  const auto straddles = [&](const clip::Clip& c) { return c.start < position && position < end_of(c); };
  // Clips that merely start or end at the position don't count, so separating twice at one place
  // cuts nothing the second time.
  const auto n = static_cast<std::uint64_t>(std::count_if(p->clips.begin(), p->clips.end(), straddles));
  if (n == 0) return 0;
  // Drawn before the playlist is touched: running out of ids leaves the clips as they were.
  auto ids = detail::draw_ids(s, n);
  if (!ids) return std::unexpected(ids.error());

  // The left pieces stay where the clips were; the right pieces go into their places.
  track::Playlist& w = *detail::playlist_mut(s, track);
  // Room for the right pieces now: inserting into a full list would double its storage.
  w.clips.reserve(w.clips.size() + n);
  // Held aside because growing `w.clips` inside the loop would disturb the iteration.
  std::vector<clip::Clip> rights;
  rights.reserve(n);
  auto next = ids->rbegin();  // the first straddling clip gets the highest id
  for (auto& c : w.clips) {
    if (!straddles(c)) continue;
    auto pieces = split_clip(c, position, *next++, s.tempo, s.sample_rate.hz);
    copy_clip_effects(s.edit, c.id, pieces->second.id);
    c = std::move(pieces->first);
    rights.push_back(std::move(pieces->second));
  }
  for (auto& r : rights) detail::add(w, std::move(r));
  return n;
}

namespace {

// Cuts the clips that straddle either edge of [start, end). The ids of both cuts are drawn
// before anything changes: a clip straddling both edges is cut at each.
EditResult<void> cut_edges(session::Session& s, ids::TrackId track, std::int64_t start, std::int64_t end) {
  // A clip over [0, 100) with the range [20, 60) counts twice: the first cut leaves [20, 100),
  // which the second cuts again at 60.
  std::uint64_t cuts = 0;
  for (const auto& c : detail::playlist(s, track)->clips)
    cuts += static_cast<std::uint64_t>(c.start < start && start < end_of(c)) +
            static_cast<std::uint64_t>(c.start < end && end < end_of(c));
  if (cuts > 0) {
    // The probe is a copy, so this only tests that enough ids remain; `separate_at` draws the real
    // ones. Without it the second cut could fail after the first was made.
    auto probe = s.next_id;
    for (std::uint64_t i = 0; i < cuts; ++i)
      if (!ids::allocate(probe)) return std::unexpected(EditError::ids_exhausted());
  }
  ZADOZIV_CHECK(separate_at(s, track, start));
  ZADOZIV_CHECK(separate_at(s, track, end));
  return {};
}

// After cut_edges, the clips inside [start, end) are exactly those that start there.
auto inside(std::int64_t start, std::int64_t end) {
  return [=](const clip::Clip& c) { return c.start >= start && end_of(c) <= end; };
}

}  // namespace

// The new clip replaces whatever lies under it: placed at [20, 60) over a clip at [0, 100), it
// leaves [0, 20) and [60, 100) on either side. A track without a playlist is left alone and counts
// as success.
EditResult<void> place_clip(session::Session& s, ids::TrackId track, clip::Clip c) {
  if (!detail::playlist(s, track)) return {};
  const std::int64_t start = c.start;
  const std::int64_t end = end_of(c);
  // An empty clip covers nothing, so it cuts and removes nothing and is simply added below.
  if (start < end) ZADOZIV_CHECK(cut_edges(s, track, start, end));
  track::Playlist& w = *detail::playlist_mut(s, track);
  if (start < end && detail::is_sorted(w)) {
    // The clips under the new one are one run of the sorted list: the clip takes its place.
    const auto starts_before = [](const clip::Clip& x, std::int64_t at) { return x.start < at; };
    const auto first = std::lower_bound(w.clips.begin(), w.clips.end(), start, starts_before);
    const auto last = std::lower_bound(first, w.clips.end(), end, starts_before);
    if (first == last) {
      w.clips.insert(first, std::move(c));
    } else {
      *first = std::move(c);
      w.clips.erase(first + 1, last);
    }
    return {};
  }
  // An unsorted list can't be searched by halves, so every clip is tested against the range.
  if (start < end) detail::take_out(w.clips, inside(start, end));
  detail::add(w, std::move(c));
  return {};
}

// Removed clips come back with starts measured from the range: one at 150 taken from [100, 200)
// answers 50. The only error comes from cutting the edges, before any clip is removed.
EditResult<std::vector<clip::Clip>> clear_range(session::Session& s, ids::TrackId track, std::int64_t start,
                                                std::int64_t end, bool ripple_after) {
  std::vector<clip::Clip> removed;
  const track::Playlist* p = detail::playlist(s, track);
  if (start >= end || !p) return removed;
  ZADOZIV_CHECK(cut_edges(s, track, start, end));
  // The cuts may have written the playlist, so the earlier pointer is not reused.
  p = detail::playlist(s, track);
  if (std::any_of(p->clips.begin(), p->clips.end(), inside(start, end))) {
    removed = detail::take_out(detail::playlist_mut(s, track)->clips, inside(start, end));
    for (auto& c : removed) c.start = num::sat_sub(c.start, start);
  }
  if (ripple_after) {
    // Runs even when nothing was removed, since an empty stretch closes too. Automation follows
    // the distance the clips really moved, which is 0 when no movable clip starts at or after
    // `end`.
    const Ripple r = ripple(s, track, end, num::sat_neg(num::sat_sub(end, start)));
    follow_automation(s, track, end, r.applied, r.limit);
  }
  return removed;
}

// Moves the clips from `position` up to the first locked one, and answers the distance applied and
// that limit. A positive distance is not checked against the limit, which is why `make_room` asks
// `shuffle_room` first.
Ripple ripple(session::Session& s, ids::TrackId track, std::int64_t position, std::int64_t distance) {
  const track::Playlist* p = detail::playlist(s, track);
  if (!p) return {0, INT64_MAX};
  // With no clips to move, a positive distance is still reported as applied, so that automation
  // can open the gap.
  if (p->clips.empty()) return {std::max<std::int64_t>(distance, 0), INT64_MAX};
  std::int64_t limit = INT64_MAX;
  for (const auto& c : p->clips)
    if (detail::is_locked(c) && c.start >= position) limit = std::min(limit, c.start);
  const auto movable = [&](const clip::Clip& c) { return c.start >= position && c.start < limit; };
  std::optional<std::int64_t> first;
  for (const auto& c : p->clips)
    if (movable(c)) first = first ? std::min(*first, c.start) : c.start;
  // A leftward move stops when the first movable clip reaches 0, and all of them move alike to
  // keep their spacing: with that clip at 30, -100 becomes -30.
  const std::int64_t applied =
      first ? std::max(distance, num::sat_neg(std::max<std::int64_t>(*first, 0))) : std::max<std::int64_t>(distance, 0);
  if (first && applied != 0) {
    track::Playlist& w = *detail::playlist_mut(s, track);
    for (auto& c : w.clips)
      if (movable(c)) c.start = num::sat_add(c.start, applied);
    // Clips moved left can pass ones that start before `position` and stayed put.
    detail::sort(w);
  }
  return {applied, limit};
}

void follow_automation(session::Session& s, ids::TrackId track, std::int64_t position, std::int64_t applied,
                       std::int64_t limit) {
  if (applied == 0 || !s.edit.automation_follows_edit) return;
  // Closing by 100 at 200 makes [100, 200) the closed stretch, whose points also make a lane count
  // as affected. When a gap opens, the stretch is empty.
  const std::int64_t closed = applied < 0 ? num::sat_add(position, applied) : position;
  detail::change_lanes(
      s, track,
      [&](const automation::Points& pts) {
        return detail::any_in(pts, position, limit) || detail::any_in(pts, closed, position);
      },
      [&](automation::AutomationLane& lane) {
        detail::shift_points(lane.points.mut(), closed, position, applied, limit);
      });
}

}  // namespace zadoziv::edit
