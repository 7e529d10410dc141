// Shuffle mode: clips on a track behave like beads on a string up to the next locked
// clip. Room before a locked clip, opening a gap, lifting clips out and closing the gaps,
// the slots where lifted clips can drop back in, and the shuffle move.
#include "engine/edit_detail.hpp"

#include "base/try.hpp"

namespace zadoziv::edit {

using detail::end_of;

namespace {

bool span_less(const Span& a, const Span& b) { return a.start != b.start ? a.start < b.start : a.id < b.id; }

}  // namespace

std::vector<Span> spans(const session::Session& s, ids::TrackId track) {
  std::vector<Span> out;
  const track::Playlist* p = detail::playlist(s, track);
  if (!p) return out;
  out.reserve(p->clips.size());
  for (const auto& c : p->clips) out.push_back({c.id, c.start, end_of(c), detail::is_locked(c)});
  return out;
}

std::int64_t shuffle_room(const session::Session& s, ids::TrackId track, std::int64_t position) {
  const track::Playlist* p = detail::playlist(s, track);
  if (!p) return INT64_MAX;
  std::optional<std::int64_t> locked;
  for (const auto& c : p->clips)
    if (detail::is_locked(c) && end_of(c) > position) locked = std::min(locked.value_or(INT64_MAX), c.start);
  if (!locked) return INT64_MAX;
  std::int64_t reach = position;
  for (const auto& c : p->clips)
    if (c.start < *locked && end_of(c) > position) reach = std::max(reach, end_of(c));
  return num::sat_sub(*locked, reach);
}

EditResult<void> make_room(session::Session& s, ids::TrackId track, std::int64_t position, std::int64_t amount) {
  if (amount <= 0) return {};
  if (const track::Playlist* p = detail::playlist(s, track)) {
    const auto covers = [&](const clip::Clip& c) { return c.start <= position && position < end_of(c); };
    if (std::count_if(p->clips.begin(), p->clips.end(), covers) > 1)
      return std::unexpected(EditError::inside_crossfade());
  }
  if (shuffle_room(s, track, position) < amount) return std::unexpected(EditError::no_room());
  ZADOZIV_CHECK(separate_at(s, track, position));
  const Ripple r = ripple(s, track, position, amount);
  follow_automation(s, track, position, r.applied, r.limit);
  return {};
}

LiftPlan lift_plan(std::vector<Span> list, std::span<const ids::ClipId> lifted) {
  const detail::ClipSet set(lifted);
  if (!std::is_sorted(list.begin(), list.end(), span_less)) std::stable_sort(list.begin(), list.end(), span_less);
  const std::size_t n = list.size();
  std::vector<std::int64_t> prefix(n);  // largest end before each span
  std::int64_t reach = INT64_MIN;
  for (std::size_t i = 0; i < n; ++i) {
    prefix[i] = reach;
    reach = std::max(reach, list[i].end);
  }

  LiftPlan plan;
  std::vector<std::optional<std::int64_t>> shift_of(n);  // set for the lifted spans
  std::int64_t next = 0;  // the start, after its own move, of the nearest following material
  bool seen = false;
  bool movable = false;
  std::int64_t limit = INT64_MAX;
  for (std::size_t i = n; i-- > 0;) {
    const Span& sp = list[i];
    if (sp.locked) {
      next = sp.start;
      seen = true;
      movable = false;
      limit = sp.start;
    } else if (!set.contains(sp.id)) {
      next = sp.start;
      seen = true;
      movable = true;
    } else {
      const std::int64_t uncovered = std::max(sp.start, prefix[i]);
      const std::int64_t cut = seen ? std::min(sp.end, next) : sp.end;
      const std::int64_t size = std::max<std::int64_t>(num::sat_sub(cut, uncovered), 0);
      const std::int64_t shift = seen && movable ? -std::min(std::max<std::int64_t>(next, 0), size) : 0;
      if (seen) next = num::sat_add(next, shift);
      plan.lifts.push_back({sp.id, sp.start, uncovered, size, shift, limit});
      shift_of[i] = shift;
    }
  }

  std::int64_t sum = 0;
  for (std::size_t i = 0; i < n; ++i) {
    Span sp = list[i];
    if (sp.locked) {
      sum = 0;
      plan.remaining.push_back(sp);
    } else if (shift_of[i]) {
      sum = num::sat_add(sum, *shift_of[i]);
    } else {
      sp.start = num::sat_add(sp.start, sum);
      sp.end = num::sat_add(sp.end, sum);
      plan.remaining.push_back(sp);
    }
  }
  return plan;
}

std::vector<std::int64_t> shuffle_slots(const session::Session& s, ids::TrackId track,
                                        std::span<const ids::ClipId> moving) {
  std::vector<Span> rest = lift_plan(spans(s, track), moving).remaining;
  const auto by_start = [](const Span& a, const Span& b) { return a.start < b.start; };
  if (!std::is_sorted(rest.begin(), rest.end(), by_start)) std::stable_sort(rest.begin(), rest.end(), by_start);
  std::vector<std::int64_t> maxend(rest.size() + 1, INT64_MIN);  // largest end of the first k
  for (std::size_t k = 0; k < rest.size(); ++k) maxend[k + 1] = std::max(maxend[k], rest[k].end);
  std::vector<std::int64_t> out;
  out.reserve(rest.size() * 2);
  const auto keep = [&](std::int64_t x) {
    const auto k = static_cast<std::size_t>(
        std::lower_bound(rest.begin(), rest.end(), x, [](const Span& sp, std::int64_t v) { return sp.start < v; }) -
        rest.begin());
    if (k == 0 || x >= maxend[k]) out.push_back(x);
  };
  for (const Span& sp : rest) {
    keep(sp.start);
    keep(sp.end);
  }
  if (!std::is_sorted(out.begin(), out.end())) std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::int64_t shuffle_slot(const session::Session& s, ids::TrackId track, std::int64_t target,
                          std::span<const ids::ClipId> moving) {
  const std::vector<std::int64_t> slots = shuffle_slots(s, track, moving);
  if (slots.empty()) return 0;
  const auto k = static_cast<std::size_t>(std::lower_bound(slots.begin(), slots.end(), target) - slots.begin());
  if (k == 0) return slots[0];
  if (k == slots.size()) return slots[k - 1];
  const auto dist = [&](std::int64_t slot) {
    return slot > target ? static_cast<std::uint64_t>(slot) - static_cast<std::uint64_t>(target)
                         : static_cast<std::uint64_t>(target) - static_cast<std::uint64_t>(slot);
  };
  return dist(slots[k - 1]) <= dist(slots[k]) ? slots[k - 1] : slots[k];
}

namespace {

// The groups of the moving clips and the indices of the tracks that hold them, found in
// one walk over the session.
struct Moving {
  std::vector<Group> groups;
  std::vector<std::size_t> tracks;
};

Moving find_moving(const session::Session& s, const detail::ClipSet& set, const TrackMap& map) {
  Moving out;
  for (std::size_t i = 0; i < s.tracks.size(); ++i) {
    const track::Track& t = *s.tracks[i];
    const track::Playlist* p = t.active();
    if (!p) continue;
    detail::each_listed(p->clips, set, [&](std::size_t k) {
      const clip::Clip& c = p->clips[k];
      if (detail::is_locked(c)) return;
      if (out.tracks.empty() || out.tracks.back() != i) out.tracks.push_back(i);
      const ids::TrackId to = detail::destination(map, t.id);
      auto g = std::find_if(out.groups.begin(), out.groups.end(), [&](const Group& x) { return x.track == to; });
      if (g == out.groups.end())
        out.groups.push_back({to, c.start});
      else
        g->start = std::min(g->start, c.start);
    });
  }
  return out;
}

// The automation a lifted clip takes with it: (parameter, point) with the point's
// position measured from the clip's start.
using Taken = std::vector<std::pair<automation::AutoParam, automation::AutomationPoint>>;

// What lifting does to a track's automation when it follows edits: the points under each
// lifted clip leave with it, and the points after it close up by its shift as far as its
// limit. Answers the points taken, by lift. The lifts stand over disjoint stretches, each
// moving only material after itself into the stretch it freed, so taking them one by one
// from the last comes to one pass per lane: every remaining point moves by the sum of the
// shifts of the lifts it lies after, up to their limits.
std::vector<Taken> lift_automation(session::Session& s, ids::TrackId track, const std::vector<Lift>& lifts) {
  std::vector<Taken> taken(lifts.size());
  if (!s.edit.automation_follows_edit || lifts.empty()) return taken;
  // The lifts in ascending order, with the end of each stretch.
  struct Stretch {
    const Lift* lift;
    std::int64_t end;
    Taken* taken;
  };
  std::vector<Stretch> asc;
  for (std::size_t i = lifts.size(); i-- > 0;)
    asc.push_back({&lifts[i], num::sat_add(lifts[i].uncovered_start, lifts[i].size), &taken[i]});
  const auto under = [](const automation::Points& pts, const Stretch& x) {
    return detail::any_in(pts, x.lift->uncovered_start, x.end);
  };
  const auto after = [](const automation::Points& pts, const Stretch& x) {
    return x.lift->shift != 0 && detail::any_in(pts, x.end, x.lift->limit);
  };
  detail::change_lanes(
      s, track,
      [&](const automation::Points& pts) {
        return std::any_of(asc.begin(), asc.end(), [&](const Stretch& x) { return under(pts, x) || after(pts, x); });
      },
      [&](automation::AutomationLane& lane) {
        automation::Points& pts = lane.points.mut();
        const bool moves = std::any_of(asc.begin(), asc.end(), [&](const Stretch& x) {
          return x.lift->shift != 0 && (under(pts, x) || after(pts, x));
        });
        // Between consecutive edges (the stretches' starts and ends and the limits) the
        // points are either all taken or all moved by one distance.
        std::vector<std::int64_t> edges;
        for (const Stretch& x : asc) edges.insert(edges.end(), {x.lift->uncovered_start, x.end, x.lift->limit});
        std::sort(edges.begin(), edges.end());
        edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
        std::size_t w = detail::point_range(pts, edges.front(), edges.front()).first;  // before: unchanged
        std::size_t k = w;
        for (std::size_t e = 0; e < edges.size() && k < pts.size(); ++e) {  // the last runs to the end
          const std::int64_t from = edges[e];
          std::size_t to = pts.size();
          if (e + 1 < edges.size())
            to = static_cast<std::size_t>(
                std::lower_bound(pts.begin() + static_cast<std::ptrdiff_t>(k), pts.end(), edges[e + 1],
                                 [](const automation::AutomationPoint& q, std::int64_t at) { return q.at < at; }) -
                pts.begin());
          const Stretch* inside = nullptr;
          std::int64_t shift = 0;
          for (const Stretch& x : asc) {
            if (x.lift->uncovered_start <= from && from < x.end) inside = &x;
            if (x.end <= from && from < x.lift->limit) shift = num::sat_add(shift, x.lift->shift);
          }
          if (inside) {
            for (; k < to; ++k)
              inside->taken->emplace_back(
                  lane.param, automation::AutomationPoint{num::sat_sub(pts[k].at, inside->lift->start), pts[k].value});
          } else if (shift == 0 && w == k) {
            w = k = to;
          } else {
            for (; k < to; ++k) pts[w++] = {num::sat_add(pts[k].at, shift), pts[k].value};
          }
        }
        pts.resize(w);
        if (moves)
          pts.erase(std::unique(pts.begin(), pts.end(), [](const auto& a, const auto& b) { return a.at == b.at; }),
                    pts.end());
      });
  return taken;
}

}  // namespace

std::vector<Group> shuffle_groups(const session::Session& s, std::span<const ids::ClipId> clips, const TrackMap& map) {
  return find_moving(s, detail::ClipSet(clips), map).groups;
}

EditResult<std::uint64_t> shuffle_clips(session::Session& s, std::span<const ids::ClipId> clips, std::int64_t distance,
                                        const TrackMap& map) {
  const detail::ClipSet set(clips);
  const auto moving = [&](const clip::Clip& c) { return set.contains(c.id) && !detail::is_locked(c); };

  // Plan on the session as it is, the moving clips lifted in thought.
  struct Planned {
    ids::TrackId track;
    std::int64_t start;
    std::int64_t slot;
  };
  const Moving found = find_moving(s, set, map);
  std::vector<Planned> planned;
  for (const Group& g : found.groups)
    planned.push_back({g.track, g.start, shuffle_slot(s, g.track, num::sat_add(g.start, distance), clips)});

  // Lift: the gaps close, the automation under each lifted clip leaves with it and the
  // automation after it closes up.
  struct Lifted {
    ids::TrackId to;
    clip::Clip clip;
    Taken automation;
  };
  std::vector<Lifted> lifted;
  for (std::size_t ti : found.tracks) {
    const ids::TrackId track = s.tracks[ti]->id;
    const LiftPlan plan = lift_plan(spans(s, track), clips);

    std::vector<Taken> taken = lift_automation(s, track, plan.lifts);

    track::Track& t = s.tracks[ti].mut();
    auto& list = t.active_mut()->clips;
    // The staying clips in (start, id) order meet the remaining spans one by one.
    std::vector<std::size_t> order(list.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      return list[a].start != list[b].start ? list[a].start < list[b].start : list[a].id < list[b].id;
    });
    std::size_t r = 0;
    for (std::size_t i : order)
      if (!moving(list[i])) list[i].start = plan.remaining[r++].start;
    const ids::TrackId to = detail::destination(map, track);
    for (auto& c : detail::take_out(list, moving)) {
      Taken mine;
      for (std::size_t l = 0; l < plan.lifts.size(); ++l)
        if (plan.lifts[l].id == c.id) mine = std::move(taken[l]);
      lifted.push_back({to, std::move(c), std::move(mine)});
    }
    detail::sort(*t.active_mut());
  }

  // Drop each destination's clips as a block at its slot.
  for (const Planned& g : planned) {
    std::int64_t extent = 0;
    bool any = false;
    for (const auto& l : lifted) {
      if (l.to != g.track) continue;
      extent = any ? std::max(extent, end_of(l.clip)) : end_of(l.clip);
      any = true;
    }
    extent = any ? num::sat_sub(extent, g.start) : 0;
    ZADOZIV_CHECK(make_room(s, g.track, g.slot, extent));
    track::Track* t = detail::track_mut(s, g.track);
    if (!t) continue;
    for (auto& l : lifted) {
      if (l.to != g.track) continue;
      l.clip.start = num::sat_add(num::sat_sub(l.clip.start, g.start), g.slot);
      for (const auto& [param, q] : l.automation)
        t->lane_mut(param).set_point(num::sat_add(l.clip.start, q.at), q.value);
      if (track::Playlist* p = t->active_mut()) detail::add(*p, std::move(l.clip));
    }
  }
  return lifted.size();
}

}  // namespace zadoziv::edit
