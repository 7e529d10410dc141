// Generators of the operations-window commands: tempo curves and stretch, Identify Beat
// and beat detection over short ranges, the song start, step input and retrospective
// record, performances, input quantize, MIDI offsets, real-time properties,
// select/split and chords, with the window commands that read what they change.

#include "support/cmd_generators.hpp"

#include "model/session.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <string_view>

namespace zadoziv::testing {

namespace {

using json::Value;

// Each call takes a draw, so adding or moving one changes what the later draws of a seeded run
// produce.
bool chance(Rng& rng, int percent) { return uniform(rng, 0, 99) < percent; }

// Mostly a MIDI clip of an active playlist; sometimes another clip or an unknown id.
std::uint64_t some_clip(Rng& rng, const session::Session& s) {
  // Only the first list starts with the unknown id; the second stays empty until a MIDI clip is
  // found, which the fallback below tests.
  std::vector<std::uint64_t> all{424242}, midi;
  for (const auto& t : s.tracks)
    if (const auto* list = t->active())
      for (const auto& c : list->clips) {
        all.push_back(c.id.value);
        // The kind is read from the content held by the clip, so the track's type plays no part.
        if (std::holds_alternative<clip::MidiContent>(c.content)) midi.push_back(c.id.value);
      }
  if (midi.empty() || chance(rng, 15)) return pick(rng, std::span<const std::uint64_t>(all));
  return pick(rng, std::span<const std::uint64_t>(midi));
}

// A clip list, or none (the selection then decides).
Value maybe_clips(Rng& rng, const session::Session& s, Value params) {
  // When the draw passes, the list may still hold no clips, so the command meets both a missing
  // key and an empty list.
  if (chance(rng, 75)) {
    Value clips = Value::array();
    for (std::int64_t n = uniform(rng, 0, 3); n > 0; --n) clips.push_back(some_clip(rng, s));
    params["clips"] = std::move(clips);
  }
  return params;
}

// A track by id or name, sometimes an unknown one or junk.
Value some_track(Rng& rng, const session::Session& s) {
  // The test for no tracks must come first: the index below runs to the size minus one, which
  // would be -1 for an empty session.
  if (s.tracks.empty() || chance(rng, 8)) return chance(rng, 50) ? Value("no such track") : junk(rng);
  const auto& t = s.tracks[static_cast<std::size_t>(uniform(rng, 0, static_cast<std::int64_t>(s.tracks.size()) - 1))];
  // An id goes out as a number and a name as text, so both ways of naming a track are used.
  if (chance(rng, 50)) return t->id.value;
  return t->name;
}

// A short range of samples, sometimes empty, reversed or unreadable.
Value with_range(Rng& rng, Value params, std::int64_t longest = 300000) {
  // Returns before any range key is set, leaving the other parameters as they came in.
  if (chance(rng, 10)) return params;  // the edit selection
  const std::int64_t start = uniform(rng, -2000, 400000);
  // Even when the text replaces the start, the end below is still computed from the number, so
  // only one of the two keys is unreadable.
  params["start"] = chance(rng, 3) ? Value("zz") : Value(start);
  // Adds either a length or an end, not both. One end in ten may be drawn from 1000 before the
  // start, so a start of 5000 can get an end of 4000.
  if (chance(rng, 10)) params["length"] = uniform(rng, 0, longest);
  else params["end"] = start + uniform(rng, chance(rng, 10) ? -1000 : 0, longest);
  return params;
}

Value note_value(Rng& rng) {
  static constexpr std::array<std::string_view, 6> kTexts{"1/4", "1/8", "1/16t", "bar", "1/7", " 1/2 "};
  // The index bound must match the array: six texts, so 0 to 5. A text added to the list is not
  // picked until the bound grows too.
  if (chance(rng, 50)) return std::string(kTexts[static_cast<std::size_t>(uniform(rng, 0, 5))]);
  // Half the values are texts, about 40 percent are numbers and the remaining 10 percent are junk.
  if (chance(rng, 80)) return uniform(rng, 0, 4000);
  return junk(rng);
}

Value bpm(Rng& rng) {
  if (chance(rng, 5)) return junk(rng);
  // Each limit is widened on its own. Usually the tempo lies between 40 and 240, but when only the
  // upper limit moves it is drawn from 40 to 3000, and most such draws exceed 240.
  return uniform_real(rng, chance(rng, 5) ? 1.0 : 40.0, chance(rng, 5) ? 3000.0 : 240.0);
}

// Serves the linear, parabolic and S-curve commands alike, so a linear curve may be given a
// curvature as well.
Value curve(Rng& rng, const session::Session&) {
  Value p = with_range(rng, Value::object(), 200000);
  if (chance(rng, 90)) p["end_bpm"] = bpm(rng);
  if (chance(rng, 50)) p["start_bpm"] = bpm(rng);
  if (chance(rng, 70)) p["resolution"] = note_value(rng);
  if (chance(rng, 50)) p["curvature"] = chance(rng, 10) ? junk(rng) : Value(uniform_real(rng, -2, 2));
  return p;
}

Value stretch(Rng& rng, const session::Session&) {
  Value p = with_range(rng, Value::object(), 200000);
  // May replace a length set by with_range or join an end it set, so a command can carry start
  // 1000, end 51000 and length 80000 at once. Without this draw a factor is sent instead.
  if (chance(rng, 30)) p["length"] = uniform(rng, 0, 300000);
  else p["factor"] = chance(rng, 10) ? junk(rng) : Value(uniform_real(rng, 0.01, 25));
  return p;
}

Value identify(Rng& rng, const session::Session&) {
  Value p = with_range(rng, Value::object(), 400000);
  // Bars and beats are drawn apart, so both, one or neither may be given, and bars can be 0 while
  // beats can be negative.
  if (chance(rng, 60)) p["bars"] = chance(rng, 10) ? junk(rng) : Value(uniform(rng, 0, 4));
  if (chance(rng, 40)) p["beats"] = uniform(rng, -1, 7);
  return p;
}

Value beats(Rng& rng, const session::Session& s) {
  Value p = with_range(rng, Value::object(), 150000);
  Value tracks = Value::array();
  for (std::int64_t n = uniform(rng, 0, 2); n > 0; --n) tracks.push_back(some_track(rng, s));
  // The tracks are drawn before this test, so leaving them out does not save any draws. A list
  // that is sent may be empty.
  if (chance(rng, 85)) p["tracks"] = std::move(tracks);
  if (chance(rng, 40)) p["sensitivity"] = chance(rng, 10) ? junk(rng) : Value(uniform_real(rng, -0.5, 1.5));
  // Sent as true or junk but not as a plain false; leaving the key out covers the case where it is
  // not asked for.
  if (chance(rng, 40)) p["separate"] = chance(rng, 80) ? Value(true) : junk(rng);
  if (chance(rng, 40)) p["set_tempo"] = true;
  return p;
}

Value song_start(Rng& rng, const session::Session&) {
  // The target takes four shapes in turn: absent, junk, an object in seconds, and most often a
  // number that may be negative.
  if (chance(rng, 5)) return Value::object();
  if (chance(rng, 5)) return {{"to", junk(rng)}};
  if (chance(rng, 10)) return {{"to", {{"seconds", uniform_real(rng, 0, 5)}}}};
  return {{"to", uniform(rng, -1000, 200000)}};
}

Value split(Rng& rng, const session::Session& s) {
  Value p = maybe_clips(rng, s, Value::object());
  // The two pitches are independent, so either bound can be missing and the range can be reversed,
  // such as 100 to 40.
  if (chance(rng, 70)) p["pitch_from"] = uniform(rng, -10, 140);
  if (chance(rng, 70)) p["pitch_to"] = chance(rng, 10) ? junk(rng) : Value(uniform(rng, -10, 140));
  // The last entry differs from the first only in its capital letter, which shows whether case
  // matters to the command.
  static constexpr std::array<std::string_view, 3> kActions{"split", "select", "Split"};
  if (chance(rng, 80)) p["action"] = std::string(kActions[static_cast<std::size_t>(uniform(rng, 0, 2))]);
  return p;
}

Value clips_only(Rng& rng, const session::Session& s) { return maybe_clips(rng, s, Value::object()); }

// Every setting has its own chance, so a command may change several at once or arrive with no
// parameters. Strength and swing run from -20 to 150, beyond both ends of a percentage.
Value input_quantize(Rng& rng, const session::Session&) {
  Value p = Value::object();
  if (chance(rng, 50)) p["enabled"] = chance(rng, 90) ? Value(coin(rng)) : junk(rng);
  if (chance(rng, 40)) p["grid"] = note_value(rng);
  if (chance(rng, 40)) p["strength"] = uniform(rng, -20, 150);
  if (chance(rng, 30)) p["swing"] = chance(rng, 10) ? junk(rng) : Value(uniform(rng, -20, 150));
  return p;
}

Value step(Rng& rng, const session::Session& s) {
  Value p = Value::object();
  if (chance(rng, 60)) p["track"] = some_track(rng, s);
  // Sends a list of pitches or a single one, not both. Neither is sent in about 28 percent of
  // cases (0.7 times 0.4), and the list itself may be empty.
  if (chance(rng, 30)) {
    Value list = Value::array();
    for (std::int64_t n = uniform(rng, 0, 20); n > 0; --n) list.push_back(uniform(rng, -5, 130));
    p["pitches"] = std::move(list);
  } else if (chance(rng, 60)) {
    p["pitch"] = uniform(rng, -5, 130);
  }
  if (chance(rng, 50)) p["duration"] = note_value(rng);
  if (chance(rng, 30)) p["velocity"] = uniform(rng, -5, 200);
  // A rest can come together with pitches, since this draw does not look at them. Rest is only
  // sent as true and advance only as false, so the opposite values are reached by omission.
  if (chance(rng, 15)) p["rest"] = true;
  if (chance(rng, 15)) p["advance"] = false;
  return p;
}

Value retro(Rng& rng, const session::Session& s) {
  Value p = Value::object();
  if (chance(rng, 60)) p["track"] = some_track(rng, s);
  // Leaves the notes key out entirely, which differs from the empty list that the loop can also
  // produce.
  if (chance(rng, 10)) return p;
  Value notes = Value::array();
  for (std::int64_t n = uniform(rng, 0, 12); n > 0; --n) {
    Value note = Value::object();
    // Junk takes the place of the whole note; otherwise the note gets exactly one start key, in
    // ticks or as a plain position, each now and then with a value of the wrong type.
    if (chance(rng, 2)) note = junk(rng);
    else if (chance(rng, 70)) note["start_ticks"] = chance(rng, 5) ? Value(1.5) : Value(uniform(rng, -100, 30000));
    else note["start"] = chance(rng, 5) ? Value("zz") : Value(uniform(rng, 0, 400000));
    // Guards the field writes, because indexing a JSON number or text by key would throw.
    if (note.is_object()) {
      if (chance(rng, 70)) note["pitch"] = uniform(rng, -5, 130);
      if (chance(rng, 50)) note["length_ticks"] = uniform(rng, -5, 4000);
      if (chance(rng, 30)) note["velocity"] = uniform(rng, 0, 200);
      if (chance(rng, 20)) note["channel"] = uniform(rng, 0, 20);
    }
    notes.push_back(std::move(note));
  }
  p["notes"] = std::move(notes);
  return p;
}

// Track and offset are drawn apart, so either may be missing. An offset reaches equally far in
// both directions, as seconds in an object or as a whole number.
Value offsets(Rng& rng, const session::Session& s) {
  Value p = Value::object();
  if (chance(rng, 70)) p["track"] = some_track(rng, s);
  if (chance(rng, 70))
    p["offset"] = chance(rng, 20) ? Value{{"seconds", uniform_real(rng, -30, 30)}} : Value(uniform(rng, -900000, 900000));
  return p;
}

Value rtp(Rng& rng, const session::Session& s) {
  Value p = Value::object();
  if (chance(rng, 60)) p["track"] = some_track(rng, s);
  // Clear does not shut out the properties below, so a command may ask to clear and to set in one
  // go.
  if (chance(rng, 15)) p["clear"] = true;
  // The keys share one wide range, -300 to 1500, whatever each property takes, so many values will
  // not suit the key they are sent under.
  for (std::string_view key : {"velocity", "transpose", "duration", "delay"})
    if (chance(rng, 40)) p[std::string(key)] = chance(rng, 10) ? junk(rng) : Value(uniform(rng, -300, 1500));
  return p;
}

// Allows the longest ranges in this file, up to 600000, and names a track less often than the
// other builders do.
Value chords(Rng& rng, const session::Session& s) {
  Value p = with_range(rng, Value::object(), 600000);
  if (chance(rng, 30)) p["track"] = some_track(rng, s);
  return p;
}

Generator with(std::string id, Value (*params)(Rng&, const session::Session&)) {
  // Keeps its own copy of the id and calls the builder anew each time, so tracks and clips are
  // looked up in the current session.
  return [id = std::move(id), params](Rng& rng, const Engine& e) {
    return GeneratedCommand{id, params(rng, e.session())};
  };
}

}  // namespace

// Returns one generator per command and touches no session itself. The order of the entries sets
// no order of execution here, so a builder cannot count on an earlier command having run and must
// cope with an empty session.
std::vector<Generator> event_ops_generators() {
  return {
      plain("event.time_ops_window"),
      plain("event.tempo_ops_window"),
      plain("event.midi_ops_window"),
      with("event.move_song_start", song_start),
      with("event.tempo_linear", curve),
      with("event.tempo_parabolic", curve),
      with("event.tempo_s_curve", curve),
      with("event.tempo_stretch", stretch),
      with("event.select_split_notes", split),
      with("event.input_quantize", input_quantize),
      with("event.step_input", step),
      with("event.restore_performance", clips_only),
      with("event.flatten_performance", clips_only),
      with("event.midi_track_offsets", offsets),
      with("event.midi_rtp", rtp),
      with("event.extract_chords", chords),
      with("event.beat_detective", beats),
      with("event.identify_beat", identify),
      with("event.retrospective_record", retro),
  };
}

}  // namespace zadoziv::testing
