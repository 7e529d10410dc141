/*
 * Carries out edits of the session's time structure (tempo, meter, key, inserted and removed
 * time), of marker positions and of the notes in MIDI clips, and lists them in one table of
 * commands. The handlers read JSON parameters, change the session directly and answer a small JSON
 * object. Positions come in as samples and are turned into ticks with the tempo map as it stands,
 * so the conversions have to precede changes to that map. Note edits share one loop over the
 * target clips, which sorts each sequence after the change. Playback is reached only through
 * requests queued on the engine.
 */
#include "commands/event.hpp"

#include "base/numeric.hpp"
#include "commands/midi.hpp"
#include "commands/numbers.hpp"
#include "commands/params.hpp"
#include "engine/edit.hpp"
#include "engine/engine.hpp"
#include "midi/ops.hpp"
#include "model/session.hpp"

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

namespace zadoziv::cmd::event {

namespace {

using Value = json::Value;
using numbers::f64_param;
using numbers::int_param;
using numbers::unsigned_param;
using numbers::whole_param;

// The result depends on the present tempo map, so the same sample can give another tick once a
// tempo has changed. Callers that need several ticks must convert them all before editing the map.
std::int64_t to_tick(const session::Session& s, std::int64_t samples) {
  return s.tempo.samples_to_ticks(samples, s.sample_rate.hz);
}

std::string tempo_error(double bpm) { return TimeError::invalid_tempo(bpm).to_string(); }

// ---------------------------------------------------------------------------
// Tempo, meter and key changes.

Result set_tempo(Engine& engine, const Value& params) {
  constexpr std::string_view id = "event.tempo";
  // A missing bpm becomes NaN so that it goes to the validity check below and isn't silently
  // replaced by some default tempo.
  const double bpm = f64_param(params, "bpm").value_or(std::numeric_limits<double>::quiet_NaN());
  auto at = position_param(engine, id, params, "at");
  if (!at) return std::unexpected(at.error());
  auto start = position_param(engine, id, params, "start");
  if (!start) return std::unexpected(start.error());
  // `at` goes before `start`, and the session start is the last resort. `start` is accepted
  // because constant_tempo hands its own parameters to this handler when its range is empty.
  const std::int64_t position = at->value_or(start->value_or(0));

  session::Session& s = engine.session_mut();
  const std::int64_t tick = to_tick(s, position);
  if (!tempo::is_valid_tempo(bpm)) return fail(id, tempo_error(bpm));
  if (auto set = s.tempo.set_tempo(std::max<std::int64_t>(tick, 0), bpm); !set)
    return fail(id, set.error().to_string());
  Value out = Value::object();
  out["bpm"] = bpm;
  out["tick"] = tick;
  return out;
}

Result remove_tempo(Engine& engine, const Value& params) {
  constexpr std::string_view id = "event.tempo_remove";
  auto at = position_param(engine, id, params, "at");
  if (!at) return std::unexpected(at.error());
  session::Session& s = engine.session_mut();
  const std::int64_t tick = to_tick(s, at->value_or(0));
  const std::size_t before = s.tempo.tempos.size();
  // Only an event on exactly this tick goes; nearby ones stay. Tick 0 is excluded so that the map
  // keeps its opening tempo, and the answer then says that nothing was removed.
  if (tick != 0) std::erase_if(s.tempo.tempos, [&](const tempo::TempoEvent& e) { return e.tick == tick; });
  Value out = Value::object();
  out["removed"] = s.tempo.tempos.size() < before;
  return out;
}

Result set_meter(Engine& engine, const Value& params) {
  constexpr std::string_view id = "event.meter";
  // Both halves of the meter default to 4 and are held within 1..64, which also keeps the
  // narrowing cast exact.
  auto count = [&](std::string_view key) {
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(int_param(params, key).value_or(4), 1, 64));
  };
  const std::uint32_t numerator = count("numerator");
  const std::uint32_t denominator = count("denominator");
  auto at = position_param(engine, id, params, "at");
  if (!at) return std::unexpected(at.error());
  session::Session& s = engine.session_mut();
  if (auto set = s.tempo.set_meter(to_tick(s, at->value_or(0)), numerator, denominator); !set)
    return fail(id, set.error().to_string());
  Value out = Value::object();
  out["meter"] = fmt::format("{}/{}", numerator, denominator);
  return out;
}

Result scale_tempo(Engine& engine, const Value& params) {
  constexpr std::string_view id = "event.tempo_scale";
  // Without a factor the tempos are scaled by 1.0 and so keep their values.
  const double factor = f64_param(params, "factor").value_or(1.0);
  session::Session& s = engine.session_mut();
  if (auto scaled = s.tempo.scale_tempos(factor); !scaled) return fail(id, scaled.error().to_string());
  return Value::object();
}

Result constant_tempo(Engine& engine, const Value& params) {
  constexpr std::string_view id = "event.tempo_constant";
  auto range = range_param(engine, id, params);
  if (!range) return std::unexpected(range.error());
  const session::Session& now = engine.session();
  // Both ends are converted before the first set_tempo call; converting the end afterwards would
  // use the new tempo and give a different tick.
  const std::int64_t first = to_tick(now, range->start);
  const std::int64_t last = to_tick(now, range->end);
  // Ends that fall on the same tick leave no stretch to fill, so this becomes a single tempo
  // change at the start.
  if (first >= last) return set_tempo(engine, params);

  const double bpm = f64_param(params, "bpm").value_or(std::numeric_limits<double>::quiet_NaN());
  session::Session& s = engine.session_mut();
  // The tempo the material after the range keeps.
  const double after = s.tempo.bpm_at(last);
  // Recorded before the map is edited, because set_tempo and the erasing below could alter what is
  // found there.
  const bool end_has_event =
      std::ranges::any_of(s.tempo.tempos, [&](const tempo::TempoEvent& e) { return e.tick == last; });
  if (!tempo::is_valid_tempo(bpm)) return fail(id, tempo_error(bpm));
  if (auto set = s.tempo.set_tempo(std::max<std::int64_t>(first, 0), bpm); !set)
    return fail(id, set.error().to_string());
  // Only events strictly between the ends go, so the new one at the start and an existing one at
  // the end survive. For ticks 960..3840 set to 90, an event at 1920 disappears; if 140 applied at
  // 3840 beforehand, 140 is written back there and the music after the range keeps its tempo.
  std::erase_if(s.tempo.tempos,
                [&](const tempo::TempoEvent& e) { return e.tick > first && e.tick < last && e.tick != 0; });
  // An event already at the end sets its own tempo, so adding one would be redundant.
  if (!end_has_event) {
    if (auto set = s.tempo.set_tempo(std::max<std::int64_t>(last, 0), after); !set)
      return fail(id, set.error().to_string());
  }
  Value out = Value::object();
  out["bpm"] = bpm;
  out["end_tick"] = last;
  out["tick"] = first;
  return out;
}

Result add_key_change(Engine& engine, const Value& params) {
  constexpr std::string_view id = "event.add_key_change";
  const std::string key(str_param(params, "key").value_or("C major"));
  auto at = position_param(engine, id, params, "at");
  if (!at) return std::unexpected(at.error());
  const std::int64_t position = at->value_or(0);
  session::Session& s = engine.session_mut();
  // Erasing first keeps one key per position: a second change at the same place replaces the
  // earlier one.
  std::erase_if(s.key_signatures, [&](const session::KeyChange& k) { return k.at == position; });
  s.key_signatures.push_back({position, key});
  // The new entry was appended at the back, so the list is put back in order of position.
  std::ranges::stable_sort(s.key_signatures, {}, &session::KeyChange::at);
  return Value::object();
}

Result renumber_bars(Engine&, const Value&) {
  Value out = Value::object();
  out["note"] = "bars start at 1";
  return out;
}

// ---------------------------------------------------------------------------
// Inserting and cutting time.

std::vector<ids::TrackId> track_ids(const session::Session& s) {
  // A copy of the ids lets the callers edit tracks inside their loops without walking the track
  // list at the same time.
  std::vector<ids::TrackId> out;
  out.reserve(s.tracks.size());
  for (const auto& t : s.tracks) out.push_back(t->id);
  return out;
}

// Moves the clips of the track's active playlist that start at or after `from` by
// `distance`; their order does not change.
void shift_clips(session::Session& s, ids::TrackId track, std::int64_t from, std::int64_t distance) {
  const auto index = s.track_index(track);
  if (!index) return;
  const zadoziv::track::Track& t = *s.tracks[*index];
  const zadoziv::track::Playlist* list = t.active();
  // Checks on the read-only list first, so a track with nothing to move is never opened for
  // writing.
  if (!list || std::ranges::none_of(list->clips, [&](const zadoziv::clip::Clip& c) { return c.start >= from; })) return;
  for (zadoziv::clip::Clip& c : s.tracks[*index].mut().active_mut()->clips)
    if (c.start >= from) c.start = num::sat_add(c.start, distance);
}

// Shifts the track's automation points at or after `from` by `distance`.
void shift_lanes(session::Session& s, ids::TrackId track, std::int64_t cut_start, std::int64_t from,
                 std::int64_t distance) {
  const auto index = s.track_index(track);
  if (!index) return;
  // A lane matters only if its last point lies at or after the earlier of the two positions; the
  // points are in time order, so looking at the last is enough. Lanes that end before the edit
  // stay untouched.
  const auto touched = [&](const automation::AutomationLane& lane) {
    return !lane.points->empty() && lane.points->back().at >= std::min(cut_start, from);
  };
  if (std::ranges::none_of(s.tracks[*index]->automation, touched)) return;
  for (automation::AutomationLane& lane : s.tracks[*index].mut().automation) {
    if (!touched(lane)) continue;
    // The span is cleared before the shift, because points pulled back by a negative distance land
    // at cut_start and would be wiped with the old ones if the order were reversed. When time is
    // inserted both positions are equal and nothing is cleared.
    if (cut_start < from) lane.clear_range(cut_start, from);
    lane.shift_from(from, distance);
  }
}

Result insert_time(Engine& engine, const Value& params) {
  constexpr std::string_view id = "event.insert_time";
  auto range = range_param(engine, id, params);
  if (!range) return std::unexpected(range.error());
  const auto [start, end] = *range;
  if (start >= end) return fail(id, "give `start` and `length` or `end`");
  const std::int64_t length = num::sat_sub(end, start);

  session::Session& s = engine.session_mut();
  for (ids::TrackId track : track_ids(s)) {
    // Splitting first lets a clip that straddles the point open up. Inserting 400 at 300 into a
    // clip at 0..1000 gives 0..300 and 300..1000, and shift_clips then moves the second part to
    // 700, since it starts exactly at the insertion point.
    if (auto cut = zadoziv::edit::separate_at(s, track, start); !cut) return fail(id, cut.error().to_string());
    shift_clips(s, track, start, length);
    shift_lanes(s, track, start, start, length);
  }
  for (markers::MemoryLocation& m : s.markers) {
    // A location that begins before the insertion point keeps both its ends, even if its span
    // reaches across that point.
    if (m.start < start) continue;
    m.start = num::sat_add(m.start, length);
    m.end = num::sat_add(m.end, length);
  }
  Value out = Value::object();
  out["inserted"] = length;
  return out;
}

Result cut_time(Engine& engine, const Value& params) {
  constexpr std::string_view id = "event.cut_time";
  auto range = range_param(engine, id, params);
  if (!range) return std::unexpected(range.error());
  const auto [start, end] = *range;
  if (start >= end) return fail(id, "selection is empty");
  const std::int64_t length = num::sat_sub(end, start);

  session::Session& s = engine.session_mut();
  for (ids::TrackId track : track_ids(s)) {
    // The range is emptied before anything moves, so that later clips have free space to slide
    // into. The shift then starts at the end of the range with a negative distance: after cutting
    // 400..1000, a clip at 1500 lands at 900.
    if (auto cleared = zadoziv::edit::clear_range(s, track, start, end, false); !cleared)
      return fail(id, cleared.error().to_string());
    shift_clips(s, track, end, num::sat_neg(length));
    shift_lanes(s, track, start, end, num::sat_neg(length));
  }
  // Must come before the loop below. A location at 1000 moves to 400 when 400..1000 is cut; if the
  // shift came first, it would then lie inside the range and be erased with the others.
  std::erase_if(s.markers, [&](const markers::MemoryLocation& m) { return m.start >= start && m.start < end; });
  for (markers::MemoryLocation& m : s.markers) {
    if (m.start < end) continue;
    m.start = num::sat_sub(m.start, length);
    m.end = num::sat_sub(m.end, length);
  }
  Value out = Value::object();
  out["removed"] = length;
  return out;
}

// ---------------------------------------------------------------------------
// Memory locations.

constexpr std::string_view kUnknownLocation = "unknown memory location (give `number`, `id` or `name`)";

// The index of the location the parameters name: "number", else "id", else "name"; the
// first key present with the right type decides alone.
std::expected<std::size_t, EngineError> find_location(const session::Session& s, std::string_view id,
                                                      const Value& params) {
  // Answers a position in the list and not a reference, because callers look up on the const
  // session and then edit the writable one. The first match in list order wins, which matters when
  // two locations share a name.
  auto find = [&](auto pred) -> std::expected<std::size_t, EngineError> {
    auto it = std::ranges::find_if(s.markers, pred);
    if (it == s.markers.end()) return fail(id, kUnknownLocation);
    return static_cast<std::size_t>(it - s.markers.begin());
  };
  if (auto number = unsigned_param(params, "number"))
    return find([&](const markers::MemoryLocation& m) { return m.number == *number; });
  if (auto marker = unsigned_param(params, "id"))
    return find([&](const markers::MemoryLocation& m) { return m.id.value == *marker; });
  if (auto name = str_param(params, "name"))
    return find([&](const markers::MemoryLocation& m) { return m.name == *name; });
  return fail(id, kUnknownLocation);
}

void sort_locations(session::Session& s) {
  // Equal starts keep their relative order. Sorting moves elements, so indexes and references into
  // the list taken earlier no longer point at the same location.
  std::ranges::stable_sort(s.markers, {}, &markers::MemoryLocation::start);
}

Result add_location(Engine& engine, const Value& params) {
  constexpr std::string_view id = "markers.add";
  auto at = position_param(engine, id, params, "at");
  if (!at) return std::unexpected(at.error());
  auto start = position_param(engine, id, params, "start");
  if (!start) return std::unexpected(start.error());
  auto end = position_param(engine, id, params, "end");
  if (!end) return std::unexpected(end.error());
  const std::string_view kind_text = str_param(params, "kind").value_or("marker");
  // Unrecognised text falls back to an ordinary marker and isn't reported as an error.
  const markers::MarkerKind kind = kind_text == "selection" ? markers::MarkerKind::Selection
                                   : kind_text == "none"    ? markers::MarkerKind::None
                                                            : markers::MarkerKind::Marker;

  const Range selection = engine.session().edit.selection;
  Range span;
  // The first case that applies decides: `at` gives a point, `start` with `end` a span, and one of
  // these two alone is ignored. After that the selection kind takes the edit selection, and only
  // then does it matter whether playback is running.
  if (*at) span = {**at, **at};
  else if (*start && *end) span = {**start, **end};
  else if (kind == markers::MarkerKind::Selection) span = selection;
  else if (engine.transport().playing) span = {engine.transport().position, selection.start};
  else span = {selection.start, selection.start};
  span.start = std::max<std::int64_t>(span.start, 0);
  // Raises an end that lies before the start. During playback at 9000 with the selection starting
  // at 2000, the pair 9000 and 2000 becomes a point at 9000.
  span.end = std::max(span.end, span.start);

  session::Session& s = engine.session_mut();
  const auto given = name_param(params, "name");
  // The default number is the present count plus one, so with three locations the name is "Marker
  // 4".
  const std::string name = given ? std::string(*given) : fmt::format("Marker {}", s.markers.size() + 1);
  auto added = s.add_marker(name, kind, span.start, span.end);
  if (!added) return fail(id, added.error().to_string());
  // add_marker returns only an id, so the entry is looked up again and not assumed to be the last
  // in the list.
  auto it = std::ranges::find(s.markers, *added, &markers::MemoryLocation::id);
  it->ruler = static_cast<std::uint8_t>(std::clamp<std::int64_t>(int_param(params, "ruler").value_or(1), 1, 5));
  Value out = Value::object();
  out["id"] = added->value;
  out["number"] = it->number;
  return out;
}

Result delete_location(Engine& engine, const Value& params) {
  auto index = find_location(engine.session(), "markers.delete", params);
  if (!index) return std::unexpected(index.error());
  session::Session& s = engine.session_mut();
  // The index was found through the const session and is still valid here, because nothing has
  // changed the list in between.
  s.markers.erase(s.markers.begin() + static_cast<std::ptrdiff_t>(*index));
  return Value::object();
}

Result edit_location(Engine& engine, const Value& params) {
  constexpr std::string_view id = "markers.edit";
  auto index = find_location(engine.session(), id, params);
  if (!index) return std::unexpected(index.error());
  auto at = position_param(engine, id, params, "at");
  if (!at) return std::unexpected(at.error());
  session::Session& s = engine.session_mut();
  markers::MemoryLocation& m = s.markers[*index];
  // `rename` is looked at first because `name` can also be the key that found the location;
  // passing both finds by one and renames by the other.
  if (auto name = name_param(params, "rename")) m.name = *name;
  else if (auto plain = name_param(params, "name")) m.name = *plain;
  if (auto comments = str_param(params, "comments")) m.comments = *comments;
  if (*at) {
    const std::int64_t moved = std::max<std::int64_t>(**at, 0);
    // The end is moved by the same distance, and this has to happen while m.start still holds the
    // old value. A location at 1000..1500 moved to 4000 ends at 4500.
    m.end = num::sat_add(m.end, num::sat_sub(moved, m.start));
    m.start = moved;
  }
  // Comes last because m refers to a slot in the list, and after sorting that slot may hold
  // another location.
  sort_locations(s);
  return Value::object();
}

// Moves the edit selection (when asked), the playhead and the player to a position.
Value go_to(Engine& engine, std::int64_t position, std::optional<Range> selection) {
  session::Session& s = engine.session_mut();
  if (selection) s.edit.selection = *selection;
  s.edit.playhead = position;
  // The session's playhead is set directly, but the player learns of the jump through this
  // request, so both steps are needed to keep them together.
  engine.requests().push_back(PlayerRequest::locate(position));
  Value out = Value::object();
  out["at"] = position;
  return out;
}

Result recall_location(Engine& engine, const Value& params) {
  auto index = find_location(engine.session(), "markers.recall", params);
  if (!index) return std::unexpected(index.error());
  // Taken by value, so that the details stay put while go_to works on the writable session.
  const markers::MemoryLocation m = engine.session().markers[*index];
  std::optional<Range> selection;
  // A point marker collapses the selection to its position and a selection marker restores its
  // span in ascending order. Any other kind leaves the selection alone and moves just the
  // playhead.
  if (m.kind == markers::MarkerKind::Marker) selection = Range{m.start, m.start};
  else if (m.kind == markers::MarkerKind::Selection)
    selection = Range{std::min(m.start, m.end), std::max(m.start, m.end)};
  return go_to(engine, m.start, selection);
}

Result step_location(Engine& engine, bool forward) {
  const session::Session& s = engine.session();
  // Steps are counted from the selection, not from the playhead. go_to collapses the selection
  // onto each location it reaches, which is what lets repeated calls walk along the list.
  const std::int64_t reference = s.edit.selection.start;
  std::optional<std::int64_t> found;
  for (const markers::MemoryLocation& m : s.markers) {
    // The strict comparison skips a location at the reference itself. With locations at 100, 500
    // and 900 and the selection at 500, forward finds 900 and backward 100; the nearest is found
    // whatever the order of the list.
    if (forward ? m.start > reference : m.start < reference)
      if (!found || (forward ? m.start < *found : m.start > *found)) found = m.start;
  }
  // Running out of locations isn't an error: the answer says so, and neither the selection nor the
  // player is touched.
  if (!found) {
    Value out = Value::object();
    out["moved"] = false;
    return out;
  }
  return go_to(engine, *found, Range{*found, *found});
}

// ---------------------------------------------------------------------------
// MIDI operations.

// Applies `op` to the sequence of every target clip in turn and answers {key: total} of
// what `op` counts.
template <class Op>
Result each_clip(Engine& engine, const Value& params, std::string_view key, Op op) {
  const std::vector<ids::ClipId> clips = clip_ids_param(engine, params);
  session::Session& s = engine.session_mut();
  std::uint64_t total = 0;
  for (ids::ClipId clip : clips)
    if (sequence::Sequence* seq = midi::sequence_mut(s, clip)) total += op(*seq);
  Value out = Value::object();
  out[std::string(key)] = total;
  return out;
}

// The same for an operation on the notes, which are then re-sorted and counted.
template <class Op>
Result each_clip_notes(Engine& engine, const Value& params, Op op) {
  // Sorting follows each operation because it may change starts or pitches. The answer counts all
  // notes in the edited clips, not just those that changed.
  return each_clip(engine, params, "notes", [&](sequence::Sequence& seq) -> std::uint64_t {
    op(seq.notes);
    seq.sort();
    return seq.notes.size();
  });
}

std::int64_t grid_ticks(const Value& params) {
  // The table below has 960 ticks to a quarter note, so 240 is a sixteenth. "1/16" has no entry of
  // its own and gets its value from this default, as does text that isn't recognised; changing the
  // default therefore changes "1/16" too.
  constexpr std::int64_t kDefault = 240;
  if (!params.is_object()) return kDefault;
  auto it = params.find("grid");
  if (it == params.end()) return kDefault;
  if (it->is_string()) {
    struct Entry {
      std::string_view text;
      std::int64_t ticks;
    };
    // The triplet entries are two thirds of the plain value: 480 gives 320 for "1/8t", and 240
    // gives 160 for "1/16t".
    static constexpr Entry kGrid[] = {{"1", 3840},   {"1/1", 3840}, {"bar", 3840},  {"1/2", 1920}, {"1/4", 960},
                                      {"1/8", 480},  {"1/8t", 320}, {"1/16t", 160}, {"1/32", 120}, {"1/64", 60}};
    std::string_view text = it->get_ref<const std::string&>();
    constexpr std::string_view kBlank = " \t\n\r\f\v";
    const auto first = text.find_first_not_of(kBlank);
    text = first == std::string_view::npos ? std::string_view{} : text.substr(first);
    // For text that is all blanks find_last_not_of returns npos, and adding one wraps it to zero,
    // so the result is empty text and the default applies.
    text = text.substr(0, text.find_last_not_of(kBlank) + 1);
    for (const Entry& e : kGrid)
      if (e.text == text) return e.ticks;
    return kDefault;
  }
  // A number is taken as ticks and kept at 1 or more, so a zero or negative grid never reaches the
  // quantizer; the upper bound equals four bars of the table's 3840.
  if (auto ticks = whole_param(params, "grid")) return std::clamp<std::int64_t>(*ticks, 1, 15360);
  return kDefault;
}

// A percentage parameter as a fraction within 0..1.
float fraction(const Value& params, std::string_view key, double dflt) {
  const double percent = f64_param(params, key).value_or(dflt);
  // NaN has to be caught separately because std::clamp lets it through. Otherwise 25 gives 0.25
  // and 150 gives 1.0.
  return static_cast<float>(std::isnan(percent) ? dflt / 100.0 : std::clamp(percent / 100.0, 0.0, 1.0));
}

Result quantize(Engine& engine, const Value& params) {
  // Only grid, strength and swing come from the caller; the remaining settings are pinned here,
  // with no random part, ends left unquantized and lengths kept.
  ops::QuantizeSettings q;
  q.grid = grid_ticks(params);
  q.strength = fraction(params, "strength", 100.0);
  q.swing = fraction(params, "swing", 0.0);
  q.include_within = 1.0f;
  q.exclude_within = 0.0f;
  q.randomize = 0.0f;
  q.quantize_ends = false;
  q.keep_length = true;
  return each_clip_notes(engine, params, [&](std::vector<sequence::Note>& notes) {
    // The fixed seed makes the command repeatable: the same notes and settings give the same
    // result each time.
    ops::quantize_with_seed(notes, q, 0);
  });
}

Result transpose(Engine& engine, const Value& params) {
  const std::int64_t semitones = std::clamp<std::int64_t>(int_param(params, "semitones").value_or(0), -127, 127);
  return each_clip_notes(engine, params, [&](std::vector<sequence::Note>& notes) {
    for (sequence::Note& n : notes)
      n.pitch = static_cast<std::uint8_t>(std::clamp<std::int64_t>(n.pitch + semitones, 0, 127));
  });
}

// The floor is 1 because MIDI treats a note-on with velocity 0 as a note-off.
std::uint8_t velocity(std::int64_t v) { return static_cast<std::uint8_t>(std::clamp<std::int64_t>(v, 1, 127)); }

// The first key present with a usable value decides, in the order set, add, scale, and the others
// are ignored. With none of them the change is a limit, whose default bounds of 1 and 127 span the
// whole range.
ops::VelocityChange velocity_change(const Value& params) {
  // Capped while still unsigned, since a huge value could turn negative in the cast and then end
  // up as velocity 1.
  if (auto set = unsigned_param(params, "set"))
    return ops::VelocityChange::Set{velocity(static_cast<std::int64_t>(std::min<std::uint64_t>(*set, 127)))};
  if (auto add = whole_param(params, "add"))
    return ops::VelocityChange::Add{static_cast<std::int32_t>(std::clamp<std::int64_t>(*add, -127, 127))};
  if (auto scale = f64_param(params, "scale"))
    return ops::VelocityChange::Scale{static_cast<float>(std::isnan(*scale) ? 1.0 : std::clamp(*scale, 0.0, 10.0))};
  auto bound = [&](std::string_view key, std::int64_t dflt) { return velocity(int_param(params, key).value_or(dflt)); };
  return ops::VelocityChange::Limit{bound("min", 1), bound("max", 127)};
}

Result change_velocity(Engine& engine, const Value& params) {
  const ops::VelocityChange change = velocity_change(params);
  return each_clip_notes(engine, params, [&](std::vector<sequence::Note>& notes) {
    ops::change_velocity_with_seed(notes, change, 0);
  });
}

ops::DurationChange duration_change(const Value& params) {
  // Follows the same order of keys as velocity_change. A set length is at least one tick, so no
  // note is given an empty length; a scale that is NaN counts as 1.
  if (auto set = whole_param(params, "set")) return ops::DurationChange::Set{std::max<std::int64_t>(*set, 1)};
  if (auto add = whole_param(params, "add")) return ops::DurationChange::Add{*add};
  if (auto scale = f64_param(params, "scale"))
    return ops::DurationChange::Scale{
        static_cast<float>(std::isnan(*scale) ? 1.0 : std::clamp(*scale, 0.01, 100.0))};
  // Reached when no other key applies, so a call without settings makes the notes legato with a
  // gap of zero; a negative gap also counts as zero.
  return ops::DurationChange::Legato{std::max<std::int64_t>(int_param(params, "legato").value_or(0), 0)};
}

Result change_duration(Engine& engine, const Value& params) {
  const ops::DurationChange change = duration_change(params);
  return each_clip_notes(engine, params, [&](std::vector<sequence::Note>& notes) {
    ops::change_duration(notes, change);
  });
}

Result remove_duplicate_notes(Engine& engine, const Value& params) {
  // Uses each_clip directly, because the answer should be the number of notes taken away and not
  // the number left.
  return each_clip(engine, params, "removed", [](sequence::Sequence& seq) { return seq.remove_duplicates(); });
}

Result all_notes_off(Engine& engine, const Value&) {
  // Queues a request for the player and leaves the session as it is.
  engine.requests().push_back(PlayerRequest::of(PlayerRequest::Code::AllNotesOff));
  return Value::object();
}

Result add_note(Engine& engine, const Value& params) {
  constexpr std::string_view id = "event.midi_note";
  const std::vector<ids::ClipId> clips = clip_ids_param(engine, params);
  if (clips.empty()) return fail(id, "`clip` required");
  const sequence::Note note = midi::note_from(params, 960);
  session::Session& s = engine.session_mut();
  // Only the first target clip receives the note, even when several are selected. A clip without a
  // sequence is an error here, whereas each_clip would skip it.
  sequence::Sequence* seq = midi::sequence_mut(s, clips.front());
  if (!seq) return fail(id, "not a MIDI clip");
  seq->notes.push_back(note);
  // The note was appended at the back, so the sequence is sorted to put it where it belongs.
  seq->sort();
  Value out = Value::object();
  out["notes"] = seq->notes.size();
  return out;
}

}  // namespace

// clang-format off
std::vector<CommandSpec> specs() {
  // These paths are shared by the rows below; rows that give no menu, such as the marker commands,
  // keep the field's default.
  const std::vector<std::string_view> time_ops = {"Event", "Time Operations"};
  const std::vector<std::string_view> tempo_ops = {"Event", "Tempo Operations"};
  const std::vector<std::string_view> midi_ops = {"Event", "MIDI Operations"};
  const std::vector<std::string_view> event_menu = {"Event"};
  // Fields follow their declaration order, as designated initializers require. Recall, next and
  // previous are logged without undo because they move only the selection and the playhead, while
  // the other rows set both flags. Next and previous share step_location and differ in its
  // direction flag.
  return {
      {.id = "event.tempo", .label = "Tempo Change",
       .params = "{bpm, at?: position (default session start)}",
       .available = always, .run = set_tempo, .log = true, .undo = true},
      {.id = "event.tempo_remove", .label = "Remove Tempo Change",
       .params = "{at}",
       .available = always, .run = remove_tempo, .log = true, .undo = true},
      {.id = "event.meter", .label = "Change Meter...", .menu = time_ops,
       .params = "{numerator, denominator, at?: position}",
       .available = always, .run = set_meter, .log = true, .undo = true},
      {.id = "event.tempo_scale", .label = "Scale...", .menu = tempo_ops,
       .params = "{factor}",
       .available = always, .run = scale_tempo, .log = true, .undo = true},
      {.id = "event.tempo_constant", .label = "Constant...", .menu = tempo_ops,
       .params = "{bpm, start?, end?}",
       .available = always, .run = constant_tempo, .log = true, .undo = true},
      {.id = "event.insert_time", .label = "Insert Time...", .menu = time_ops,
       .params = "{start?, length | end}",
       .available = has_tracks, .run = insert_time, .log = true, .undo = true},
      {.id = "event.cut_time", .label = "Cut Time...", .menu = time_ops,
       .params = "{start?, end?}",
       .available = has_tracks, .run = cut_time, .log = true, .undo = true},
      {.shortcut = "Alt+0", .id = "event.quantize", .label = "Quantize...", .menu = midi_ops,
       .params = "{grid?: 1/16 | ticks, strength?: 100, swing?: 0, clips?}",
       .available = has_selection, .run = quantize, .log = true, .undo = true},
      {.shortcut = "Alt+T", .id = "event.transpose", .label = "Transpose...", .menu = midi_ops,
       .params = "{semitones, clips?}",
       .available = has_selection, .run = transpose, .log = true, .undo = true},
      {.id = "event.change_velocity", .label = "Change Velocity...", .menu = midi_ops,
       .params = "{set?|add?|scale?|min?,max?, clips?}",
       .available = has_selection, .run = change_velocity, .log = true, .undo = true},
      {.shortcut = "Alt+P", .id = "event.change_duration", .label = "Change Duration...", .menu = midi_ops,
       .params = "{set?|add?|scale?|legato?: gap, clips?}",
       .available = has_selection, .run = change_duration, .log = true, .undo = true},
      {.id = "event.remove_duplicate_notes", .label = "Remove Duplicate Notes", .menu = event_menu,
       .params = "{clips?}",
       .available = has_selection, .run = remove_duplicate_notes, .log = true, .undo = true},
      {.id = "event.add_key_change", .label = "Add Key Change...", .menu = event_menu,
       .params = "{key: 'C major', at?}",
       .available = always, .run = add_key_change, .log = true, .undo = true},
      {.id = "event.renumber_bars", .label = "Renumber Bars...", .menu = event_menu,
       .params = "{}",
       .available = always, .run = renumber_bars, .log = true, .undo = true},
      {.shortcut = "Cmd+Shift+.", .id = "event.all_notes_off", .label = "All MIDI Notes Off", .menu = event_menu,
       .params = "{}",
       .available = always, .run = all_notes_off, .log = true, .undo = true},
      {.id = "event.midi_note", .label = "Add MIDI Note",
       .params = "{clip, pitch, start_ticks, length_ticks, velocity?: 100}",
       .available = has_selection, .run = add_note, .log = true, .undo = true},
      {.shortcut = "Enter", .id = "markers.add", .label = "New Memory Location",
       .params = "{name?, at?, start?, end?, kind?: marker|selection|none, ruler?: 1..5}",
       .available = always, .run = add_location, .log = true, .undo = true},
      {.id = "markers.delete", .label = "Delete Memory Location",
       .params = "{number | id}",
       .available = always, .run = delete_location, .log = true, .undo = true},
      {.id = "markers.edit", .label = "Edit Memory Location",
       .params = "{number | id, name?, comments?, at?, color?}",
       .available = always, .run = edit_location, .log = true, .undo = true},
      {.shortcut = "Period + n + Period", .id = "markers.recall", .label = "Recall Memory Location",
       .params = "{number}",
       .available = always, .run = recall_location, .log = true},
      {.id = "markers.next", .label = "Go to Next Marker",
       .params = "{}",
       .available = always, .run = [](Engine& e, const Value&) { return step_location(e, true); }, .log = true},
      {.id = "markers.previous", .label = "Go to Previous Marker",
       .params = "{}",
       .available = always, .run = [](Engine& e, const Value&) { return step_location(e, false); }, .log = true},
  };
}
// clang-format on

}  // namespace zadoziv::cmd::event
