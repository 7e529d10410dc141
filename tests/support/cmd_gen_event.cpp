// Generators of the tempo, meter, key, time, memory-location, MIDI operation and MIDI
// note commands, with the query commands that read what they change.

#include "support/cmd_generators.hpp"

#include "model/session.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <string_view>

namespace zadoziv::testing {

namespace {

using json::Value;

// Hands back a reference, so the callers pass arrays with static storage, whose elements outlive
// the call.
template <class T, std::size_t N>
const T& one_of(Rng& rng, const std::array<T, N>& values) {
  return pick(rng, std::span<const T>(values));
}

// With 10 percent, the draws 0 to 9 pass and 10 to 99 fail.
bool chance(Rng& rng, int percent) { return uniform(rng, 0, 99) < percent; }

// The clips of every active playlist, and an id that names none.
std::vector<std::uint64_t> clip_ids(const session::Session& s) {
  // The unknown id also keeps the list from being empty, which the picks in some_clip rely on.
  std::vector<std::uint64_t> out{9999};
  for (const auto& t : s.tracks)
    if (const auto* list = t->active())
      for (const auto& c : list->clips) out.push_back(c.id.value);
  return out;
}

// Gives null both for an id that finds no clip and for a clip that is not MIDI, so one test covers
// the two. The pointer is borrowed from the session and must not be kept past a change to it. MIDI
// content is expected to hold a sequence, since it is dereferenced unchecked.
const sequence::Sequence* sequence_of(const session::Session& s, std::uint64_t clip) {
  auto found = s.find_clip(ids::ClipId(clip));
  if (!found) return nullptr;
  const auto* m = std::get_if<clip::MidiContent>(&found->clip->content);
  return m ? &*m->sequence : nullptr;
}

// Zero stands for an unknown clip, a clip that is not MIDI and an empty sequence alike, so callers
// can use the result as a bound without checking the clip first.
std::int64_t note_count(const session::Session& s, std::uint64_t clip) {
  const auto* seq = sequence_of(s, clip);
  return seq ? static_cast<std::int64_t>(seq->notes.size()) : 0;
}

// Mostly a MIDI clip; sometimes any clip or the id of none.
std::uint64_t some_clip(Rng& rng, const session::Session& s) {
  const auto all = clip_ids(s);
  std::vector<std::uint64_t> midi;
  for (std::uint64_t id : all)
    if (sequence_of(s, id)) midi.push_back(id);
  // The fallback list still holds the MIDI clips, so even this branch may return one. With no MIDI
  // clip the percentage is not drawn at all.
  if (midi.empty() || chance(rng, 10)) return pick(rng, std::span<const std::uint64_t>(all));
  return pick(rng, std::span<const std::uint64_t>(midi));
}

// May return an empty list, and may repeat an id because each draw is separate.
Value some_clips(Rng& rng, const session::Session& s) {
  Value out = Value::array();
  for (std::int64_t n = uniform(rng, 0, 3); n > 0; --n) out.push_back(some_clip(rng, s));
  return out;
}

// A position in samples, sometimes in seconds, sometimes unreadable.
Value position(Rng& rng) {
  if (chance(rng, 5)) return "zz";
  // Tenths of a second from 0 to 15: a draw of 37 gives 3.7.
  if (chance(rng, 10)) return Value{{"seconds", static_cast<double>(uniform(rng, 0, 150)) / 10.0}};
  return uniform(rng, -1000, 700000);
}

// Takes the parameters by value, adds the clip list and returns them, so a builder can finish with
// this call. The key is set even when the list is empty.
Value with_clips(Rng& rng, const session::Session& s, Value params) {
  params["clips"] = some_clips(rng, s);
  return params;
}

// A command whose parameters depend on the random source and the session.
Generator with(std::string id, Value (*params)(Rng&, const session::Session&)) {
  // The closure owns the id and looks at the session only when it is called, so one generator
  // serves a session that changes between commands.
  return [id = std::move(id), params](Rng& rng, const Engine& e) {
    return GeneratedCommand{id, params(rng, e.session())};
  };
}

// One entry has blanks on both sides, so the reading of padded text is exercised too.
constexpr std::array<std::string_view, 6> kGrids{"1/4", "1/8t", "bar", "1/16", " 1/32 ", "1/64"};

Value tempo(Rng& rng, const session::Session&) {
  // Hundredths give tempos from 5 to 300, so a draw of 12345 becomes 123.45; one in ten is 2000
  // instead, far above that range.
  Value p = {{"bpm", chance(rng, 10) ? 2000.0 : static_cast<double>(uniform(rng, 500, 30000)) / 100.0}};
  // The position goes under one of two key names, never both, so each spelling gets used.
  p[chance(rng, 70) ? "at" : "start"] = position(rng);
  return p;
}

Value tempo_remove(Rng& rng, const session::Session& s) {
  // The tempo map must hold at least one event, because the pick is made without a check and even
  // when its result goes unused.
  const auto& t = pick(rng, std::span<const tempo::TempoEvent>(s.tempo.tempos));
  // Converting the event's tick at the session's own rate aims the removal at a spot where a tempo
  // event sits; the other draws mostly miss.
  return {{"at", chance(rng, 70) ? Value(s.tempo.tick_to_samples(t.tick, s.sample_rate.hz)) : position(rng)}};
}

Value meter(Rng& rng, const session::Session&) {
  // All are powers of two except 3, and the numerator beside them can be 0, so odd meters reach
  // the command as well as ordinary ones.
  static constexpr std::array<std::int64_t, 7> kDenominators{1, 2, 3, 4, 8, 16, 128};
  return {{"numerator", uniform(rng, 0, 70)}, {"denominator", one_of(rng, kDenominators)}, {"at", position(rng)}};
}

Value tempo_scale(Rng& rng, const session::Session&) {
  // Besides ordinary factors there is 1.0, which changes nothing when multiplied, and 0.0, which
  // would wipe out a tempo.
  static constexpr std::array<double, 6> kFactors{0.5, 2.0, 1.1, 0.9, 0.0, 1.0};
  return {{"factor", one_of(rng, kFactors)}};
}

// The two ends are drawn independently, so the range may run backwards, for example from 600000 to
// 50000.
Value tempo_constant(Rng& rng, const session::Session&) {
  return {{"bpm", static_cast<double>(uniform(rng, 40, 300))}, {"start", uniform(rng, 0, 700000)},
          {"end", uniform(rng, 0, 700000)}};
}

Value insert_time(Rng& rng, const session::Session&) {
  return {{"start", uniform(rng, 0, 500000)}, {"length", uniform(rng, 0, 100000)}};
}

Value cut_time(Rng& rng, const session::Session&) {
  // The end is built as an offset from this start, so it is never earlier; an offset of 0 gives an
  // empty range.
  const std::int64_t a = uniform(rng, 0, 500000);
  return {{"start", a}, {"end", a + uniform(rng, 0, 100000)}};
}

Value quantize(Rng& rng, const session::Session& s) {
  Value p = {{"strength", uniform(rng, 0, 120)}, {"swing", uniform(rng, 0, 100)}};
  // The grid is a text or a number, and the numbers include zero and a few negatives.
  p["grid"] = coin(rng) ? Value(one_of(rng, kGrids)) : Value(uniform(rng, -5, 20000));
  return with_clips(rng, s, p);
}

// Thirty semitones can carry a note out of the MIDI range: pitch 120 raised by 30 would be 150,
// past 127.
Value transpose(Rng& rng, const session::Session& s) {
  return with_clips(rng, s, {{"semitones", uniform(rng, -30, 30)}});
}

Value change_velocity(Rng& rng, const session::Session& s) {
  static constexpr std::array<std::string_view, 4> kKeys{"set", "add", "scale", "min"};
  const std::string_view key = one_of(rng, kKeys);
  // Only one of the keys is sent per command. Scale gets a fraction from 0 to 3, so a draw of 150
  // means 1.5, while the others get whole numbers of either sign.
  Value p = {{std::string(key),
              key == "scale" ? Value(static_cast<double>(uniform(rng, 0, 300)) / 100.0) : Value(uniform(rng, -150, 150))}};
  // The upper limit goes only with min and is drawn apart from it, so the limits can cross, such
  // as min 100 with max 20.
  if (key == "min") p["max"] = uniform(rng, 0, 130);
  return with_clips(rng, s, p);
}

// Works like change_velocity with one key per command. Legato gets a number of the same range as
// set and add, and scale runs from 0 to 4.
Value change_duration(Rng& rng, const session::Session& s) {
  static constexpr std::array<std::string_view, 4> kKeys{"set", "add", "scale", "legato"};
  const std::string_view key = one_of(rng, kKeys);
  return with_clips(rng, s,
                    {{std::string(key), key == "scale" ? Value(static_cast<double>(uniform(rng, 0, 400)) / 100.0)
                                                       : Value(uniform(rng, -500, 2000))}});
}

Value clips_only(Rng& rng, const session::Session& s) { return with_clips(rng, s, Value::object()); }

Value add_key_change(Rng& rng, const session::Session&) {
  static constexpr std::array<std::string_view, 4> kKeys{"C major", "A minor", "F# major", ""};
  return {{"key", one_of(rng, kKeys)}, {"at", uniform(rng, 0, 600000)}};
}

// Pitch, start, length and velocity each reach a little past their useful range, so a note can be
// wrong in one field and right in the others.
Value midi_note(Rng& rng, const session::Session& s) {
  return {{"clip", some_clip(rng, s)},          {"pitch", uniform(rng, -5, 140)},
          {"start_ticks", uniform(rng, -100, 8000)}, {"length_ticks", uniform(rng, -1, 2000)},
          {"velocity", uniform(rng, 0, 130)}};
}

Value marker_add(Rng& rng, const session::Session&) {
  static constexpr std::array<std::string_view, 3> kKinds{"marker", "selection", "none"};
  Value p = {{"kind", one_of(rng, kKinds)}, {"ruler", uniform(rng, 0, 7)}};
  if (coin(rng)) p["at"] = uniform(rng, -100, 600000);
  return p;
}

// A location number: mostly one that exists, sometimes past the last.
Value marker_number(Rng& rng, const session::Session& s) {
  // The bound follows the marker count: with 3 markers the numbers run from 0 to 8, and an empty
  // session still gets 0 to 5.
  return {{"number", uniform(rng, 0, static_cast<std::int64_t>(s.markers.size()) + 5)}};
}

Value marker_edit(Rng& rng, const session::Session& s) {
  Value p = marker_number(rng, s);
  // The name is the same each time, so repeated edits leave several locations with equal names.
  p["rename"] = "edited";
  p["at"] = uniform(rng, -100, 600000);
  return p;
}

Value one_clip(Rng& rng, const session::Session& s) { return {{"clip", some_clip(rng, s)}}; }

Value new_clip(Rng& rng, const session::Session&) {
  // The names are fixed and not looked up in the session, so one may match no track or a track of
  // another kind.
  static constexpr std::array<std::string_view, 3> kTracks{"MIDI 1", "Inst 1", "Audio 2"};
  Value p = {{"track", one_of(rng, kTracks)}};
  // The comma joins both assignments under the one if, so start and length are sent together or
  // not at all.
  if (coin(rng)) p["start"] = uniform(rng, 0, 600000), p["length"] = uniform(rng, 0, 100000);
  return p;
}

// Unlike midi_note, the numbers stay within MIDI limits, and length and velocity are left out, so
// the command has to do without them.
Value note_add(Rng& rng, const session::Session& s) {
  return {{"clip", some_clip(rng, s)},
          {"pitch", uniform(rng, 0, 127)},
          {"start_ticks", uniform(rng, 0, 8000)},
          {"channel", uniform(rng, 0, 3)}};
}

Value note_edit(Rng& rng, const session::Session& s) {
  // The clip is drawn once and kept, because the index below must be bounded by the notes of this
  // same clip.
  const std::uint64_t clip = some_clip(rng, s);
  return {{"clip", clip},
          {"index", uniform(rng, 0, note_count(s, clip))},
          {"pitch", uniform(rng, -3, 130)},
          {"start_ticks", uniform(rng, -50, 8000)},
          {"velocity", uniform(rng, 0, 130)}};
}

Value note_delete(Rng& rng, const session::Session& s) {
  const std::uint64_t clip = some_clip(rng, s);
  // The second index ignores the note count and may equal the first, so out-of-range and repeated
  // indices both occur. The inner braces become a JSON array because their items are plain
  // numbers.
  return {{"clip", clip}, {"indices", {uniform(rng, 0, note_count(s, clip)), uniform(rng, 0, 3)}}};
}

// Indices are drawn without looking at the clip, so they may repeat or point past its last note.
Value notes_move(Rng& rng, const session::Session& s) {
  return {{"clip", some_clip(rng, s)},
          {"indices", {uniform(rng, 0, 4), uniform(rng, 0, 4)}},
          {"ticks", uniform(rng, -2000, 2000)},
          {"semitones", uniform(rng, -12, 12)}};
}

}  // namespace

// Each entry ties a command id to a builder, and plain covers those sent without built parameters.
// Builders are shared where the keys agree, as marker_number is by delete and recall, so changing
// one affects each command that uses it.
std::vector<Generator> event_generators() {
  return {
      with("event.tempo", tempo),
      with("event.tempo_remove", tempo_remove),
      with("event.meter", meter),
      with("event.tempo_scale", tempo_scale),
      with("event.tempo_constant", tempo_constant),
      with("event.insert_time", insert_time),
      with("event.cut_time", cut_time),
      with("event.quantize", quantize),
      with("event.transpose", transpose),
      with("event.change_velocity", change_velocity),
      with("event.change_duration", change_duration),
      with("event.remove_duplicate_notes", clips_only),
      with("event.add_key_change", add_key_change),
      plain("event.renumber_bars"),
      plain("event.all_notes_off"),
      with("event.midi_note", midi_note),
      with("markers.add", marker_add),
      with("markers.delete", marker_number),
      with("markers.edit", marker_edit),
      with("markers.recall", marker_number),
      plain("markers.next"),
      plain("markers.previous"),
      with("midi.notes", one_clip),
      with("midi.new_clip", new_clip),
      with("midi.note_add", note_add),
      with("midi.note_edit", note_edit),
      with("midi.note_delete", note_delete),
      with("midi.notes_move", notes_move),
      // The query commands that read what these change: they must leave everything as it was.
      plain("session.inspect"),
      with("clip.inspect", one_clip),
      plain("engine.history"),
  };
}

}  // namespace zadoziv::testing
