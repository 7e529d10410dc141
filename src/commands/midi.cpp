/*
 * Lists, creates and edits the notes of MIDI clips. The handlers that change notes read their
 * parameters, get the clip's writable sequence through find_sequence, change it in place and
 * answer with JSON. A note is addressed by its position in the sequence, the same position it has
 * in the listing. Adding, editing and moving sort the sequence again, and deleting closes the
 * gaps, so an index obtained before a change may name another note after it. The conversions
 * between notes and JSON and the access to a writable sequence are also offered to other code.
 */
#include "commands/midi.hpp"

#include "base/numeric.hpp"
#include "commands/numbers.hpp"
#include "commands/params.hpp"
#include "engine/edit.hpp"
#include "engine/engine.hpp"
#include "model/session.hpp"
#include "time/grid.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <set>

namespace zadoziv::cmd::midi {

namespace {

using Value = json::Value;
using numbers::int_param;
using numbers::unsigned_param;
using numbers::whole_param;

// Clamps in 64 bits and narrows afterwards: 300 with bounds 0..127 gives 127, while narrowing
// first would wrap it to 44. The bounds themselves must fit a byte.
std::uint8_t clamp_byte(std::int64_t v, std::int64_t lo, std::int64_t hi) {
  return static_cast<std::uint8_t>(std::clamp(v, lo, hi));
}

// The sequence of a clip for change, or the error that the clip is missing or not MIDI.
std::expected<sequence::Sequence*, EngineError> find_sequence(session::Session& s, std::string_view id,
                                                              ids::ClipId clip) {
  // sequence_mut answers null both for a missing clip and for a clip of another kind, so the
  // missing one is told apart here first.
  if (!s.find_clip(clip)) return fail(id, "no such clip");
  sequence::Sequence* seq = sequence_mut(s, clip);
  if (!seq) return fail(id, "not a MIDI clip");
  return seq;
}

// The unsigned-integer elements of the "indices" array.
std::vector<std::uint64_t> indices_param(const Value& params) {
  std::vector<std::uint64_t> out;
  if (!params.is_object()) return out;
  auto it = params.find("indices");
  if (it == params.end() || !it->is_array()) return out;
  for (const Value& v : *it) {
    // The JSON library keeps signed and unsigned integers as distinct types, so a non-negative
    // signed one is accepted too. From [3, -1, 2.0, "4"] only 3 is taken; duplicates stay in the
    // list for the callers to handle.
    if (v.is_number_unsigned()) out.push_back(v.get<std::uint64_t>());
    else if (v.is_number_integer() && v.get<std::int64_t>() >= 0) out.push_back(v.get<std::uint64_t>());
  }
  return out;
}

// The index of the first note equal to `note` in every field.
std::optional<std::size_t> index_of(const sequence::Sequence& seq, const sequence::Note& note) {
  // Notes that are equal in every field cannot be told apart, so the first of them stands for all.
  auto it = std::ranges::find(seq.notes, note);
  if (it == seq.notes.end()) return std::nullopt;
  return static_cast<std::size_t>(it - seq.notes.begin());
}

Result list_notes(Engine& engine, const Value& params) {
  constexpr std::string_view id = "midi.notes";
  auto clip = clip_id(params, id);
  if (!clip) return std::unexpected(clip.error());
  auto found = engine.session().find_clip(*clip);
  // Goes through the read-only session, so listing never takes it for writing. A missing clip
  // leaves `content` null and gets the same error as one that is not MIDI.
  const auto* content = found ? std::get_if<zadoziv::clip::MidiContent>(&found->clip->content) : nullptr;
  if (!content) return fail(id, "not a MIDI clip");
  Value notes = Value::array();
  for (const sequence::Note& n : content->sequence->notes) notes.push_back(note_json(n));
  Value out = Value::object();
  out["notes"] = std::move(notes);
  return out;
}

Result new_clip(Engine& engine, const Value& params) {
  constexpr std::string_view id = "midi.new_clip";
  auto tracks = tracks_required(engine, id, params);
  if (!tracks) return std::unexpected(tracks.error());
  const ids::TrackId track = tracks->front();
  const zadoziv::track::Track* t = engine.session().track(track);
  if (!t || (t->kind != zadoziv::track::TrackKind::Midi && t->kind != zadoziv::track::TrackKind::Instrument))
    return fail(id, "not a MIDI or instrument track");
  auto range = range_param(engine, id, params);
  if (!range) return std::unexpected(range.error());
  Range span = *range;
  // An empty or reversed range becomes the whole bar around its start. In 4/4 at a steady 120 BPM
  // and 48 kHz a bar is 96000 samples, so a start of 100000 gives 96000 to 192000.
  if (span.start >= span.end) {
    const session::Session& now = engine.session();
    const grid::GridValue bar = grid::GridValue::note(grid::NoteValue::Bar);
    span.start = bar.line_at_or_before(span.start, now.sample_rate.hz, now.tempo, now.frame_rate);
    span.end = bar.next_line(span.start, now.sample_rate.hz, now.tempo, now.frame_rate);
  }

  session::Session& s = engine.session_mut();
  auto clip = ids::allocate_as<ids::ClipId>(s.next_id);
  if (!clip) return fail(id, clip.error().to_string());
  // A copy of the name, read from the session now being changed rather than through `t`, which was
  // obtained before it was taken for writing.
  const std::string name = s.track(track)->name;
  // The saturating subtraction cannot overflow on extreme positions, and the floor keeps the clip
  // at least one sample long.
  const std::int64_t length = std::max<std::int64_t>(num::sat_sub(span.end, span.start), 1);
  if (auto placed = edit::place_clip(s, track, zadoziv::clip::Clip::midi(*clip, name, span.start, length, {})); !placed)
    return fail(id, placed.error().to_string());
  Value out = Value::object();
  out["clip"] = clip->value;
  out["end"] = span.end;
  out["start"] = span.start;
  return out;
}

Result add_note(Engine& engine, const Value& params) {
  constexpr std::string_view id = "midi.note_add";
  auto clip = clip_id(params, id);
  if (!clip) return std::unexpected(clip.error());
  const sequence::Note note = note_from(params, 480);
  auto seq = find_sequence(engine.session_mut(), id, *clip);
  if (!seq) return std::unexpected(seq.error());
  (*seq)->notes.push_back(note);
  (*seq)->sort();
  Value out = Value::object();
  // Sorting may have moved the new note, so it is looked up by value. If an identical note was
  // already there, the answer is the index of the first of the two.
  out["index"] = index_of(**seq, note).value_or(0);
  out["notes"] = (*seq)->notes.size();
  return out;
}

Result edit_note(Engine& engine, const Value& params) {
  constexpr std::string_view id = "midi.note_edit";
  auto clip = clip_id(params, id);
  if (!clip) return std::unexpected(clip.error());
  const auto index = unsigned_param(params, "index");
  if (!index) return fail(id, "`index` required");
  auto seq = find_sequence(engine.session_mut(), id, *clip);
  if (!seq) return std::unexpected(seq.error());
  sequence::Sequence& notes = **seq;
  if (*index >= notes.notes.size()) return fail(id, "index out of range");

  // Only the fields present in the request change; channel and release velocity cannot be edited
  // here. The new values are clamped as in note_from, so an edit cannot produce a note that adding
  // would not allow.
  sequence::Note& n = notes.notes[*index];
  if (auto pitch = whole_param(params, "pitch")) n.pitch = clamp_byte(*pitch, 0, 127);
  if (auto start = whole_param(params, "start_ticks")) n.start = std::max<std::int64_t>(*start, 0);
  if (auto length = whole_param(params, "length_ticks")) n.length = std::max<std::int64_t>(*length, 1);
  if (auto velocity = whole_param(params, "velocity")) n.velocity = clamp_byte(*velocity, 1, 127);
  // `n` refers to a slot of the vector, and after the sort that slot may hold another note. The
  // copy keeps the edited values for the lookup and the answer.
  const sequence::Note edited = n;
  notes.sort();

  Value out = Value::object();
  const auto at = index_of(notes, edited);
  out["index"] = at ? Value(*at) : Value(nullptr);
  out["note"] = note_json(edited);
  return out;
}

Result delete_notes(Engine& engine, const Value& params) {
  constexpr std::string_view id = "midi.note_delete";
  auto clip = clip_id(params, id);
  if (!clip) return std::unexpected(clip.error());
  const std::vector<std::uint64_t> indices = indices_param(params);
  auto seq = find_sequence(engine.session_mut(), id, *clip);
  if (!seq) return std::unexpected(seq.error());
  std::vector<sequence::Note>& notes = (*seq)->notes;
  // Marking first and removing afterwards lets all indices refer to the positions before the
  // deletion. With five notes and indices [1, 1, 3, 9], notes 1 and 3 are marked, 9 is ignored,
  // three notes remain and "deleted" is 2.
  std::vector<bool> gone(notes.size(), false);
  for (std::uint64_t i : indices)
    if (i < notes.size()) gone[i] = true;
  std::size_t kept = 0;
  // Moves the remaining notes forward in their order, so no sort is needed. `kept` never passes
  // `i`, so no note is overwritten before it has been read.
  for (std::size_t i = 0; i < notes.size(); ++i)
    if (!gone[i]) notes[kept++] = notes[i];
  notes.resize(kept);
  Value out = Value::object();
  out["deleted"] = static_cast<std::uint64_t>(std::ranges::count(gone, true));
  return out;
}

Result move_notes(Engine& engine, const Value& params) {
  constexpr std::string_view id = "midi.notes_move";
  auto clip = clip_id(params, id);
  if (!clip) return std::unexpected(clip.error());
  const std::vector<std::uint64_t> indices = indices_param(params);
  const std::int64_t ticks = int_param(params, "ticks").value_or(0);
  const std::int64_t semitones = int_param(params, "semitones").value_or(0);
  auto seq = find_sequence(engine.session_mut(), id, *clip);
  if (!seq) return std::unexpected(seq.error());
  std::vector<sequence::Note>& notes = (*seq)->notes;
  // The set drops repeated indices, so [2, 2] with one semitone moves pitch 60 to 61 and not to
  // 62. Sorting waits until after the loop because the indices refer to the old order.
  for (std::uint64_t i : std::set<std::uint64_t>(indices.begin(), indices.end())) {
    if (i >= notes.size()) continue;
    sequence::Note& n = notes[i];
    // Each note is clamped on its own, so a move past the start can lose spacing: starts of 100
    // and 300 moved by -480 ticks both become 0. Likewise pitch 120 raised by 12 stops at 127.
    n.start = std::max<std::int64_t>(num::sat_add(n.start, ticks), 0);
    n.pitch = clamp_byte(num::sat_add(n.pitch, semitones), 0, 127);
  }
  (*seq)->sort();
  Value out = Value::object();
  out["moved"] = indices.size();
  return out;
}

}  // namespace

sequence::Sequence* sequence_mut(session::Session& s, ids::ClipId clip) {
  auto found = s.find_clip(clip);
  // The kind is checked on the read-only view, so a clip that is not MIDI is never opened for
  // writing. The pointer answered refers into the session's clip, which keeps ownership.
  if (!found || !std::holds_alternative<zadoziv::clip::MidiContent>(found->clip->content)) return nullptr;
  return &std::get<zadoziv::clip::MidiContent>(s.find_clip_mut(clip)->content).sequence.mut();
}

// Absent fields take defaults: pitch 60, velocity 100, channel 0, start 0 and the caller's length.
// Velocity stops at 1 because a MIDI note-on with velocity 0 means note-off. Release velocity is
// fixed at 64 and not read from the request.
sequence::Note note_from(const json::Value& params, std::int64_t default_length) {
  sequence::Note n;
  n.pitch = clamp_byte(int_param(params, "pitch").value_or(60), 0, 127);
  n.velocity = clamp_byte(int_param(params, "velocity").value_or(100), 1, 127);
  n.release_velocity = 64;
  n.channel = clamp_byte(int_param(params, "channel").value_or(0), 0, 15);
  n.start = std::max<std::int64_t>(int_param(params, "start_ticks").value_or(0), 0);
  n.length = std::max<std::int64_t>(int_param(params, "length_ticks").value_or(default_length), 1);
  return n;
}

// The keys are "start" and "length", whereas requests use "start_ticks" and "length_ticks", so
// this object cannot be sent back unchanged as parameters.
json::Value note_json(const sequence::Note& note) {
  Value out = Value::object();
  out["channel"] = note.channel;
  out["length"] = note.length;
  out["pitch"] = note.pitch;
  out["release_velocity"] = note.release_velocity;
  out["start"] = note.start;
  out["velocity"] = note.velocity;
  return out;
}

// clang-format off
std::vector<CommandSpec> specs() {
  // Only the listing leaves `log` and `undo` unset, as it changes nothing. The defaults named in
  // the parameter texts are plain text and must be kept in step with the code: 480 with add_note,
  // velocity and channel with note_from.
  return {
      {.id = "midi.notes", .label = "List MIDI Notes",
       .params = "{clip}",
       .available = always, .run = list_notes},
      {.id = "midi.new_clip", .label = "New MIDI Clip", .menu = {"Clip"},
       .params = "{track, start?, end?|length?} (default: the edit selection, or 1 bar)",
       .available = has_tracks, .run = new_clip, .log = true, .undo = true},
      {.id = "midi.note_add", .label = "Add Note",
       .params = "{clip, pitch, start_ticks, length_ticks?: 480, velocity?: 100, channel?: 0}",
       .available = always, .run = add_note, .log = true, .undo = true},
      {.id = "midi.note_edit", .label = "Edit Note",
       .params = "{clip, index, pitch?, start_ticks?, length_ticks?, velocity?}",
       .available = always, .run = edit_note, .log = true, .undo = true},
      {.id = "midi.note_delete", .label = "Delete Notes",
       .params = "{clip, indices: [n]}",
       .available = always, .run = delete_notes, .log = true, .undo = true},
      {.id = "midi.notes_move", .label = "Move Notes",
       .params = "{clip, indices: [n], ticks?: 0, semitones?: 0}",
       .available = always, .run = move_notes, .log = true, .undo = true},
  };
}
// clang-format on

}  // namespace zadoziv::cmd::midi
