// Fades and crossfades (over the selection or on one clip side), fades to the insertion
// point, deleting fades, inserting and stripping silence, consolidation, and copying the
// selection to a new playlist.

#include "base/numeric.hpp"
#include "commands/edit_handlers.hpp"
#include "commands/handler_util.hpp"
#include "commands/clip_util.hpp"
#include "commands/params.hpp"
#include "engine/edit.hpp"
#include "engine/engine.hpp"
#include "files/render.hpp"
#include "model/session.hpp"

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

namespace zadoziv::cmd::edit {

namespace ops = ::zadoziv::edit;

namespace {

using Value = json::Value;

// The clip form of fade creation: one side of one clip.
Result clip_fade(Engine& engine, const Value& params, zadoziv::clip::FadeShape shape) {
  constexpr std::string_view id = "edit.fades_create";
  float curvature = 0.0f;
  if (const Value* c = member(params, "curvature")) {
    // Any value that is not a number becomes NaN, so the single test below rejects wrong types
    // together with infinities and numbers outside -1 to 1.
    const double v = c->is_number() ? c->get<double>() : NAN;
    if (!std::isfinite(v) || v < -1.0 || v > 1.0) return fail(id, "curvature must be a finite number from -1 to 1");
    curvature = static_cast<float>(v);
  }
  // This form returns before tracks_and_range is ever called, so these keys would have no effect;
  // they are refused rather than ignored.
  for (std::string_view key : {"track", "tracks", "clips", "start", "end"})
    if (member(params, key)) return fail(id, "clip fades cannot also specify tracks or an edit range");
  const Value* clip = member(params, "clip");
  std::optional<std::uint64_t> clip_id;
  // nlohmann::json keeps signed and unsigned integers apart: parsed text yields unsigned for a
  // non-negative number, while a value built from a C++ int is signed. Both forms are accepted;
  // negatives, fractions and other types leave clip_id empty.
  if (clip && clip->is_number_unsigned()) clip_id = clip->get<std::uint64_t>();
  else if (clip && clip->is_number_integer() && clip->get<std::int64_t>() >= 0)
    clip_id = static_cast<std::uint64_t>(clip->get<std::int64_t>());
  if (!clip_id) return fail(id, "clip must be an id");
  const auto side = str_param(params, "side");
  if (side != "in" && side != "out") return fail(id, "side must be in or out");
  const Value* length = member(params, "length");
  std::int64_t requested = 0;
  // The cap at INT64_MAX comes before the cast, because a larger unsigned value would turn
  // negative. Anything that is not an integer leaves requested at 0 and fails the test below.
  if (length && length->is_number_unsigned())
    requested = static_cast<std::int64_t>(std::min<std::uint64_t>(length->get<std::uint64_t>(), INT64_MAX));
  else if (length && length->is_number_integer())
    requested = length->get<std::int64_t>();
  if (requested < 1) return fail(id, "length must be a positive sample count");
  const auto found = engine.session().find_clip(ids::ClipId(*clip_id));
  if (!found) return fail(id, "clip not found");
  // The length is taken from the saturated end, so it covers just the part of the clip that fits
  // into the sample range: a start 10 below INT64_MAX with length 100 gives 10.
  const std::int64_t clip_length = num::sat_sub(num::sat_add(found->clip->start, found->clip->length), found->clip->start);
  if (std::min(requested, clip_length) < 1) return fail(id, "clip has no length");
  // fades_create parses a shape only when it is a string and otherwise keeps EqualPower, so a
  // shape of another type has to be turned down here.
  if (const Value* given = member(params, "shape"); given && !given->is_string())
    return fail(id, "shape must be a fade shape name");
  // The checks all come before this first mutable access, so a refused request changes nothing.
  // The pointer is not tested because find_clip has just found the same id.
  zadoziv::clip::Clip* c = engine.session_mut().find_clip_mut(ids::ClipId(*clip_id));
  zadoziv::clip::Fade& fade = *side == "in" ? c->fade_in : c->fade_out;
  // A fade cannot outlast its clip: a request for 5000 samples on a clip of 3000 gives 3000.
  fade.len = std::min(requested, clip_length);
  fade.curvature = curvature;
  fade.shape = shape;
  return count_answer("fades", 1);
}

// A clamped millisecond parameter in samples.
std::int64_t ms_samples(const Value& params, std::string_view key, double dflt, std::uint32_t rate) {
  const Value* v = member(params, key);
  double ms = v && v->is_number() ? v->get<double>() : dflt;
  // std::clamp passes NaN through unchanged, so non-finite values must be replaced before it.
  if (!std::isfinite(ms)) ms = dflt;
  ms = std::clamp(ms, 0.0, 10'000.0);
  // At 48000 Hz, 50 ms becomes 50 / 1000 * 48000 = 2400 samples.
  return num::round_i64(ms / 1000.0 * rate);
}

}  // namespace

// Reads the shape first because both forms need it, then either hands one clip side to clip_fade
// or runs ops::create_fades on each target track and adds up the counts.
Result fades_create(Engine& engine, const Value& params) {
  constexpr std::string_view id = "edit.fades_create";
  zadoziv::clip::FadeShape shape = zadoziv::clip::FadeShape::EqualPower;
  if (const Value* given = member(params, "shape"); given && given->is_string()) {
    const auto parsed = clip::fade_shape_from_id(given->get_ref<const std::string&>());
    if (!parsed) return fail(id, "unknown fade shape");
    shape = *parsed;
  }
  // One of the two keys is enough to choose the clip form, so a request that forgets the other
  // gets clip_fade's error about it instead of fading the selection.
  if (member(params, "clip") || member(params, "side")) return clip_fade(engine, params, shape);
  if (member(params, "curvature")) return fail(id, "curvature requires a clip and side");
  auto target = tracks_and_range(engine, id, params);
  if (!target) return std::unexpected(target.error());
  const auto& [tracks, range] = *target;
  session::Session& s = engine.session_mut();
  std::uint64_t n = 0;
  for (ids::TrackId t : tracks) n += ops::create_fades(s, t, range.start, range.end, shape);
  // A total of zero is an error here, while fades_delete and fade_to answer with the zero.
  if (n == 0) return fail(id, "the selection must cover a clip start, end or the boundary between two clips");
  return count_answer("fades", n);
}

Result fades_delete(Engine& engine, const Value& params) {
  constexpr std::string_view id = "edit.fades_delete";
  auto target = tracks_and_range(engine, id, params);
  if (!target) return std::unexpected(target.error());
  const auto& [tracks, range] = *target;
  session::Session& s = engine.session_mut();
  std::uint64_t n = 0;
  for (ids::TrackId t : tracks) n += ops::delete_fades(s, t, range.start, range.end);
  return count_answer("deleted", n);
}

// Fades the clip under the insertion point, which is the start of the stored edit selection; the
// target supplies just the tracks. Tracks without an active playlist or without a clip at that
// point are skipped and add nothing to the count.
Result fade_to(bool to_start, Engine& engine, const Value& params) {
  constexpr std::string_view id = "edit.fade_to";
  auto target = tracks_and_range(engine, id, params);
  if (!target) return std::unexpected(target.error());
  const auto& [tracks, range] = *target;
  const std::int64_t at = engine.session().edit.selection.start;
  session::Session& s = engine.session_mut();
  std::uint64_t n = 0;
  for (ids::TrackId t : tracks) {
    const zadoziv::track::Track* track = s.track(t);
    const zadoziv::track::Playlist* list = track ? track->active() : nullptr;
    if (!list) continue;
    // The test is half-open: a point on a clip's first sample belongs to that clip, a point on its
    // end does not.
    const auto under = std::ranges::find_if(list->clips, [&](const zadoziv::clip::Clip& c) {
      return c.start <= at && at < num::sat_add(c.start, c.length);
    });
    if (under == list->clips.end()) continue;
    const std::int64_t start = under->start;
    const std::int64_t end = num::sat_add(under->start, under->length);
    // For a clip from 1000 to 5000 and an insertion point at 2000, to_start passes 1000 to 2000
    // and the other case 2000 to 5000.
    n += to_start ? ops::create_fades(s, t, start, at, zadoziv::clip::FadeShape::EqualPower)
                  : ops::create_fades(s, t, at, end, zadoziv::clip::FadeShape::EqualPower);
  }
  return count_answer("fades", n);
}

// In Shuffle mode each track is asked to make room for the length of the range at its start; in
// the other modes the range is cleared in place with ripple off.
Result insert_silence(Engine& engine, const Value& params) {
  constexpr std::string_view id = "edit.insert_silence";
  auto target = tracks_and_range(engine, id, params);
  if (!target) return std::unexpected(target.error());
  const auto& [tracks, range] = *target;
  const auto [start, end] = range;
  session::Session& s = engine.session_mut();
  const bool shuffle = s.edit.edit_mode == session::EditMode::Shuffle;
  for (ids::TrackId t : tracks) {
    if (shuffle) {
      if (auto room = ops::make_room(s, t, start, num::sat_sub(end, start)); !room)
        return fail(id, room.error().to_string());
      continue;
    }
    if (auto cleared = ops::clear_range(s, t, start, end, false); !cleared)
      return fail(id, cleared.error().to_string());
    // Reached only outside Shuffle mode, since that branch continues with the next track. The
    // lanes are cleared over the same range as the clips when automation follows edits.
    if (!s.edit.automation_follows_edit) continue;
    for (auto& track : s.tracks) {
      if (track->id != t) continue;
      // Ids are compared through read access, and mut() is called just for the matching track.
      for (automation::AutomationLane& lane : track.mut().automation) lane.clear_range(start, end);
      break;
    }
  }
  Value out = Value::object();
  out["inserted"] = num::sat_sub(end, start);
  return out;
}

// Out-of-range settings are adjusted, not rejected: a threshold of 6 becomes 0, -120 becomes -96,
// and a missing or non-numeric one becomes -48.
Result strip_silence(Engine& engine, const Value& params) {
  constexpr std::string_view id = "edit.strip_silence";
  const Value* t = member(params, "threshold_db");
  double threshold = t && t->is_number() ? t->get<double>() : -48.0;
  if (!std::isfinite(threshold)) threshold = -48.0;
  threshold = std::clamp(threshold, -96.0, 0.0);
  const std::uint32_t rate = engine.session().sample_rate.hz;
  const std::int64_t min_length = ms_samples(params, "min_length_ms", 50.0, rate);
  const std::int64_t pad_before = ms_samples(params, "pad_before_ms", 5.0, rate);
  const std::int64_t pad_after = ms_samples(params, "pad_after_ms", 20.0, rate);
  auto target = tracks_and_range(engine, id, params);
  if (!target) return std::unexpected(target.error());
  const auto& [tracks, range] = *target;
  session::Session& s = engine.session_mut();
  std::uint64_t n = 0;
  for (ids::TrackId track : tracks) {
    auto kept = io::strip_silence(s, track, range.start, range.end, min_length, static_cast<float>(threshold),
                                  pad_before, pad_after);
    // This error is passed on as it is, whereas errors from ops are turned into text and wrapped
    // with the command id.
    if (!kept) return std::unexpected(kept.error());
    n += *kept;
  }
  return count_answer("clips", n);
}

// Makes two passes over the tracks, MIDI through ops and then io::consolidate, and counts each
// call that reports a result, so one track can add up to 2.
Result consolidate(Engine& engine, const Value& params) {
  constexpr std::string_view id = "edit.consolidate";
  auto target = tracks_and_range(engine, id, params);
  if (!target) return std::unexpected(target.error());
  const auto& [tracks, range] = *target;
  if (range.start >= range.end) return fail(id, "selection is empty");
  std::uint64_t n = 0;
  // The MIDI pass finishes for all tracks first, so an error in it returns before any
  // io::consolidate call.
  for (ids::TrackId t : tracks) {
    auto made = ops::consolidate_midi(engine.session_mut(), t, range.start, range.end);
    if (!made) return fail(id, made.error().to_string());
    n += *made ? 1 : 0;
  }
  for (ids::TrackId t : tracks) {
    auto made = io::consolidate(engine, id, t, range.start, range.end);
    if (!made) return std::unexpected(made.error());
    n += *made ? 1 : 0;
  }
  return count_answer("consolidated", n);
}

// Gives each target track a new active playlist holding copies of its clips in the range; the
// earlier playlists stay in the list.
Result copy_to_new_playlist(Engine& engine, const Value& params) {
  constexpr std::string_view id = "edit.copy_to_new_playlist";
  auto target = tracks_and_range(engine, id, params);
  if (!target) return std::unexpected(target.error());
  const auto& [tracks, range] = *target;
  session::Session& s = engine.session_mut();
  for (ids::TrackId t : tracks) {
    std::vector<zadoziv::clip::Clip> copies = ops::copy_range(s, t, range.start, range.end);
    for (zadoziv::clip::Clip& c : copies) {
      auto fresh = ids::allocate_as<ids::ClipId>(s.next_id);
      if (!fresh) return fail(id, fresh.error().to_string());
      // Must run before c.id is overwritten, because the old id is the key under which the
      // settings are found.
      handler_util::copy_clip_settings(s.edit, c.id, *fresh);
      c.id = *fresh;
      // Copied clips carry starts relative to the range: with a range start of 48000, a copy at
      // 2400 lands on 50400.
      c.start = num::sat_add(range.start, c.start);
    }
    for (auto& track : s.tracks) {
      if (track->id != t) continue;
      zadoziv::track::Track& w = track.mut();
      zadoziv::track::Playlist list;
      // The number is the playlist count plus one, padded to two digits: a track named Bass with
      // two playlists gets Bass.03.
      list.name = fmt::format("{}.{:02}", w.name, w.playlists.size() + 1);
      list.clips = std::move(copies);
      list.sort();
      w.playlists.push_back(std::move(list));
      // The index is taken after push_back, so it points at the playlist just added.
      w.active_playlist = w.playlists.size() - 1;
      break;
    }
  }
  return count_answer("tracks", tracks.size());
}

}  // namespace zadoziv::cmd::edit
