// Trim automation (clear, write, fold into volume) and folding VCA masters into their
// members' volume.

#include "commands/track_trim.hpp"

#include "commands/params.hpp"
#include "commands/track_detail.hpp"
#include "engine/engine.hpp"
#include "model/session.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

namespace zadoziv::cmd::track_ops {

using json::Value;

// Every function here finds the trim lane by comparing against this value, so changing it would
// orphan trim lanes stored under the old parameter.
automation::AutoParam trim_param() { return automation::AutoParam::plugin(255, "trim"); }

namespace {

// Removes every lane of the parameter; answers whether any went.
bool remove_lanes(zadoziv::track::Track& t, const automation::AutoParam& param) {
  // Erases from t.automation, so lane pointers and references taken from the track earlier must
  // not be used afterwards.
  return std::erase_if(t.automation, [&](const automation::AutomationLane& l) { return l.param == param; }) > 0;
}

// Also true for a lane without points. It works on a const track, which lets callers pass over
// tracks without the lane before asking for a mutable one.
bool has_lane(const zadoziv::track::Track& t, const automation::AutoParam& param) {
  return std::any_of(t.automation.begin(), t.automation.end(),
                     [&](const automation::AutomationLane& l) { return l.param == param; });
}

}  // namespace

// Works in two phases: it reads both lanes at every position into `values`, then replaces the
// volume points. With the fader at -3, no volume points and a source reading +2 at its only point,
// volume gets one point of -1 there.
void add_to_volume(zadoziv::track::Track& t, const automation::AutomationLane& source, float fallback_db) {
  const automation::AutoParam volume = automation::AutoParam::volume();
  const automation::AutomationLane* vol = t.lane(volume);
  // A volume lane without points is treated like a missing one: the fader level is used at every
  // position.
  const bool vol_points = vol && !vol->points->empty();
  std::vector<std::int64_t> at;
  for (const auto& p : *source.points) at.push_back(p.at);
  if (vol_points)
    for (const auto& p : *vol->points) at.push_back(p.at);
  std::sort(at.begin(), at.end());
  // unique drops only neighbouring duplicates, hence the sort before it. Points at 0 and 100 in
  // one lane and 100 and 200 in the other give 0, 100, 200.
  at.erase(std::unique(at.begin(), at.end()), at.end());
  if (at.empty()) {
    // Neither lane has a point, so the fader itself moves, within its limits: 10 plus a fallback
    // of 6 ends at 12. When there are points the fader is left alone.
    t.mixer.volume_db = std::clamp(t.mixer.volume_db + fallback_db, -144.0f, 12.0f);
    return;
  }
  const float fader = t.mixer.volume_db;
  std::vector<float> values;
  values.reserve(at.size());
  for (std::int64_t p : at) {
    const float v = vol_points ? vol->value_at(p, fader) : fader;
    values.push_back(v + source.value_at(p, fallback_db));
  }
  // Fetched only after all values are computed: lane_mut may add a lane and the old points are
  // dropped next, so `vol` must not be read from here on.
  automation::AutomationLane& lane = t.lane_mut(volume);
  lane.points = automation::Points{};
  for (std::size_t i = 0; i < at.size(); ++i) lane.set_point(at[i], values[i]);
}

// Counts tracks that lost a trim lane, not lanes. Targets without one are skipped before a mutable
// track is requested.
Result clear_trim(Engine& engine, const Value& params) {
  auto targets = tracks_required(engine, "track.clear_trim_automation", params);
  if (!targets) return std::unexpected(targets.error());
  session::Session& s = engine.session_mut();
  std::uint64_t count = 0;
  for (ids::TrackId t : *targets) {
    const zadoziv::track::Track* track = s.track(t);
    if (!track || !has_lane(*track, trim_param())) continue;
    if (remove_lanes(*track::detail::find_mut(s, t), trim_param())) ++count;
  }
  return Value{{"tracks", count}};
}

Result trim_write(Engine& engine, const Value& params) {
  constexpr std::string_view id = "track.trim_automation_write";
  auto targets = tracks_required(engine, id, params);
  if (!targets) return std::unexpected(targets.error());
  auto range = range_param(engine, id, params);
  if (!range) return std::unexpected(range.error());
  if (range->start >= range->end) return fail(id, "the selection is empty");
  const auto db = number_param(params, "db");
  // The finite test is needed because clamp does not reject NaN, and an infinity would quietly
  // turn into one of the limits.
  if (!db || !std::isfinite(*db)) return fail(id, "`db` required");
  // The answer reports this clamped value, so a request for 30 writes and returns 24.
  const float value = static_cast<float>(std::clamp(*db, -144.0, 24.0));
  session::Session& s = engine.session_mut();
  for (ids::TrackId t : *targets)
    if (zadoziv::track::Track* track = track::detail::find_mut(s, t))
      track->lane_mut(trim_param()).write_range(range->start, range->end, value, 0.0f);
  return Value{{"db", static_cast<double>(value)}};
}

// Adds each target's trim to its volume automation and then drops the trim lane. A lane without
// points is removed too but is not counted.
Result coalesce_trim(Engine& engine, const Value& params) {
  auto targets = tracks_required(engine, "track.coalesce_trim", params);
  if (!targets) return std::unexpected(targets.error());
  session::Session& s = engine.session_mut();
  std::uint64_t count = 0;
  for (ids::TrackId t : *targets) {
    const zadoziv::track::Track* found = s.track(t);
    if (!found || !has_lane(*found, trim_param())) continue;
    zadoziv::track::Track& track = *track::detail::find_mut(s, t);
    // A copy, so that the source does not refer into the automation list that add_to_volume
    // changes.
    const automation::AutomationLane trim = *track.lane(trim_param());
    if (!trim.points->empty()) {
      add_to_volume(track, trim, 0.0f);
      ++count;
    }
    // Has to follow the folding; if the lane stayed, running the command again would add the same
    // trim a second time.
    remove_lanes(track, trim_param());
  }
  return Value{{"tracks", count}};
}

Result coalesce_vca(Engine& engine, const Value& params) {
  constexpr std::string_view id = "track.coalesce_vca";
  auto listed = tracks_param(engine, id, params);
  if (!listed) return std::unexpected(listed.error());
  const session::Session& now = engine.session();
  std::vector<ids::TrackId> masters;
  // With no tracks listed, all VCA masters of the session are folded. In a given list, tracks of
  // other kinds are passed over silently, and it is an error only if no master remains.
  if (listed->empty()) {
    for (const auto& t : now.tracks)
      if (t->kind == zadoziv::track::TrackKind::Vca) masters.push_back(t->id);
  } else {
    for (ids::TrackId t : *listed)
      if (const zadoziv::track::Track* track = now.track(t); track && track->kind == zadoziv::track::TrackKind::Vca)
        masters.push_back(t);
  }
  if (masters.empty()) return fail(id, "select a VCA master");

  session::Session& s = engine.session_mut();
  Value done = Value::array();
  for (ids::TrackId m : masters) {
    const zadoziv::track::Track& master = *s.track(m);
    const automation::AutoParam volume = automation::AutoParam::volume();
    // Lane and level are copied before any member changes, so each member receives the same
    // source. A master without a volume lane yields an empty one, and add_to_volume then uses
    // `level`.
    const automation::AutomationLane source = master.lane(volume) ? *master.lane(volume)
                                                                  : automation::AutomationLane(volume);
    const float level = master.mixer.volume_db;
    Value members = Value::array();
    for (auto& t : s.tracks) {
      if (t->mixer.vca != m) continue;
      // With no automation on either side, a master at -4 and a member at -2 leave the member's
      // fader at -6.
      add_to_volume(t.mut(), source, level);
      members.push_back(t->id.value);
    }
    // The level now lives in the members, so the master returns to 0 dB without automation;
    // otherwise a second run would add it again. The members stay assigned, and a master without
    // members is reset as well.
    zadoziv::track::Track& reset = *track::detail::find_mut(s, m);
    remove_lanes(reset, volume);
    reset.mixer.volume_db = 0.0f;
    done.push_back(Value{{"members", members}, {"vca", m.value}});
  }
  return Value{{"coalesced", done}};
}

}  // namespace zadoziv::cmd::track_ops
