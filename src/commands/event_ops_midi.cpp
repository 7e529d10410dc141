// The MIDI handlers of the operations-window module: step input, retrospective record,
// stored performances, input quantize, MIDI offsets, real-time properties and note
// splitting.

#include "base/numeric.hpp"
#include "commands/clip_util.hpp"
#include "commands/event_ops_detail.hpp"
#include "commands/midi.hpp"
#include "commands/handler_util.hpp"
#include "commands/params.hpp"
#include "commands/track_detail.hpp"
#include "engine/edit.hpp"
#include "engine/engine.hpp"
#include "midi/ops.hpp"
#include "model/session.hpp"

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <map>

namespace zadoziv::cmd::event_ops {

using Value = json::Value;

namespace {

// Gives the notes of a MIDI clip, or null when the clip holds other content, so it doubles as the
// test for a MIDI clip. The pointer is borrowed from the clip and must not be kept across edits
// that move or remove it.
const sequence::Sequence* midi_of(const zadoziv::clip::Clip& c) {
  const auto* m = std::get_if<zadoziv::clip::MidiContent>(&c.content);
  return m ? &*m->sequence : nullptr;
}

// A new MIDI clip of these commands: the next id, the track's name, default settings.
std::expected<zadoziv::clip::Clip, EngineError> new_clip(session::Session& s, std::string_view id, ids::TrackId track,
                                                std::int64_t start, std::int64_t length, sequence::Sequence seq) {
  // The track must exist, because its name is read without a check; the callers pass the id that
  // midi_target returned. The length is raised to at least one sample, so a span whose two ends
  // fall on the same sample still makes a clip. A failed id allocation is reported under the
  // caller's command.
  auto clip = ids::allocate_as<ids::ClipId>(s.next_id);
  if (!clip) return fail(id, clip.error().to_string());
  return zadoziv::clip::Clip::midi(*clip, s.track(track)->name, start, std::max<std::int64_t>(length, 1), std::move(seq));
}

}  // namespace

// ---------------------------------------------------------------------------
// Step input.

Result step_input(Engine& engine, const Value& params) {
  // Writes one step at the edit cursor: finds or creates the clip there, adds the notes at the
  // cursor's tick, lengthens the clip if the step runs past its end, then moves the cursor. A rest
  // takes the same path without adding notes, so it still creates or lengthens a clip and the next
  // step can carry on in it.
  constexpr std::string_view id = "event.step_input";
  constexpr std::size_t kMaxPitches = 16;
  auto target = midi_target(engine, params, id);
  if (!target) return std::unexpected(target.error());
  const std::int64_t duration = note_ticks(member(params, "duration"), 480);
  const auto velocity = static_cast<std::uint8_t>(int_in(params, "velocity", 100, 1, 127));
  const bool rest = bool_or(params, "rest", false);
  const bool advance = bool_or(params, "advance", true);
  std::vector<std::uint8_t> pitches;
  // An array wins over the single "pitch". Elements that are not integers are skipped and do not
  // count towards the 16, and others are clamped, so 130 becomes 127. An empty array adds no
  // notes, yet the step still takes up its time.
  if (const Value* list = member(params, "pitches"); list && list->is_array()) {
    for (const Value& v : *list) {
      if (pitches.size() == kMaxPitches) break;
      if (auto p = whole(v)) pitches.push_back(static_cast<std::uint8_t>(std::clamp<std::int64_t>(*p, 0, 127)));
    }
  } else {
    pitches.push_back(static_cast<std::uint8_t>(int_in(params, "pitch", 60, 0, 127)));
  }

  session::Session& s = engine.session_mut();
  const std::uint32_t rate = s.sample_rate.hz;
  // The cursor p is the selection start in samples, u the same place in ticks, and x the end of
  // the step. The duration is added in ticks and then converted back, so the step keeps its
  // musical length whatever the tempo at that place.
  const std::int64_t p = std::max<std::int64_t>(s.edit.selection.start, 0);
  const std::int64_t u = s.tempo.samples_to_ticks(p, rate);
  const std::int64_t x = s.tempo.tick_to_samples(num::sat_add(u, duration), rate);

  const zadoziv::track::Playlist* list = s.track(*target)->active();
  std::optional<ids::ClipId> clip_id;
  if (list) {
    for (const zadoziv::clip::Clip& c : list->clips) {
      const std::int64_t end = num::sat_add(c.start, c.length);
      // A clip ending exactly at the cursor counts as well as one covering it. That is what joins
      // successive steps: a first step from 0 to 12000 leaves the cursor at 12000, where its clip
      // ends, and the second step extends that clip. The first match in playlist order wins.
      if (midi_of(c) && ((c.start <= p && p < end) || end == p)) {
        clip_id = c.id;
        break;
      }
    }
  }
  if (!clip_id) {
    auto made = new_clip(s, id, *target, p, num::sat_sub(x, p), {});
    if (!made) return std::unexpected(made.error());
    // The id is taken before the clip is moved into the playlist, since `made` cannot be relied on
    // afterwards.
    clip_id = made->id;
    if (auto placed = edit::place_clip(s, *target, std::move(*made)); !placed)
      return fail(id, placed.error().to_string());
  }
  // The clip may grow to x, or to the nearest other clip starting after the cursor if that comes
  // first. Clips of any content count as obstacles. The playlist is fetched again because a clip
  // may just have been placed on it.
  std::int64_t limit = x;
  if (const zadoziv::track::Playlist* now = s.track(*target)->active())
    for (const zadoziv::clip::Clip& c : now->clips)
      if (c.id != *clip_id && c.start > p) limit = std::min(limit, c.start);

  zadoziv::clip::Clip* c = s.find_clip_mut(*clip_id);
  std::size_t added = 0;
  if (c) {
    auto& seq = std::get<zadoziv::clip::MidiContent>(c->content).sequence.mut();
    // Note starts are ticks relative to the clip start: with the clip at tick 960 and the cursor
    // at tick 1440, the note starts at 480.
    const std::int64_t c_tick = s.tempo.samples_to_ticks(c->start, rate);
    if (!rest) {
      for (std::uint8_t pitch : pitches) {
        // The note keeps its full duration even when a following clip stops this clip from growing
        // that far.
        seq.notes.push_back(sequence::Note{.pitch = pitch, .velocity = velocity, .release_velocity = 64,
                                           .channel = 0, .start = num::sat_sub(u, c_tick), .length = duration});
        ++added;
      }
      seq.sort();
    }
    if (x > num::sat_add(c->start, c->length)) {
      // Grows up to the next clip; never shrinks.
      const std::int64_t length = std::max(num::sat_sub(std::max(limit, num::sat_add(c->start, 1)), c->start), c->length);
      c->length = length;
      // The sync point and fades must lie within the clip, so they are checked against the new
      // length; a sync point outside it goes back to the clip start.
      if (c->sync_point < 0 || c->sync_point > length) c->sync_point = 0;
      c->fade_in.len = std::clamp<std::int64_t>(c->fade_in.len, 0, length);
      c->fade_out.len = std::clamp<std::int64_t>(c->fade_out.len, 0, length);
    }
  }
  // The cursor goes to the end of the step even if the clip could not grow that far. Without
  // advance it stays, so further calls stack notes on the same tick.
  if (advance) s.edit.selection = {x, x};
  Value out = Value::object();
  out["clip"] = clip_id->value;
  out["next"] = x;
  out["notes"] = added;
  return out;
}

// ---------------------------------------------------------------------------
// Retrospective record.

Result retro_record(Engine& engine, const Value& params) {
  constexpr std::string_view id = "event.retrospective_record";
  constexpr std::size_t kMaxNotes = 100000;
  const Value* list = member(params, "notes");
  // Nothing to record is a success with a count of zero, decided before a target track is looked
  // for.
  if (!list || !list->is_array() || list->empty()) return Value{{"recorded", 0}};
  auto target = midi_target(engine, params, id);
  if (!target) return std::unexpected(target.error());

  // Parsing and measuring use the read-only session; the mutable one is taken after the notes have
  // been accepted, so a malformed note fails before a clip is made.
  const session::Session& now = engine.session();
  const std::uint32_t rate = now.sample_rate.hz;
  std::vector<sequence::Note> notes;
  notes.reserve(std::min(list->size(), kMaxNotes));
  for (const Value& element : *list) {
    if (notes.size() == kMaxNotes) break;
    if (!element.is_object()) return fail(id, "each note needs `start` or `start_ticks`");
    std::optional<std::int64_t> start;
    // A whole number in "start_ticks" takes precedence. If it is missing or not an integer,
    // "start" is read as a position in samples and converted; a note with neither fails the whole
    // command.
    if (auto it = element.find("start_ticks"); it != element.end()) start = whole(*it);
    if (!start) {
      auto position = position_param(engine, id, element, "start");
      if (!position) return std::unexpected(position.error());
      if (*position) start = now.tempo.samples_to_ticks(std::max<std::int64_t>(**position, 0), rate);
    }
    if (!start) return fail(id, "each note needs `start` or `start_ticks`");
    notes.push_back(sequence::Note{.pitch = static_cast<std::uint8_t>(int_in(element, "pitch", 60, 0, 127)),
                                   .velocity = static_cast<std::uint8_t>(int_in(element, "velocity", 100, 1, 127)),
                                   .release_velocity = 64,
                                   .channel = static_cast<std::uint8_t>(int_in(element, "channel", 0, 0, 15)),
                                   .start = std::max<std::int64_t>(*start, 0),
                                   .length = int_in(element, "length_ticks", 240, 1, 983040)});
  }
  // `last` is the latest note end, not the end of the latest note: notes at 0 lasting 960 and at
  // 480 lasting 240 give 960.
  std::int64_t first = INT64_MAX, last = INT64_MIN;
  for (const sequence::Note& n : notes) {
    first = std::min(first, n.start);
    last = std::max(last, num::sat_add(n.start, n.length));
  }
  // The clip starts at the bar holding the first note, so that clip-relative ticks, which the
  // quantize grid works on, line up with that bar. With a bar at tick 3840 and a first note at
  // 4000, k is 3840 and the note starts at 160. The min keeps relative starts from going negative.
  const std::int64_t bar_start = now.tempo.bar_start_tick(now.tempo.bar_beat_at_tick(first).bar);
  const std::int64_t k = std::max<std::int64_t>(std::min(bar_start, first), 0);

  sequence::Sequence seq;
  for (sequence::Note n : notes) {
    n.start = num::sat_sub(n.start, k);
    seq.notes.push_back(n);
  }
  seq.sort();
  // Copied before quantizing, so that `performance` can later bring back the timing as played.
  const sequence::Sequence original = seq;
  const bool quantized = now.edit.flag("midi.input_quantize");
  if (quantized) {
    auto value = [&](std::string_view key, double dflt) { return option_value(now.edit, key, dflt); };
    ops::QuantizeSettings q;
    q.grid = std::clamp<std::int64_t>(num::trunc_i64(value("midi.input_quantize.grid_ticks", 240)), 1, 15360);
    // Strength and swing are stored as percentages and used as fractions: 75 becomes 0.75.
    q.strength = static_cast<float>(std::clamp(value("midi.input_quantize.strength", 100) / 100.0, 0.0, 1.0));
    q.swing = static_cast<float>(std::clamp(value("midi.input_quantize.swing", 0) / 100.0, 0.0, 1.0));
    q.include_within = 1.0f;
    q.exclude_within = 0.0f;
    q.randomize = 0.0f;
    q.quantize_ends = false;
    q.keep_length = true;
    ops::quantize_with_seed(seq.notes, q, 0);
    // Quantizing moves note starts, which can change their order.
    seq.sort();
  }
  const std::int64_t start = now.tempo.tick_to_samples(k, rate);
  const std::int64_t end = now.tempo.tick_to_samples(last, rate);

  session::Session& s = engine.session_mut();
  auto made = new_clip(s, id, *target, start, num::sat_sub(end, start), std::move(seq));
  if (!made) return std::unexpected(made.error());
  const ids::ClipId clip = made->id;
  if (auto placed = edit::place_clip(s, *target, std::move(*made)); !placed)
    return fail(id, placed.error().to_string());
  // The original is kept whether or not quantizing was on, and after placement has succeeded, so a
  // failed placement leaves no entry behind.
  s.midi_originals.mut().insert_or_assign(clip, original);
  Value out = Value::object();
  out["clip"] = clip.value;
  out["quantized"] = quantized;
  out["recorded"] = notes.size();
  return out;
}

// ---------------------------------------------------------------------------
// Stored performances and input quantize.

namespace {

// The listed ids that name a MIDI clip on an active playlist, in order.
std::vector<ids::ClipId> midi_clips(const Engine& engine, const Value& params) {
  std::vector<ids::ClipId> out;
  const session::Session& s = engine.session();
  for (ids::ClipId c : clip_ids_param(engine, params))
    if (auto found = s.find_clip(c); found && midi_of(*found->clip)) out.push_back(c);
  return out;
}

}  // namespace

// Mode 1 makes the present notes of each clip its stored original, replacing an earlier one; other
// modes write the stored original back. Restoring skips clips that have no original or already
// match it, so the count covers clips really changed.
Result performance(Engine& engine, const Value& params, int mode) {
  const std::vector<ids::ClipId> clips = midi_clips(engine, params);
  session::Session& s = engine.session_mut();
  std::uint64_t count = 0;
  for (ids::ClipId c : clips) {
    // Both lookups are used unchecked because midi_clips has just confirmed that the id names a
    // MIDI clip, and this loop removes no clips.
    const sequence::Sequence& current = *midi_of(*s.find_clip(c)->clip);
    if (mode == 1) {
      s.midi_originals.mut().insert_or_assign(c, current);
      ++count;
      continue;
    }
    if (s.midi_originals->empty()) break;
    auto stored = s.midi_originals->find(c);
    if (stored == s.midi_originals->end() || stored->second == current) continue;
    // The original stays in the map, so the clip can be restored again after later edits.
    std::get<zadoziv::clip::MidiContent>(s.find_clip_mut(c)->content).sequence.mut() = stored->second;
    ++count;
  }
  return Value{{"clips", count}};
}

// Parameters that are left out keep their stored values, and the reply is the full resulting
// state, so a call without parameters acts as a query. retro_record reads these same keys.
Result input_quantize(Engine& engine, const Value& params) {
  session::Session& s = engine.session_mut();
  if (const Value* enabled = member(params, "enabled"); enabled && enabled->is_boolean()) {
    if (enabled->get<bool>()) s.edit.flags.insert("midi.input_quantize");
    else s.edit.flags.erase("midi.input_quantize");
  }
  // The grid is stored as a tick count, whichever form it was given in; a text that is not a known
  // note value stores 240.
  if (const Value* grid = member(params, "grid"))
    s.edit.values.insert_or_assign("midi.input_quantize.grid_ticks", static_cast<double>(note_ticks(grid, 240)));
  handler_util::store_value(s.edit, params, "strength", "midi.input_quantize.strength", 0, 100);
  handler_util::store_value(s.edit, params, "swing", "midi.input_quantize.swing", 0, 100);
  return input_quantize_state(s);
}

// ---------------------------------------------------------------------------
// MIDI offsets and real-time properties.

Result midi_offsets(Engine& engine, const Value& params) {
  constexpr std::string_view id = "event.midi_track_offsets";
  auto track = track_param(engine, id, params, "track");
  if (!track) return std::unexpected(track.error());
  auto offset = position_param(engine, id, params, "offset");
  if (!offset) return std::unexpected(offset.error());
  session::Session& s = engine.session_mut();
  // An offset is stored when both track and offset are given; otherwise the call just lists the
  // present offsets.
  if (*track && *offset) {
    // Ten seconds either way, in samples: at 48000 Hz the offset is held within -480000..480000.
    const std::int64_t limit = num::round_i64(static_cast<double>(s.sample_rate.hz) * 10.0);
    s.edit.values.insert_or_assign("midi.offset." + ids::to_string(**track),
                                   static_cast<double>(std::clamp(**offset, -limit, limit)));
  }
  Value list = Value::array();
  for (const auto& t : s.tracks) {
    if (!holds_midi(t->kind)) continue;
    // Tracks without a stored offset are listed with 0.
    const double value = option_value(s.edit, "midi.offset." + ids::to_string(t->id), 0.0);
    list.push_back({{"name", t->name}, {"offset", value}, {"track", t->id.value}});
  }
  return Value{{"offsets", std::move(list)}};
}

Result midi_rtp(Engine& engine, const Value& params) {
  constexpr std::string_view id = "event.midi_rtp";
  struct Property {
    std::string_view name;
    double lo, hi;
  };
  static constexpr Property kProperties[] = {
      {"velocity", -127, 127}, {"transpose", -127, 127}, {"duration", 1, 1000}, {"delay", -1e7, 1e7}};
  auto tracks = tracks_param(engine, id, params);
  if (!tracks) return std::unexpected(tracks.error());
  const Value* clear = member(params, "clear");
  const bool clearing = clear && clear->is_boolean() && clear->get<bool>();
  session::Session& s = engine.session_mut();
  for (ids::TrackId t : *tracks) {
    // The closing dot matters for clearing: "rtp.1." does not match the keys of track 12, which
    // begin with "rtp.12.".
    const std::string prefix = "rtp." + ids::to_string(t) + ".";
    if (clearing) {
      clip_util::erase_values_with_prefix(s.edit, prefix);
      // Clearing wins over property values sent in the same call, which are not read.
      continue;
    }
    for (const Property& p : kProperties)
      handler_util::store_value(s.edit, params, p.name, prefix + std::string(p.name), p.lo, p.hi);
  }
  // The reply holds the properties stored for the whole session, not just for the tracks
  // addressed.
  return Value{{"rtp", handler_util::values_with_prefix(s.edit, "rtp.")}};
}

// ---------------------------------------------------------------------------
// Selecting and splitting notes.

Result select_split(Engine& engine, const Value& params) {
  constexpr std::string_view id = "event.select_split_notes";
  const auto from = int_in(params, "pitch_from", 0, 0, 127);
  const auto to = int_in(params, "pitch_to", 127, 0, 127);
  // The bounds may come in either order: 72 to 60 means 60 to 72, both ends included in the
  // clamped 0..127 range.
  const auto low = static_cast<std::uint8_t>(std::min(from, to));
  const auto high = static_cast<std::uint8_t>(std::max(from, to));
  bool split = false;
  if (auto action = str_param(params, "action")) {
    if (*action == "split") split = true;
    else if (*action != "select") return fail(id, fmt::format("unknown action `{}`", *action));
  }
  const std::vector<ids::ClipId> clips = midi_clips(engine, params);
  if (clips.empty()) return fail(id, "select MIDI clips");

  session::Session& s = engine.session_mut();
  std::uint64_t matched = 0;
  // Clips from one source track share one new track, so three clips on two tracks give at most
  // two. Being ordered by source id, the map also sets the order of "tracks" in the reply.
  std::map<std::uint64_t, ids::TrackId> made;  // source track id -> new track
  for (ids::ClipId c : clips) {
    const session::ClipRef ref = *s.find_clip(c);
    // A full copy, taken before the source loses its notes and before tracks and clips are added;
    // the new clip is built from it.
    const zadoziv::clip::Clip before = *ref.clip;
    auto [inside, rest] = ops::split_notes(midi_of(before)->notes, low, high);
    matched += inside.size();
    // "select" ends here having counted the notes. A split also skips clips without a match, so no
    // empty track or clip is made for them.
    if (!split || inside.empty()) continue;
    // Just the notes are replaced; whatever else the sequence holds stays with the source clip,
    // while the new clip gets a fresh sequence with the matching notes.
    std::get<zadoziv::clip::MidiContent>(s.find_clip_mut(c)->content).sequence.mut().notes = std::move(rest);

    auto dest = made.find(ref.track.value);
    if (dest == made.end()) {
      const zadoziv::track::Track* source = s.track(ref.track);
      const std::string name = source ? source->name + " Split" : std::string("MIDI");
      auto added = s.add_track(zadoziv::track::TrackKind::Midi, mixer::ChannelFormat::Kind::Mono, name);
      if (!added) return fail(id, added.error().to_string());
      handler_util::copy_track_settings(s.edit, ref.track, *added);
      dest = made.emplace(ref.track.value, *added).first;
    }
    auto copy_id = ids::allocate_as<ids::ClipId>(s.next_id);
    if (!copy_id) return fail(id, copy_id.error().to_string());
    // The copy keeps the start and length of the source, so the clip-relative note starts still
    // fall at the same times. It needs its own id, under which the clip settings are then copied.
    zadoziv::clip::Clip copy = before;
    copy.id = *copy_id;
    handler_util::copy_clip_settings(s.edit, c, copy.id);
    sequence::Sequence seq;
    seq.notes = std::move(inside);
    copy.content = zadoziv::clip::MidiContent{std::move(seq)};
    if (auto placed = edit::place_clip(s, dest->second, std::move(copy)); !placed)
      return fail(id, placed.error().to_string());
  }
  Value created = Value::array();
  for (const auto& [source, track] : made) created.push_back(track.value);
  Value out = Value::object();
  out["matched"] = matched;
  out["split"] = split;
  out["tracks"] = std::move(created);
  return out;
}

}  // namespace zadoziv::cmd::event_ops
