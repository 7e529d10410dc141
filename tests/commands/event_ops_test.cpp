// The operations-window commands through Engine::execute: refusals (the session, the
// dirty state, the histories, the clipboard and the requests as before), the window
// states and the shared readers, tempo curves and stretch, Identify Beat, moving the
// song start, step input, retrospective record, stored performances, input quantize,
// MIDI offsets, real-time properties, select/split and chord names.

#include "commands/event_ops.hpp"
#include "event_ops_fixture.hpp"

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace zadoziv::event_ops_test {
namespace edge_test {

// Takes the session by value: a test that passes `s` keeps its own copy, from which it can still
// work out ids, ticks and expected tempos after the engine has changed its session.
Engine engine_of(session::Session s) { return event_test::make_engine(std::move(s)); }

// ---------------------------------------------------------------------------
// Refusals change nothing.

struct Refusal {
  // Labels the case in the failure trace; it plays no part in the comparison.
  std::string_view what;
  // A builder rather than a session, so that each case starts from a fresh one and no case depends
  // on those before it.
  std::function<session::Session()> session;
  std::string_view id;
  Value params;
  // Only the handler's part of the text; the loop puts the `bad parameters for ...` prefix with
  // the command id in front.
  std::string_view message;
};

// Selects a MIDI track but no clip and no range, which is what the step input and retrospective
// record cases need to find a target without a `track` parameter.
session::Session keys_selected() {
  session::Session s = ops_session();
  s.edit.selected_tracks = {track_id(s, "Keys")};
  return s;
}

// The selected clip lets `event.select_split_notes` pass its selection check, so the refusal comes
// from the handler: first for the unknown action, then for a selection that holds no MIDI clip.
session::Session with_audio_clip() {
  session::Session s = ops_session();
  const ids::ClipId c = put_audio(s, track_id(s, "Loop"), std::vector<float>(4800, 0.0f), 0);
  s.edit.selected_clips = {c};
  s.edit.selected_tracks = {track_id(s, "Loop")};
  return s;
}

// At 6 bpm a stretch by factor 2 asks for 3 bpm, which the tempo map rejects. The factor itself is
// in range, so this reaches the tempo check and not the factor check.
session::Session slow() {
  session::Session s = ops_session();
  (void)s.tempo.set_tempo(0, 6.0);
  return s;
}

TEST(EventMoreRefusals, LeaveEverythingAsItWas) {
  // 48000 * 1200 samples are exactly 20 minutes at 48 kHz; the extra sample makes this the
  // shortest range that is refused.
  const Value twenty_min_plus_one = {{"tracks", Value::array({3})}, {"start", 0}, {"end", 48000 * 1200 + 1}};
  // At 120 bpm and 48 kHz one tick is 25 samples, so ranges ending at 3 or 10 samples hold no
  // whole tick, and 250025 samples give 10001 steps of one tick. One 4/4 bar over 60 seconds is 4
  // bpm. The curve to 2000 bpm has two steps: the first, at 120, is valid, the second is 120 + 0.5
  // * 1880 = 1060. That refusal comes after a good step, so nothing of the partly built curve may
  // reach the session.
  const std::vector<Refusal> cases = {
      {"empty range", ops_session, "event.identify_beat", {{"start", 100}, {"end", 100}},
       "select a range on the timeline"},
      {"one tick", ops_session, "event.identify_beat", {{"start", 0}, {"end", 3}}, "the selection is too short"},
      {"no length", ops_session, "event.identify_beat", {{"start", 0}, {"end", 96000}, {"bars", 0}, {"beats", 0}},
       "`bars`/`beats` must describe a positive length"},
      {"4 bpm", ops_session, "event.identify_beat", {{"start", 0}, {"end", 48000 * 60}}, "invalid tempo 4"},
      {"no end_bpm", ops_session, "event.tempo_linear", {{"start", 0}, {"end", 96000}}, "`end_bpm` required"},
      {"text end_bpm", ops_session, "event.tempo_s_curve", {{"start", 0}, {"end", 96000}, {"end_bpm", "140"}},
       "`end_bpm` required"},
      {"10001 steps", ops_session, "event.tempo_linear",
       {{"start", 0}, {"end", 250025}, {"end_bpm", 130}, {"resolution", 1}},
       "too many tempo events: use a coarser resolution"},
      {"tempo out of range part way", ops_session, "event.tempo_linear",
       {{"start", 0}, {"end", 48000}, {"start_bpm", 120}, {"end_bpm", 2000}, {"resolution", "1/4"}},
       "invalid tempo 1060"},
      {"factor 0.04", ops_session, "event.tempo_stretch", {{"start", 0}, {"end", 96000}, {"factor", 0.04}},
       "give `factor` (0.05..20) or a new `length`"},
      {"factor 21", ops_session, "event.tempo_stretch", {{"start", 0}, {"end", 96000}, {"factor", 21}},
       "give `factor` (0.05..20) or a new `length`"},
      {"length 0 and no factor", ops_session, "event.tempo_stretch", {{"start", 0}, {"end", 96000}, {"length", 0}},
       "give `factor` (0.05..20) or a new `length`"},
      {"3 bpm", slow, "event.tempo_stretch", {{"start", 0}, {"end", 96000}, {"factor", 2}}, "invalid tempo 3"},
      {"no tracks", ops_session, "event.beat_detective", {{"start", 0}, {"end", 96000}},
       "no tracks: pass `track`/`tracks` or select tracks"},
      {"empty analysis", ops_session, "event.beat_detective", {{"tracks", Value::array({3})}, {"start", 5}, {"end", 5}},
       "select a range to analyse"},
      {"over 20 minutes", ops_session, "event.beat_detective", twenty_min_plus_one,
       "analyse at most 20 minutes at a time"},
      {"no to", ops_session, "event.move_song_start", Value::object(), "`to` required"},
      {"bad to", ops_session, "event.move_song_start", {{"to", "zz"}}, "cannot parse position `zz`"},
      {"audio target", keys_selected, "event.step_input", {{"track", "Loop"}},
       "`track` is not a MIDI or instrument track"},
      {"no MIDI selected", ops_session, "event.step_input", Value::object(), "select a MIDI or instrument track"},
      {"unknown track", ops_session, "event.step_input", {{"track", 999}}, "no track with id 999"},
      {"note without start", keys_selected, "event.retrospective_record",
       {{"notes", Value::array({{{"pitch", 60}, {"start_ticks", 1.5}}})}}, "each note needs `start` or `start_ticks`"},
      {"note not an object", keys_selected, "event.retrospective_record", {{"notes", Value::array({5})}},
       "each note needs `start` or `start_ticks`"},
      {"no MIDI target", ops_session, "event.retrospective_record",
       {{"notes", Value::array({{{"start_ticks", 0}}})}}, "select a MIDI or instrument track"},
      {"capital Split", with_audio_clip, "event.select_split_notes", {{"action", "Split"}}, "unknown action `Split`"},
      {"audio clips only", with_audio_clip, "event.select_split_notes", {{"action", "split"}}, "select MIDI clips"},
      {"chords of nothing", ops_session, "event.extract_chords", {{"start", 7}, {"end", 7}},
       "select a range on the timeline"},
      {"chords of one tick", ops_session, "event.extract_chords", {{"start", 0}, {"end", 10}},
       "the selection is too short"},
      {"unknown rtp track", ops_session, "event.midi_rtp", {{"tracks", Value::array({"nope"})}},
       "unknown track \"nope\""},
      {"offset track type", ops_session, "event.midi_track_offsets", {{"track", true}},
       "`track` must be a track id or name"},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.what);
    Engine e = engine_of(c.session());
    // It makes the session dirty and fills the journal without an undo step. On an untouched
    // engine, a refusal that cleared such state would go unnoticed.
    ASSERT_TRUE(e.execute("event.input_quantize", {{"grid", 120}}));  // a journaled change before
    const Frozen before = Frozen::of(e);
    // The prefix proves that the handler refused and not the availability check. A new case
    // therefore has to pass that check first, by an explicit range or by what its session selects.
    EXPECT_EQ(refuse(e, c.id, c.params), fmt::format("bad parameters for `{}`: {}", c.id, c.message));
    EXPECT_TRUE(Frozen::of(e) == before);
  }
}

// ---------------------------------------------------------------------------
// Window states and the shared readers.

TEST(EventMoreWindows, AnswerTheStateAndChangeNothing) {
  session::Session s = ops_session();
  s.edit.selection = {100, 200};
  Engine e = engine_of(s);
  const Frozen before = Frozen::of(e);
  const std::uint64_t revision = e.revision();
  // The unknown key `junk` is ignored; the command neither refuses nor echoes it.
  const Value time = run(e, "event.time_ops_window", {{"junk", 1}});
  EXPECT_EQ(time, Value::parse(R"({"meter":[{"denominator":4,"numerator":4,"tick":0}],"sample_rate":48000,
    "selection":{"end":200,"start":100},"song_start":0.0,"tempo":[{"bpm":120.0,"tick":0}]})"));
  // JSON comparison treats 0 and 0.0 as equal, so the test above cannot see the number type. This
  // line pins the song start to a floating-point value.
  EXPECT_TRUE(time["song_start"].is_number_float());
  // The time and tempo windows share one answer, so a field added for one of them shows up in
  // both.
  EXPECT_EQ(run(e, "event.tempo_ops_window"), time);
  EXPECT_EQ(run(e, "event.midi_ops_window"),
            Value::parse(R"({"input_quantize":{"enabled":false,"grid_ticks":240.0,"strength":100.0,"swing":0.0},
    "performances":0,"rtp":{}})"));
  EXPECT_TRUE(Frozen::of(e) == before);
  EXPECT_EQ(e.revision(), revision);

  session::Session stored = ops_session();
  // The song start lives in the session's edit values under this key. A session without the key,
  // as above, reports 0.0.
  stored.edit.values["song.start"] = 4800;
  Engine e2 = engine_of(stored);
  EXPECT_EQ(run(e2, "event.time_ops_window")["song_start"], 4800.0);
}

TEST(EventMoreHelpers, NoteValuesAndNumbers) {
  using cmd::event_ops::note_ticks;
  struct Case {
    Value value;
    std::int64_t ticks;
  };
  // Text is trimmed and read as a fraction of a 3840-tick bar: 1/8 gives 480, and a small `t`
  // takes two thirds, so 1/16t is 240 * 2 / 3 = 160. A capital `T` is not understood. Whole
  // numbers are ticks clamped to 1..61440, which is 16 bars. A fraction like 2.5, a bool or an
  // array yields the fallback 99.
  const Case cases[] = {
      {" 1/8 ", 480}, {"1/8T", 99}, {"1/16t", 160}, {"bar", 3840}, {"1/64", 60}, {"1/4t", 640},
      {0, 1},         {100000, 61440}, {2.5, 99},   {true, 99},   {-5, 1},     {Value::array(), 99},
  };
  for (const Case& c : cases) EXPECT_EQ(note_ticks(&c.value, 99), c.ticks) << c.value.dump();
  // The fallback is returned as given and not clamped: 99999 lies above the 61440 limit that
  // applies to numbers passed in.
  EXPECT_EQ(note_ticks(nullptr, 99999), 99999);
}

TEST(EventMoreHelpers, MidiTargetFollowsTheSelectionOrder) {
  session::Session s = ops_session();
  // Loop is an audio track and has to be passed over. Synth is selected before Keys although Keys
  // comes first in the session, so the result tells selection order from track order.
  s.edit.selected_tracks = {track_id(s, "Loop"), track_id(s, "Synth"), track_id(s, "Keys")};
  Engine e = engine_of(s);
  const Value step = run(e, "event.step_input");
  const auto found = e.session().find_clip(ids::ClipId(step["clip"].get<std::uint64_t>()));
  // Stops the test before `found` is dereferenced when the returned id names no clip.
  ASSERT_TRUE(found);
  EXPECT_EQ(found->track, track_id(s, "Synth"));
}

// ---------------------------------------------------------------------------
// Tempo curves and stretch. Bar 2 of the 120 bpm session spans samples 96000..192000,
// ticks 3840..7680.

TEST(EventMoreTempo, LinearCurveOverOneBar) {
  Engine e = engine_of(ops_session());
  const Value out = run(e, "event.tempo_linear",
                        {{"start", 96000}, {"end", 192000}, {"start_bpm", 100}, {"end_bpm", 140}, {"resolution", "1/4"}});
  // `events` counts the four curve points. The event written at the end tick to bring the old
  // tempo back is not included.
  EXPECT_EQ(out, Value({{"end_tick", 7680}, {"events", 4}, {"start_tick", 3840}}));
  using P = std::pair<std::int64_t, double>;
  // The bar has 3840 / 960 = 4 steps, each adding 40 / 4 = 10 bpm: 100, 110, 120, 130. The target
  // of 140 belongs to the end tick, where the curve stops and the 120 bpm in force before the
  // command is restored instead.
  EXPECT_EQ(tempos(e.session()),
            (std::vector<P>{{0, 120}, {3840, 100}, {4800, 110}, {5760, 120}, {6720, 130}, {7680, 120}}));
}

TEST(EventMoreTempo, ParabolicCurvatureAndSCurveMidpoint) {
  struct Case {
    std::string_view id;
    Value curvature;
    double second;
  };
  // The second event lies a quarter of the way in, so t is 0.25. The expected powers fit an
  // exponent of 4 to the curvature: 0.5 gives t squared (106.25 bpm), -1 gives t to the 0.25
  // (about 170.7), and 3 gives the same as 1 would, t to the 4 (about 100.4). Text falls back to
  // 0.5. The S-curve uses a half cosine, about 114.6 bpm.
  const Case cases[] = {
      {"event.tempo_parabolic", 0.5, 100 + 0.0625 * 100},
      {"event.tempo_parabolic", -1, 100 + std::pow(0.25, 0.25) * 100},
      {"event.tempo_parabolic", 3, 100 + std::pow(0.25, 4) * 100},
      {"event.tempo_parabolic", "steep", 100 + 0.0625 * 100},
      {"event.tempo_s_curve", nullptr, 100 + (0.5 - 0.5 * std::cos(std::numbers::pi * 0.25)) * 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.curvature.dump());
    Engine e = engine_of(ops_session());
    Value params = {{"start", 0}, {"end", 96000}, {"start_bpm", 100}, {"end_bpm", 200}, {"resolution", 960}};
    // A null in the table means that `curvature` is left out of the parameters altogether.
    if (!c.curvature.is_null()) params["curvature"] = c.curvature;
    run(e, c.id, params);
    const auto t = tempos(e.session());
    // Four curve points at ticks 0, 960, 1920 and 2880, plus the event at 3840 that restores the
    // former tempo.
    ASSERT_EQ(t.size(), 5u);
    EXPECT_EQ(t[0], (std::pair<std::int64_t, double>(0, 100)));
    EXPECT_DOUBLE_EQ(t[1].second, c.second);
  }
  // The S-curve passes the midpoint tempo halfway.
  Engine e = engine_of(ops_session());
  run(e, "event.tempo_s_curve", {{"start", 0}, {"end", 96000}, {"start_bpm", 100}, {"end_bpm", 200}, {"resolution", "1/2"}});
  EXPECT_DOUBLE_EQ(tempos(e.session())[1].second, 150.0);
}

TEST(EventMoreTempo, CurveBoundsAndTheEventAtTheEnd) {
  // 10000 steps of one tick are accepted (250000 samples are 10000 ticks).
  Engine e = engine_of(ops_session());
  // This is the largest accepted curve; the refusal table holds the next size, 10001 steps.
  // Without `start_bpm` the curve starts from the tempo in force at the range start.
  EXPECT_EQ(run(e, "event.tempo_linear", {{"start", 0}, {"end", 250000}, {"end_bpm", 121}, {"resolution", 1}})["events"],
            10000);
  // The 10000 points include the one that replaces the event at tick 0; the extra entry is the
  // restored tempo at tick 10000.
  EXPECT_EQ(e.session().tempo.tempos.size(), 10001u);

  // An event sitting at the range end stays as it was; a text start_bpm is ignored.
  session::Session s = ops_session();
  (void)s.tempo.set_tempo(7680, 90.0);
  (void)s.tempo.set_tempo(3840, 80.0);
  (void)s.tempo.set_tempo(5000, 85.0);
  Engine e2 = engine_of(s);
  // The bounds are computed through the tempo map, because with 80 and 85 bpm inside the range the
  // 25 samples per tick of the plain session no longer hold.
  run(e2, "event.tempo_linear",
      {{"start", s.tempo.tick_to_samples(3840, 48000)}, {"end", s.tempo.tick_to_samples(7680, 48000)},
       {"start_bpm", "fast"}, {"end_bpm", 120}, {"resolution", "1/2"}});
  using P = std::pair<std::int64_t, double>;
  // The curve starts at 80, the tempo found at tick 3840, and is halfway to 120 at tick 5760,
  // which gives 100. The old event at tick 5000 is gone, since the curve replaces whatever lies
  // inside the range.
  EXPECT_EQ(tempos(e2.session()), (std::vector<P>{{0, 120}, {3840, 80}, {5760, 100}, {7680, 90}}));
}

TEST(EventMoreTempo, Stretch) {
  session::Session s = ops_session();
  (void)s.tempo.set_tempo(4800, 140.0);
  (void)s.tempo.set_tempo(9600, 90.0);
  using P = std::pair<std::int64_t, double>;
  // Tick 7680 is not at sample 192000 here. One beat at 120 bpm takes 24000 samples and three
  // beats at 140 about 61714, so the bar is about 85714 samples long.
  const std::int64_t end = s.tempo.tick_to_samples(7680, 48000), length = end - 96000;
  {
    Engine e = engine_of(s);
    // The two scaled tempos are counted, the start of the range and the event at 4800; the
    // restoring event at the end is not.
    EXPECT_EQ(run(e, "event.tempo_stretch", {{"start", 96000}, {"end", end}, {"factor", 2}}),
              Value({{"events", 2}, {"factor", 2.0}}));
    // Lasting twice as long means half the tempo: 120 becomes 60 and 140 becomes 70. Tick 7680
    // gets back the 140 that ruled there, and the event at 9600 lies outside and keeps its 90.
    EXPECT_EQ(tempos(e.session()), (std::vector<P>{{0, 120}, {3840, 60}, {4800, 70}, {7680, 140}, {9600, 90}}));
  }
  {
    // A new length of twice the range: factor 2; "length" 0 falls back to "factor".
    Engine e = engine_of(s);
    // `length` is the wanted new duration in samples, and the factor follows from it: 2 * length /
    // length = 2.
    EXPECT_EQ(run(e, "event.tempo_stretch", {{"start", 96000}, {"end", end}, {"length", 2 * length}})["factor"], 2.0);
    Engine e2 = engine_of(s);
    EXPECT_EQ(run(e2, "event.tempo_stretch", {{"start", 96000}, {"end", end}, {"length", 0}, {"factor", 0.5}})["factor"],
              0.5);
  }
  {
    // "start" with "length" and no "end": the same length, factor 1, tempos as they were.
    Engine e = engine_of(s);
    EXPECT_EQ(run(e, "event.tempo_stretch", {{"start", 96000}, {"length", 96000}})["factor"], 1.0);
    // The tempo in force is compared instead of the event list, so added events that only repeat
    // the current tempo are accepted. The ticks sample the map before, inside and after the range.
    for (std::int64_t tick : {0, 3840, 4800, 7000, 9600, 20000})
      EXPECT_EQ(e.session().tempo.bpm_at(tick), s.tempo.bpm_at(tick)) << tick;
  }
}

TEST(EventMoreTempo, IdentifyBeat) {
  struct Case {
    Value params;
    std::uint32_t numerator, denominator;
    double bpm;
  };
  // 96000 samples are 2 seconds. One 4/4 bar in that time is 120 bpm, two beats alone are 60, and
  // an unreadable `bars` counts as one bar. Tempo is counted in quarter notes: a 6/8 bar holds
  // three of them, hence 90. A bar over 30 seconds gives 8 bpm, which is accepted, while the
  // refusal table shows 4 rejected.
  const Case cases[] = {
      {{{"start", 96000}, {"end", 192000}}, 4, 4, 120},
      {{{"start", 96000}, {"end", 192000}, {"bars", 0}, {"beats", 2}}, 4, 4, 60},
      {{{"start", 96000}, {"end", 192000}, {"bars", "x"}}, 4, 4, 120},
      {{{"start", 96000}, {"end", 192000}, {"bars", 1}}, 6, 8, 90},
      {{{"start", 0}, {"end", 48000 * 30}}, 4, 4, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params.dump());
    session::Session s = ops_session();
    (void)s.tempo.set_tempo(0, 90.0);
    (void)s.tempo.set_meter(0, c.numerator, c.denominator);
    (void)s.tempo.set_tempo(20000, 70.0);
    Engine e = engine_of(s);
    // Taken from the untouched map at 90 bpm, where sample 96000 is three beats in, tick 2880. The
    // command must place its event by the old tempo, not by the one it is about to set.
    const std::int64_t tick = s.tempo.samples_to_ticks(c.params["start"].get<std::int64_t>(), 48000);
    EXPECT_EQ(run(e, "event.identify_beat", c.params), Value({{"bpm", c.bpm}, {"tick", tick}}));
    EXPECT_DOUBLE_EQ(e.session().tempo.bpm_at(tick), c.bpm);
    // The new tempo holds only until the next existing event, which keeps its own 70 bpm.
    EXPECT_DOUBLE_EQ(e.session().tempo.bpm_at(20000), 70.0);
  }
}

// ---------------------------------------------------------------------------
// Moving the song start.

TEST(EventMoreSongStart, MovesTickBasedMaterialAndLaterEvents) {
  session::Session s = ops_session();
  (void)s.tempo.set_tempo(3840, 100.0);
  const ids::TrackId keys = track_id(s, "Keys"), audio = track_id(s, "Loop");
  put_midi(s, keys, 0, 48000, {note(0, 60, 100)});
  put_midi(s, keys, 96000, 48000, {});
  put_audio(s, audio, std::vector<float>(1000, 0.0f), 5000);
  (void)s.add_marker("m", markers::MarkerKind::Marker, 7000, 7000);
  Engine e = engine_of(s);
  // `moved` counts the two MIDI clips; the audio clip is left out of it.
  EXPECT_EQ(run(e, "event.move_song_start", {{"to", 48000}}), Value({{"moved", 2}, {"song_start", 48000}}));
  using P = std::pair<std::int64_t, double>;
  // 48000 samples are 1920 ticks at 120 bpm, so the event goes from 3840 to 5760. The event at
  // tick 0 stays, as the map needs a tempo from the very start.
  EXPECT_EQ(tempos(e.session()), (std::vector<P>{{0, 120}, {5760, 100}}));
  EXPECT_EQ(clips_of(e.session(), keys)[0].start, 48000);
  // Clips move in ticks as well: sample 96000 is tick 3840, moved to 5760, which is sample 144000
  // now that 120 bpm lasts until there.
  EXPECT_EQ(clips_of(e.session(), keys)[1].start, 144000);
  // The audio clip, like the marker below, keeps its sample position while the tick grid shifts
  // under it.
  EXPECT_EQ(clips_of(e.session(), audio)[0].start, 5000);
  EXPECT_EQ(e.session().markers.back().start, 7000);
  EXPECT_EQ(e.session().edit.values.at("song.start"), 48000.0);

  // Back to an earlier start by more than the material: events land at tick 1, clips at 0.
  EXPECT_EQ(run(e, "event.move_song_start", {{"to", -5}})["song_start"], 0);
  EXPECT_EQ(tempos(e.session()), (std::vector<P>{{0, 120}, {3840, 100}}));
  // The start is already 0, so no clip counts as moved even though two MIDI clips exist.
  EXPECT_EQ(run(e, "event.move_song_start", {{"to", 0}}), Value({{"moved", 0}, {"song_start", 0}}));

  session::Session early = ops_session();
  (void)early.tempo.set_tempo(960, 100.0);
  early.edit.values["song.start"] = 48000;
  // `keys` comes from the first session, so this relies on `ops_session()` giving its tracks the
  // same ids on each call.
  put_midi(early, keys, 10000, 1000, {});
  Engine e2 = engine_of(early);
  run(e2, "event.move_song_start", {{"to", 0}});
  // 960 - 1920 would be negative. Tick 0 is taken by the initial tempo, so the event stops at 1
  // and does not overwrite it.
  EXPECT_EQ(tempos(e2.session()), (std::vector<P>{{0, 120}, {1, 100}}));
  // Sample 10000 is tick 400, which the same shift would carry below zero; the clip stops at the
  // session start.
  EXPECT_EQ(clips_of(e2.session(), keys)[0].start, 0);
}

TEST(EventMoreSongStart, SameStartRecordsAStepAndChangesNothing) {
  session::Session s = ops_session();
  s.edit.values["song.start"] = 1000.7;  // read as 1000
  Engine e = engine_of(s);
  const std::string json = e.session().to_json();
  EXPECT_EQ(run(e, "event.move_song_start", {{"to", 1000}}), Value({{"moved", 0}, {"song_start", 1000}}));
  // Equal JSON also means that the stored 1000.7 is not rewritten as 1000 when the start does not
  // change.
  EXPECT_EQ(e.session().to_json(), json);
  EXPECT_EQ(e.undo_history().size(), 1u);
}

TEST(EventMoreSongStart, MetersMoveByWholeBars) {
  // 12000 samples are 480 ticks, an eighth of a bar, and leave the meter change at 7680. 96000
  // samples are one full bar and carry it to 11520. Either way the change stays on a bar line.
  for (auto [shift, expected] : {std::pair<std::int64_t, std::int64_t>{12000, 7680}, {96000, 11520}}) {
    session::Session s = ops_session();
    (void)s.tempo.set_meter(7680, 3, 4);
    Engine e = engine_of(s);
    run(e, "event.move_song_start", {{"to", shift}});
    ASSERT_EQ(e.session().tempo.meters.size(), 2u);
    EXPECT_EQ(e.session().tempo.meters[1].tick, expected) << shift;
    EXPECT_EQ(e.session().tempo.meters[1].numerator, 3u);
  }
}

// ---------------------------------------------------------------------------
// Step input.

TEST(EventMoreStepInput, CreatesThenExtendsOneClip) {
  Engine e = engine_of(keys_selected());
  const ids::TrackId keys = track_id(e.session(), "Keys");
  // Without `duration` a step is an eighth, 480 ticks or 12000 samples at 120 bpm. `next` is the
  // sample where the following step goes.
  const Value first = run(e, "event.step_input", {{"pitch", 62}});
  EXPECT_EQ(first["next"], 12000);
  EXPECT_EQ(first["notes"], 1);
  ASSERT_EQ(clips_of(e.session(), keys).size(), 1u);
  const clip::Clip& c = clips_of(e.session(), keys)[0];
  EXPECT_EQ(c.name, "Keys");
  EXPECT_EQ(c.start, 0);
  EXPECT_EQ(c.length, 12000);
  // The edit selection is the input cursor: after a step it collapses to the point where the next
  // one starts, and that is how consecutive calls continue each other.
  EXPECT_EQ(e.session().edit.selection, (Range{12000, 12000}));

  // A rest moves the cursor by one step, to 24000 samples or tick 960, without a note. The chord
  // then lands at tick 960, and its quarter note takes the cursor to 48000.
  run(e, "event.step_input", {{"rest", true}});
  const Value third = run(e, "event.step_input", {{"pitches", Value::array({60, 64, 67})}, {"duration", "1/4"}});
  // The clip from the first step is extended instead of a new one being made for each step.
  EXPECT_EQ(third["clip"], first["clip"]);
  EXPECT_EQ(third["next"], 48000);
  ASSERT_EQ(clips_of(e.session(), keys).size(), 1u);
  EXPECT_EQ(clips_of(e.session(), keys)[0].length, 48000);
  EXPECT_EQ(event_test::notes_of(e.session(), ids::ClipId(first["clip"].get<std::uint64_t>())),
            (std::vector<std::pair<std::int64_t, int>>{{0, 62}, {960, 60}, {960, 64}, {960, 67}}));
}

TEST(EventMoreStepInput, ParametersClampAndLists) {
  struct Case {
    Value params;
    std::vector<int> pitches;
    int velocity;
  };
  Value twenty = Value::array();
  for (int i = 0; i < 20; ++i) twenty.push_back(40 + i);
  // A chord takes at most 16 notes: of the twenty pitches only the first sixteen, 40 to 55, are
  // kept.
  std::vector<int> sixteen;
  for (int i = 0; i < 16; ++i) sixteen.push_back(40 + i);
  // Pitch is clamped to 0..127 and velocity to 1..127, with 100 as the default. A single
  // fractional `pitch` is rounded, but a fractional entry in `pitches` is dropped. A `pitches`
  // list wins over `pitch` even when it is empty.
  const Case cases[] = {
      {{{"pitch", 128}, {"velocity", 0}}, {127}, 1},
      {{{"pitch", -3}, {"velocity", 200}}, {0}, 127},
      {{{"pitch", 61.5}}, {62}, 100},
      {{{"pitches", Value::array()}, {"pitch", 70}}, {}, 100},
      {{{"pitches", Value::array({60.5})}}, {}, 100},
      {{{"pitches", twenty}}, sixteen, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params.dump());
    Engine e = engine_of(keys_selected());
    const Value out = run(e, "event.step_input", c.params);
    // The cursor advances by one step in every case, including those where no pitch survives, so
    // such a call acts like a rest.
    EXPECT_EQ(out["next"], 12000);
    const auto& seq = sequence_of(e.session(), ids::ClipId(out["clip"].get<std::uint64_t>()));
    std::vector<int> got;
    for (const auto& n : seq.notes) {
      got.push_back(n.pitch);
      EXPECT_EQ(n.velocity, c.velocity);
      EXPECT_EQ(n.length, 480);
      EXPECT_EQ(n.release_velocity, 64);
    }
    // Sorted because the order in which notes of one chord are stored is not part of what is
    // tested.
    std::ranges::sort(got);
    EXPECT_EQ(got, c.pitches);
  }
}

TEST(EventMoreStepInput, GrowthStopsAtTheNextClipAndAdvanceFalseStays) {
  session::Session s = keys_selected();
  const ids::TrackId keys = track_id(s, "Keys");
  const ids::ClipId held = put_midi(s, keys, 0, 12000, {});
  put_midi(s, keys, 18000, 6000, {});
  // The cursor sits exactly at the end of the first clip, which still counts as continuing that
  // clip.
  s.edit.selection = {12000, 12000};
  Engine e = engine_of(s);
  const Value out = run(e, "event.step_input", {{"advance", false}});
  EXPECT_EQ(out["clip"], held.value);
  // The step runs from 12000 to 24000. `next` reports its end even though `advance` is false and
  // the cursor stays put.
  EXPECT_EQ(out["next"], 24000);
  // The clip would need to reach 24000, but the next one starts at 18000, so it grows only that
  // far and the neighbour is left where it is.
  EXPECT_EQ(clips_of(e.session(), keys)[0].length, 18000);
  EXPECT_EQ(clips_of(e.session(), keys)[1].start, 18000);
  EXPECT_EQ(e.session().edit.selection, (Range{12000, 12000}));
}

// ---------------------------------------------------------------------------
// Retrospective record, performances and input quantize.

TEST(EventMoreRetro, ClipStartsOnTheBarLine) {
  // With no notes the answer is a zero count, even in a session without tracks, where looking for
  // a target would have refused. The heap object gives `run` an engine it can modify, and it lives
  // until the end of the statement.
  EXPECT_EQ(run(*std::make_unique<Engine>(engine_of(session::Session::make("E", 48000))), "event.retrospective_record",
                Value::object()),
            Value({{"recorded", 0}}));
  Engine e = engine_of(keys_selected());
  // The notes come out of order on purpose, with a zero length and a channel one past the last,
  // 15.
  const Value out = run(e, "event.retrospective_record",
                        {{"notes", Value::array({{{"start_ticks", 4500}, {"pitch", 64}, {"length_ticks", 0},
                                                  {"channel", 16}},
                                                 {{"start_ticks", 4000}, {"pitch", 60}}})}});
  EXPECT_EQ(out["recorded"], 2);
  EXPECT_EQ(out["quantized"], false);
  const ids::ClipId clip(out["clip"].get<std::uint64_t>());
  const auto found = e.session().find_clip(clip);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->clip->start, 96000);                  // tick 3840, bar 2
  EXPECT_EQ(found->clip->length, 112525 - 96000);        // to tick 4501
  // The earliest note, at tick 4000, puts the clip start on the bar line at 3840. Positions are
  // relative to it, 4000 - 3840 = 160 and 4500 - 3840 = 660, and come out sorted by time.
  EXPECT_EQ(event_test::notes_of(e.session(), clip), (std::vector<std::pair<std::int64_t, int>>{{160, 60}, {660, 64}}));
  const auto& seq = sequence_of(e.session(), clip);
  // The zero length is raised to one tick, which is why the clip ends at tick 4501.
  EXPECT_EQ(seq.notes[1].length, 1);
  EXPECT_EQ(seq.notes[1].channel, 15);
  // The performance is stored at recording time even with input quantize off, so a later restore
  // has something to go back to.
  EXPECT_EQ(e.session().midi_originals->at(clip), seq);
  // A position in seconds counts too.
  const Value by_time = run(e, "event.retrospective_record",
                            {{"notes", Value::array({{{"start", {{"seconds", 4.25}}}}})}});
  // 4.25 seconds are 204000 samples, tick 8160. The bar line before it is tick 7680, sample
  // 192000.
  EXPECT_EQ(e.session().find_clip(ids::ClipId(by_time["clip"].get<std::uint64_t>()))->clip->start, 192000);
}

TEST(EventMoreRetro, ReadsAtMostAHundredThousandNotes) {
  Engine e = engine_of(keys_selected());
  Value notes = Value::array();
  // One valid note more than the limit. It is dropped without an error, as the count of 100000
  // below shows.
  for (int i = 0; i < 100001; ++i) notes.push_back({{"start_ticks", i * 10}});
  notes.push_back(5);  // past the bound: not read, so no error
  const Value out = run(e, "event.retrospective_record", {{"notes", std::move(notes)}});
  EXPECT_EQ(out["recorded"], 100000);
  EXPECT_EQ(sequence_of(e.session(), ids::ClipId(out["clip"].get<std::uint64_t>())).notes.size(), 100000u);
}

TEST(EventMoreRetro, InputQuantizeAppliesAndRestoreBringsBackThePerformance) {
  Engine e = engine_of(keys_selected());
  EXPECT_EQ(run(e, "event.input_quantize", {{"enabled", true}, {"grid", 240}}),
            Value({{"enabled", true}, {"grid_ticks", 240.0}, {"strength", 100.0}, {"swing", 0.0}}));
  // Relative to the bar line the notes are at 170 and 500. On the 240 grid at full strength they
  // go to 240 and 480, so both a move later and a move earlier are covered.
  const Value out = run(e, "event.retrospective_record",
                        {{"notes", Value::array({{{"start_ticks", 3840 + 170}}, {{"start_ticks", 3840 + 500}}})}});
  EXPECT_EQ(out["quantized"], true);
  const ids::ClipId clip(out["clip"].get<std::uint64_t>());
  using N = std::vector<std::pair<std::int64_t, int>>;
  EXPECT_EQ(event_test::notes_of(e.session(), clip), (N{{240, 60}, {480, 60}}));
  EXPECT_EQ(run(e, "event.restore_performance", {{"clips", Value::array({clip.value})}}), Value({{"clips", 1}}));
  // The stored performance is the unquantized one, so restoring brings back 170 and 500.
  EXPECT_EQ(event_test::notes_of(e.session(), clip), (N{{170, 60}, {500, 60}}));
  // Nothing has been edited since the last restore, so no clip is counted.
  EXPECT_EQ(run(e, "event.restore_performance", {{"clip", clip.value}}), Value({{"clips", 0}}));
}

TEST(EventMorePerformance, FlattenEditRestore) {
  session::Session s = ops_session();
  const ids::ClipId m = put_midi(s, track_id(s, "Keys"), 0, 48000, {note(0, 60, 100), note(480, 62, 100)});
  const ids::ClipId a = put_audio(s, track_id(s, "Loop"), std::vector<float>(100, 0.0f), 0);
  Engine e = engine_of(s);
  // A clip without a stored performance is skipped and counts zero; it is no refusal.
  EXPECT_EQ(run(e, "event.restore_performance", {{"clips", Value::array({m.value})}}), Value({{"clips", 0}}));
  // Audio clips and unknown ids such as 777 are passed over in the same way.
  EXPECT_EQ(run(e, "event.flatten_performance", {{"clips", Value::array({a.value, 777})}}), Value({{"clips", 0}}));
  EXPECT_EQ(run(e, "event.flatten_performance", {{"clips", Value::array({m.value, a.value})}}), Value({{"clips", 1}}));
  EXPECT_EQ(run(e, "event.midi_ops_window")["performances"], 1);
  // The transposition changes the live notes to 65 and 67, while the stored performance keeps 60
  // and 62 for the restore below.
  run(e, "event.transpose", {{"clips", Value::array({m.value})}, {"semitones", 5}});
  EXPECT_EQ(run(e, "event.restore_performance", {{"clips", Value::array({m.value})}}), Value({{"clips", 1}}));
  EXPECT_EQ(event_test::notes_of(e.session(), m), (std::vector<std::pair<std::int64_t, int>>{{0, 60}, {480, 62}}));
  EXPECT_EQ(run(e, "event.restore_performance", {{"clips", Value::array({m.value})}}), Value({{"clips", 0}}));
}

TEST(EventMoreInputQuantize, StoresClampedAndAddsNoUndoStep) {
  Engine e = engine_of(ops_session());
  // Strength is capped at 100 and swing raised to 0; `1/8` is stored as its 480 ticks.
  EXPECT_EQ(run(e, "event.input_quantize", {{"enabled", true}, {"grid", "1/8"}, {"strength", 150}, {"swing", -5}}),
            Value({{"enabled", true}, {"grid_ticks", 480.0}, {"strength", 100.0}, {"swing", 0.0}}));
  // An unreadable grid gives the default 240, not the 480 stored by the call before.
  EXPECT_EQ(run(e, "event.input_quantize", {{"grid", "quarter"}, {"enabled", 1}})["grid_ticks"], 240.0);
  // A plain number is taken as ticks. `enabled` and `swing` are left out here and appear in the
  // answer with their stored values.
  EXPECT_EQ(run(e, "event.input_quantize", {{"grid", 7}, {"strength", "x"}}),
            Value({{"enabled", true}, {"grid_ticks", 7.0}, {"strength", 100.0}, {"swing", 0.0}}));
  EXPECT_EQ(run(e, "event.input_quantize", {{"enabled", false}})["enabled"], false);
  EXPECT_TRUE(e.undo_history().empty());
  // The setting makes the session dirty although it adds no undo step.
  EXPECT_TRUE(e.is_dirty());
}

// ---------------------------------------------------------------------------
// MIDI offsets and real-time properties.

TEST(EventMoreOffsets, ClampedToTenSecondsAndListedForMidiTracks) {
  Engine e = engine_of(ops_session());
  const auto keys = track_id(e.session(), "Keys").value, synth = track_id(e.session(), "Synth").value;
  // 20 seconds are 960000 samples, cut to 480000. The list has an entry for each MIDI track, 0.0
  // where nothing is stored, and leaves out the audio track Loop.
  EXPECT_EQ(run(e, "event.midi_track_offsets", {{"track", "Keys"}, {"offset", {{"seconds", 20}}}}),
            Value::parse(fmt::format(R"({{"offsets":[{{"name":"Keys","offset":480000.0,"track":{}}},
              {{"name":"Synth","offset":0.0,"track":{}}}]}})", keys, synth)));
  // A track without an offset stores nothing, and neither does an offset without a track in the
  // next call. The size check below counts just two entries, Keys and Loop.
  run(e, "event.midi_track_offsets", {{"track", "Synth"}});
  run(e, "event.midi_track_offsets", {{"offset", -5}});
  run(e, "event.midi_track_offsets", {{"track", "Loop"}, {"offset", -500000}});
  EXPECT_EQ(e.session().edit.values.size(), 2u);
  // An audio track accepts and stores an offset although the list does not show it; the lower
  // limit is -480000.
  EXPECT_EQ(e.session().edit.values.at("midi.offset." + ids::to_string(track_id(e.session(), "Loop"))), -480000.0);
  EXPECT_TRUE(e.undo_history().empty());
}

TEST(EventMoreRtp, StoresClampedKeyedByTrackAndClearsOnlyThatTrack) {
  session::Session s = session::Session::make("R", 48000);
  // The counter is set by hand to get ids 5 and 50. Their keys begin with the same digit, so
  // clearing track 5 by a loose prefix would take the entries of track 50 along.
  s.next_id = 5;
  (void)s.add_track(track::TrackKind::Midi, mixer::ChannelFormat::Kind::Mono, "Five");
  s.next_id = 50;
  (void)s.add_track(track::TrackKind::Midi, mixer::ChannelFormat::Kind::Mono, "Fifty");
  Engine e = engine_of(s);
  // Velocity is cut to 127 and a duration of 0 raised to 1; the text given for `delay` is ignored
  // and leaves no entry.
  EXPECT_EQ(run(e, "event.midi_rtp", {{"track", 5}, {"velocity", 200}, {"duration", 0}, {"delay", "x"}}),
            Value::parse(R"({"rtp":{"5.duration":1.0,"5.velocity":127.0}})"));
  run(e, "event.midi_rtp", {{"tracks", Value::array({5, 50})}, {"transpose", -200}, {"delay", 2e7}});
  // Two entries from the first call plus `transpose` and `delay` for each of two tracks make six.
  EXPECT_EQ(run(e, "event.midi_ops_window")["rtp"].size(), 6u);
  // `clear` wins over the other parameters: the velocity of 3 is not stored, and only the clamped
  // entries of track 50 remain.
  EXPECT_EQ(run(e, "event.midi_rtp", {{"track", 5}, {"clear", true}, {"velocity", 3}}),
            Value::parse(R"({"rtp":{"50.delay":10000000.0,"50.transpose":-127.0}})"));
  EXPECT_TRUE(e.undo_history().empty());
}

// ---------------------------------------------------------------------------
// Select/split.

session::Session drums() {
  session::Session s = ops_session();
  std::vector<sequence::Note> notes;
  for (int i = 0; i < 4; ++i) notes.push_back(note(i * 960, 36, 100));
  // The pitches cycle through 42, 48 and 54, giving three, three and two notes. With the four at
  // 36 the clip holds twelve.
  for (int i = 0; i < 8; ++i) notes.push_back(note(i * 480, 42 + i % 3 * 6, 50));
  sequence::CtrlEvent cc{.tick = 10, .channel = 0, .kind = sequence::CtrlKind::pitch_bend(), .value = 100};
  const ids::ClipId c = put_midi(s, track_id(s, "Keys"), 48000, 96000, notes, {cc});
  s.edit.selected_clips = {c};
  return s;
}

TEST(EventMoreSplit, SelectCountsAndChangesNothing) {
  Engine e = engine_of(drums());
  const std::string json = e.session().to_json();
  EXPECT_EQ(run(e, "event.select_split_notes", {{"pitch_from", 36}, {"pitch_to", 36}}),
            Value::parse(R"({"matched":4,"split":false,"tracks":[]})"));
  // Reversed bounds are swapped: 36 to 48 matches 4 + 3 + 3 = 10 notes. An `action` that is not
  // text means a plain select.
  EXPECT_EQ(run(e, "event.select_split_notes", {{"pitch_from", 48}, {"pitch_to", 36}, {"action", 3}})["matched"], 10);
  // 60.4 is read as 60, and the swapped range 48 to 60 matches 3 + 2 = 5 notes.
  EXPECT_EQ(run(e, "event.select_split_notes", {{"pitch_from", 60.4}, {"pitch_to", 48}})["matched"], 5);
  EXPECT_EQ(e.session().to_json(), json);
  // Each select adds an undo step although the session JSON does not change.
  EXPECT_EQ(e.undo_history().size(), 3u);
}

TEST(EventMoreSplit, MovesMatchingNotesToANewTrackWithTheSourceSettings) {
  session::Session s = drums();
  const ids::TrackId keys = track_id(s, "Keys");
  const std::string src = ids::to_string(keys);
  // Track and clip settings live in edit values whose keys contain the id. A split creates new
  // ids, so the entries have to be copied under new keys for the moved notes to keep their
  // settings.
  s.edit.values["rtp." + src + ".velocity"] = 10;
  s.edit.values["midi.offset." + src] = -300;
  s.edit.values["clip_fx." + ids::to_string(s.edit.selected_clips.front()) + ".gain"] = -3;
  Engine e = engine_of(s);
  const Value out = run(e, "event.select_split_notes", {{"pitch_from", 36}, {"pitch_to", 36}, {"action", "split"}});
  EXPECT_EQ(out["matched"], 4);
  EXPECT_EQ(out["split"], true);
  ASSERT_EQ(out["tracks"].size(), 1u);
  const ids::TrackId made(out["tracks"][0].get<std::uint64_t>());
  const track::Track* t = e.session().track(made);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->name, "Keys Split");
  EXPECT_EQ(t->kind, track::TrackKind::Midi);
  const clip::Clip& kept = clips_of(e.session(), keys)[0];
  const clip::Clip& moved = clips_of(e.session(), made)[0];
  EXPECT_EQ(sequence_of(e.session(), kept.id).notes.size(), 8u);
  // Controller events stay with the source clip; only notes move.
  EXPECT_EQ(sequence_of(e.session(), kept.id).ctrls.size(), 1u);
  EXPECT_EQ(sequence_of(e.session(), moved.id).notes.size(), 4u);
  EXPECT_TRUE(sequence_of(e.session(), moved.id).ctrls.empty());
  EXPECT_NE(moved.id, kept.id);
  EXPECT_EQ(moved.start, kept.start);
  EXPECT_EQ(moved.length, kept.length);
  EXPECT_EQ(moved.name, kept.name);
  const std::string dst = ids::to_string(made);
  EXPECT_EQ(e.session().edit.values.at("rtp." + dst + ".velocity"), 10.0);
  EXPECT_EQ(e.session().edit.values.at("midi.offset." + dst), -300.0);
  EXPECT_EQ(e.session().edit.values.at("clip_fx." + ids::to_string(moved.id) + ".gain"), -3.0);
}

TEST(EventMoreSplit, OneNewTrackPerSourceTrack) {
  session::Session s = ops_session();
  const ids::TrackId keys = track_id(s, "Keys"), synth = track_id(s, "Synth");
  const ids::ClipId a = put_midi(s, keys, 0, 1000, {note(0, 60, 10), note(0, 30, 10)});
  const ids::ClipId b = put_midi(s, keys, 2000, 1000, {note(0, 61, 10)});
  const ids::ClipId c = put_midi(s, synth, 0, 1000, {note(0, 62, 10)});
  const ids::ClipId none = put_midi(s, synth, 5000, 1000, {note(0, 10, 10)});
  Engine e = engine_of(s);
  // The clips are named in reverse, yet the new tracks come back in the order of the source
  // tracks, Keys first. Without `pitch_to` all pitches from 60 up match, here 60, 61 and 62.
  const Value out = run(e, "event.select_split_notes",
                        {{"clips", Value::array({c.value, b.value, a.value})}, {"pitch_from", 60}, {"action", "split"}});
  EXPECT_EQ(out["matched"], 3);
  ASSERT_EQ(out["tracks"].size(), 2u);
  const ids::TrackId from_keys(out["tracks"][0].get<std::uint64_t>());
  EXPECT_EQ(e.session().track(from_keys)->name, "Keys Split");
  // Both Keys clips share one new track, so the number of tracks made depends on the source tracks
  // and not on the clips.
  EXPECT_EQ(clips_of(e.session(), from_keys).size(), 2u);
  EXPECT_EQ(e.session().track(ids::TrackId(out["tracks"][1].get<std::uint64_t>()))->name, "Synth Split");
  EXPECT_EQ(run(e, "event.select_split_notes", {{"clips", Value::array({none.value})}, {"pitch_from", 60},
                                                 {"action", "split"}}),
            Value::parse(R"({"matched":0,"split":true,"tracks":[]})"));
  // Three fixture tracks plus the two made by the first split; the split that matched nothing adds
  // none.
  EXPECT_EQ(e.session().tracks.size(), 5u);
}

// ---------------------------------------------------------------------------
// Chord names.

Value chords_of(std::vector<std::vector<std::pair<int, std::int64_t>>> bars, Value params,
                session::Session* keep = nullptr) {
  // Chords are laid out one per bar: the notes of entry `b` start at tick b * 3840 in a single
  // Keys clip, eight bars long.
  session::Session s = ops_session();
  std::vector<sequence::Note> notes;
  for (std::size_t b = 0; b < bars.size(); ++b)
    for (auto [pitch, length] : bars[b]) notes.push_back(note(static_cast<std::int64_t>(b) * 3840, pitch, length));
  put_midi(s, track_id(s, "Keys"), 0, 96000 * 8, notes);
  Engine e = engine_of(s);
  const Value out = run(e, "event.extract_chords", params);
  // The engine goes away on return, so a test that wants to look at the markers gets a copy of the
  // session.
  if (keep) *keep = e.session();
  return out;
}

TEST(EventMoreChords, NamesOfBars) {
  struct Case {
    std::vector<std::pair<int, std::int64_t>> notes;
    std::string_view name;
  };
  // When the lowest note is not the root it is added after a slash: 64 under a C chord gives C/E.
  // Am7 and C6 have the same four notes; with A lowest the name is Am7, as its root is in the
  // bass. With G lowest neither root is, and C is chosen.
  const Case cases[] = {
      {{{60, 3840}, {64, 3840}, {67, 3840}}, "C"},
      {{{72, 3840}, {64, 3840}, {67, 3840}}, "C/E"},
      {{{60, 3840}, {64, 3840}, {67, 3840}, {70, 3840}}, "C7"},
      {{{57, 3840}, {60, 3840}, {64, 3840}, {67, 3840}}, "Am7"},
      {{{55, 3840}, {57, 3840}, {60, 3840}, {64, 3840}}, "C6/G"},  // ties go to the lower root
      {{{53, 3840}, {62, 3840}, {69, 3840}}, "Dm/F"},
      {{{60, 3840}, {63, 3840}, {66, 3840}}, "Cdim"},
  };
  for (const Case& c : cases) {
    const Value out = chords_of({c.notes}, {{"start", 0}, {"end", 96000}});
    ASSERT_EQ(out["chords"].size(), 1u) << c.name;
    EXPECT_EQ(out["chords"][0], Value({{"at", 0}, {"bar", 1}, {"chord", c.name}}));
    EXPECT_EQ(out["markers"], 1);
  }
  // Two notes, a root and a fifth, get no name, so the bar is left out of the list and no marker
  // is made.
  EXPECT_EQ(chords_of({{{60, 3840}, {67, 3840}}}, {{"start", 0}, {"end", 96000}}),
            Value::parse(R"({"chords":[],"markers":0})"));
}

TEST(EventMoreChords, MarkersOnChangesOnRulerTwo) {
  const std::vector<std::pair<int, std::int64_t>> am = {{57, 3840}, {60, 3840}, {64, 3840}};
  const std::vector<std::pair<int, std::int64_t>> f = {{53, 3840}, {57, 3840}, {60, 3840}};
  session::Session after;
  const Value out = chords_of({am, am, f}, {{"start", 0}, {"end", 96000 * 3}}, &after);
  // The list has an entry for each named bar, but a marker is set only where the name changes; the
  // second Am adds none.
  EXPECT_EQ(out["markers"], 2);
  ASSERT_EQ(out["chords"].size(), 3u);
  EXPECT_EQ(out["chords"][2], Value({{"at", 192000}, {"bar", 3}, {"chord", "F"}}));
  ASSERT_EQ(after.markers.size(), 2u);
  EXPECT_EQ(after.markers[0].name, "Am");
  EXPECT_EQ(after.markers[0].start, 0);
  EXPECT_EQ(after.markers[1].name, "F");
  EXPECT_EQ(after.markers[1].start, 192000);
  for (const auto& m : after.markers) {
    EXPECT_EQ(m.ruler, 2);
    EXPECT_EQ(m.kind, markers::MarkerKind::Marker);
  }
  // From the middle of bar 1: only its second half, the marker at the selection start.
  const Value half = chords_of({am, f}, {{"start", 48000}, {"end", 192000}});
  // The Am notes begin before the selection and still count, because they sound on into it.
  EXPECT_EQ(half["chords"][0], Value({{"at", 48000}, {"bar", 1}, {"chord", "Am"}}));
  // Empty bars are skipped; only an audio track selected uses every MIDI track.
  session::Session s = ops_session();
  put_midi(s, track_id(s, "Synth"), 96000 * 5, 96000, {note(0, 60, 960), note(0, 64, 960), note(0, 67, 960)});
  // The audio track holds no notes to analyse. The chord sits on Synth, which is not selected, in
  // the sixth bar at sample 96000 * 5 = 480000.
  s.edit.selected_tracks = {track_id(s, "Loop")};
  Engine e = engine_of(s);
  EXPECT_EQ(run(e, "event.extract_chords", {{"start", 0}, {"end", 96000 * 10}})["chords"],
            Value::parse(R"([{"at":480000,"bar":6,"chord":"C"}])"));
}

}  // namespace edge_test
}  // namespace zadoziv::event_ops_test
