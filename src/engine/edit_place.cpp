// Placing, separating, clearing and rippling clips, and automation that follows a ripple.
#include "engine/edit_detail.hpp"

#include "base/try.hpp"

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
    const std::int64_t t = num::sat_sub(tempo.samples_to_ticks(position, rate), tempo.samples_to_ticks(c.start, rate));
    std::get<clip::MidiContent>(left.content).sequence = divide(*m->sequence, t, true);
    std::get<clip::MidiContent>(right.content).sequence = divide(*m->sequence, t, false);
  }
  return std::pair{std::move(left), std::move(right)};
}

void rebase_midi_start(clip::Clip& c, std::int64_t previous_start, const tempo::TempoMap& tempo, std::uint32_t rate) {
  auto* m = std::get_if<clip::MidiContent>(&c.content);
  if (!m) return;
  const std::int64_t d =
      num::sat_sub(tempo.samples_to_ticks(c.start, rate), tempo.samples_to_ticks(previous_start, rate));
  if (d == 0) return;
  sequence::Sequence& seq = m->sequence.mut();
  if (d > 0) {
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
  const auto n = static_cast<std::uint64_t>(std::count_if(p->clips.begin(), p->clips.end(), straddles));
  if (n == 0) return 0;
  auto ids = detail::draw_ids(s, n);
  if (!ids) return std::unexpected(ids.error());

  track::Playlist& w = *detail::playlist_mut(s, track);
  std::vector<clip::Clip> out;
  out.reserve(w.clips.size() + n);
  auto next = ids->rbegin();  // the first straddling clip gets the highest id
  for (auto& c : w.clips) {
    if (!straddles(c)) {
      out.push_back(std::move(c));
      continue;
    }
    auto pieces = split_clip(c, position, *next++, s.tempo, s.sample_rate.hz);
    out.push_back(std::move(pieces->first));
    out.push_back(std::move(pieces->second));
  }
  w.clips = std::move(out);
  detail::sort(w);
  return n;
}

EditResult<void> place_clip(session::Session& s, ids::TrackId track, clip::Clip c) {
  if (!detail::playlist(s, track)) return {};
  ZADOZIV_CHECK(clear_range(s, track, c.start, end_of(c), false));
  track::Playlist& w = *detail::playlist_mut(s, track);
  w.clips.push_back(std::move(c));
  detail::sort(w);
  return {};
}

EditResult<std::vector<clip::Clip>> clear_range(session::Session& s, ids::TrackId track, std::int64_t start,
                                                std::int64_t end, bool ripple_after) {
  std::vector<clip::Clip> removed;
  const track::Playlist* p = detail::playlist(s, track);
  if (start >= end || !p) return removed;
  // Both cuts draw their ids before anything changes: a clip straddling `start` and
  // `end` is cut twice, once at each.
  std::uint64_t cuts = 0;
  for (const auto& c : p->clips)
    cuts += static_cast<std::uint64_t>(c.start < start && start < end_of(c)) +
            static_cast<std::uint64_t>(c.start < end && end < end_of(c));
  if (cuts > 0) {
    auto probe = s.next_id;
    for (std::uint64_t i = 0; i < cuts; ++i)
      if (!ids::allocate(probe)) return std::unexpected(EditError::ids_exhausted());
  }
  ZADOZIV_CHECK(separate_at(s, track, start));
  ZADOZIV_CHECK(separate_at(s, track, end));

  p = detail::playlist(s, track);
  const auto inside = [&](const clip::Clip& c) { return c.start >= start && end_of(c) <= end; };
  if (std::any_of(p->clips.begin(), p->clips.end(), inside)) {
    track::Playlist& w = *detail::playlist_mut(s, track);
    std::vector<clip::Clip> kept;
    kept.reserve(w.clips.size());
    for (auto& c : w.clips) {
      if (inside(c)) {
        c.start = num::sat_sub(c.start, start);
        removed.push_back(std::move(c));
      } else {
        kept.push_back(std::move(c));
      }
    }
    w.clips = std::move(kept);
  }
  if (ripple_after) {
    const Ripple r = ripple(s, track, end, num::sat_neg(num::sat_sub(end, start)));
    follow_automation(s, track, end, r.applied, r.limit);
  }
  return removed;
}

Ripple ripple(session::Session& s, ids::TrackId track, std::int64_t position, std::int64_t distance) {
  const track::Playlist* p = detail::playlist(s, track);
  if (!p) return {0, INT64_MAX};
  if (p->clips.empty()) return {std::max<std::int64_t>(distance, 0), INT64_MAX};
  std::int64_t limit = INT64_MAX;
  for (const auto& c : p->clips)
    if (detail::is_locked(c) && c.start >= position) limit = std::min(limit, c.start);
  const auto movable = [&](const clip::Clip& c) { return c.start >= position && c.start < limit; };
  std::optional<std::int64_t> first;
  for (const auto& c : p->clips)
    if (movable(c)) first = first ? std::min(*first, c.start) : c.start;
  const std::int64_t applied =
      first ? std::max(distance, num::sat_neg(std::max<std::int64_t>(*first, 0))) : std::max<std::int64_t>(distance, 0);
  if (first && applied != 0) {
    track::Playlist& w = *detail::playlist_mut(s, track);
    for (auto& c : w.clips)
      if (movable(c)) c.start = num::sat_add(c.start, applied);
    detail::sort(w);
  }
  return {applied, limit};
}

void follow_automation(session::Session& s, ids::TrackId track, std::int64_t position, std::int64_t applied,
                       std::int64_t limit) {
  if (applied == 0 || !s.edit.automation_follows_edit) return;
  const std::int64_t closed = num::sat_add(position, applied);  // start of the stretch a leftward ripple closed
  const auto closed_over = [&](const automation::AutomationPoint& q) {
    return applied < 0 && q.at >= closed && q.at < position;
  };
  const auto moves = [&](const automation::AutomationPoint& q) { return q.at >= position && q.at < limit; };
  detail::change_lanes(
      s, track, [&](const automation::AutomationPoint& q) { return moves(q) || closed_over(q); },
      [&](automation::AutomationLane& lane) {
        automation::Points& pts = lane.points.mut();
        std::erase_if(pts, closed_over);
        for (auto& q : pts)
          if (moves(q)) q.at = num::sat_add(q.at, applied);
        std::stable_sort(pts.begin(), pts.end(), [](const auto& a, const auto& b) { return a.at < b.at; });
        pts.erase(std::unique(pts.begin(), pts.end(), [](const auto& a, const auto& b) { return a.at == b.at; }),
                  pts.end());
      });
}

}  // namespace zadoziv::edit
