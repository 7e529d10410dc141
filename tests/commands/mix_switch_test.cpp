// Strip switches with group links, exclusive solo, the clearing commands, and the fader,
// pan and trim through Engine::execute.

#include "mix_fixture.hpp"
#include "setup_fixture.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace zadoziv::mix_test {
namespace {

using setup_test::ok;

// Checks how the mixer commands change mute, solo, record arm, fader, pan and trim. A test edits
// tracks and groups in a fixture session, moves it into an engine and works through
// Engine::execute, so the checks read the engine's session and not the local one. Targets come
// from `track` or `tracks`, or else from the selection, here A and B; group links then widen them
// by attribute. Where one engine serves several calls, their order counts, since a later
// expectation builds on the state left by an earlier one.
bool muted(const Engine& e, std::string_view name) { return track_of(e, name).mixer.mute; }
bool soloed(const Engine& e, std::string_view name) { return track_of(e, name).mixer.solo; }
float volume(const Engine& e, std::string_view name) { return track_of(e, name).mixer.volume_db; }

// A toggle looks at the targets together: while one of them is off, they all go on. With A muted
// and B not, the answer is true and B joins A, instead of the two swapping states.
TEST(MixSwitches, ToggleDecidesOverTheTargetsAndIgnoresNonBooleans) {
  session::Session s = mix_session();
  track_mut(s, "A").mixer.mute = true;
  Engine e = engine(std::move(s));
  EXPECT_EQ(ok(e, "mix.mute"), (Value{{"value", true}}));
  EXPECT_TRUE(muted(e, "A") && muted(e, "B"));
  // A `value` that is not a boolean counts as absent, so the three calls toggle: both tracks go
  // from muted to unmuted, back to muted, and end unmuted.
  for (const Value& junk : {Value(1), Value("true"), Value(nullptr)}) {
    const bool before = muted(e, "A");
    EXPECT_EQ(ok(e, "mix.mute", Value{{"value", junk}}), (Value{{"value", !before}}));
    EXPECT_EQ(muted(e, "B"), !before);
  }
  EXPECT_EQ(ok(e, "mix.mute", Value{{"value", true}, {"tracks", {"C"}}}), (Value{{"value", true}}));
  EXPECT_EQ(e.undo_history().back().label, "Mute");
}

TEST(MixSwitches, GroupLinksFollowActiveMixGroupsWithTheExactAttribute) {
  struct Case {
    const char* what;
    bool active, mix;
    const char* attribute;
    bool linked;
  };
  // Only the first row links: the group must be active, have `mix` on and list the attribute in
  // its exact spelling.
  const Case cases[] = {{"linked", true, true, "mute", true},
                        {"inactive", false, true, "mute", false},
                        {"mix off", true, false, "mute", false},
                        {"other case", true, true, "Mute", false},
                        {"other attribute", true, true, "solo", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    session::Session s = mix_session();
    markers::Group& g = add_group(s, {"A", "C", "Aux"}, {c.attribute});
    g.active = c.active;
    g.mix = c.mix;
    Engine e = engine(std::move(s));
    ok(e, "mix.mute", Value{{"tracks", {"A"}}});
    EXPECT_TRUE(muted(e, "A"));
    EXPECT_EQ(muted(e, "C"), c.linked);
    EXPECT_EQ(muted(e, "Aux"), c.linked);
    // B is in the selection, but naming A in `tracks` replaces the selection, so B stays out of it
    // in each row.
    EXPECT_FALSE(muted(e, "B"));
  }
  // A track in two linked groups brings the members of both; unknown members are skipped.
  session::Session s = mix_session();
  add_group(s, {"A", "C"}, {"mute"});
  // A is the second member and `mute` the second attribute here, so the lookup has to search both
  // lists instead of reading their first entries.
  add_group(s, {"Aux", "A"}, {"volume", "mute"}).members.push_back(ids::TrackId(999'999));
  Engine e = engine(std::move(s));
  ok(e, "mix.mute", Value{{"track", "A"}});
  EXPECT_TRUE(muted(e, "C") && muted(e, "Aux"));
}

// Tracks that cannot record accept the command without an error but stay unarmed. That is why the
// second call answers true again: the toggle finds the track still off and asks for on once more.
TEST(MixSwitches, RecordEnableArmsOnlyRecordingKinds) {
  session::Session s = mix_session();
  add_group(s, {"A", "Aux"}, {"record"});
  Engine e = engine(std::move(s));
  for (const char* name : {"Aux", "Master", "VCA", "Folder"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(ok(e, "mix.record_arm", Value{{"track", name}}), (Value{{"value", true}}));
    EXPECT_EQ(ok(e, "mix.record_arm", Value{{"track", name}}), (Value{{"value", true}}));
    EXPECT_FALSE(track_of(e, name).mixer.record_arm);
  }
  // Aux is linked to A for `record`, and the link must not arm it any more than a direct call
  // does.
  ok(e, "mix.record_arm", Value{{"tracks", {"A", "Keys"}}});
  EXPECT_TRUE(track_of(e, "A").mixer.record_arm && track_of(e, "Keys").mixer.record_arm);
  EXPECT_FALSE(track_of(e, "Aux").mixer.record_arm);
}

TEST(MixSwitches, PlainSwitchesNeverTouchGroupMembers) {
  session::Session s = mix_session();
  // The names of the three plain switches are among the group's attributes, and C still must not
  // follow A.
  add_group(s, {"A", "C"}, {"mute", "solo", "record", "volume", "solo_safe", "input_monitor", "phase_invert"});
  Engine e = engine(std::move(s));
  ok(e, "mix.solo_safe", Value{{"track", "A"}});
  ok(e, "mix.input_monitor", Value{{"track", "A"}});
  ok(e, "mix.phase_invert", Value{{"track", "A"}});
  const auto& a = track_of(e, "A").mixer;
  const auto& c = track_of(e, "C").mixer;
  EXPECT_TRUE(a.solo_safe && a.input_monitor && a.phase_invert);
  EXPECT_FALSE(c.solo_safe || c.input_monitor || c.phase_invert);
}

// An `exclusive` parameter outranks the solo mode, so the checks after the first three solo calls
// are the same in both runs. Only the last call, which leaves the parameter out, depends on the
// mode.
TEST(MixSwitches, ExclusiveSoloFromTheParameterOrTheSoloMode) {
  for (const bool xor_mode : {false, true}) {
    session::Session s = mix_session();
    if (xor_mode) s.edit.solo_mode = "xor";
    track_mut(s, "A").mixer.solo = true;
    track_mut(s, "C").mixer.solo = true;
    track_mut(s, "C").mixer.solo_safe = true;
    add_group(s, {"B", "Aux"}, {"solo"});
    Engine e = engine(std::move(s));
    SCOPED_TRACE(xor_mode);
    // Exclusive and true: only B and its solo-linked member stay soloed (solo safe too).
    ok(e, "mix.solo", Value{{"track", "B"}, {"value", true}, {"exclusive", true}});
    EXPECT_TRUE(soloed(e, "B") && soloed(e, "Aux"));
    EXPECT_FALSE(soloed(e, "A") || soloed(e, "C"));
    // Exclusive and false clears nothing else.
    ok(e, "mix.solo", Value{{"track", "A"}, {"value", true}, {"exclusive", false}});
    ok(e, "mix.solo", Value{{"track", "B"}, {"value", false}, {"exclusive", true}});
    EXPECT_TRUE(soloed(e, "A"));
    // Without "exclusive" the mode decides.
    ok(e, "mix.solo", Value{{"track", "C"}});
    EXPECT_EQ(soloed(e, "A"), !xor_mode);
    EXPECT_TRUE(soloed(e, "C"));
  }
}

TEST(MixSwitches, ClearingCommandsClearEveryTrackAndStillMakeASteps) {
  session::Session s = mix_session();
  for (const char* n : {"A", "Master", "Keys"}) track_mut(s, n).mixer.mute = true;
  Engine e = engine(std::move(s));
  // The command takes no targets: a `tracks` entry that matches no track is neither refused nor
  // used, and tracks outside the selection, such as Master, are cleared too.
  EXPECT_EQ(ok(e, "mix.clear_mutes", Value{{"tracks", {"nothing"}}}), Value::object());
  for (const auto& t : e.session().tracks) EXPECT_FALSE(t->mixer.mute);
  const auto steps = e.undo_history().size();
  EXPECT_EQ(ok(e, "mix.clear_solos"), Value::object());
  EXPECT_EQ(e.undo_history().size(), steps + 1);
  EXPECT_EQ(e.undo_history().back().label, "Clear All Solos");
}

TEST(MixSwitches, RefusalsKeepEverything) {
  session::Session s = mix_session();
  // Without a selection, a call that names no track is refused before its parameters are read:
  // `mix.volume` reports the missing selection, not the missing `db`. The calls after the loop
  // name a track, which gets them past that check.
  s.edit.selected_tracks.clear();
  Engine e = engine(std::move(s));
  for (const char* id : {"mix.mute", "mix.solo", "mix.record_arm", "mix.volume", "mix.pan", "mix.trim"})
    setup_test::refused(e, id, Value::object(), fmt::format("`{}` is not available: nothing is selected", id));
  refused(e, "mix.mute", Value{{"track", "nope"}}, "no track named `nope`");
  refused(e, "mix.volume", Value{{"track", "A"}, {"db", "0"}}, "`db` or `delta_db` required");
  refused(e, "mix.volume", Value{{"track", "A"}}, "`db` or `delta_db` required");
}

TEST(MixLevels, VolumeClampsAndPrefersDb) {
  struct Case {
    Value params;
    float start, want;
  };
  // The range is -144 to 12 dB, and a change is clamped after it is added: -140 - 6 = -146, held
  // at -144. A text `db` counts as absent and lets `delta_db` through (-1 + 3 = 2), while a
  // numeric one wins over it. The level 1e300 is too large for a float and leaves the fader at -7
  // instead of at the upper limit.
  const Case cases[] = {
      {{{"db", 20}}, 0.0f, 12.0f},          {{{"db", -200}}, 0.0f, -144.0f},
      {{{"delta_db", -6}}, -140.0f, -144.0f}, {{{"db", "0"}, {"delta_db", 3}}, -1.0f, 2.0f},
      {{{"db", -3}, {"delta_db", 5}}, 0.0f, -3.0f}, {{{"db", 1e300}}, -7.0f, -7.0f},
      {{{"delta_db", 2.5}}, 1.0f, 3.5f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params.dump());
    session::Session s = mix_session();
    track_mut(s, "A").mixer.volume_db = c.start;
    Engine e = engine(std::move(s));
    Value p = c.params;
    p["track"] = "A";
    EXPECT_EQ(ok(e, "mix.volume", p), (Value{{"tracks", 1}}));
    EXPECT_EQ(volume(e, "A"), c.want);
  }
}

TEST(MixLevels, VolumeGroupsMoveMembersByTheChange) {
  const auto make = [](bool mix) {
    session::Session s = mix_session();
    track_mut(s, "A").mixer.volume_db = -10.0f;
    track_mut(s, "B").mixer.volume_db = -4.0f;
    add_group(s, {"A", "B", "C", "Aux", "Keys"}, {"volume"}).mix = mix;
    return engine(std::move(s));
  };
  Engine e = make(true);
  // The members follow by the change of A, not by its level: -10 to -6 is +4, so B goes from -4 to
  // 0 and C from 0 to 4.
  ok(e, "mix.volume", Value{{"track", "A"}, {"db", -6}});
  EXPECT_EQ(volume(e, "A"), -6.0f);
  EXPECT_EQ(volume(e, "B"), 0.0f);
  EXPECT_EQ(volume(e, "C"), 4.0f);
  // A moves by +16. B would reach 16 and C 20, so both stop at 12 and lose the 4 dB between them.
  ok(e, "mix.volume", Value{{"track", "A"}, {"db", 10}});
  EXPECT_EQ(volume(e, "B"), 12.0f);  // clamped: the distance is lost
  EXPECT_EQ(volume(e, "C"), 12.0f);
  // Two targets in one group, by a change: both move twice; the count is the targets'.
  Engine d = make(true);
  // The targets are worked through in order, with the group following each time: the step for A
  // gives -9 and -3, the one for B then gives -8 and -2.
  EXPECT_EQ(ok(d, "mix.volume", Value{{"tracks", {"A", "B"}}, {"delta_db", 1}}), (Value{{"tracks", 2}}));
  EXPECT_EQ(volume(d, "A"), -8.0f);
  EXPECT_EQ(volume(d, "B"), -2.0f);
  // By a level: the second target ends at it, the first keeps its distance to it.
  Engine f = make(true);
  // A goes from -10 to -5 and takes B from -4 to 1. B then drops by 6 to reach -5, which takes A
  // down to -11.
  ok(f, "mix.volume", Value{{"tracks", {"A", "B"}}, {"db", -5}});
  EXPECT_EQ(volume(f, "B"), -5.0f);
  EXPECT_EQ(volume(f, "A"), -11.0f);
  Engine g = make(false);
  ok(g, "mix.volume", Value{{"track", "A"}, {"db", -6}});
  EXPECT_EQ(volume(g, "B"), -4.0f);
}

TEST(MixLevels, PanIndexAndTrimFallBackToZero) {
  // One engine runs through all rows, so a row starts from the pans that the row before it left.
  // Reordering the rows changes what they must expect.
  Engine e = engine();
  struct Case {
    Value params;
    std::vector<float> a, b;  // pans of the stereo A and the mono B
  };
  // The index is rounded and a negative one counts as 0: 0.6 picks the second pan, 0.4 and -1 the
  // first. The mono B has no second pan and keeps its value for index 1. A pan that is missing or
  // not a number sets 0.
  const Case cases[] = {
      {{{"pan", 0.5}}, {0.5f, 1.0f}, {0.5f}},
      {{{"pan", 3}, {"index", 1}}, {0.5f, 1.0f}, {0.5f}},
      {{{"pan", -0.25}, {"index", 0.6}}, {0.5f, -0.25f}, {0.5f}},
      {{{"pan", 0.75}, {"index", -1}}, {0.75f, -0.25f}, {0.75f}},
      {{{"index", 0}}, {0.0f, -0.25f}, {0.0f}},
      {{{"pan", "left"}, {"index", 0.4}}, {0.0f, -0.25f}, {0.0f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params.dump());
    const Value answer = ok(e, "mix.pan", c.params);
    // The answer is the requested pan after clamping, even where a track did not take it: pan 3 at
    // index 1 answers 1.0 although B does not move.
    const float want = c.params.contains("pan") && c.params["pan"].is_number()
                           ? std::clamp(c.params["pan"].get<float>(), -1.0f, 1.0f)
                           : 0.0f;
    EXPECT_EQ(answer, (Value{{"pan", want}}));
    EXPECT_EQ(track_of(e, "A").mixer.pan, c.a);
    EXPECT_EQ(track_of(e, "B").mixer.pan, c.b);
  }
  // Trim reaches up to 24 dB, where the fader stops at 12, and shares its lower end. Unlike the
  // fader, it takes a missing `db` as 0 instead of refusing.
  EXPECT_EQ(ok(e, "mix.trim", Value{{"db", 30}}), (Value{{"db", 24.0f}}));
  EXPECT_EQ(ok(e, "mix.trim", Value{{"db", -150}}), (Value{{"db", -144.0f}}));
  EXPECT_EQ(ok(e, "mix.trim"), (Value{{"db", 0.0f}}));
  EXPECT_EQ(track_of(e, "B").mixer.trim_db, 0.0f);
}

}  // namespace
}  // namespace zadoziv::mix_test
