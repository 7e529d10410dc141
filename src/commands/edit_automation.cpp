// Automation alone through the clipboard (cut, copy, paste into the shown parameter),
// and trimming or gliding automation towards the mixer's current values.

#include "commands/edit_special.hpp"

#include "base/numeric.hpp"
#include "commands/mix.hpp"
#include "commands/params.hpp"
#include "engine/engine.hpp"
#include "model/session.hpp"

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include <algorithm>

namespace zadoziv::cmd::edit_special {

namespace {

using Value = json::Value;
using automation::AutomationLane;
using automation::AutoParam;
using automation::ParamKind;

// Decides whether a lane takes part in an automation copy or cut. All lets every parameter
// through, mute lanes included; the return after the switch covers a value that matches none of
// the cases.
bool of_kind(LaneKind kind, const AutoParam& p) {
  switch (kind) {
    case LaneKind::All: return true;
    case LaneKind::Pan: return p.kind() == ParamKind::Pan;
    case LaneKind::Plugin: return p.kind() == ParamKind::Plugin;
  }
  return false;
}

// Finds the track by a linear walk and calls mut() on the match alone, so the other tracks are
// only read. Answers null when no track has the id, which callers must check.
zadoziv::track::Track* track_mut(session::Session& s, ids::TrackId id) {
  for (auto& t : s.tracks)
    if (t->id == id) return &t.mut();
  return nullptr;
}

// The lane cut to [start, end): its value at start, its points inside, its value at
// end - 1, positions relative to start.
AutomationLane copy_lane(const AutomationLane& lane, std::int64_t start, std::int64_t end) {
  // With start 100, end 200 and a point at 150, the copy holds points at 0, 50 and 99. The two
  // edge points carry the curve's level at the borders, so a stretch between two distant points is
  // still copied with its values.
  AutomationLane out(lane.param);
  out.enabled = lane.enabled;
  automation::Points& points = out.points.mut();
  points.push_back({0, lane.value_at(start, 0.0f)});
  // A point exactly at start is left out here because the edge point at 0 already carries its
  // value.
  for (const automation::AutomationPoint& p : *lane.points)
    if (p.at > start && p.at < end) points.push_back({num::sat_sub(p.at, start), p.value});
  // On a one-sample range the first and last points coincide; the first is kept.
  const std::int64_t last = num::sat_sub(num::sat_sub(end, start), 1);
  const float value = lane.value_at(num::sat_sub(end, 1), 0.0f);
  // When the source has a point at end - 1, it was copied by the loop above, so its value is set
  // again rather than a second point pushed at the same position.
  if (last > points.back().at) points.push_back({last, value});
  else if (last > 0) points.back().value = value;
  return out;
}

// A copied value moved into the target parameter's range.
float rescale(float v, const AutoParam& from, const AutoParam& to) {
  // Maps linearly by share of the range and does not clamp. With a source range of -1 to 1 and a
  // target range of 0 to 10, 0.5 lies at 1.5 / 2 of the source and becomes 7.5.
  if (from == to) return v;
  // Plugin values pass through unchanged, and this test comes before min() and max() are asked of
  // either parameter.
  if (from.kind() == ParamKind::Plugin || to.kind() == ParamKind::Plugin) return v;
  const float span_from = from.max() - from.min();
  const float span_to = to.max() - to.min();
  // Written as a negated comparison so that a NaN span is turned away along with zero and negative
  // ones; the division below needs a positive span_from.
  if (!(span_from > 0.0f) || !(span_to > 0.0f)) return v;
  return to.min() + (v - from.min()) / span_from * span_to;
}

}  // namespace

// Builds the whole board from the unchanged session, then clears the lanes for a cut, and replaces
// the clipboard last. An empty range is refused before anything is touched.
Result auto_copy(LaneKind kind, bool cut, std::string_view id, Engine& engine, const Value& params) {
  auto target = tracks_and_range(engine, id, params);
  if (!target) return std::unexpected(target.error());
  const auto& [tracks, range] = *target;
  const auto [start, end] = range;
  if (start >= end) return fail(id, "the selection is empty");
  const session::Session& now = engine.session();
  Clipboard board = Clipboard::of_range(now, start, end);
  // edit.paste reads this flag and then does not shuffle, so pasting automation alone opens no
  // room on the timeline.
  board.automation_only = true;
  std::uint64_t lanes = 0;
  for (ids::TrackId t : tracks) {
    // Each track gets an empty clip list next to its automation list. The paste loop stops at once
    // when board.clips is empty, so without these entries the copied automation would never be
    // reached. Both are added before the track is looked up, which keeps the indexes in step with
    // the track order.
    board.clips.emplace_back();
    auto& list = board.automation.emplace_back();
    const zadoziv::track::Track* track = now.track(t);
    if (!track) continue;
    for (const AutomationLane& lane : track->automation)
      if (!lane.points->empty() && of_kind(kind, lane.param)) list.push_back(copy_lane(lane, start, end));
    lanes += list.size();
  }
  // The cut clears the same kinds of lane that were copied, over the same half-open range, and
  // does not look at automation_follows_edit.
  if (cut) {
    session::Session& s = engine.session_mut();
    for (ids::TrackId t : tracks)
      if (zadoziv::track::Track* track = track_mut(s, t))
        for (AutomationLane& lane : track->automation)
          if (of_kind(kind, lane.param)) lane.clear_range(start, end);
  }
  Value out = Value::object();
  out["lanes"] = lanes;
  // Has to be read before the board is moved into the engine below.
  out["length"] = board.length;
  engine.clipboard() = std::move(board);
  return out;
}

// Writes one copied lane per track into a single parameter of that track. The copied values are
// rescaled when source and target parameters differ. With no automation on the clipboard the loop
// never runs and the answer is zero points.
Result paste_to_current_automation(Engine& engine, const Value& params) {
  constexpr std::string_view id = "edit.paste_to_current_automation";
  auto tracks = tracks_required(engine, id, params);
  if (!tracks) return std::unexpected(tracks.error());
  auto at = position_param(engine, id, params, "at");
  if (!at) return std::unexpected(at.error());
  // An explicit position wins over the selection start, and a negative result is raised to 0.
  const std::int64_t position = std::max<std::int64_t>(at->value_or(engine.session().edit.selection.start), 0);
  std::optional<AutoParam> given;
  if (const auto text = str_param(params, "param")) {
    // Parsed before session_mut is called, so an unknown name fails with the session unchanged.
    given = AutoParam::parse(*text);
    if (!given) return fail(id, fmt::format("unknown automation param `{}`", *text));
  }
  const Clipboard board = engine.clipboard();
  session::Session& s = engine.session_mut();
  std::uint64_t written = 0;
  for (std::size_t k = 0; k < tracks->size() && !board.automation.empty(); ++k) {
    // The copied entries repeat over the target tracks: with two entries and three tracks, the
    // third track takes entry 0 again.
    const auto& entry = board.automation[k % board.automation.size()];
    const AutomationLane* source = nullptr;
    // Of several copied lanes the one with the most points is used; because of >= the later lane
    // wins a tie.
    for (const AutomationLane& lane : entry)
      if (!source || lane.points->size() >= source->points->size()) source = &lane;
    if (!source || source->points->empty()) continue;
    zadoziv::track::Track* track = track_mut(s, (*tracks)[k]);
    if (!track) continue;
    // The given parameter comes first, then the one the track's view names, and volume when the
    // view does not parse as a parameter.
    const AutoParam param = given ? *given : AutoParam::parse(track->view).value_or(AutoParam::volume());
    AutomationLane& target = track->lane_mut(param);
    // The old points under the pasted stretch go first; otherwise they would stay mixed in between
    // the new ones.
    target.clear_range(position, num::sat_add(position, board.length));
    for (const automation::AutomationPoint& p : *source->points) {
      target.set_point(num::sat_add(position, p.at), rescale(p.value, source->param, param));
      ++written;
    }
  }
  Value out = Value::object();
  out["points"] = written;
  return out;
}

// Glide draws the lane from its old value at start to the mixer's current value at end. Trim
// instead moves the whole stretch by one offset, keeping its shape, so that its start lands on the
// current value.
Result trim_glide(bool glide, bool pan_only, std::string_view id, Engine& engine, const Value& params) {
  auto target = tracks_and_range(engine, id, params);
  if (!target) return std::unexpected(target.error());
  const auto& [tracks, range] = *target;
  const auto [start, end] = range;
  if (start >= end) return fail(id, "the selection is empty");
  session::Session& s = engine.session_mut();
  std::uint64_t worked = 0;
  for (ids::TrackId t : tracks) {
    zadoziv::track::Track* track = track_mut(s, t);
    if (!track) continue;
    // The parameters are gathered first, so the walk over track->automation is finished before
    // lane_mut is called below.
    std::vector<AutoParam> chosen;
    for (const AutomationLane& lane : track->automation) {
      if (!lane.enabled) continue;
      const ParamKind k = lane.param.kind();
      if (k == ParamKind::Mute || k == ParamKind::SendMute) continue;
      if (pan_only && k != ParamKind::Pan) continue;
      chosen.push_back(lane.param);
    }
    // Pan-only work also takes in knobs 0 and 1, as far as the mixer has them, when the loop above
    // did not choose them; a pan without any automation can be worked this way.
    if (pan_only)
      for (std::uint8_t knob = 0; knob < std::min<std::size_t>(track->mixer.pan.size(), 2); ++knob)
        if (std::ranges::find(chosen, AutoParam::pan(knob)) == chosen.end()) chosen.push_back(AutoParam::pan(knob));
    for (const AutoParam& param : chosen) {
      const float cur = cmd::mix::current_value(*track, param);
      AutomationLane& lane = track->lane_mut(param);
      const bool empty = lane.points->empty();
      // The four old levels are read before any point changes, since each set_point or clear_range
      // below could alter what value_at answers. A lane without points counts as flat at the
      // current value.
      const auto v = [&](std::int64_t at) { return empty ? cur : lane.value_at(at, cur); };
      const float before = v(num::sat_sub(start, 1));
      const float first = v(start);
      const float last = v(num::sat_sub(end, 1));
      const float after = v(end);
      if (glide) {
        // The cleared stretch reaches over end and end + 1 because both receive new points: the
        // target value at end, and the old value from end directly after it. The point at start -
        // 1 pins the curve before the range.
        lane.clear_range(start, num::sat_add(end, 2));
        if (start > 0) lane.set_point(start - 1, before);
        lane.set_point(start, first);
        lane.set_point(end, cur);
        lane.set_point(num::sat_add(end, 1), after);
      } else {
        // Anchors on both sides of each border confine the change to the range. Only points in
        // [start, end) are shifted, so those at start - 1 and end hold the old curve in place.
        if (start > 0) lane.set_point(start - 1, before);
        lane.set_point(start, first);
        lane.set_point(num::sat_sub(end, 1), last);
        lane.set_point(end, after);
        // If the lane starts at -6 and the mixer stands at -2, the offset is 4 and a point at -10
        // becomes -6, subject to the parameter's clamp.
        const float offset = cur - first;
        for (automation::AutomationPoint& p : lane.points.mut())
          if (p.at >= start && p.at < end) p.value = param.clamp(p.value + offset);
      }
      ++worked;
    }
  }
  Value out = Value::object();
  out["lanes"] = worked;
  return out;
}

// No value means available; a text is the reason why not. The lanes themselves are checked for
// points because a copy can leave empty lists, or lanes without points, on the clipboard.
Reason has_automation_clipboard(const Engine& engine) {
  for (const auto& list : engine.clipboard().automation)
    for (const AutomationLane& lane : list)
      if (!lane.points->empty()) return std::nullopt;
  return "no automation has been copied";
}

// Looks for per-track curves, which copy_clip_gain adds one for each track, and not at the points
// inside them.
Reason has_clip_gain_clipboard(const Engine& engine) {
  if (!engine.clipboard().clip_gain.empty()) return std::nullopt;
  return "no clip gain has been copied";
}

// clip_effects refuses to store an empty list, so a non-empty one here comes from a clip that had
// effect values.
Reason has_clip_effects_clipboard(const Engine& engine) {
  if (!engine.clipboard().clip_effects.empty()) return std::nullopt;
  return "no clip effects have been copied";
}

// Markers reach the clipboard through the ordinary cut and copy, when their start lies in the
// copied range.
Reason has_marker_clipboard(const Engine& engine) {
  if (!engine.clipboard().markers.empty()) return std::nullopt;
  return "no markers on the clipboard";
}

}  // namespace zadoziv::cmd::edit_special
