// The shared headers come before this module's own: inside `cmd`, the name `clip` of
// this module would hide the model's `clip` namespace that they name.
#include "commands/clip_util.hpp"
#include "commands/handler_util.hpp"

#include "commands/clip.hpp"

#include "base/ascii.hpp"
#include "base/numeric.hpp"
#include "commands/numbers.hpp"
#include "commands/params.hpp"
#include "engine/edit.hpp"
#include "engine/engine.hpp"
#include "files/render.hpp"
#include "model/session.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_set>

namespace zadoziv::cmd::clip {

namespace {

using Value = json::Value;
using clip_util::ClipIndex;
using zadoziv::clip::Clip;

// Builds the one-member answer that many handlers here return. Where a caller passes list.size(),
// the number is of ids asked for, so ids that match no clip are counted too.
Value count_answer(std::string_view key, std::size_t n) {
  Value out = Value::object();
  out[std::string(key)] = n;
  return out;
}

// Runs `change` on every listed clip the index finds, in list order.
template <class F>
void each_clip(session::Session& s, const ClipIndex& index, std::span<const ids::ClipId> list, F change) {
  // An id the index cannot find is skipped without an error, and an id listed twice has `change`
  // run on it twice, which matters for relative changes such as a gain delta.
  for (const ids::ClipId id : list)
    if (Clip* c = index.find_mut(s, id)) change(*c);
}

// ---------------------------------------------------------------------------
// Locks, layers, rating, colour and names.

Result flag(Engine& engine, const Value& params, bool Clip::*field) {
  // An explicit boolean "value" is applied as given; a missing or non-boolean one makes the call a
  // toggle. The member pointer lets the edit lock and the time lock share this code.
  const auto list = clip_ids_param(engine, params);
  const ClipIndex index(engine.session(), list);
  session::Session& s = engine.session_mut();
  bool value = false;
  if (const Value* v = member(params, "value"); v && v->is_boolean()) {
    value = v->get<bool>();
  } else {
    // Toggles as a whole: set unless every listed id names a clip that already has it.
    for (const ids::ClipId id : list) {
      // With three clips of which one is locked, the first unlocked clip settles the value as true
      // and all three end up locked; the next call finds them all locked and unlocks them. An id
      // without a clip also forces true, and an empty list leaves false.
      const Clip* c = index.find(s, id);
      if (c == nullptr || !(c->*field)) {
        value = true;
        break;
      }
    }
  }
  each_clip(s, index, list, [&](Clip& c) { c.*field = value; });
  Value out = Value::object();
  out["value"] = value;
  out["clips"] = list.size();
  return out;
}

// The order of the clips in the active playlist is the layer order, back first. The partition is
// stable, so both halves keep their own order: with A B C D and B, D listed, to the back gives B D
// A C and to the front gives A C B D. Inactive playlists are left alone.
Result layer(Engine& engine, const Value& params, bool to_back) {
  const auto list = clip_ids_param(engine, params);
  const std::unordered_set<std::uint64_t> listed = [&] {
    std::unordered_set<std::uint64_t> set;
    for (const ids::ClipId id : list) set.insert(id.value);
    return set;
  }();
  session::Session& s = engine.session_mut();
  // Tests membership by id value, so the same predicate serves the read-only check and the
  // partition.
  const auto is_listed = [&](const Clip& c) { return listed.contains(c.id.value); };
  for (auto& track : s.tracks) {
    // The check reads through the const track first, so that track.mut() is called only for tracks
    // whose active playlist holds a listed clip.
    const zadoziv::track::Playlist* p = track->active();
    if (p == nullptr || std::none_of(p->clips.begin(), p->clips.end(), is_listed)) continue;
    auto& clips = track.mut().active_mut()->clips;
    if (to_back) std::stable_partition(clips.begin(), clips.end(), is_listed);
    else std::stable_partition(clips.begin(), clips.end(), [&](const Clip& c) { return !is_listed(c); });
  }
  return Value::object();
}

Result rating(Engine& engine, const Value& params) {
  const auto list = clip_ids_param(engine, params);
  // The clamp comes before the narrowing cast: 300 becomes 5, whereas casting first would wrap it
  // to 44. A rating that cannot be read counts as 0.
  const auto value = static_cast<std::uint8_t>(std::clamp<std::int64_t>(numbers::int_param(params, "rating").value_or(0), 0, 5));
  const ClipIndex index(engine.session(), list);
  each_clip(engine.session_mut(), index, list, [&](Clip& c) { c.rating = value; });
  Value out = Value::object();
  out["rating"] = value;
  return out;
}

// Turns one JSON number into a channel from 0 to 255. Values above the range saturate, so 300
// gives 255; negative numbers, fractions such as 12.5 and anything that is not a number give 0.
std::uint8_t color_channel(const Value& v) {
  // The unsigned case is taken first because such a value may exceed the signed 64-bit range,
  // where the conversion below would misread it.
  if (v.is_number_unsigned()) return static_cast<std::uint8_t>(std::min<std::uint64_t>(v.get<std::uint64_t>(), 255));
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0)
    return static_cast<std::uint8_t>(std::min<std::int64_t>(v.get<std::int64_t>(), 255));
  return 0;
}

Result color(Engine& engine, const Value& params) {
  const auto list = clip_ids_param(engine, params);
  std::optional<zadoziv::clip::Color> value;
  // Anything but an array, null included, leaves `value` empty, and assigning that removes the
  // clips' own colour. A short array keeps 0 for the channels it lacks, so [255, 128] becomes 255,
  // 128, 0; entries after the third are ignored.
  if (const Value* v = member(params, "color"); v && v->is_array()) {
    zadoziv::clip::Color rgb{0, 0, 0};
    for (std::size_t i = 0; i < 3 && i < v->size(); ++i) rgb[i] = color_channel((*v)[i]);
    value = rgb;
  }
  const ClipIndex index(engine.session(), list);
  each_clip(engine.session_mut(), index, list, [&](Clip& c) { c.color = value; });
  return Value::object();
}

Result rename(Engine& engine, const Value& params) {
  constexpr std::string_view id = "clip.rename";
  const auto raw = name_param(params, "name");
  const std::string_view name = raw ? ascii::trim(*raw) : std::string_view();
  // The check follows the trim, so a name of blanks only is refused as well, and it fails before
  // the session is opened for change.
  if (name.empty()) return fail(id, "`name` required");
  const auto list = clip_ids_param(engine, params);
  const ClipIndex index(engine.session(), list);
  // `name` is only a view of the parameter text, so each clip gets its own string.
  each_clip(engine.session_mut(), index, list, [&](Clip& c) { c.name = std::string(name); });
  return count_answer("clips", list.size());
}

// Renames the listed clips like rename, but takes the text untrimmed and falls back to "Captured"
// instead of failing when no name is given.
Result capture(Engine& engine, const Value& params) {
  const std::string name(name_param(params, "name").value_or("Captured"));
  const auto list = clip_ids_param(engine, params);
  const ClipIndex index(engine.session(), list);
  each_clip(engine.session_mut(), index, list, [&](Clip& c) { c.name = name; });
  return count_answer("clips", list.size());
}

// ---------------------------------------------------------------------------
// Clip gain.

float held_gain(double db) { return std::clamp(static_cast<float>(db), -144.0f, 36.0f); }

// Sets the gain absolutely or relative to what each clip has now; "db" wins when both are given. A
// delta keeps the differences between clips only until the limit is reached: a clip at 35 dB
// raised by 3 is held at 36, and lowering it by 3 afterwards gives 33.
Result gain(Engine& engine, const Value& params) {
  const auto db = numbers::f64_param(params, "db");
  const auto delta = numbers::f64_param(params, "delta_db");
  if (!db && !delta) return fail("clip.gain", "`db` or `delta_db` required");
  const auto list = clip_ids_param(engine, params);
  const ClipIndex index(engine.session(), list);
  session::Session& s = engine.session_mut();
  if (db) each_clip(s, index, list, [&](Clip& c) { c.gain_db = held_gain(*db); });
  else each_clip(s, index, list, [&](Clip& c) { c.gain_db = held_gain(static_cast<double>(c.gain_db) + *delta); });
  return count_answer("clips", list.size());
}

// Resolves the clips first and hands gain a fresh parameter object with just the ids and the step.
// A "db" in the caller's parameters is therefore not passed on and cannot override the nudge.
Result nudge_gain(Engine& engine, const Value& params, double step) {
  Value ids_json = Value::array();
  for (const ids::ClipId id : clip_ids_param(engine, params)) ids_json.push_back(id.value);
  Value inner = Value::object();
  inner["clips"] = std::move(ids_json);
  inner["delta_db"] = step;
  return gain(engine, inner);
}

// Resets the static gain to 0 dB and empties the gain envelope. The old values are overwritten,
// not kept in the clip, so running the command again does not bring them back.
Result gain_bypass(Engine& engine, const Value& params) {
  const auto list = clip_ids_param(engine, params);
  const ClipIndex index(engine.session(), list);
  each_clip(engine.session_mut(), index, list, [&](Clip& c) {
    c.gain_db = 0.0f;
    c.gain_env.clear();
  });
  return Value::object();
}

Result gain_render(Engine& engine, const Value& params) {
  std::size_t rendered = 0;
  // Every clip sounds as it played before any of them was rendered: the pieces of a cut
  // clip each render on their run's chain, whatever their order.
  const session::Session before = engine.session();
  for (const ids::ClipId id : clip_ids_param(engine, params)) {
    // A false result is a success that rendered nothing: it is left out of the count and the loop
    // goes on. An error ends the loop at once, without trying the remaining clips.
    auto done = io::render_clip_gain(engine, "clip.gain_render", id, &before);
    if (!done) return std::unexpected(done.error());
    rendered += *done ? 1 : 0;
  }
  return count_answer("rendered", rendered);
}

// ---------------------------------------------------------------------------
// Groups.

Result group(Engine& engine, const Value& params) {
  // All found clips receive the same fresh id, which is what makes them a group. A clip that was
  // already in another group leaves it, since it holds a single group id.
  const auto list = clip_ids_param(engine, params);
  // The test counts listed ids, and it comes before new_id so that a refused call uses up no id.
  if (list.size() < 2) return fail("clip.group", "select two or more clips");
  const ClipIndex index(engine.session(), list);
  session::Session& s = engine.session_mut();
  auto gid = clip_util::new_id(s);
  if (!gid) return std::unexpected(gid.error());
  each_clip(s, index, list, [&](Clip& c) { c.group = *gid; });
  Value out = Value::object();
  out["group"] = *gid;
  return out;
}

// Clears the group of the listed clips only; a member of the same group that is not in the list
// keeps its id.
Result ungroup(Engine& engine, const Value& params) {
  const auto list = clip_ids_param(engine, params);
  const ClipIndex index(engine.session(), list);
  each_clip(engine.session_mut(), index, list, [](Clip& c) { c.group.reset(); });
  return Value::object();
}

// Covers every playlist of every track, the inactive ones included, and ignores the selection.
// Tracks without a grouped clip are passed over before track.mut() is called.
Result ungroup_all(Engine& engine, const Value&) {
  session::Session& s = engine.session_mut();
  const auto grouped = [](const Clip& c) { return c.group.has_value(); };
  for (auto& track : s.tracks) {
    const bool any = std::any_of(track->playlists.begin(), track->playlists.end(), [&](const zadoziv::track::Playlist& p) {
      return std::any_of(p.clips.begin(), p.clips.end(), grouped);
    });
    if (!any) continue;
    for (auto& p : track.mut().playlists)
      for (auto& c : p.clips) c.group.reset();
  }
  return Value::object();
}

// ---------------------------------------------------------------------------
// Loop.

constexpr std::int64_t kMaxLoopCopies = 1000;

// Repeats each clip end to end behind itself on its own track. The count includes the original, so
// the default of 4 adds three copies. The answer gives the number of copies added over all clips.
Result loop_clips(Engine& engine, const Value& params) {
  constexpr std::string_view id = "clip.loop";
  const auto list = clip_ids_param(engine, params);
  const std::int64_t count = std::clamp<std::int64_t>(numbers::int_param(params, "count").value_or(4), 1, 512);
  auto length = position_param(engine, id, params, "length");
  if (!length) return std::unexpected(length.error());
  const ClipIndex index(engine.session(), list);
  session::Session& s = engine.session_mut();
  std::size_t loops = 0;
  for (const ids::ClipId cid : list) {
    Clip* found = index.find_mut(s, cid);
    if (found == nullptr) continue;
    const ids::TrackId track = *index.track_of(s, cid);
    // A given length wins over the count and is filled with whole repeats only: 10000 samples over
    // a clip of 3000 give 3, that is two copies. A length shorter than the clip gives 1, so
    // nothing is added.
    const std::int64_t n = *length ? std::max<std::int64_t>(**length / found->length, 1) : count;
    // The loop id goes on the original before it is copied, so that all repeats carry the same
    // one. A clip that already has a loop id keeps it, and a clip that is not repeated gets none.
    if (n != 1 && !found->loop_id) {
      auto lid = clip_util::new_id(s);
      if (!lid) return std::unexpected(lid.error());
      found->loop_id = *lid;
    }
    // The repeats are made from a copy by value, because pasting adds clips to the same track and
    // a pointer into its clip list may not survive that.
    Clip copy = *found;
    copy.start = 0;
    const std::int64_t first = found->start;
    // The range of the "count" parameter does not limit a repeat number derived from a length, so
    // the copies are capped here. A short clip with a huge length would otherwise paste without
    // bound.
    const std::int64_t copies = std::min(n - 1, kMaxLoopCopies);
    for (std::int64_t k = 1; k <= copies; ++k) {
      // Each position is worked out from the original start: for a clip at 1000 of length 480 the
      // copies go to 1480, 1960 and 2440. The saturating arithmetic keeps extreme positions from
      // overflowing.
      const std::int64_t at = num::sat_add(first, num::sat_mul(k, copy.length));
      auto made = edit::paste(s, track, at, std::span<const Clip>(&copy, 1), copy.length, false);
      if (!made) return fail(id, made.error().to_string());
      // Some settings live in the edit state under the clip id rather than in the clip, so they
      // are carried over to each new id separately.
      for (const ids::ClipId added : *made) handler_util::copy_clip_settings(s.edit, cid, added);
      ++loops;
    }
  }
  return count_answer("loops", loops);
}

// ---------------------------------------------------------------------------
// Sync point, quantize, capture and placing files.

Result identify_sync_point(Engine& engine, const Value& params) {
  auto at = position_param(engine, "clip.identify_sync_point", params, "at");
  if (!at) return std::unexpected(at.error());
  // Without "at" the start of the edit selection is used. The one absolute position applies to all
  // listed clips, and each stores it relative to its own start.
  const std::int64_t position = at->value_or(engine.session().edit.selection.start);
  const auto list = clip_ids_param(engine, params);
  const ClipIndex index(engine.session(), list);
  each_clip(engine.session_mut(), index, list, [&](Clip& c) {
    // For a clip at 1000 of length 500, position 1200 stores 200, position 900 stores 0 and
    // position 2000 stores 500.
    c.sync_point = std::clamp<std::int64_t>(num::sat_sub(position, c.start), 0, c.length);
  });
  return Value::object();
}

// Works in two passes: every distance is measured on the session as it stands, and only then are
// clips moved. `before` is a reference to the live session, so all reading through it has to be
// finished before the moves begin.
Result quantize_to_grid(Engine& engine, const Value& params) {
  const auto list = clip_ids_param(engine, params);
  const session::Session& before = engine.session();
  const ClipIndex index(before, list);
  const auto& grid = before.edit.grid;
  const std::uint32_t rate = before.sample_rate.hz;
  std::vector<std::pair<ids::ClipId, std::int64_t>> moves;
  for (const ids::ClipId cid : list) {
    const Clip* c = index.find(before, cid);
    if (c == nullptr) continue;
    // Only a sync point inside the clip serves as the anchor; a negative one, or one at or past
    // the length, falls back to the clip start.
    const bool synced = c->sync_point >= 0 && c->sync_point < c->length;
    const std::int64_t anchor = synced ? num::sat_add(c->start, c->sync_point) : c->start;
    const std::int64_t earlier = grid.line_at_or_before(anchor, rate, before.tempo, before.frame_rate);
    // Finds the next grid line by going one step on from the earlier line and snapping back, which
    // catches a line that comes sooner than a full step. If snapping falls back to the earlier
    // line, the end of the step is used instead, so `later` stays ahead.
    const std::int64_t step_end =
        num::sat_add(earlier, grid.step_samples(earlier, rate, before.tempo, before.frame_rate));
    std::int64_t later = grid.line_at_or_before(step_end, rate, before.tempo, before.frame_rate);
    if (later <= earlier) later = step_end;
    // The nearer line wins and a tie goes to the earlier one: between lines at 0 and 1000, an
    // anchor at 500 moves to 0 and one at 501 moves to 1000.
    const bool to_earlier = num::sat_sub(later, anchor) >= num::sat_sub(anchor, earlier);
    // The distance is measured at the anchor but moves the whole clip. A clip at 350 with its sync
    // point at 200 has its anchor at 550; moved by 450 it starts at 800 and the sync point lands
    // on 1000.
    moves.emplace_back(cid, num::sat_sub(to_earlier ? earlier : later, anchor));
  }
  session::Session& s = engine.session_mut();
  for (const auto& [cid, distance] : moves) {
    // Clips are moved one by one because each has its own distance. Those already on a line are
    // passed with distance 0 and still count in the answer.
    auto moved = edit::move_clips(s, std::span<const ids::ClipId>(&cid, 1), distance, {});
    if (!moved) return fail("clip.quantize_to_grid", moved.error().to_string());
  }
  return count_answer("clips", moves.size());
}

// Puts a whole audio file into the session as one new clip, on the named track or on a new one
// named after the file. The parameters and the source are checked before the session is opened for
// change.
Result place_source(Engine& engine, const Value& params) {
  constexpr std::string_view id = "clip.place_source";
  const auto source_id = numbers::unsigned_param(params, "source");
  if (!source_id) return fail(id, "`source` id required");
  auto at = position_param(engine, id, params, "at");
  if (!at) return std::unexpected(at.error());
  std::int64_t position = std::max<std::int64_t>(at->value_or(engine.session().edit.selection.start), 0);
  auto named = track_param(engine, id, params, "track");
  if (!named) return std::unexpected(named.error());
  const auto& sources = *engine.session().sources;
  const auto src = std::find_if(sources.begin(), sources.end(),
                                [&](const source::Source& x) { return x.id.value == *source_id; });
  if (src == sources.end()) return fail(id, "no such audio file");
  // Copied by value, since `src` points into the session's source list and the session is changed
  // below while name, frames and id are still needed.
  const source::Source source = *src;

  session::Session& s = engine.session_mut();
  ids::TrackId track;
  if (*named) {
    if (s.track(**named)->kind != zadoziv::track::TrackKind::Audio) return fail(id, "audio files go on audio tracks");
    track = **named;
  } else {
    // A new track is at most stereo: a file with six channels gets a two-channel track.
    const std::uint32_t channels = std::min<std::uint32_t>(source.channels, 2);
    auto made = s.add_track(zadoziv::track::TrackKind::Audio, mixer::ChannelFormat::for_channels(channels), source.name);
    if (!made) return std::unexpected(EngineError::failed(made.error().to_string()));
    track = *made;
  }
  // The frame count is unsigned and the clip length signed, so it is limited to the signed range
  // before the cast. A file without frames still gives a clip of length 1.
  const std::int64_t length =
      static_cast<std::int64_t>(std::clamp<std::uint64_t>(source.frames, 1, std::numeric_limits<std::int64_t>::max()));
  // In Shuffle mode the requested position is first turned into a slot, and room of the clip's
  // full length is made there. Both must precede place_clip, which uses the adjusted position.
  if (s.edit.edit_mode == session::EditMode::Shuffle) {
    position = edit::shuffle_slot(s, track, position, {});
    if (auto room = edit::make_room(s, track, position, length); !room) return fail(id, room.error().to_string());
  }
  auto cid = ids::allocate_as<ids::ClipId>(s.next_id);
  if (!cid) return std::unexpected(EngineError::failed(cid.error().to_string()));
  Clip c;
  c.id = *cid;
  c.name = source.name;
  c.start = position;
  c.length = length;
  c.content = zadoziv::clip::AudioContent{source.id, 0};
  if (auto placed = edit::place_clip(s, track, std::move(c)); !placed) return fail(id, placed.error().to_string());
  Value out = Value::object();
  out["clip"] = cid->value;
  out["track"] = track.value;
  return out;
}

// ---------------------------------------------------------------------------
// Elastic stretching.

std::string key(std::string_view head, ids::ClipId id, std::string_view tail) {
  // Builds the names of the per-clip entries in the edit values, such as "elastic.12.src" for clip
  // 12. elastic writes them and remove_warp erases them, so both must use the same heads and
  // tails.
  return fmt::format("{}{}{}", head, id.value, tail);
}

// Sets the stretch ratio, either as a plain property or by rendering new audio. Rendering starts
// from the recorded original material, so ratios do not compound: a clip of 1000 samples at ratio
// 2 becomes 2000, and at 1.5 afterwards it becomes 1500, not 3000.
Result elastic(Engine& engine, const Value& params) {
  constexpr std::string_view id = "clip.elastic_properties";
  const auto list = clip_ids_param(engine, params);
  const double ratio = handler_util::elastic_ratio(params);
  const ClipIndex index(engine.session(), list);
  session::Session& s = engine.session_mut();
  std::size_t rendered = 0;
  for (const ids::ClipId cid : list) {
    Clip* found = index.find_mut(s, cid);
    if (found == nullptr) continue;
    const ids::TrackId track = *index.track_of(s, cid);
    const auto record = handler_util::elastic_record(s, cid);
    // Starts from the clip as it is now, so its other properties carry over; only content, length
    // and stretch go back to the recorded original.
    Clip base = *found;
    if (record) {
      base.content = zadoziv::clip::AudioContent{record->source, record->offset};
      base.length = record->length;
      base.stretch = 1.0;
    }
    // Where the track does not render, or the clip holds something other than audio, just the
    // ratio is stored; content, length and any record stay as they are.
    if (!handler_util::elastic_renders(*s.track(track)) || !std::holds_alternative<zadoziv::clip::AudioContent>(base.content)) {
      found->stretch = ratio;
      continue;
    }
    // At least one sample remains, however small the ratio.
    const std::int64_t target = std::max<std::int64_t>(num::round_i64(static_cast<double>(base.length) * ratio), 1);
    auto made = handler_util::render_stretched(s, id, base, target);
    if (!made) return std::unexpected(made.error());
    // An empty result without an error leaves this clip unchanged and uncounted, and the loop goes
    // on with the next.
    if (!*made) continue;
    // The original is recorded on the first render only. Writing it again later would put already
    // stretched material in its place, and remove_warp could no longer get back to the start.
    if (!record) {
      const auto& material = std::get<zadoziv::clip::AudioContent>(base.content);
      // The edit values hold doubles, which represent whole numbers exactly up to 2 to the power
      // of 53.
      s.edit.values.insert_or_assign(key("elastic.", cid, ".src"), static_cast<double>(material.source.value));
      s.edit.values.insert_or_assign(key("elastic.", cid, ".off"), static_cast<double>(material.offset));
      s.edit.values.insert_or_assign(key("elastic.", cid, ".len"), static_cast<double>(base.length));
    }
    s.edit.values.insert_or_assign(key("elastic.", cid, ".ratio"), ratio);
    Clip stretched = std::move(base);
    // The rendered file already contains the stretch, so the clip plays it from offset 0 with a
    // stretch of 1; leaving the ratio here would apply it twice.
    stretched.content = zadoziv::clip::AudioContent{**made, 0};
    stretched.length = target;
    stretched.stretch = 1.0;
    if (auto replaced = handler_util::replace_clip(s, track, cid, std::move(stretched)); !replaced)
      return fail(id, replaced.error().to_string());
    ++rendered;
  }
  Value out = Value::object();
  out["ratio"] = ratio;
  out["rendered"] = rendered;
  return out;
}

// Undoes elastic: the stretch goes back to 1, and a clip with a record also gets its original
// source, offset and length. Only the latter count as restored.
Result remove_warp(Engine& engine, const Value& params) {
  const auto list = clip_ids_param(engine, params);
  const ClipIndex index(engine.session(), list);
  session::Session& s = engine.session_mut();
  std::size_t restored = 0;
  for (const ids::ClipId cid : list) {
    const auto record = handler_util::elastic_record(s, cid);
    if (Clip* c = index.find_mut(s, cid)) {
      c->stretch = 1.0;
      if (record) {
        c->content = zadoziv::clip::AudioContent{record->source, record->offset};
        c->length = record->length;
        // The restored clip may be shorter than the rendered one. Going from 2000 back to 1000
        // samples, a fade-out of 1500 is cut to 1000 so that it does not exceed the clip.
        c->fade_out.len = std::min(c->fade_out.len, c->length);
        ++restored;
      }
    }
    // Runs even when the clip was not found, so entries left under its id are removed too. It has
    // to follow the reading of the record above.
    for (std::string_view tail : {".src", ".off", ".len", ".ratio"}) s.edit.values.erase(key("elastic.", cid, tail));
  }
  return count_answer("restored", restored);
}

}  // namespace

// Binds the handlers to their command rows; the lambdas fix the extra argument where two commands
// share one handler. The catalogue matches label and menu path exactly, so changing a label, even
// the dots in "Loop...", can leave a menu path without its command. The designated initialisers
// must follow the member order of CommandSpec.
std::vector<CommandSpec> specs() {
  const std::vector<std::string_view> clip_menu = {"Clip"};
  const std::vector<std::string_view> gain_menu = {"Clip", "Clip Gain"};
  return {
      {.shortcut = "Cmd+L", .id = "clip.edit_lock", .label = "Edit Lock/Unlock", .menu = clip_menu,
       .params = "{clips?}", .available = has_selection,
       .run = [](Engine& e, const Value& p) { return flag(e, p, &Clip::edit_locked); }, .log = true, .undo = true},
      {.shortcut = "Ctrl+Alt+L", .id = "clip.time_lock", .label = "Time Lock/Unlock", .menu = clip_menu,
       .params = "{clips?}", .available = has_selection,
       .run = [](Engine& e, const Value& p) { return flag(e, p, &Clip::time_locked); }, .log = true, .undo = true},
      {.shortcut = "Alt+Shift+B", .id = "clip.send_to_back", .label = "Send to Back", .menu = clip_menu,
       .params = "{clips?}", .available = has_selection,
       .run = [](Engine& e, const Value& p) { return layer(e, p, true); }, .log = true, .undo = true},
      {.shortcut = "Alt+Shift+F", .id = "clip.bring_to_front", .label = "Bring to Front", .menu = clip_menu,
       .params = "{clips?}", .available = has_selection,
       .run = [](Engine& e, const Value& p) { return layer(e, p, false); }, .log = true, .undo = true},
      {.shortcut = "Cmd+Alt+0-5", .id = "clip.rating", .label = "Rating", .menu = {"Clip", "Rating"},
       .params = "{clips?, rating: 0..5}", .available = has_selection, .run = rating, .log = true, .undo = true},
      {.shortcut = "Cmd+Alt+G", .id = "clip.group", .label = "Group", .menu = clip_menu,
       .params = "{clips?}", .available = has_selection, .run = group, .log = true, .undo = true},
      {.shortcut = "Cmd+Alt+U", .id = "clip.ungroup", .label = "Ungroup", .menu = clip_menu,
       .params = "{clips?}", .available = has_selection, .run = ungroup, .log = true, .undo = true},
      {.id = "clip.ungroup_all", .label = "Ungroup All", .menu = clip_menu,
       .params = "{}", .available = always, .run = ungroup_all, .log = true, .undo = true},
      {.shortcut = "Cmd+Alt+L", .id = "clip.loop", .label = "Loop...", .menu = clip_menu,
       .params = "{clips?, count?: n, length?: samples}", .available = has_selection, .run = loop_clips,
       .log = true, .undo = true},
      {.shortcut = "Cmd+Alt+Shift+R", .id = "clip.rename", .label = "Rename...", .menu = clip_menu,
       .params = "{clip?, name}", .available = has_selection, .run = rename, .log = true, .undo = true},
      {.id = "clip.gain", .label = "Clip Gain",
       .params = "{clips?, db | delta_db}", .available = has_selection, .run = gain, .log = true, .undo = true},
      {.shortcut = "Ctrl+Shift+Up", .id = "clip.gain_nudge_up", .label = "Nudge Clip Gain Up",
       .params = "{clips?}", .available = has_selection,
       .run = [](Engine& e, const Value& p) { return nudge_gain(e, p, 1.0); }, .log = true, .undo = true},
      {.shortcut = "Ctrl+Shift+Down", .id = "clip.gain_nudge_down", .label = "Nudge Clip Gain Down",
       .params = "{clips?}", .available = has_selection,
       .run = [](Engine& e, const Value& p) { return nudge_gain(e, p, -1.0); }, .log = true, .undo = true},
      {.id = "clip.gain_render", .label = "Render", .menu = gain_menu,
       .params = "{clips?}", .available = has_selection, .run = gain_render, .log = true, .undo = true},
      {.id = "clip.gain_bypass", .label = "Bypass", .menu = gain_menu,
       .params = "{clips?}", .available = has_selection, .run = gain_bypass, .log = true, .undo = true},
      {.shortcut = "Cmd+,", .id = "clip.identify_sync_point", .label = "Identify Sync Point", .menu = clip_menu,
       .params = "{clip?, at?}", .available = has_selection, .run = identify_sync_point, .log = true, .undo = true},
      {.shortcut = "Cmd+0", .id = "clip.quantize_to_grid", .label = "Quantize to Grid", .menu = clip_menu,
       .params = "{clips?}", .available = has_selection, .run = quantize_to_grid, .log = true, .undo = true},
      {.id = "clip.color", .label = "Clip Color",
       .params = "{clips?, color: [r,g,b] | null}", .available = has_selection, .run = color, .log = true,
       .undo = true},
      {.shortcut = "Alt+5", .id = "clip.elastic_properties", .label = "Elastic Properties", .menu = clip_menu,
       .params = "{clips?, ratio?: 1.0} — on Elastic Timing tracks (polyphonic/rhythmic/monophonic/x-form) the "
                 "stretch is rendered pitch-preserving; elsewhere it is varispeed",
       .available = has_selection, .run = elastic, .log = true, .undo = true},
      {.id = "clip.remove_warp", .label = "Remove Warp", .menu = clip_menu,
       .params = "{clips?}", .available = has_selection, .run = remove_warp, .log = true, .undo = true},
      {.id = "clip.place_source", .label = "Place Audio File",
       .params = "{source: id, track?: id|name (default: a new track), at?: position}", .available = always,
       .run = place_source, .log = true, .undo = true},
      {.shortcut = "Cmd+R", .id = "clip.capture", .label = "Capture...", .menu = clip_menu,
       .params = "{name?}", .available = has_range, .run = capture, .log = true, .undo = true},
  };
}

}  // namespace zadoziv::cmd::clip
