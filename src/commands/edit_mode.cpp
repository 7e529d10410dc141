// The edit mode with its snap flag, the shuffle lock and the tool; the clip switches
// (mute, clip gain reset) and the clearing of automation over a range.

#include "commands/edit_handlers.hpp"
#include "commands/handler_util.hpp"
#include "commands/params.hpp"
#include "engine/engine.hpp"
#include "model/session.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace zadoziv::cmd::edit {

namespace {

using Value = json::Value;
using session::EditMode;

// These names are keys in the edit state's flag set, where a key that is present means on and a
// missing one means off.
constexpr std::string_view kSnapFlag = "edit.snap_to_grid";
constexpr std::string_view kLockFlag = "edit.shuffle_lock";
constexpr std::string_view kRelativeFlag = "edit.relative_grid";

// True where snapping is a choice. Grid and GridRelative give false, so set_mode drops the snap
// flag for them and snap_to_grid refuses to change it.
bool snapping_mode(EditMode m) { return m == EditMode::Shuffle || m == EditMode::Slip || m == EditMode::Spot; }

void set_flag(session::EditState& e, std::string_view flag, bool on) {
  if (on) e.flags.emplace(flag);
  else if (auto it = e.flags.find(flag); it != e.flags.end()) e.flags.erase(it);
}

bool lane_matches(LaneFilter filter, const automation::AutoParam& p) {
  switch (filter) {
    case LaneFilter::All: return true;
    case LaneFilter::Pan: return p.kind() == automation::ParamKind::Pan;
    case LaneFilter::Plugin: return p.kind() == automation::ParamKind::Plugin;
  }
  // Reached by a filter value without a case above; it matches no lane, so nothing would be
  // cleared.
  return false;
}

}  // namespace

Result set_mode(Engine& engine, const Value& params) {
  constexpr std::string_view id = "edit.mode";
  const auto text = str_param(params, "mode");
  // A missing parameter and an unknown name both end as nullopt and share one error.
  const auto mode = text ? session::edit_mode_from_id(*text) : std::nullopt;
  if (!mode) return fail(id, "mode must be shuffle|slip|spot|grid|relative_grid");
  // The checks come before session_mut, so a refused mode change leaves the session as it was.
  if (*mode == EditMode::Shuffle && engine.session().edit.flag(kLockFlag)) return fail(id, "Shuffle is locked");
  // Without snap_to_grid in the parameters the result is false, so a mode change turns snapping
  // off unless it is asked for again. Asking for it together with grid also gives false.
  const bool snap = bool_or(params, "snap_to_grid", false) && snapping_mode(*mode);
  session::EditState& e = engine.session_mut().edit;
  e.edit_mode = *mode;
  set_flag(e, kSnapFlag, snap);
  // Shuffle, Slip and Spot leave the relative flag at its last setting.
  if (*mode == EditMode::Grid) set_flag(e, kRelativeFlag, false);
  if (*mode == EditMode::GridRelative) set_flag(e, kRelativeFlag, true);
  Value out = Value::object();
  out["mode"] = session::name(*mode);
  out["snap_to_grid"] = snap;
  return out;
}

Result snap_to_grid(Engine& engine, const Value& params) {
  if (!snapping_mode(engine.session().edit.edit_mode)) return fail("edit.snap_to_grid", "Grid mode always snaps");
  return handler_util::toggle_flag(engine, params, kSnapFlag);
}

Result shuffle_lock(Engine& engine, const Value& params) {
  if (engine.session().edit.edit_mode == EditMode::Shuffle) {
    const Value* value = member(params, "value");
    // While in Shuffle, an explicit false is the one value that gets through. A missing value is
    // refused too, since a plain toggle could switch the lock on under the current mode.
    if (!value || !value->is_boolean() || value->get<bool>())
      return fail("edit.shuffle_lock", "leave Shuffle mode before locking it");
  }
  return handler_util::toggle_flag(engine, params, kLockFlag);
}

Result set_tool(Engine& engine, const Value& params) {
  const auto text = str_param(params, "tool");
  const auto tool = text ? session::tool_from_id(*text) : std::nullopt;
  if (!tool) return fail("edit.tool", "unknown tool");
  engine.session_mut().edit.tool = *tool;
  Value out = Value::object();
  out["tool"] = session::name(*tool);
  return out;
}

Result mute_clips(Engine& engine, const Value& params) {
  const std::vector<ids::ClipId> clips = clip_ids_param(engine, params);
  session::Session& s = engine.session_mut();
  bool mute = false;
  // One unmuted clip is enough to mute the whole list: muted, unmuted, muted becomes all muted,
  // and a second call unmutes all three. The decision needs its own pass, because the writing loop
  // changes the very flags it reads.
  for (ids::ClipId c : clips)
    if (auto found = s.find_clip(c); found && !found->clip->muted) mute = true;
  for (ids::ClipId c : clips)
    if (zadoziv::clip::Clip* clip = s.find_clip_mut(c)) clip->muted = mute;
  Value out = Value::object();
  // Counts the ids handed in, whether or not find_clip knows them.
  out["clips"] = clips.size();
  out["muted"] = mute;
  return out;
}

Result reset_clip_gain(Engine& engine, const Value& params) {
  const std::vector<ids::ClipId> clips = clip_ids_param(engine, params);
  session::Session& s = engine.session_mut();
  for (ids::ClipId c : clips)
    if (zadoziv::clip::Clip* clip = s.find_clip_mut(c)) {
      clip->gain_db = 0.0f;
      // The drawn gain curve goes along with the flat gain; 0 dB alone would leave the curve in
      // place.
      clip->gain_env.clear();
    }
  Value out = Value::object();
  out["clips"] = clips.size();
  return out;
}

Result clear_automation(LaneFilter filter, Engine& engine, const Value& params) {
  constexpr std::string_view id = "edit.clear_automation";
  auto target = tracks_and_range(engine, id, params);
  if (!target) return std::unexpected(target.error());
  const auto& [tracks, range] = *target;
  session::Session& s = engine.session_mut();
  std::uint64_t removed = 0;
  for (ids::TrackId t : tracks)
    for (auto& track : s.tracks) {
      if (track->id != t) continue;
      // Tested through the read-only track first, so that mut() is called just for tracks with a
      // matching point to remove. The range is half open: for 4800 to 9600 a point at 4800 counts
      // and one at 9600 does not.
      const auto touched = [&](const automation::AutomationLane& lane) {
        return lane_matches(filter, lane.param) &&
               std::ranges::any_of(*lane.points, [&](const automation::AutomationPoint& p) {
                 return p.at >= range.start && p.at < range.end;
               });
      };
      if (std::ranges::any_of(track->automation, touched))
        for (automation::AutomationLane& lane : track.mut().automation)
          if (lane_matches(filter, lane.param)) removed += lane.clear_range(range.start, range.end);
      // The track for this id has been handled, so the rest of the session need not be searched.
      break;
    }
  Value out = Value::object();
  out["points_removed"] = removed;
  return out;
}

}  // namespace zadoziv::cmd::edit
