// Clip gain and clip effects through the clipboard, and clip gain and volume automation
// folded into each other.

#include "base/numeric.hpp"
#include "commands/edit_special.hpp"
#include "commands/handler_util.hpp"
#include "commands/params.hpp"
#include "engine/engine.hpp"
#include "model/session.hpp"

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

namespace zadoziv::cmd::edit_special {

namespace {

using Value = json::Value;
using handler_util::clip_db;
using Curve = std::vector<std::pair<std::int64_t, float>>;

// The first position after the clip. The sum saturates, so a clip near the top of the range cannot
// wrap to a negative end.
std::int64_t end_of(const zadoziv::clip::Clip& c) { return num::sat_add(c.start, c.length); }

// Answers null both for an unknown track and for a track without an active playlist; callers skip
// the two alike.
const zadoziv::track::Playlist* active_of(const session::Session& s, ids::TrackId id) {
  const zadoziv::track::Track* t = s.track(id);
  return t ? t->active() : nullptr;
}

// The closing dot is part of the match: "clip_fx.1." does not fit a key of clip 12, which begins
// with "clip_fx.12.".
std::string fx_prefix(ids::ClipId clip) { return fmt::format("clip_fx.{}.", clip.value); }

// Removes the clip's effect values; answers how many went.
std::uint64_t remove_fx(session::EditState& e, ids::ClipId clip) {
  const std::string prefix = fx_prefix(clip);
  return std::erase_if(e.values, [&](const auto& entry) { return entry.first.starts_with(prefix); });
}

// Tells by the content variant, not by the kind of track the clip lies on.
bool is_audio(const zadoziv::clip::Clip& c) { return std::holds_alternative<zadoziv::clip::AudioContent>(c.content); }

// The old volume at a position: the lane's value when it has points, else the fader.
float volume_at(const automation::AutomationLane* lane, float fader, std::int64_t at) {
  return lane && !lane->points->empty() ? lane->value_at(at, fader) : fader;
}

}  // namespace

// Makes one curve per track out of the clips in its active playlist, with positions counted from
// the range start. Each clip that overlaps the range gives its level at the first and last shared
// sample and at the envelope points between them.
Result copy_clip_gain(std::string_view id, Engine& engine, const Value& params) {
  auto target = tracks_and_range(engine, id, params);
  if (!target) return std::unexpected(target.error());
  const auto& [tracks, range] = *target;
  const auto [start, end] = range;
  if (end <= start) return fail(id, "the selection is empty");
  const session::Session& s = engine.session();
  // Starts from a fresh board, so once stored it holds clip gain only, and clips or automation
  // copied earlier are gone from the clipboard.
  Clipboard board;
  board.length = num::sat_sub(end, start);
  std::uint64_t points = 0;
  for (ids::TrackId t : tracks) {
    // Added before the playlist is looked up, so a track without one still holds its place and the
    // curves stay lined up with the tracks on paste.
    Curve& curve = board.clip_gain.emplace_back();
    const zadoziv::track::Playlist* list = active_of(s, t);
    if (!list) continue;
    for (const zadoziv::clip::Clip& c : list->clips) {
      // For a range of 100 to 200 and a clip at 50 with length 100, the shared part is 100 to 150.
      // The edge points land at 0 and 49, and an envelope point at 70 in the clip lies at 120 on
      // the timeline and lands at 20.
      const std::int64_t a = std::max(c.start, start);
      const std::int64_t e = std::min(end_of(c), end);
      if (a >= e) continue;
      curve.emplace_back(a - start, clip_db(c, a - c.start));
      for (const zadoziv::clip::GainPoint& p : c.gain_env) {
        const std::int64_t q = num::sat_add(c.start, p.at);
        // Strict on both sides, because the edge samples get their own points outside this loop.
        if (a < q && q < e - 1) curve.emplace_back(q - start, clip_db(c, p.at));
      }
      curve.emplace_back(e - 1 - start, clip_db(c, e - 1 - c.start));
    }
    // Overlapping clips can give points at the same position, and a shared part of one sample
    // gives its edge point twice. The stable sort keeps playlist order among equals, so unique
    // retains the point of the earlier clip. It must follow the sort, since it only compares
    // neighbours.
    std::ranges::stable_sort(curve, {}, &std::pair<std::int64_t, float>::first);
    const auto dup = std::ranges::unique(curve, {}, &std::pair<std::int64_t, float>::first);
    curve.erase(dup.begin(), dup.end());
    points += curve.size();
  }
  Value out = Value::object();
  out["length"] = board.length;
  out["points"] = points;
  engine.clipboard() = std::move(board);
  return out;
}

// Lays the copied curves over the clips from the given position or the selection start. Each clip
// touched gets a rebuilt envelope: old levels outside the pasted window, copied levels inside.
// Curves repeat when there are more tracks than curves.
Result paste_clip_gain(Engine& engine, const Value& params) {
  constexpr std::string_view id = "edit.paste_clip_gain";
  auto tracks = tracks_required(engine, id, params);
  if (!tracks) return std::unexpected(tracks.error());
  auto given = position_param(engine, id, params, "at");
  if (!given) return std::unexpected(given.error());
  const std::int64_t at = given->value_or(engine.session().edit.selection.start);
  const Clipboard board = engine.clipboard();
  // At least one sample, so the window [lo, hi) is not empty for a board of length zero.
  const std::int64_t length = std::max<std::int64_t>(board.length, 1);
  const std::int64_t lo = std::min(at, num::sat_add(at, length));
  const std::int64_t hi = std::max(at, num::sat_add(at, length));
  session::Session& s = engine.session_mut();
  std::uint64_t count = 0;
  for (std::size_t n = 0; n < tracks->size() && !board.clip_gain.empty(); ++n) {
    const Curve& curve = board.clip_gain[n % board.clip_gain.size()];
    zadoziv::track::Track* track = nullptr;
    // mut() is called only when the track has an active playlist, so a track that is skipped is
    // merely read.
    for (auto& t : s.tracks)
      if (t->id == (*tracks)[n]) {
        if (t->active()) track = &t.mut();
        break;
      }
    if (!track) continue;
    for (zadoziv::clip::Clip& c : track->active_mut()->clips) {
      const std::int64_t end = end_of(c);
      // The last test also turns away clips of length zero, which can pass the first two.
      if (!(c.start < hi && lo < end && std::max(c.start, lo) < std::min(end, hi))) continue;
      // From here positions count from the clip start. A clip at 50 with length 300 and a window
      // of 100 to 200 gives a = 50 and w = 150.
      const std::int64_t a = std::max(c.start, lo) - c.start;
      const std::int64_t w = std::min(end, hi) - c.start;
      std::vector<zadoziv::clip::GainPoint> list;
      // Keeps an old level only outside the window. Position w itself is skipped since it gets its
      // own point below.
      const auto outside = [&](std::int64_t p) {
        if (p < a || p > w) list.push_back({p, clip_db(c, p)});
      };
      for (const zadoziv::clip::GainPoint& p : c.gain_env) outside(p.at);
      outside(0);
      outside(c.length);
      // These two points hold the old level right beside the window, at 49 and 150 in the example
      // above, so the pasted curve does not bend the envelope outside it.
      if (a > 0) list.push_back({a - 1, clip_db(c, a - 1)});
      if (w < c.length) list.push_back({w, clip_db(c, w)});
      for (const auto& [pos, level] : curve) {
        // Curve positions count from the copied range, so they are moved to the paste position and
        // then to the clip's own origin.
        const std::int64_t m = num::sat_sub(num::sat_add(pos, at), c.start);
        if (a <= m && m < w) list.push_back({m, level});
      }
      // The clip is changed only here, after every clip_db reading of its old envelope. The list
      // is in the order it was built, not sorted by position: the point at 0 follows the
      // envelope's points.
      handler_util::set_clip_env(c, list);
      ++count;
    }
  }
  Value out = Value::object();
  out["clips"] = count;
  return out;
}

// Serves copy, cut and clear of clip effects through its two switches. Copying reads the first
// clip alone, while removing works on every given clip. A copy that finds nothing fails before
// anything is removed.
Result clip_effects(bool copy, bool remove, std::string_view id, Engine& engine, const Value& params) {
  const std::vector<ids::ClipId> clips = clip_ids_param(engine, params);
  if (clips.empty()) return fail(id, "select a clip");
  std::optional<Clipboard> board;
  if (copy) {
    const std::string prefix = fx_prefix(clips.front());
    const auto& values = engine.session().edit.values;
    Clipboard copied;
    // The values are ordered by key, so all entries of one prefix lie together and the walk can
    // stop at the first that does not fit. The prefix is cut off, which lets paste put another
    // clip's prefix in front.
    for (auto it = values.lower_bound(prefix); it != values.end() && it->first.starts_with(prefix); ++it)
      copied.clip_effects.emplace_back(it->first.substr(prefix.size()), it->second);
    if (copied.clip_effects.empty()) return fail(id, "the clip has no clip effects");
    board = std::move(copied);
  }
  std::uint64_t removed = 0;
  if (remove) {
    session::EditState& e = engine.session_mut().edit;
    for (ids::ClipId c : clips) {
      removed += remove_fx(e, c);
      // The bypass flag has the clip id at the end of its key and lives in another map, so
      // remove_fx does not reach it.
      if (auto it = e.flags.find(fmt::format("clip_fx.bypass.{}", c.value)); it != e.flags.end()) e.flags.erase(it);
    }
  }
  // Done after the removal and only when copying; a plain removal leaves the clipboard as it was.
  if (board) engine.clipboard() = std::move(*board);
  Value out = Value::object();
  out["clips"] = clips.size();
  out["copied"] = engine.clipboard().clip_effects.size();
  out["removed"] = removed;
  return out;
}

Result paste_clip_effects(Engine& engine, const Value& params) {
  const std::vector<ids::ClipId> clips = clip_ids_param(engine, params);
  if (clips.empty()) return fail("edit.paste_clip_effects", "select a clip");
  const auto effects = engine.clipboard().clip_effects;
  session::EditState& e = engine.session_mut().edit;
  for (ids::ClipId c : clips) {
    // The old values go first; otherwise an effect value missing from the clipboard would survive
    // beside the pasted ones.
    remove_fx(e, c);
    for (const auto& [name, value] : effects) e.values.insert_or_assign(fx_prefix(c) + name, value);
  }
  Value out = Value::object();
  out["clips"] = clips.size();
  return out;
}

// Moves clip gain into the volume lane: at each breakpoint the new volume is the old volume plus
// the clip's level there, and the clips are then set back to 0 dB. Tracks without a clip to fold
// are left as they are.
Result coalesce_clip_gain_to_volume(Engine& engine, const Value& params) {
  constexpr std::string_view id = "edit.automation_coalesce_clip_gain_to_volume";
  auto tracks = tracks_required(engine, id, params);
  if (!tracks) return std::unexpected(tracks.error());
  session::Session& s = engine.session_mut();
  std::uint64_t count = 0;
  for (ids::TrackId t : *tracks) {
    const zadoziv::track::Track* now = s.track(t);
    const zadoziv::track::Playlist* list = now ? now->active() : nullptr;
    if (!list) continue;
    // Copies of the clips, since their levels are still read after the track has been opened for
    // writing.
    std::vector<zadoziv::clip::Clip> chosen;
    for (const zadoziv::clip::Clip& c : list->clips)
      if (is_audio(c) && (c.gain_db != 0.0f || std::isnan(c.gain_db) || !c.gain_env.empty())) chosen.push_back(c);
    if (chosen.empty()) continue;
    const automation::AutomationLane* found = now->lane(automation::AutoParam::volume());
    // A copy of the lane, because the original is emptied before the old volumes are read back
    // from it.
    const std::optional<automation::AutomationLane> old =
        found ? std::optional<automation::AutomationLane>(*found) : std::nullopt;
    const float fader = now->mixer.volume_db;
    // Collects each position where the sum can change direction: the volume points, and the first
    // sample, last sample and envelope points of each chosen clip. Sorted and without repeats,
    // they become the new lane's points.
    std::vector<std::int64_t> xs;
    if (old)
      for (const automation::AutomationPoint& p : *old->points) xs.push_back(p.at);
    for (const zadoziv::clip::Clip& c : chosen) {
      xs.push_back(c.start);
      xs.push_back(num::sat_sub(end_of(c), 1));
      for (const zadoziv::clip::GainPoint& p : c.gain_env) xs.push_back(num::sat_add(c.start, p.at));
    }
    std::ranges::sort(xs);
    xs.erase(std::ranges::unique(xs).begin(), xs.end());
    zadoziv::track::Track* track = nullptr;
    for (auto& w : s.tracks)
      if (w->id == t) {
        track = &w.mut();
        break;
      }
    automation::AutomationLane& lane = track->lane_mut(automation::AutoParam::volume());
    lane.points.mut().clear();
    for (std::int64_t x : xs) {
      float gain = 0.0f;
      // Where chosen clips overlap, the first in playlist order counts; where none covers the
      // position, the gain is 0 dB. With the fader at -3 and a clip level of 2, the point is
      // written at -1.
      for (const zadoziv::clip::Clip& c : chosen)
        if (c.start <= x && x < end_of(c)) {
          gain = clip_db(c, x - c.start);
          break;
        }
      // The volume and gain are read at the true position; only the position of the written point
      // is raised to 0.
      lane.set_point(std::max<std::int64_t>(x, 0), volume_at(old ? &*old : nullptr, fader, x) + gain);
    }
    // Clips are matched by id against the copies, so only those whose gain went into the lane are
    // reset.
    for (zadoziv::clip::Clip& c : track->active_mut()->clips)
      if (std::ranges::find(chosen, c.id, &zadoziv::clip::Clip::id) != chosen.end()) {
        c.gain_db = 0.0f;
        c.gain_env.clear();
        ++count;
      }
  }
  Value out = Value::object();
  out["clips"] = count;
  return out;
}

// The reverse fold: each audio clip's envelope takes on the track volume in dB, after which the
// volume lanes are removed and the fader goes to 0 dB.
Result coalesce_volume_to_clip_gain(Engine& engine, const Value& params) {
  constexpr std::string_view id = "edit.automation_coalesce_volume_to_clip_gain";
  auto tracks = tracks_required(engine, id, params);
  if (!tracks) return std::unexpected(tracks.error());
  session::Session& s = engine.session_mut();
  std::uint64_t count = 0;
  for (ids::TrackId t : *tracks) {
    zadoziv::track::Track* track = nullptr;
    for (auto& w : s.tracks)
      if (w->id == t) {
        // Only audio and video tracks with an active playlist qualify. The break comes with the id
        // match either way, so an unsuitable track leaves the pointer null and is skipped.
        const bool kind = w->kind == zadoziv::track::TrackKind::Audio || w->kind == zadoziv::track::TrackKind::Video;
        if (kind && w->active()) track = &w.mut();
        break;
      }
    if (!track) continue;
    const automation::AutomationLane* found = track->lane(automation::AutoParam::volume());
    const std::optional<automation::AutomationLane> old =
        found ? std::optional<automation::AutomationLane>(*found) : std::nullopt;
    const float fader = track->mixer.volume_db;
    for (zadoziv::clip::Clip& c : track->active_mut()->clips) {
      if (!is_audio(c)) continue;
      const std::int64_t end = end_of(c);
      // Positions count from the clip start: both ends, the clip's own envelope points, and the
      // volume points that fall inside the clip.
      std::vector<std::int64_t> ps{0, c.length};
      for (const zadoziv::clip::GainPoint& p : c.gain_env) ps.push_back(p.at);
      if (old)
        for (const automation::AutomationPoint& p : *old->points)
          if (c.start <= p.at && p.at < end) ps.push_back(p.at - c.start);
      std::ranges::sort(ps);
      ps.erase(std::ranges::unique(ps).begin(), ps.end());
      std::vector<zadoziv::clip::GainPoint> list;
      // For a clip at 1000 with a level of 1 and a volume point of -4 at 1500, the envelope gets
      // -3 at position 500.
      for (std::int64_t p : ps)
        list.push_back({p, clip_db(c, p) + volume_at(old ? &*old : nullptr, fader, num::sat_add(c.start, p))});
      handler_util::set_clip_env(c, list);
      ++count;
    }
    // The volume now sits in the clips, so leaving the lane or the fader at its old level would
    // apply it twice. Both go only after all clips of the track are done.
    std::erase_if(track->automation, [](const automation::AutomationLane& lane) {
      return lane.param.kind() == automation::ParamKind::Volume;
    });
    track->mixer.volume_db = 0.0f;
  }
  Value out = Value::object();
  out["clips"] = count;
  return out;
}

}  // namespace zadoziv::cmd::edit_special
