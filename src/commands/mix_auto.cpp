// The automation commands: breakpoints, constant ranges, clearing and thinning lanes,
// writing the strip's values, copying volume to a send, the strip's mode, and the two
// conversions between clip gain and volume automation.

#include "base/numeric.hpp"
#include "commands/mix.hpp"
#include "commands/mix_detail.hpp"
#include "commands/params.hpp"
#include "engine/engine.hpp"
#include "model/session.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <tuple>
#include <vector>

namespace zadoziv::cmd::mix {

using automation::AutoParam;
using automation::AutomationLane;
using automation::AutomationPoint;
using json::Value;

namespace {

std::int64_t end_of(const zadoziv::clip::Clip& c) { return num::sat_add(c.start, c.length); }
// Both spans are half open, so a clip 0..100 does not overlap a range 100..200, as 100 > 100
// fails. An empty range 50..50 inside the clip still counts as an overlap; vol_to_clip_gain_track
// tests for that itself.
bool overlaps(const zadoziv::clip::Clip& c, const Range& r) { return c.start < r.end && end_of(c) > r.start; }

// Reads the targets and the range of a command, in that order, takes the session for
// change and runs the step on each target; answers {}.
template <class Step>
Result each_in_range(Engine& engine, const Value& params, std::string_view id, Step step) {
  auto targets = tracks_required(engine, id, params);
  if (!targets) return std::unexpected(targets.error());
  const auto range = range_param(engine, id, params);
  if (!range) return std::unexpected(range.error());
  // Taken after both reads have succeeded, so a bad target or range leaves the session alone. The
  // step gets the bare id and has to cope with one that names no track.
  session::Session& s = engine.session_mut();
  for (ids::TrackId target : *targets) step(s, target, *range);
  return Value::object();
}

// Writes the strip's values of the parameters over the range on every target.
Result write_values(Engine& engine, const Value& params, bool all) {
  return each_in_range(engine, params, "automation.write_to_current",
                       [all](session::Session& s, ids::TrackId target, const Range& range) {
    zadoziv::track::Track* t = detail::track_mut(s, target);
    if (!t) return;
    std::vector<AutoParam> written;
    if (all) {
      // These three are written even when the track has no lane for them yet. The list is finished
      // before the first lane_mut below, which may add a lane and so must not run while
      // t->automation is being walked.
      written = {AutoParam::volume(), AutoParam::pan(0), AutoParam::mute()};
      for (const AutomationLane& lane : t->automation) written.push_back(lane.param);
      const auto key = [](const AutoParam& p) { return std::tuple(p.kind(), p.slot(), std::string_view(p.param())); };
      // An existing volume, pan or mute lane puts its parameter in the list twice. std::unique
      // drops equal neighbours alone, so the sort by kind, slot and parameter brings them together
      // first.
      std::sort(written.begin(), written.end(), [&](const AutoParam& a, const AutoParam& b) { return key(a) < key(b); });
      written.erase(std::unique(written.begin(), written.end()), written.end());
    } else {
      written = {AutoParam::parse(t->view).value_or(AutoParam::volume())};
    }
    for (const AutoParam& p : written) {
      const float value = current_value(*t, p);
      t->lane_mut(p).write_range(range.start, range.end, value, value);
    }
  });
}

Result thin_tracks(Engine& engine, const Value& params, const std::vector<ids::TrackId>& targets) {
  const float tolerance = std::clamp(detail::finite_f32(params, "tolerance").value_or(0.1f), 0.0f, 100.0f);
  session::Session& s = engine.session_mut();
  std::size_t removed = 0;
  for (ids::TrackId target : targets) {
    const zadoziv::track::Track* t = s.track(target);
    if (!t) continue;
    // Only a track that loses points is unshared.
    for (std::size_t i = 0; i < t->automation.size(); ++i) {
      // The thinning is tried on a copy, which goes into the session just when points were
      // removed. The lane is replaced in place, so the index stays right, but t must be read
      // again, as track_mut may have put a new track object behind the id.
      AutomationLane probe = t->automation[i];
      if (const std::size_t n = probe.thin(tolerance)) {
        detail::track_mut(s, target)->automation[i] = std::move(probe);
        t = s.track(target);
        removed += n;
      }
    }
  }
  return Value{{"removed", removed}};
}

}  // namespace

Result automation_mode(Engine& engine, const Value& params) {
  constexpr std::string_view id = "mix.automation_mode";
  auto targets = tracks_required(engine, id, params);
  if (!targets) return std::unexpected(targets.error());
  const auto text = str_param(params, "mode");
  const auto mode = text ? automation::mode_from_id(*text) : std::nullopt;
  if (!mode) return fail(id, "unknown mode");
  session::Session& s = engine.session_mut();
  for (ids::TrackId target : *targets)
    if (zadoziv::track::Track* t = detail::track_mut(s, target)) t->mixer.automation_mode = *mode;
  return Value{{"mode", automation::name(*mode)}};
}

Result set_point(Engine& engine, const Value& params) {
  constexpr std::string_view id = "automation.set_point";
  auto targets = tracks_required(engine, id, params);
  if (!targets) return std::unexpected(targets.error());
  const auto param = lane_param(params, id);
  if (!param) return std::unexpected(param.error());
  const auto at_param = position_param(engine, id, params, "at");
  if (!at_param) return std::unexpected(at_param.error());
  const std::int64_t at = std::max<std::int64_t>(0, at_param->value_or(engine.session().edit.selection.start));
  const auto from = position_param(engine, id, params, "from");
  if (!from) return std::unexpected(from.error());
  const auto value = detail::finite_f32(params, "value");
  if (!value) return fail(id, "`value` required");
  session::Session& s = engine.session_mut();
  for (ids::TrackId target : *targets) {
    zadoziv::track::Track* t = detail::track_mut(s, target);
    if (!t) continue;
    AutomationLane& lane = t->lane_mut(*param);
    if (*from && lane.points->size() > 0) {
      // Clears the points strictly between `from` and `at`: with points at 100, 150 and 200, going
      // from 100 to 200 removes 150 alone. A `from` at or after `at` removes nothing. The any_of
      // reads first, so mut() does not unshare the points when there is nothing to erase.
      const std::int64_t lo = **from;
      const auto inside = [&](const AutomationPoint& p) { return lo < p.at && p.at < at; };
      if (std::any_of(lane.points->begin(), lane.points->end(), inside)) std::erase_if(lane.points.mut(), inside);
    }
    lane.set_point(at, *value);
  }
  return Value{{"at", at}, {"value", *value}};
}

Result write_range(Engine& engine, const Value& params) {
  constexpr std::string_view id = "automation.write_range";
  auto targets = tracks_required(engine, id, params);
  if (!targets) return std::unexpected(targets.error());
  const auto param = lane_param(params, id);
  if (!param) return std::unexpected(param.error());
  const auto range = range_param(engine, id, params);
  if (!range) return std::unexpected(range.error());
  const auto value = detail::finite_f32(params, "value");
  if (!value) return fail(id, "`value` required");
  session::Session& s = engine.session_mut();
  for (ids::TrackId target : *targets) {
    zadoziv::track::Track* t = detail::track_mut(s, target);
    if (!t) continue;
    const float fallback = current_value(*t, *param);
    t->lane_mut(*param).write_range(range->start, range->end, *value, fallback);
  }
  return Value::object();
}

Result clear_lane(Engine& engine, const Value& params) {
  constexpr std::string_view id = "automation.clear";
  auto targets = tracks_required(engine, id, params);
  if (!targets) return std::unexpected(targets.error());
  const auto text = str_param(params, "param");
  const std::optional<AutoParam> only = text ? AutoParam::parse(*text) : std::nullopt;
  const auto range = range_param(engine, id, params);
  if (!range) return std::unexpected(range.error());
  session::Session& s = engine.session_mut();
  std::size_t removed = 0;
  for (ids::TrackId target : *targets) {
    const zadoziv::track::Track* t = s.track(target);
    if (!t) continue;
    for (std::size_t i = 0; i < t->automation.size(); ++i) {
      const AutomationLane& lane = t->automation[i];
      if ((only && lane.param != *only) || lane.points->empty()) continue;
      AutomationLane& w = detail::track_mut(s, target)->automation[i];
      // An empty range means the whole lane. The lane object stays in the list without points, so
      // the loop's indexes hold. `lane` must not be used after track_mut above, and t is read
      // again below for the same reason.
      if (range->start < range->end) {
        removed += w.clear_range(range->start, range->end);
      } else {
        removed += w.points->size();
        w.points = automation::Points{};
      }
      t = s.track(target);
    }
  }
  return Value{{"removed", removed}};
}

Result thin(Engine& engine, const Value& params) {
  auto targets = tracks_required(engine, "automation.thin", params);
  if (!targets) return std::unexpected(targets.error());
  return thin_tracks(engine, params, *targets);
}

Result thin_all(Engine& engine, const Value& params) {
  std::vector<ids::TrackId> all;
  for (const auto& t : engine.session().tracks) all.push_back(t->id);
  return thin_tracks(engine, params, all);
}

Result write_to_current(Engine& engine, const Value& params) { return write_values(engine, params, false); }
Result write_to_all(Engine& engine, const Value& params) { return write_values(engine, params, true); }

Result copy_to_send(Engine& engine, const Value& params) {
  auto targets = tracks_required(engine, "automation.copy_to_send", params);
  if (!targets) return std::unexpected(targets.error());
  const auto slot = static_cast<std::uint8_t>(slot_of(params, "send").value_or(0));
  session::Session& s = engine.session_mut();
  for (ids::TrackId target : *targets) {
    zadoziv::track::Track* t = detail::track_mut(s, target);
    if (!t) continue;
    const AutomationLane* volume = t->lane(AutoParam::volume());
    // A copy, because lane_mut may add the send lane and move the lanes that `volume` points into.
    // Without volume points the fader level becomes a single point at 0. The send lane is not
    // emptied first; the points are set into what it already holds.
    const automation::Points copied =
        volume && !volume->points->empty() ? *volume->points : automation::Points{{0, t->mixer.volume_db}};
    AutomationLane& level = t->lane_mut(AutoParam::send_level(slot));
    for (const AutomationPoint& p : copied) level.set_point(p.at, p.value);
  }
  return Value::object();
}

// ---------------------------------------------------------------------------------
// Clip gain and volume automation

namespace {

void clip_gain_to_vol_track(session::Session& s, ids::TrackId target, const Range& range) {
  const zadoziv::track::Track* t = s.track(target);
  const zadoziv::track::Playlist* playlist = t ? t->active() : nullptr;
  if (!playlist) return;
  // The volume heard before the change, without the clips: the lane, or the fader when
  // the lane has no points.
  const float fader = t->mixer.volume_db;
  const AutomationLane* lane = t->lane(AutoParam::volume());
  const automation::Points none;
  const automation::Points& old_points = lane ? *lane->points : none;
  // Has to be asked before the track is changed, as lane and old_points belong to the track as it
  // was. So the loop just collects values, and the writing starts after it.
  const auto old = [&](std::int64_t x) { return lane ? lane->value_at(x, fader) : fader; };

  // The new curve is the old one plus each clip's gain over the clip. Both are linear
  // between their points, so points at the union of the clip's edges, its envelope
  // points and the lane's points inside it give the sum exactly; guard points just
  // outside the clip hold the old curve there.
  std::map<std::int64_t, float> written;
  std::vector<std::pair<std::int64_t, float>> guards;
  std::vector<std::size_t> changed;
  for (std::size_t i = 0; i < playlist->clips.size(); ++i) {
    const zadoziv::clip::Clip& c = playlist->clips[i];
    if (!overlaps(c, range)) continue;
    changed.push_back(i);
    const std::int64_t end = end_of(c);
    // Old volume, static gain and envelope are summed in dB: -3, +2 and -1 give -2. A whole clip
    // is converted even when the range touches just part of it, because its gain is reset as a
    // whole below.
    const auto add = [&](std::int64_t at) { written[at] = old(at) + c.gain_db + c.envelope_db_at(at - c.start); };
    add(c.start);
    // The end is exclusive, so the last place with the clip's gain is end - 1. For a clip at 1000
    // of length 500 with 6 dB of gain over a flat lane at 0, points come at 1000 and 1499 with 6,
    // and guards at 999 and 1500 with 0.
    add(end - 1);
    for (const zadoziv::clip::GainPoint& g : c.gain_env)
      if (g.at >= 0 && g.at < c.length) add(num::sat_add(c.start, g.at));
    const auto first = std::lower_bound(old_points.begin(), old_points.end(), c.start,
                                        [](const AutomationPoint& p, std::int64_t x) { return p.at < x; });
    for (auto p = first; p != old_points.end() && p->at < end; ++p) add(p->at);
    if (c.start > 0) guards.emplace_back(c.start - 1, old(c.start - 1));
    guards.emplace_back(end, old(end));
  }
  if (changed.empty()) return;
  // Guards go in last and fill just free positions. Where one clip ends at 1500 and the next
  // starts there, the second clip's own value at 1500 stays instead of the guard's.
  for (const auto& [at, value] : guards) written.try_emplace(at, value);

  zadoziv::track::Track& w = *detail::track_mut(s, target);
  AutomationLane& volume = w.lane_mut(AutoParam::volume());
  for (const auto& [at, value] : written) volume.set_point(at, value);
  zadoziv::track::Playlist& clips = *w.active_mut();
  // Indexes, not clip pointers, were kept, since w may be a new copy of the track. With the gain
  // now in the lane, leaving it on the clip would apply it twice.
  for (std::size_t i : changed) {
    clips.clips[i].gain_db = 0.0f;
    clips.clips[i].gain_env.clear();
  }
}

}  // namespace

Result clip_gain_to_vol(Engine& engine, const Value& params) {
  return each_in_range(engine, params, "automation.clip_gain_to_volume", clip_gain_to_vol_track);
}

namespace {

void vol_to_clip_gain_track(session::Session& s, ids::TrackId target, const Range& range) {
  const zadoziv::track::Track* t = s.track(target);
  const AutomationLane* found = t ? t->lane(AutoParam::volume()) : nullptr;
  // A null `found` also covers an unknown track, so t is valid by the last test. Without points
  // the level is the fader's alone and there is nothing to move.
  if (!found || found->points->empty() || !t->active()) return;
  const float fader = t->mixer.volume_db;
  const AutomationLane lane = *found;  // the lane as it was before the command
  const auto autov = [&](std::int64_t x) { return lane.value_at(x, fader); };
  const automation::Points& points = *lane.points;

  zadoziv::track::Track& w = *detail::track_mut(s, target);
  std::vector<zadoziv::clip::Clip>& clips = w.active_mut()->clips;
  for (zadoziv::clip::Clip& c : clips) {
    if (!overlaps(c, range)) continue;
    const std::int64_t end = end_of(c);
    const std::int64_t os = std::max(range.start, c.start), oe = std::min(range.end, end);
    if (!(os < oe)) continue;
    const std::int64_t rs = os - c.start, re = oe - c.start;
    const auto env = [&](std::int64_t o) { return c.envelope_db_at(o); };
    // The strip ends up at the fader level, so the clip takes the difference. With the lane at -6,
    // the fader at -2 and the envelope at 0 the point gets -4, and -4 plus -2 is the -6 heard
    // before.
    const auto raised = [&](std::int64_t o) { return zadoziv::clip::GainPoint{o, env(o) + autov(c.start + o) - fader}; };
    std::vector<zadoziv::clip::GainPoint> next;
    // Old points outside the changed stretch are kept. Those at rs - 1 and re are left out, as the
    // guards below put the envelope's value there.
    for (const zadoziv::clip::GainPoint& g : c.gain_env)
      if (g.at < rs - 1 || (oe < end && g.at > re)) next.push_back(g);
    // For a clip 0..1000, a range 200..600, a flat lane 6 dB below the fader and a flat envelope
    // at 0, the result is 199 at 0, 200 at -6, 599 at -6 and 600 at 0. Lane and envelope points in
    // between are added too, since the sum can bend there.
    if (rs > 0) next.push_back({rs - 1, env(rs - 1)});
    next.push_back(raised(rs));
    for (const AutomationPoint& p : points)
      if (os < p.at && p.at < oe) next.push_back(raised(p.at - c.start));
    for (const zadoziv::clip::GainPoint& g : c.gain_env)
      if (rs < g.at && g.at < re) next.push_back(raised(g.at));
    if (os < oe - 1) next.push_back(raised(oe - 1 - c.start));
    if (oe < end) next.push_back({re, env(re)});
    // Stable, because the step after it relies on insertion order among equal offsets, as when a
    // lane point and an envelope point coincide.
    std::stable_sort(next.begin(), next.end(), [](const auto& a, const auto& b) { return a.at < b.at; });
    // Of equal offsets the last one stays.
    std::vector<zadoziv::clip::GainPoint> kept;
    for (const zadoziv::clip::GainPoint& g : next) {
      if (!kept.empty() && kept.back().at == g.at) kept.back() = g;
      else kept.push_back(g);
    }
    // Replaced at the very end, because env and raised read the old envelope through c until here.
    c.gain_env = std::move(kept);
  }

  // The lane brought to the fader over the range.
  const bool clips_inside = std::all_of(clips.begin(), clips.end(), [&](const zadoziv::clip::Clip& c) {
    return c.start >= range.start && end_of(c) <= range.end;
  });
  const bool points_inside = std::all_of(points.begin(), points.end(), [&](const AutomationPoint& p) {
    return range.start <= p.at && p.at < range.end;
  });
  AutomationLane& v = w.lane_mut(AutoParam::volume());
  v.clear_range(range.start, range.end);
  // With the clips and points all inside the range, the cleared lane is empty and the fader
  // applies by itself, so no points are needed.
  if (clips_inside && points_inside) return;
  const float before = range.start > 0 ? autov(range.start - 1) : 0.0f;
  const float after = autov(range.end);
  // Outside the range the old curve must go on. For a range 1000..2000 the old values are pinned
  // at 999 and 2000 and the fader at 1000 and 1999, so each jump takes one step. A range of length
  // 1 gets a single fader point. Both old values come from the lane copy, as the lane itself is
  // already cleared.
  if (range.start > 0) v.set_point(range.start - 1, before);
  v.set_point(range.start, fader);
  if (range.start < range.end - 1) v.set_point(range.end - 1, fader);
  v.set_point(range.end, after);
}

}  // namespace

Result vol_to_clip_gain(Engine& engine, const Value& params) {
  return each_in_range(engine, params, "automation.volume_to_clip_gain", vol_to_clip_gain_track);
}

}  // namespace zadoziv::cmd::mix
