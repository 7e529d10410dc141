// The event commands through Engine::execute: refusals that leave everything as it was,
// tempo, meter and key changes, inserting and cutting time, and memory locations.

#include "event_fixture.hpp"

#include <gtest/gtest.h>

namespace zadoziv::event_test {
namespace {

// An engine whose histories, clipboard and request queue all hold something, so that a
// refusal that touched any of them shows.
Engine busy_engine(session::Session s = rich_session()) {
  // The order of these steps matters. The key change stays as a step to undo, while the tempo
  // change, undone last, becomes a step to redo. With the undo any earlier, one of the two
  // histories would be empty and a refusal that cleared it would go unnoticed.
  Engine e = make_engine(std::move(s));
  run(e, "event.add_key_change", {{"key", "D major"}, {"at", 96000}});
  run(e, "event.tempo", {{"bpm", 90}, {"at", 192000}});
  e.undo();
  e.clipboard().clips = {{}};
  e.requests().push_back(PlayerRequest::of(PlayerRequest::Code::Play));
  return e;
}

// One refused call: the command id, its parameters and the whole error text. The id is a view, so
// it has to point at a string literal or something else that outlives the table.
struct Refusal {
  std::string_view id;
  Value params;
  std::string message;
};

// Each case runs on its own busy engine, which is frozen before the call and compared with a
// second snapshot after it, so both the wording and the absence of side effects are checked.
TEST(EventCommands, RefusalsLeaveEverythingAsItWas) {
  // This session is used only to read ids for the table. The calls run on other sessions built by
  // rich_session(), so that function must give the same ids each time it is called.
  const session::Session base = rich_session();
  const auto a1 = clip_id(base, "a1").value;
  const auto m1 = clip_id(base, "m1").value;
  // The id belongs to an existing location, number 1. It is paired below with number 3, which no
  // location has, to show that a valid id does not rescue a wrong number.
  const auto intro = base.markers.front().id.value;
  // A missing or textual bpm is reported as NaN, and the bounds are checked on the resulting
  // tempo: scaling by 9 fails because the first event's 120 bpm would become 1080, past the limit
  // of 1000. A factor of 1e308 overflows to infinity and is caught by the same check. Note also
  // that a bad `start` is refused even when a good `at` is given.
  const std::vector<Refusal> cases = {
      {"event.tempo", Value::object(), "bad parameters for `event.tempo`: invalid tempo NaN"},
      {"event.tempo", {{"bpm", "fast"}}, "bad parameters for `event.tempo`: invalid tempo NaN"},
      {"event.tempo", {{"bpm", 4.99}}, "bad parameters for `event.tempo`: invalid tempo 4.99"},
      {"event.tempo", {{"bpm", 1000.5}}, "bad parameters for `event.tempo`: invalid tempo 1000.5"},
      {"event.tempo", {{"bpm", 120}, {"at", "zz"}}, "bad parameters for `event.tempo`: cannot parse position `zz`"},
      {"event.tempo", {{"bpm", 120}, {"at", true}},
       "bad parameters for `event.tempo`: `at` must be samples, {seconds}, or a time string"},
      {"event.tempo", {{"bpm", 120}, {"at", 0}, {"start", "zz"}},
       "bad parameters for `event.tempo`: cannot parse position `zz`"},
      {"event.tempo_remove", {{"at", "zz"}}, "bad parameters for `event.tempo_remove`: cannot parse position `zz`"},
      {"event.tempo_constant", {{"bpm", 4}, {"start", 0}, {"end", 96000}},
       "bad parameters for `event.tempo_constant`: invalid tempo 4"},
      // An empty range is a plain tempo change, and its errors name that command.
      {"event.tempo_constant", {{"bpm", 2000}}, "bad parameters for `event.tempo`: invalid tempo 2000"},
      {"event.tempo_scale", {{"factor", 0}}, "bad parameters for `event.tempo_scale`: invalid tempo 0"},
      {"event.tempo_scale", {{"factor", 9}}, "bad parameters for `event.tempo_scale`: invalid tempo 1080"},
      {"event.tempo_scale", {{"factor", 1e308}}, "bad parameters for `event.tempo_scale`: invalid tempo inf"},
      {"event.tempo_scale", {{"factor", -1}}, "bad parameters for `event.tempo_scale`: invalid tempo -120"},
      {"event.meter", {{"denominator", 3}}, "bad parameters for `event.meter`: invalid meter 4/3"},
      {"event.meter", {{"at", Value::array()}},
       "bad parameters for `event.meter`: `at` must be samples, {seconds}, or a time string"},
      {"event.insert_time", {{"start", 1000}}, "bad parameters for `event.insert_time`: give `start` and `length` or `end`"},
      {"event.insert_time", Value::object(), "bad parameters for `event.insert_time`: give `start` and `length` or `end`"},
      {"event.cut_time", Value::object(), "bad parameters for `event.cut_time`: selection is empty"},
      {"event.cut_time", {{"start", 5}, {"end", 5}}, "bad parameters for `event.cut_time`: selection is empty"},
      {"event.midi_note", {{"clips", Value::array()}}, "bad parameters for `event.midi_note`: `clip` required"},
      {"event.midi_note", {{"clip", a1}}, "bad parameters for `event.midi_note`: not a MIDI clip"},
      {"event.midi_note", {{"clip", 9999}}, "bad parameters for `event.midi_note`: not a MIDI clip"},
      {"markers.delete", Value::object(),
       "bad parameters for `markers.delete`: unknown memory location (give `number`, `id` or `name`)"},
      // "number" decides alone, even when "id" would match.
      {"markers.delete", {{"number", 3}, {"id", intro}},
       "bad parameters for `markers.delete`: unknown memory location (give `number`, `id` or `name`)"},
      {"markers.edit", {{"name", "intro"}},
       "bad parameters for `markers.edit`: unknown memory location (give `number`, `id` or `name`)"},
      {"markers.edit", {{"number", 1}, {"at", "zz"}}, "bad parameters for `markers.edit`: cannot parse position `zz`"},
      {"markers.recall", {{"number", -1}},
       "bad parameters for `markers.recall`: unknown memory location (give `number`, `id` or `name`)"},
      {"markers.add", {{"start", "zz"}}, "bad parameters for `markers.add`: cannot parse position `zz`"},
      {"midi.notes", Value::object(), "bad parameters for `midi.notes`: `clip` id required"},
      {"midi.notes", {{"clip", a1}}, "bad parameters for `midi.notes`: not a MIDI clip"},
      {"midi.notes", {{"clip", 9999}}, "bad parameters for `midi.notes`: not a MIDI clip"},
      {"midi.new_clip", {{"track", "Audio 1"}}, "bad parameters for `midi.new_clip`: not a MIDI or instrument track"},
      {"midi.new_clip", Value::object(),
       "bad parameters for `midi.new_clip`: no tracks: pass `track`/`tracks` or select tracks"},
      {"midi.new_clip", {{"track", "MIDI 1"}, {"start", "zz"}},
       "bad parameters for `midi.new_clip`: cannot parse position `zz`"},
      {"midi.note_add", {{"clip", 9999}}, "bad parameters for `midi.note_add`: no such clip"},
      {"midi.note_add", {{"clip", a1}}, "bad parameters for `midi.note_add`: not a MIDI clip"},
      {"midi.note_add", {{"clip", -1}}, "bad parameters for `midi.note_add`: `clip` id required"},
      {"midi.note_edit", {{"clip", m1}}, "bad parameters for `midi.note_edit`: `index` required"},
      {"midi.note_edit", {{"clip", m1}, {"index", 1.0}}, "bad parameters for `midi.note_edit`: `index` required"},
      {"midi.note_edit", {{"clip", m1}, {"index", 5}}, "bad parameters for `midi.note_edit`: index out of range"},
      {"midi.note_edit", {{"clip", a1}, {"index", 0}}, "bad parameters for `midi.note_edit`: not a MIDI clip"},
      {"midi.note_delete", {{"clip", 9999}, {"indices", {0}}}, "bad parameters for `midi.note_delete`: no such clip"},
      {"midi.notes_move", {{"clip", a1}, {"indices", {0}}}, "bad parameters for `midi.notes_move`: not a MIDI clip"},
  };
  for (const Refusal& c : cases) {
    // The assertions are shared by the whole table, so the trace is what tells a failing case from
    // the others.
    SCOPED_TRACE(std::string(c.id) + " " + c.params.dump());
    Engine e = busy_engine();
    // The snapshot has to come after busy_engine(), whose own commands change the engine, and
    // before the refused call.
    const Frozen before = Frozen::of(e);
    EXPECT_EQ(refuse(e, c.id, c.params), c.message);
    EXPECT_EQ(Frozen::of(e), before);
  }
}

// ---------------------------------------------------------------------------
// Tempo, meter and key changes.

using Tempos = std::vector<std::pair<std::int64_t, double>>;

// Reduces the tempo map to tick and bpm pairs in stored order, so a comparison with a literal list
// also catches events that are out of order, duplicated or left behind.
Tempos tempos(const Engine& e) {
  Tempos out;
  for (const auto& t : e.session().tempo.tempos) out.emplace_back(t.tick, t.bpm);
  return out;
}

// Positions go in as samples and come back as ticks. For example, sample 614400 lies 230400
// samples past bar 5, which is two bars of 115200, so its tick is 15360 + 2 * 3840 = 23040.
TEST(EventCommands, TempoChanges) {
  struct Case {
    std::string_view id;
    Value params;
    Value answer;
    Tempos after;
  };
  // 120 bpm for bars 1-4 (96000 samples each), 100 bpm from bar 5 (tick 15360, sample
  // 384000; 115200 samples per bar).
  const std::vector<Case> cases = {
      {"event.tempo", {{"bpm", 5}}, {{"bpm", 5}, {"tick", 0}}, {{0, 5}, {15360, 100}}},
      {"event.tempo", {{"bpm", 1000}, {"at", 96000}}, {{"bpm", 1000}, {"tick", 3840}},
       {{0, 120}, {3840, 1000}, {15360, 100}}},
      {"event.tempo", {{"bpm", 90}, {"at", 384000}}, {{"bpm", 90}, {"tick", 15360}}, {{0, 120}, {15360, 90}}},
      {"event.tempo", {{"bpm", 90}, {"at", 96000}, {"start", 192000}}, {{"bpm", 90}, {"tick", 3840}},
       {{0, 120}, {3840, 90}, {15360, 100}}},
      {"event.tempo", {{"bpm", 90}, {"start", 192000}}, {{"bpm", 90}, {"tick", 7680}},
       {{0, 120}, {7680, 90}, {15360, 100}}},
      {"event.tempo", {{"bpm", 72.5}, {"at", -48000}}, {{"bpm", 72.5}, {"tick", -1920}}, {{0, 72.5}, {15360, 100}}},
      {"event.tempo_remove", Value::object(), {{"removed", false}}, {{0, 120}, {15360, 100}}},
      {"event.tempo_remove", {{"at", 0}}, {{"removed", false}}, {{0, 120}, {15360, 100}}},
      {"event.tempo_remove", {{"at", 96000}}, {{"removed", false}}, {{0, 120}, {15360, 100}}},
      {"event.tempo_remove", {{"at", 384000}}, {{"removed", true}}, {{0, 120}}},
      // Bars 3 to 7: the bar 5 event goes, the old tempo comes back at the end.
      {"event.tempo_constant", {{"bpm", 90}, {"start", 192000}, {"end", 614400}},
       {{"bpm", 90}, {"end_tick", 23040}, {"tick", 7680}}, {{0, 120}, {7680, 90}, {23040, 100}}},
      // An end on an existing event leaves it alone and adds nothing.
      {"event.tempo_constant", {{"bpm", 90}, {"start", 192000}, {"end", 384000}},
       {{"bpm", 90}, {"end_tick", 15360}, {"tick", 7680}}, {{0, 120}, {7680, 90}, {15360, 100}}},
      // Before the first event's range: the noted tempo is the first event's.
      {"event.tempo_constant", {{"bpm", 60}, {"start", 0}, {"end", 96000}},
       {{"bpm", 60}, {"end_tick", 3840}, {"tick", 0}}, {{0, 60}, {3840, 120}, {15360, 100}}},
      {"event.tempo_constant", {{"bpm", 90}, {"start", 192000}, {"end", 192000}}, {{"bpm", 90}, {"tick", 7680}},
       {{0, 120}, {7680, 90}, {15360, 100}}},
      {"event.tempo_scale", Value::object(), Value::object(), {{0, 120}, {15360, 100}}},
      {"event.tempo_scale", {{"factor", 0.5}}, Value::object(), {{0, 60}, {15360, 50}}},
      {"event.tempo_scale", {{"factor", 8}}, Value::object(), {{0, 960}, {15360, 800}}},
  };
  // The table covers both ends of the accepted range, 5 and 1000 bpm, and shows `at` winning over
  // `start` when both are given. A constant tempo over a range restores at its end the tempo that
  // held there before, unless an event already stands on that tick.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.id) + " " + c.params.dump());
    Engine e = make_engine();
    // The answer reports the tick as converted, not as stored: for sample -48000 it says -1920,
    // while the change itself lands on the event at tick 0.
    EXPECT_EQ(run(e, c.id, c.params), c.answer);
    EXPECT_EQ(tempos(e), c.after);
    // One step is recorded even when the map ends up the same, as when there is nothing to remove
    // or the scale has no factor.
    EXPECT_EQ(e.undo_history().size(), 1u);
    EXPECT_EQ(broken_invariant(e.session()), "");
  }
}

// A later meter keeps its bar number, not its tick. The 3/4 at bar 9 therefore has eight bars
// before it, and its tick is recomputed from the new bar length whenever the meter in front
// changes.
TEST(EventCommands, MeterChanges) {
  struct Case {
    Value params;
    std::string meter;
    // Tick, numerator and denominator. A quarter note is 960 ticks, so an eighth is 480 and a 6/8
    // bar is 2880. A change inside bar 3 snaps back to its start at 7680, and six such bars put
    // the 3/4 at 7680 + 6 * 2880 = 24960.
    std::vector<std::tuple<std::int64_t, std::uint32_t, std::uint32_t>> after;
  };
  // 4/4 at 0, 3/4 at bar 9 (tick 30720). Sample 200000 lies inside bar 3 (tick 7680).
  const std::vector<Case> cases = {
      {{{"numerator", 0}}, "1/4", {{0, 1, 4}, {8 * 960, 3, 4}}},
      {{{"numerator", 100}}, "64/4", {{0, 64, 4}, {8 * 64 * 960, 3, 4}}},
      {{{"denominator", 128}}, "4/64", {{0, 4, 64}, {8 * 240, 3, 4}}},
      {{{"numerator", 7.6}, {"denominator", 8}}, "8/8", {{0, 8, 8}, {8 * 8 * 480, 3, 4}}},
      {{{"numerator", "x"}, {"denominator", -3}}, "4/1", {{0, 4, 1}, {8 * 4 * 3840, 3, 4}}},
      {{{"numerator", 6}, {"denominator", 8}, {"at", 200000}}, "6/8", {{0, 4, 4}, {7680, 6, 8}, {7680 + 6 * 2880, 3, 4}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params.dump());
    Engine e = make_engine();
    // The answer names the meter that was applied, not the one asked for. Numerators are held to 1
    // to 64 and rounded, so 7.6 gives 8; denominator 128 becomes 64 and -3 becomes 1. Text in
    // place of a numerator leaves it at 4.
    EXPECT_EQ(run(e, "event.meter", c.params), Value({{"meter", c.meter}}));
    std::vector<std::tuple<std::int64_t, std::uint32_t, std::uint32_t>> got;
    for (const auto& m : e.session().tempo.meters) got.emplace_back(m.tick, m.numerator, m.denominator);
    EXPECT_EQ(got, c.after);
  }
}

TEST(EventCommands, KeyChangesAndRenumbering) {
  Engine e = make_engine();
  using Keys = std::vector<session::KeyChange>;
  // Without a key the change is stored as C major. Key changes are kept at sample positions,
  // unlike tempo and meter events, which are kept at ticks.
  EXPECT_EQ(run(e, "event.add_key_change", {{"at", 96000}}), Value::object());
  EXPECT_EQ(e.session().key_signatures, (Keys{{0, "C major"}, {96000, "C major"}, {480000, "A minor"}}));
  // A second change at the same position replaces the first, so the list does not grow. The next
  // call shows that a negative position and an empty name are stored as given, and the one after
  // it that a key which is not text leaves C major at 0.
  run(e, "event.add_key_change", {{"at", 96000}, {"key", "E minor"}});
  run(e, "event.add_key_change", {{"at", -5}, {"key", ""}});
  run(e, "event.add_key_change", {{"key", 7}});
  EXPECT_EQ(e.session().key_signatures,
            (Keys{{-5, ""}, {0, "C major"}, {96000, "E minor"}, {480000, "A minor"}}));
  // Tempo changes do not move key changes.
  run(e, "event.tempo", {{"bpm", 60}});
  // At 60 bpm a bar lasts twice as long, 192000 samples, so a key change tied to bars would have
  // left sample 480000.
  EXPECT_EQ(e.session().key_signatures.back(), (session::KeyChange{480000, "A minor"}));

  // The commands above have already filled the history, so the check needs this count as its
  // baseline instead of zero.
  const std::size_t steps = e.undo_history().size();
  const std::string json = e.session().to_json();
  EXPECT_EQ(run(e, "event.renumber_bars"), Value({{"note", "bars start at 1"}}));
  EXPECT_EQ(e.session().to_json(), json);
  EXPECT_EQ(e.undo_history().size(), steps);
}

// ---------------------------------------------------------------------------
// Inserting and cutting time.

struct Placed {
  std::string name;
  std::int64_t start, length;
  // Memberwise equality lets whole clip lists be compared in one assertion.
  friend bool operator==(const Placed&, const Placed&) = default;
};
// Lists the clips of one playlist in stored order, the first playlist unless told otherwise. The
// track must exist and the index must be in range, since neither is checked here.
std::vector<Placed> clips_of(const session::Session& s, std::string_view track, std::size_t playlist = 0) {
  std::vector<Placed> out;
  for (const auto& c : s.track_by_name(track)->playlists[playlist].clips) out.push_back({c.name, c.start, c.length});
  return out;
}
// Reads the point positions of the first automation lane on "Audio 1"; the track, the lane and its
// points must all be present.
std::vector<std::int64_t> lane_points(const session::Session& s) {
  std::vector<std::int64_t> out;
  for (const auto& p : *s.track_by_name("Audio 1")->automation.front().points) out.push_back(p.at);
  return out;
}
std::vector<std::pair<std::int64_t, std::int64_t>> spans(const session::Session& s) {
  std::vector<std::pair<std::int64_t, std::int64_t>> out;
  for (const auto& m : s.markers) out.emplace_back(m.start, m.end);
  return out;
}

TEST(EventCommands, InsertTime) {
  Engine e = make_engine();
  // A copy, not a reference, because the engine's own session is about to change and the old tempo
  // map and keys are compared further down.
  const session::Session before = e.session();
  EXPECT_EQ(run(e, "event.insert_time", {{"start", 24000}, {"length", 48000}}), Value({{"inserted", 48000}}));
  const session::Session& s = e.session();
  // "a1" spanned the position: its right part moved; "b1" started there and moved.
  EXPECT_EQ(clips_of(s, "Audio 1"), (std::vector<Placed>{{"a1", 0, 24000}, {"a1", 72000, 24000}, {"a2", 144000, 48000}}));
  EXPECT_EQ(clips_of(s, "Audio 2"), (std::vector<Placed>{{"b1", 72000, 96000}}));
  // The second playlist of the track is not edited: its clip stands at 96000 both here and after
  // the cut in the next test.
  EXPECT_EQ(clips_of(s, "Audio 1", 1), (std::vector<Placed>{{"alt", 96000, 48000}}));
  // Points after the insert position move by the full 48000, so 50000 becomes 98000, and the point
  // at 0 stays.
  EXPECT_EQ(lane_points(s), (std::vector<std::int64_t>{0, 98000, 144000, 248000}));
  EXPECT_EQ(spans(s), (std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 0}, {144000, 240000}, {288000, 288000}}));
  // Inserting time shifts clips, automation and locations, but the tempo map and the key changes
  // stay where they were.
  EXPECT_EQ(s.tempo, before.tempo);
  EXPECT_EQ(s.key_signatures, before.key_signatures);
  EXPECT_EQ(broken_invariant(s), "");

  // A clip ending exactly at the position stays; "end" gives the length.
  Engine f = make_engine();
  EXPECT_EQ(run(f, "event.insert_time", {{"start", 48000}, {"end", 50000}}), Value({{"inserted", 2000}}));
  EXPECT_EQ(clips_of(f.session(), "Audio 1")[0], (Placed{"a1", 0, 48000}));
  EXPECT_EQ(clips_of(f.session(), "Audio 1")[1], (Placed{"a2", 98000, 48000}));
  // A location starting before the position keeps its end past it.
  session::Session g = rich_session();
  // The session is altered before the engine takes it, so the changed location is part of the
  // starting state and not an edit.
  g.markers[1].start = 10000;
  Engine h = make_engine(g);
  run(h, "event.insert_time", {{"start", 96000}, {"length", 1000}});
  EXPECT_EQ(spans(h.session())[1], (std::pair<std::int64_t, std::int64_t>{10000, 192000}));
}

TEST(EventCommands, CutTime) {
  session::Session s0 = rich_session();
  // Locations at S, at E, and from before S into the range.
  (void)s0.add_marker("at S", markers::MarkerKind::Marker, 50000, 50000);
  (void)s0.add_marker("at E", markers::MarkerKind::Marker, 96000, 96000);
  (void)s0.add_marker("across", markers::MarkerKind::Selection, 40000, 70000);
  Engine e = make_engine(s0);
  // The command gets no parameters below, so it takes its range from this selection: 96000 - 50000
  // = 46000 samples are removed.
  e.session_mut().edit.selection = {50000, 96000};
  EXPECT_EQ(run(e, "event.cut_time"), Value({{"removed", 46000}}));
  const session::Session& s = e.session();
  EXPECT_EQ(clips_of(s, "Audio 1"), (std::vector<Placed>{{"a1", 0, 48000}, {"a2", 50000, 48000}}));
  // "b1" ran from 24000 to 120000 and is split by the cut. Its left part keeps 50000 - 24000 =
  // 26000 samples, and the rest, which began at 96000, now begins at 50000.
  EXPECT_EQ(clips_of(s, "Audio 2")[0], (Placed{"b1", 24000, 26000}));
  EXPECT_EQ(clips_of(s, "Audio 2")[1].start, 50000);
  EXPECT_EQ(clips_of(s, "Audio 1", 1), (std::vector<Placed>{{"alt", 96000, 48000}}));
  // The point at S went, the point at E came to S.
  EXPECT_EQ(lane_points(s), (std::vector<std::int64_t>{0, 50000, 154000}));
  std::vector<std::string> names;
  for (const auto& m : s.markers) names.push_back(m.name + "@" + std::to_string(m.start) + "-" + std::to_string(m.end));
  // The range includes its start but not its end, so "at S" goes and "at E" moves to 50000.
  // "across" starts before the range and keeps both ends. Locations after the range move back by
  // 46000, and "Verse" and "at E", now at the same start, keep their former order.
  EXPECT_EQ(names, (std::vector<std::string>{"Intro@0-0", "across@40000-70000", "Verse@50000-146000", "at E@50000-50000",
                                             "Cue@194000-194000"}));
  EXPECT_EQ(broken_invariant(s), "");
}

// ---------------------------------------------------------------------------
// Memory locations.

TEST(EventCommands, AddingLocations) {
  // Where a new location lands depends on what is given. `at` wins over a range, and a range
  // counts only when both `start` and `end` are present. Otherwise the start of the edit selection
  // is used, or the transport position while playing.
  struct Case {
    Value params;
    bool playing;
    // Negative positions are raised to 0 and an end before the start is raised to it, so 3000 to
    // 2000 is stored as 3000 to 3000.
    std::int64_t start, end;
    // The kind is matched by exact lower-case text, so "Selection" falls back to a plain marker. A
    // marker is stored with its end equal to its start, even when the range given is longer.
    markers::MarkerKind kind;
    // Rulers are held to 1 to 5, so 0 gives 1 and 9 gives 5, and a fraction is rounded, so 2.5
    // gives 3.
    std::uint8_t ruler;
    // The default name counts the locations, three existing plus the new one, and so differs from
    // the number, which follows the highest in use: "Marker 4" has number 6.
    std::string name;
  };
  using K = markers::MarkerKind;
  // The edit selection is 1000..5000; the transport stands at 7000.
  const std::vector<Case> cases = {
      {Value::object(), false, 1000, 1000, K::Marker, 1, "Marker 4"},
      {{{"kind", "selection"}}, false, 1000, 5000, K::Selection, 1, "Marker 4"},
      {{{"kind", "none"}, {"name", "N"}}, false, 1000, 1000, K::None, 1, "N"},
      {{{"kind", "Selection"}}, false, 1000, 1000, K::Marker, 1, "Marker 4"},
      {Value::object(), true, 7000, 7000, K::Marker, 1, "Marker 4"},
      {{{"at", -500}, {"kind", "selection"}}, false, 0, 0, K::Selection, 1, "Marker 4"},
      {{{"start", 3000}, {"end", 2000}}, false, 3000, 3000, K::Marker, 1, "Marker 4"},
      {{{"start", 3000}, {"end", 9000}, {"at", 8000}}, false, 8000, 8000, K::Marker, 1, "Marker 4"},
      {{{"start", 3000}}, false, 1000, 1000, K::Marker, 1, "Marker 4"},
      {{{"ruler", 0}}, false, 1000, 1000, K::Marker, 1, "Marker 4"},
      {{{"ruler", 9}}, false, 1000, 1000, K::Marker, 5, "Marker 4"},
      {{{"ruler", 2.5}}, false, 1000, 1000, K::Marker, 3, "Marker 4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params.dump());
    session::Session s = rich_session();
    s.edit.selection = {1000, 5000};
    Engine e = make_engine(s);
    e.transport().playing = c.playing;
    // Set for stopped cases too, so that a result of 1000 shows the position being ignored unless
    // the transport is playing.
    e.transport().position = 7000;
    const Value answer = run(e, "markers.add", c.params);
    const auto& list = e.session().markers;
    // The new location is found by the id in the answer, because the list is sorted by start and
    // the new entry need not be the last one.
    auto it = std::ranges::find(list, answer["id"].get<std::uint64_t>(), [](const auto& m) { return m.id.value; });
    ASSERT_NE(it, list.end());
    // Numbers 1, 2 and 5 exist: the new one is 6.
    EXPECT_EQ(answer["number"], 6);
    EXPECT_EQ(it->number, 6u);
    EXPECT_EQ(it->name, c.name);
    EXPECT_EQ(std::pair(it->start, it->end), std::pair(c.start, c.end));
    EXPECT_EQ(it->kind, c.kind);
    EXPECT_EQ(it->ruler, c.ruler);
    EXPECT_EQ(broken_invariant(e.session()), "");
  }
}

TEST(EventCommands, EditingAndDeletingLocations) {
  Engine e = make_engine();
  // The id is copied now because the edits below reorder the list, after which index 1 may be
  // another location.
  const auto verse = e.session().markers[1].id.value;
  // With `rename` present, `name` is not used as the new name. Moving the start keeps the length:
  // 96000 samples from 300000 end at 396000. A color given as text leaves the location without
  // one.
  run(e, "markers.edit", {{"number", 2}, {"rename", "Chorus"}, {"name", "ignored"}, {"comments", "loud"},
                          {"at", 300000}, {"color", "red"}});
  // The moved location is last because 300000 lies past "Cue" at 240000. The reference must not be
  // used after the next command, which changes the list again.
  const auto& m = e.session().markers.back();
  EXPECT_EQ(m.name, "Chorus");
  EXPECT_EQ(m.comments, "loud");
  EXPECT_EQ(std::pair(m.start, m.end), (std::pair<std::int64_t, std::int64_t>{300000, 396000}));
  EXPECT_FALSE(m.color);
  // Since the id already picks the location, `name` is free to act as the new name here. The start
  // of -10 is raised to 0 and the length of 96000 is kept.
  run(e, "markers.edit", {{"id", verse}, {"name", "Bridge"}, {"at", -10}});
  // Sorted stably by start: after "Intro", which also starts at 0.
  EXPECT_EQ(e.session().markers[1].name, "Bridge");
  EXPECT_EQ(e.session().markers[1].start, 0);
  EXPECT_EQ(e.session().markers[1].end, 96000);
  EXPECT_EQ(broken_invariant(e.session()), "");

  // A "number" that is no unsigned integer gives way to "id", then to "name".
  run(e, "markers.delete", {{"number", 1.0}, {"id", verse}});
  run(e, "markers.delete", {{"number", "1"}, {"name", "Cue"}});
  ASSERT_EQ(e.session().markers.size(), 1u);
  EXPECT_EQ(e.session().markers[0].name, "Intro");
  // Two edits and two deletions, one step each.
  EXPECT_EQ(e.undo_history().size(), 4u);
}

TEST(EventCommands, RecallAndStepping) {
  struct Case {
    std::string_view id;
    Value params;
    Range selection_before;
    Value answer;
    Range selection_after;
  };
  // Recalling a location may select a point, select a range or leave the selection alone,
  // depending on the location. Stepping compares against the selection's start and takes a
  // strictly later or earlier location: from 96000 `markers.next` skips "Verse" and goes to
  // 240000, while from 96001 `markers.previous` finds it. Stepping selects just the point, even on
  // a location with a length.
  const std::vector<Case> cases = {
      {"markers.recall", {{"number", 1}}, {500, 900}, {{"at", 0}}, {0, 0}},
      {"markers.recall", {{"name", "Verse"}}, {500, 900}, {{"at", 96000}}, {96000, 192000}},
      {"markers.recall", {{"number", 5}}, {500, 900}, {{"at", 240000}}, {500, 900}},
      {"markers.next", Value::object(), {96000, 97000}, {{"at", 240000}}, {240000, 240000}},
      {"markers.next", Value::object(), {-5, 0}, {{"at", 0}}, {0, 0}},
      {"markers.previous", Value::object(), {96000, 97000}, {{"at", 0}}, {0, 0}},
      {"markers.previous", Value::object(), {96001, 96001}, {{"at", 96000}}, {96000, 96000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.id) + " " + c.params.dump());
    session::Session s = rich_session();
    s.edit.selection = c.selection_before;
    Engine e = make_engine(s);
    EXPECT_EQ(run(e, c.id, c.params), c.answer);
    const std::int64_t at = c.answer["at"];
    EXPECT_EQ(e.session().edit.selection, c.selection_after);
    EXPECT_EQ(e.session().edit.playhead, at);
    // The whole queue is compared, so a second request or a stray play command would fail the
    // case.
    EXPECT_EQ(e.requests(), (std::vector<PlayerRequest>{PlayerRequest::locate(at)}));
    // Moving to a location is not an edit: it can't be undone, yet it is still written to the
    // journal.
    EXPECT_TRUE(e.undo_history().empty());
    EXPECT_EQ(e.journal().size(), 1u);
  }
  // Past the last or before the first location nothing moves.
  for (auto [id, start] : {std::pair{"markers.next", 240000}, {"markers.previous", 0}}) {
    session::Session s = rich_session();
    // The selection starts exactly on the last or the first location, so the strict comparison
    // finds nothing further in that direction.
    s.edit.selection = {start, start + 10};
    Engine e = make_engine(s);
    const Frozen before = Frozen::of(e);
    EXPECT_EQ(run(e, id), Value({{"moved", false}}));
    EXPECT_EQ(Frozen::of(e), before);
  }
}

}  // namespace
}  // namespace zadoziv::event_test
