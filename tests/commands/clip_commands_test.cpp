// The clip commands through Engine::execute: locks, layers, rating, colour, names, clip
// gain, groups, loops, sync points, quantize, placing files, elastic stretching, conform,
// clip effects and clearing; refusals leave the engine as it was.

#include "clip_fixture.hpp"
#include "model/limits.hpp"

namespace zadoziv::clip_commands_test {
namespace {

using namespace clip_test;

// Each test gets a freshly built engine and the ids of its named clips. Several tests later assign
// a new engine_for() to `e` and go on using these ids, so the fixture session must hand out the
// same ids every time it is built.
struct Fixture : ::testing::Test {
  // `e` has to stay declared before the id members: members initialise in declaration order, and
  // each id is looked up in `e`.
  Engine e = engine_for();
  std::uint64_t a = id_of(e, "A"), b = id_of(e, "B"), c = id_of(e, "C"), d = id_of(e, "D"), ee = id_of(e, "E"),
                m = id_of(e, "M");
  Value ids(std::initializer_list<std::uint64_t> list) {
    Value arr = Value::array();
    for (auto x : list) arr.push_back(x);
    return arr;
  }
  // A refusal is recorded as a failure but does not stop the test. The caller then gets a null
  // Value, so a comparison on the result fails too instead of reading a missing one.
  Value ok(std::string_view id, Value params) {
    auto r = e.execute(id, params);
    EXPECT_TRUE(r) << id << ": " << refusal(r);
    return r ? *r : Value();
  }
  // Runs a command that must be refused with the message and leave everything alone.
  void refused(std::string_view id, const Value& params, std::string_view message) {
    // The snapshot must come before the execute call, since expect_kept compares the engine after
    // the refusal with this state.
    const Kept before = kept(e);
    auto r = e.execute(id, params);
    EXPECT_EQ(refusal(r), bad(id, message)) << params.dump();
    expect_kept(before, e);
  }
  // The reference points into the engine's current session, so look the clip up again after a
  // command instead of holding the old reference. For an unknown id the test fails, and the static
  // blank clip keeps the returned reference valid.
  const clip::Clip& at(std::uint64_t id) {
    static const clip::Clip missing;
    const clip::Clip* c = clip_of(e, id);
    if (c == nullptr) ADD_FAILURE() << "no clip " << id;
    return c ? *c : missing;
  }
};

using ClipProps = Fixture;

TEST_F(ClipProps, LockTogglesAsAWholeAndValueWins) {
  ok("clip.edit_lock", {{"clips", ids({a})}});
  // A is locked and B is not. A mixed selection toggles to locked for all, and the result reports
  // the value that was applied and the number of clips.
  EXPECT_EQ(ok("clip.edit_lock", {{"clips", ids({a, b})}}), (Value{{"value", true}, {"clips", 2}}));
  EXPECT_TRUE(at(a).edit_locked && at(b).edit_locked);
  // Now both are locked, so the same call clears both.
  ok("clip.edit_lock", {{"clips", ids({a, b})}});
  EXPECT_FALSE(at(a).edit_locked || at(b).edit_locked);
  ok("clip.time_lock", {{"clips", ids({a})}, {"value", true}});
  ok("clip.time_lock", {{"clips", ids({a})}, {"value", false}});
  EXPECT_FALSE(at(a).time_locked);
  // An empty list is accepted: nothing is toggled, the value reads false and the count is 0.
  EXPECT_EQ(ok("clip.edit_lock", {{"clips", Value::array()}}), (Value{{"value", false}, {"clips", 0}}));
  // An id naming no clip makes the toggle set.
  ok("clip.edit_lock", {{"clips", ids({a})}, {"value", true}});
  // A is already locked, so a toggle of A alone would clear it. The unknown id 999 counts as
  // unlocked, which makes the selection mixed and the result true.
  EXPECT_EQ(ok("clip.edit_lock", {{"clips", ids({a, 999})}})["value"], true);
}

TEST_F(ClipProps, InactivePlaylistsAreNeverTouched) {
  session::Session s = clip_session();
  track::Track& t = s.tracks[0].mut();
  track::Playlist hidden = t.playlists.front();
  hidden.name = "alt";
  hidden.clips.resize(1);
  // The copied clip needs an id of its own, otherwise the requests below would find A on the
  // active playlist.
  hidden.clips[0].id = ids::ClipId{500};
  t.playlists.push_back(hidden);
  e = engine_for(std::move(s));
  // One parameter object carries the keys of all five commands; each reads its own and tolerates
  // the rest. All five succeed although the only clip named lies on an inactive playlist.
  for (std::string_view id : {"clip.edit_lock", "clip.rating", "clip.rename", "clip.color", "clip.gain"})
    ok(id, {{"clips", ids({500})}, {"rating", 4}, {"name", "X"}, {"color", {1, 2, 3}}, {"db", 3}});
  const clip::Clip& kept_clip = e.session().tracks[0]->playlists[1].clips[0];
  EXPECT_FALSE(kept_clip.edit_locked);
  EXPECT_EQ(kept_clip.rating, 0);
  EXPECT_EQ(kept_clip.name, "A");
  EXPECT_FALSE(kept_clip.color);
  EXPECT_EQ(kept_clip.gain_db, 0.0f);
}

TEST_F(ClipProps, LayerOrder) {
  // The request lists C before A, but the moved clips keep their track order among themselves: A,
  // C go first, then B, D.
  ok("clip.send_to_back", {{"clips", ids({c, a})}});
  EXPECT_EQ(names_on(e, "Audio 1"), (std::vector<std::string>{"A", "C", "B", "D"}));
  e = engine_for();
  // Front is the end of the clip list, so the same two clips now come last, again as A, C.
  ok("clip.bring_to_front", {{"clips", ids({c, a})}});
  EXPECT_EQ(names_on(e, "Audio 1"), (std::vector<std::string>{"B", "D", "A", "C"}));
}

TEST_F(ClipProps, RatingAndColourFallBack) {
  // Numbers are rounded and limited to 0..5: 2.5 gives 3, 7 gives 5, -2 gives 0. Text and null
  // count as 0. 1e300 fits no integer type, so the limit has to be applied before any conversion
  // to int.
  const std::pair<Value, int> ratings[] = {{7, 5}, {-2, 0}, {2.5, 3}, {"4", 0}, {Value(), 0}, {1e300, 5}};
  for (const auto& [given, stored] : ratings) {
    EXPECT_EQ(ok("clip.rating", {{"clips", ids({a})}, {"rating", given}})["rating"], stored) << given.dump();
    EXPECT_EQ(at(a).rating, stored);
  }
  using Rgb = std::optional<clip::Color>;
  // Channels are limited to 0..255, and a fractional one becomes 0 instead of being rounded: 300,
  // 12.5, -1 gives 255, 0, 0. Missing channels are 0 and a fourth is dropped. Anything that is not
  // an array removes the colour, while an empty array means black.
  const std::pair<Value, Rgb> colours[] = {{{300, 12.5, -1}, clip::Color{255, 0, 0}},
                                           {{10, 20}, clip::Color{10, 20, 0}},
                                           {Value::array(), clip::Color{0, 0, 0}},
                                           {{1, 2, 3, 4}, clip::Color{1, 2, 3}},
                                           {Value(), std::nullopt},
                                           {"red", std::nullopt}};
  for (const auto& [given, stored] : colours) {
    ok("clip.color", {{"clips", ids({a})}, {"color", given}});
    EXPECT_EQ(at(a).color, stored) << given.dump();
  }
  // A colour is set first so that the next call, with no `color` key at all, has something to
  // remove.
  ok("clip.color", {{"clips", ids({a})}, {"color", {1, 1, 1}}});
  ok("clip.color", {{"clips", ids({a})}});
  EXPECT_FALSE(at(a).color);
}

TEST_F(ClipProps, RenameAndCapture) {
  // Surrounding spaces are trimmed before the name is stored, and one name goes to every clip in
  // the list.
  EXPECT_EQ(ok("clip.rename", {{"clips", ids({a, b})}, {"name", "  Vox  "}}), (Value{{"clips", 2}}));
  EXPECT_EQ(at(a).name, "Vox");
  EXPECT_EQ(at(b).name, "Vox");
  // A name that is blank after trimming is refused just like a number or a null.
  for (const Value& name : {Value("   "), Value(5), Value()})
    refused("clip.rename", {{"clips", ids({a})}, {"name", name}}, "`name` required");
  // A name of megabytes is kept to the characters a loaded session keeps.
  std::string huge = "x";
  // The one-byte "x" in front puts every two-byte letter at an odd offset, so a cut at an even
  // byte count would split a letter. Keeping kName characters means 1 byte plus 2 bytes for each
  // of the other kName - 1.
  for (int i = 0; i < 700000; ++i) huge += "\xc3\xa9";  // 1.4 MB of "é"
  ok("clip.rename", {{"clips", ids({a})}, {"name", huge}});
  EXPECT_EQ(at(a).name, huge.substr(0, 1 + 2 * (limits::kName - 1)));
  ok("clip.rename", {{"clips", ids({a})}, {"name", "Vox"}});
  e.session_mut().edit.selection = Range{0, 100};
  ok("clip.capture", {{"clips", ids({c})}});
  EXPECT_EQ(at(c).name, "Captured");
  // Leaving `name` out gives "Captured", but an empty name that is passed is stored as it is.
  // Rename, in contrast, refuses an empty name.
  ok("clip.capture", {{"clips", ids({c})}, {"name", ""}});
  EXPECT_EQ(at(c).name, "");
}

TEST_F(ClipProps, GainSetDeltaNudgeAndBypass) {
  struct Case {
    Value params;
    float expected;
  };
  // The cases run in order on the same clip, so the delta cases depend on the ones before. 50 and
  // -200 stop at the limits 36 and -144. A numeric `db` wins over `delta_db`, giving 3. A text
  // `db` is ignored, so the delta gives 3 + 2 = 5, and then 5 - 1.5 = 3.5.
  const Case cases[] = {{{{"db", 50}}, 36.0f},           {{{"db", -200}}, -144.0f},
                        {{{"db", 3}, {"delta_db", 10}}, 3.0f}, {{{"db", "6"}, {"delta_db", 2}}, 5.0f},
                        {{{"delta_db", -1.5}}, 3.5f}};
  // Each case is copied because the clip list is added to its parameters.
  for (Case k : cases) {
    k.params["clips"] = ids({a});
    EXPECT_EQ(ok("clip.gain", k.params), (Value{{"clips", 1}}));
    EXPECT_FLOAT_EQ(at(a).gain_db, k.expected) << k.params.dump();
  }
  refused("clip.gain", {{"clips", ids({a})}, {"db", "6"}}, "`db` or `delta_db` required");
  // Duplicates are not merged here: B is raised by 1 dB twice, ends at 2, and counts as 2 clips.
  // clip.clear treats its list as a set instead.
  EXPECT_EQ(ok("clip.gain", {{"clips", ids({b, b})}, {"delta_db", 1}}), (Value{{"clips", 2}}));
  EXPECT_FLOAT_EQ(at(b).gain_db, 2.0f);
  ok("clip.gain", {{"clips", ids({c})}, {"db", 35.5}});
  // A nudge is 1 dB: 35.5 + 1 would be 36.5, which the limit cuts to 36. The second nudge then
  // changes nothing but still succeeds.
  ok("clip.gain_nudge_up", {{"clips", ids({c})}});
  EXPECT_FLOAT_EQ(at(c).gain_db, 36.0f);
  ok("clip.gain_nudge_up", {{"clips", ids({c})}});
  EXPECT_FLOAT_EQ(at(c).gain_db, 36.0f);
  // A single clip may be given as `clip` instead of a `clips` array.
  ok("clip.gain_nudge_down", {{"clip", c}});
  EXPECT_FLOAT_EQ(at(c).gain_db, 35.0f);
  EXPECT_EQ(ok("clip.gain_nudge_down", {{"clips", Value::array()}}), (Value{{"clips", 0}}));
  e.session_mut().find_clip_mut(ids::ClipId{d})->gain_env = {{0, -3.0f}, {500, 2.0f}};
  ok("clip.gain", {{"clips", ids({d})}, {"db", -6}});
  // The clip has both a static gain and an envelope at this point, so the checks show that bypass
  // clears the two together.
  ok("clip.gain_bypass", {{"clips", ids({d})}});
  EXPECT_EQ(at(d).gain_db, 0.0f);
  EXPECT_TRUE(at(d).gain_env.empty());
}

TEST_F(ClipProps, GroupsAndRegroup) {
  refused("clip.group", {{"clips", ids({a})}}, "select two or more clips");
  refused("clip.regroup", {{"clips", ids({a})}}, "select two or more clips");
  const auto g1 = ok("clip.group", {{"clips", ids({a, b})}})["group"].get<std::uint64_t>();
  // Grouping the same pair again does not reuse its group; a new id is allocated and replaces the
  // old one.
  const auto g2 = ok("clip.group", {{"clips", ids({a, b})}})["group"].get<std::uint64_t>();
  EXPECT_NE(g1, g2);
  EXPECT_EQ(at(a).group, g2);
  // Grouping a member of g2 with another clip takes it out; the rest of g2 stays.
  const auto g3 = ok("clip.group", {{"clips", ids({a, c})}})["group"].get<std::uint64_t>();
  EXPECT_EQ(at(b).group, g2);
  EXPECT_EQ(at(a).group, g3);
  // Majority wins; on equal counts the higher id.
  ok("clip.group", {{"clips", ids({d, ee})}});  // d and ee share a new group
  const std::uint64_t g4 = *at(d).group;
  // D and E hold two votes for g4 and B one for g2, so all three clips end in g4.
  EXPECT_EQ(ok("clip.regroup", {{"clips", ids({d, ee, b})}}), (Value{{"group", g4}, {"clips", 3}}));
  // The groups are written directly to make a tie with known ids: one clip each in 12 and 30, so
  // 30 wins.
  e.session_mut().find_clip_mut(ids::ClipId{a})->group = 12;
  e.session_mut().find_clip_mut(ids::ClipId{b})->group = 30;
  EXPECT_EQ(ok("clip.regroup", {{"clips", ids({a, b})}})["group"], 30);
  ok("clip.ungroup", {{"clips", ids({a})}});
  EXPECT_FALSE(at(a).group);
  // Ungrouping A leaves B in group 30, even though B is now its only member.
  EXPECT_EQ(at(b).group, 30u);
  // Two ungrouped clips get a new group; one id naming nothing still passes the count.
  ok("clip.ungroup_all", Value::object());
  // The two-clip minimum counts the ids passed, not the clips found, so A can end up in a group
  // alone.
  const auto fresh = ok("clip.regroup", {{"clips", ids({a, 999})}})["group"].get<std::uint64_t>();
  EXPECT_EQ(at(a).group, fresh);
}

TEST_F(ClipProps, UngroupAllReachesInactivePlaylists) {
  session::Session s = clip_session();
  track::Track& t = s.tracks[0].mut();
  t.playlists.push_back(t.playlists.front());
  t.playlists.back().clips[0].id = ids::ClipId{700};
  t.playlists.back().clips[0].group = 5;
  e = engine_for(std::move(s));
  // A plain ungroup succeeds but skips the clip on the inactive playlist; only clip.ungroup_all
  // reaches it.
  ok("clip.ungroup", {{"clips", ids({700})}});
  EXPECT_EQ(e.session().tracks[0]->playlists[1].clips[0].group, 5u);
  ok("clip.ungroup_all", Value::object());
  EXPECT_FALSE(e.session().tracks[0]->playlists[1].clips[0].group);
}

using ClipLoop = Fixture;

TEST_F(ClipLoop, CopiesFollowBackToBackAndShareTheLoopId) {
  // D (6000..7000) is the last clip of its track: copies at +1000, +2000, +3000.
  EXPECT_EQ(ok("clip.loop", {{"clips", ids({d})}}), (Value{{"loops", 3}}));
  const auto& clips = track_named(e, "Audio 1").active()->clips;
  // Four clips were on the track and the default loop adds three.
  ASSERT_EQ(clips.size(), 7u);
  const auto loop = at(d).loop_id;
  ASSERT_TRUE(loop);
  for (int k = 1; k <= 3; ++k) {
    // The list is ordered by start and D sits at index 3, so copy k is at 3 + k.
    const clip::Clip& copy = clips[3 + k];
    EXPECT_EQ(copy.start, 6000 + 1000 * k);
    EXPECT_EQ(copy.loop_id, loop);
    EXPECT_EQ(copy.content, at(d).content);
    EXPECT_NE(copy.id.value, d);
  }
  // Looping again reuses the id.
  ok("clip.loop", {{"clips", ids({d})}, {"count", 2}});
  EXPECT_EQ(at(d).loop_id, loop);
}

TEST_F(ClipLoop, CountAndLengthRules) {
  const std::uint64_t next = e.session().next_id;
  // `count` includes the original, so 1 and 0 both add nothing. No ids may be used up either,
  // which the unchanged next_id shows, and the clip gets no loop id.
  EXPECT_EQ(ok("clip.loop", {{"clips", ids({ee})}, {"count", 1}}), (Value{{"loops", 0}}));
  EXPECT_EQ(ok("clip.loop", {{"clips", ids({ee})}, {"count", 0}}), (Value{{"loops", 0}}));
  EXPECT_EQ(e.session().next_id, next);
  EXPECT_FALSE(at(ee).loop_id);
  // 2.5 is taken as 3 passes in total, which means the original and 2 copies.
  EXPECT_EQ(ok("clip.loop", {{"clips", ids({d})}, {"count", 2.5}}), (Value{{"loops", 2}}));
  e = engine_for();
  // `length` wins over `count` and also includes the original: 3500 holds three whole passes of
  // 1000, so 2 copies are made and the remaining 500 is left unfilled.
  EXPECT_EQ(ok("clip.loop", {{"clips", ids({d})}, {"length", 3500}, {"count", 9}}), (Value{{"loops", 2}}));
  // A length shorter than the clip itself leaves no room for a copy, and the command still
  // succeeds.
  EXPECT_EQ(ok("clip.loop", {{"clips", ids({a})}, {"length", 999}}), (Value{{"loops", 0}}));
  // The total is capped at 512 passes, the original included, so 1000 yields 511 copies.
  EXPECT_EQ(ok("clip.loop", {{"clips", ids({a})}, {"count", 1000}}), (Value{{"loops", 511}}));
  refused("clip.loop", {{"clips", ids({a})}, {"length", "soon"}}, "cannot parse position `soon`");
}

TEST_F(ClipLoop, ACopyCutsWhatLiesUnderItAndTakesTheKeyedSettings) {
  // Effect settings are not stored in the clip but in session values and flags whose keys contain
  // the clip id. A copy has a new id, so the loop command must write these entries again under it.
  ok("clip.effects_set", {{"clips", ids({a})}, {"params", {{"gain", -3}}}});
  ok("clip.effects_bypass", {{"clips", ids({a})}, {"value", true}});
  // A at 0..1000: its copy at 1000..2000 and 2000..3000 replaces B.
  ok("clip.loop", {{"clips", ids({a})}, {"count", 3}});
  EXPECT_EQ(clip_of(e, b), nullptr);
  const auto& clips = track_named(e, "Audio 1").active()->clips;
  // A is at index 0, so index 1 is the first copy, which now fills 1000..2000.
  const std::uint64_t copy = clips[1].id.value;
  EXPECT_EQ(clips[1].start, 1000);
  EXPECT_EQ(e.session().edit.values.at(fmt::format("clip_fx.{}.gain", copy)), -3.0);
  EXPECT_TRUE(e.session().edit.flag(fmt::format("clip_fx.bypass.{}", copy)));
}

TEST_F(ClipLoop, UnloopRemovesOrFlattensTheRun) {
  ok("clip.loop", {{"clips", ids({d})}});
  ok("clip.group", {{"clips", ids({d, a})}});
  // The ids of D and its three copies are collected at once, because the commands below remove
  // clips or change them.
  const auto run = [&] {
    std::vector<std::uint64_t> out;
    for (const auto& cl : track_named(e, "Audio 1").active()->clips)
      if (cl.start >= 6000) out.push_back(cl.id.value);
    return out;
  }();
  ASSERT_EQ(run.size(), 4u);
  // The selection holds one copy that is about to be removed and one clip that stays, so the later
  // check shows that only the removed id is dropped.
  e.session_mut().edit.selected_clips = {ids::ClipId{run[2]}, ids::ClipId{a}};
  // A second engine starts from the same looped session, so that both modes can be tried on an
  // identical run.
  Engine flat = engine_for(e.session());
  // Any member stands for the whole run: naming two copies and not D still removes all three
  // copies, and the run is counted once. The four original clips stay.
  EXPECT_EQ(ok("clip.unloop", {{"clips", ids({run[1], run[3]})}}), (Value{{"copies", 3}, {"removed", true}}));
  EXPECT_EQ(names_on(e, "Audio 1").size(), 4u);
  EXPECT_EQ(e.session().edit.selected_clips, (std::vector<ids::ClipId>{ids::ClipId{a}}));

  std::swap(e, flat);
  // Flatten keeps all four clips in place and only drops their loop id and their group.
  EXPECT_EQ(ok("clip.unloop", {{"clips", ids({run[1]})}, {"mode", "flatten"}}),
            (Value{{"copies", 3}, {"removed", false}}));
  for (auto id : run) {
    EXPECT_FALSE(at(id).loop_id);
    EXPECT_FALSE(at(id).group);
  }
  // The mode is case-sensitive and is checked before the clip: run[1] is no longer looped by now,
  // yet the message is about the mode.
  refused("clip.unloop", {{"clips", ids({run[1]})}, {"mode", "Flatten"}}, "unknown mode `Flatten`");
  refused("clip.unloop", {{"clips", ids({a})}}, "the selection is not a looped clip");
}

using ClipPlace = Fixture;

TEST_F(ClipPlace, SyncPointAndQuantizeToGrid) {
  e.session_mut().edit.grid = grid::GridValue::note(grid::NoteValue::Quarter);  // 24000 at 120 bpm
  session::Session& s = e.session_mut();
  auto& clips = s.tracks[1].mut().playlists.front().clips;
  clips.clear();
  const ids::SourceId tone = s.sources->front().id;
  // These starts lie off the grid lines: before a halfway point, exactly on one, past one, and one
  // clip that will be aligned by its sync point instead of its start.
  const std::int64_t starts[] = {30000, 84000, 136001, 223500};
  for (std::int64_t st : starts) clips.push_back(audio_clip(s, fmt::format("q{}", st), tone, st, 1000));
  const auto q = [&](std::int64_t st) { return id_of(e, fmt::format("q{}", st)); };
  // `at` is a timeline position and the stored sync point is an offset from the clip start: 224500
  // - 223500 = 1000.
  ok("clip.identify_sync_point", {{"clips", ids({q(223500)})}, {"at", 224500}});
  EXPECT_EQ(at(q(223500)).sync_point, 1000);  // its length: no sync point
  ok("clip.identify_sync_point", {{"clips", ids({q(223500)})}, {"at", 224000}});
  EXPECT_EQ(at(q(223500)).sync_point, 500);
  // The unknown id 999 is skipped and left out of the count.
  EXPECT_EQ(ok("clip.quantize_to_grid", {{"clips", ids({q(30000), q(84000), q(136001), q(223500), 999})}}),
            (Value{{"clips", 4}}));
  // 84000 is halfway between 72000 and 96000 and goes back. 136001 is nearer to 144000 than to
  // 120000. The last clip is aligned at 223500 + 500 = 224000, whose nearest line is 216000, so
  // its start becomes 216000 - 500 = 215500.
  const std::map<std::string, std::int64_t> landed = {
      {"q30000", 24000}, {"q84000", 72000}, {"q136001", 144000}, {"q223500", 215500}};
  for (const auto& [name, start] : landed) EXPECT_EQ(at(id_of(e, name)).start, start) << name;
  // Sync point before, inside and after the clip.
  for (auto [where, stored] : {std::pair{-10, 0}, {100, 100}, {5000, 1000}}) {
    // A starts at 0, so the position equals the offset, which is limited to 0..1000, the length of
    // the clip.
    ok("clip.identify_sync_point", {{"clips", ids({a})}, {"at", where}});
    EXPECT_EQ(at(a).sync_point, stored);
  }
  refused("clip.identify_sync_point", {{"clips", ids({a})}, {"at", Value::array()}},
          "`at` must be samples, {seconds}, or a time string");
}

TEST_F(ClipPlace, QuantizeWorkedExamplesAtTheGrid) {
  e.session_mut().edit.grid = grid::GridValue::note(grid::NoteValue::Quarter);
  session::Session& s = e.session_mut();
  auto& clips = s.tracks[1].mut().playlists.front().clips;
  clips.clear();
  const ids::SourceId tone = s.sources->front().id;
  clips.push_back(audio_clip(s, "x", tone, 30000, 1000));
  clips.push_back(audio_clip(s, "w", tone, 84000, 1000));
  // Halfway between 24000 and 48000 is 36000, so a single sample more is enough to go forward.
  clips.push_back(audio_clip(s, "y", tone, 36001, 1000));
  clip::Clip z = audio_clip(s, "z", tone, 23500, 5000);
  z.sync_point = 1000;
  // z goes on the other track because it lands at 23000..28000, which would overlap x at
  // 24000..25000.
  s.tracks[0].mut().playlists.front().clips.push_back(z);
  ok("clip.quantize_to_grid", {{"clips", ids({id_of(e, "x"), id_of(e, "w"), id_of(e, "y"), id_of(e, "z")})}});
  // 30000 and 84000 (halfway) go back a line; 36001 forward.
  EXPECT_EQ(at(id_of(e, "x")).start, 24000);
  EXPECT_EQ(at(id_of(e, "w")).start, 72000);
  EXPECT_EQ(at(id_of(e, "y")).start, 48000);
  EXPECT_EQ(at(id_of(e, "z")).start, 23000);  // anchor 24500 moves by -500
}

TEST_F(ClipPlace, PlaceSourceMakesTracksAndClips) {
  session::Session& s = e.session_mut();
  // Only the channel count is changed to 6; the source is otherwise an ordinary one of 500 frames.
  const ids::SourceId six = [&] {
    const ids::SourceId id = add_sine(s, "six", 500);
    s.sources.mut().back().channels = 6;
    return id;
  }();
  // The copy starts from the six-channel source, so it needs its own id and its own channel count
  // besides having no frames.
  source::Source empty = s.sources->back();
  empty.id = ids::SourceId(*ids::allocate(s.next_id));
  empty.name = "empty";
  empty.frames = 0;
  empty.channels = 1;
  s.sources.mut().push_back(empty);

  // With no track given, a new one is made and named after the source. Six channels lead to a
  // two-channel track, and the negative position becomes 0 without shortening the clip.
  const Value out = ok("clip.place_source", {{"source", six.value}, {"at", -500}});
  const track::Track* made = e.session().track(ids::TrackId{out["track"].get<std::uint64_t>()});
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->name, "six");
  EXPECT_EQ(made->format.channel_count(), 2u);
  const clip::Clip& placed = at(out["clip"].get<std::uint64_t>());
  EXPECT_EQ(placed.start, 0);
  EXPECT_EQ(placed.length, 500);
  EXPECT_EQ(placed.name, "six");
  // A file without frames still gives a clip of length 1, never an empty one.
  const Value mono = ok("clip.place_source", {{"source", empty.id.value}, {"track", "Audio 1"}, {"at", 1500}});
  EXPECT_EQ(at(mono["clip"].get<std::uint64_t>()).length, 1);

  // -1 is not a valid id and counts as missing, whereas 9999 is well formed but matches no file,
  // hence the two messages.
  refused("clip.place_source", {{"source", -1}}, "`source` id required");
  refused("clip.place_source", {{"source", 9999}}, "no such audio file");
  refused("clip.place_source", {{"source", six.value}, {"track", "Midi 1"}}, "audio files go on audio tracks");
  refused("clip.place_source", {{"source", six.value}, {"track", "Nope"}}, "no track named `Nope`");
}

TEST_F(ClipPlace, SlipOverwritesAndShuffleMakesRoom) {
  const ids::SourceId tone = e.session().sources->front().id;
  ok("clip.place_source", {{"source", tone.value}, {"track", "Audio 1"}, {"at", 500}});
  // Slip: the 96000-sample file covers B, C and D and cuts A at 500.
  EXPECT_EQ(at(a).length, 500);
  EXPECT_EQ(clip_of(e, b), nullptr);

  e = engine_for();
  e.session_mut().edit.edit_mode = session::EditMode::Shuffle;
  ok("clip.place_source", {{"source", tone.value}, {"track", "Audio 1"}, {"at", 2100}});
  // The nearest slot is B's start; B, C and D move right by the file's length.
  EXPECT_EQ(at(b).start, 2000 + 96000);
  EXPECT_EQ(at(d).start, 6000 + 96000);
}

using ClipElastic = Fixture;

TEST_F(ClipElastic, VarispeedOffElasticTracks) {
  // Without an elastic mode on the track the ratio is only stored in the clip: its length stays
  // the same, no audio is rendered and no restore record is written.
  EXPECT_EQ(ok("clip.elastic_properties", {{"clips", ids({ee, m})}, {"ratio", 1.5}}),
            (Value{{"ratio", 1.5}, {"rendered", 0}}));
  EXPECT_EQ(at(ee).stretch, 1.5);
  EXPECT_EQ(at(ee).length, 48000);
  EXPECT_EQ(at(m).stretch, 1.5);
  EXPECT_TRUE(e.session().edit.values.empty());
  // The stored ratio is limited to 20.
  ok("clip.elastic_properties", {{"clips", ids({ee})}, {"ratio", 100}});
  EXPECT_EQ(at(ee).stretch, 20.0);
  // `restored` counts clips returned to their recorded material. None was rendered here, so it is
  // 0 although the stretch is reset to 1.
  EXPECT_EQ(ok("clip.remove_warp", {{"clips", ids({ee})}}), (Value{{"restored", 0}}));
  EXPECT_EQ(at(ee).stretch, 1.0);
}

TEST_F(ClipElastic, RenderedStretchStartsFromTheRecordedMaterial) {
  // An elastic mode on the track is what makes the command render. The MIDI clip's track gets one
  // too, to show that its clip still only stores the ratio.
  e.session_mut().tracks[1].mut().elastic = "polyphonic";
  e.session_mut().tracks[2].mut().elastic = "polyphonic";
  EXPECT_EQ(ok("clip.elastic_properties", {{"clips", ids({ee, m})}, {"ratio", 2}}),
            (Value{{"ratio", 2.0}, {"rendered", 1}}));
  EXPECT_EQ(at(m).stretch, 2.0);
  const clip::Clip& first = at(ee);
  EXPECT_EQ(first.length, 96000);
  EXPECT_EQ(first.start, 0);
  // The stretch is now part of the rendered audio, so the clip itself must go back to 1 or it
  // would be applied twice.
  EXPECT_EQ(first.stretch, 1.0);
  const auto src = std::get<clip::AudioContent>(first.content).source;
  EXPECT_EQ(e.session().sources->back().name, "E-TCE");
  EXPECT_EQ(e.session().sources->back().id, src);
  const auto& v = e.session().edit.values;
  // The original length and offset are recorded under the clip id, and later ratios and
  // clip.remove_warp work from them.
  const std::string k = fmt::format("elastic.{}.", ee);
  EXPECT_EQ(v.at(k + "len"), 48000.0);
  EXPECT_EQ(v.at(k + "off"), 100.0);
  EXPECT_EQ(v.at(k + "ratio"), 2.0);
  // The ratio applies to the recorded 48000 samples, giving 24000. Applied to the current 96000 it
  // would have given 48000.
  ok("clip.elastic_properties", {{"clips", ids({ee})}, {"ratio", 0.5}});
  EXPECT_EQ(at(ee).length, 24000);
  const auto& v2 = e.session().edit.values;
  EXPECT_EQ(v2.at(k + "len"), 48000.0);
  EXPECT_EQ(v2.at(k + "ratio"), 0.5);
  // Too far: the render refuses and the whole command is rolled back.
  const Kept before = kept(e);
  EXPECT_FALSE(e.execute("clip.elastic_properties", {{"clips", ids({ee})}, {"ratio", 100}}));
  expect_kept(before, e);
}

TEST_F(ClipElastic, RemoveWarpRestoresAndRemovePitchShiftKeepsTiming) {
  e.session_mut().tracks[1].mut().elastic = "x-form";
  ok("clip.elastic_properties", {{"clips", ids({ee})}, {"ratio", 1.5}});
  // At ratio 1.5 the clip is 72000 long, so a fade of 60000 fits. Restoring the length to 48000
  // has to shorten the fade as well.
  e.session_mut().find_clip_mut(ids::ClipId{ee})->fade_out.len = 60000;
  EXPECT_EQ(ok("clip.remove_warp", {{"clips", ids({ee})}}), (Value{{"restored", 1}}));
  EXPECT_EQ(at(ee).length, 48000);
  EXPECT_EQ(at(ee).fade_out.len, 48000);
  EXPECT_EQ(std::get<clip::AudioContent>(at(ee).content).offset, 100);
  EXPECT_FALSE(e.session().edit.values.contains(fmt::format("elastic.{}.src", ee)));

  e = engine_for();
  e.session_mut().edit.values[fmt::format("clip.pitch.{}", a)] = 3;
  // The clip plays at its normal speed, so nothing is rendered and the count is 0, but the pitch
  // entry is still removed.
  EXPECT_EQ(ok("clip.remove_pitch_shift", {{"clips", ids({a})}}), (Value{{"clips", 0}}));
  EXPECT_TRUE(e.session().edit.values.empty());
  e.session_mut().find_clip_mut(ids::ClipId{ee})->stretch = 1.25;
  // The clip has a stretch of 1.25 and is rendered into a new source. Its length stays 48000 and
  // its stretch becomes 1, so the timing holds without varispeed.
  EXPECT_EQ(ok("clip.remove_pitch_shift", {{"clips", ids({ee})}}), (Value{{"clips", 1}}));
  EXPECT_EQ(at(ee).length, 48000);
  EXPECT_EQ(at(ee).stretch, 1.0);
  EXPECT_EQ(e.session().sources->back().name, "E-TCE");
}

TEST_F(ClipElastic, ConformToTempo) {
  const Value out = ok("clip.conform_to_tempo", {{"clips", ids({ee, m})}, {"source_bpm", 100}});
  // The MIDI clip is left out of the result without a refusal.
  ASSERT_EQ(out["clips"].size(), 1u);
  EXPECT_EQ(out["clips"][0]["source_bpm"], 100.0);
  EXPECT_EQ(out["clips"][0]["bpm"], 120.0);
  // The factor is source tempo over session tempo: 100 / 120 of 48000 samples is 40000.
  EXPECT_NEAR(at(ee).stretch, 100.0 / 120.0, 1e-12);
  EXPECT_EQ(at(ee).length, 40000);
  // Later conforms follow the records; a tempo change at the clip changes the factor.
  ASSERT_TRUE(e.execute("event.tempo", {{"bpm", 100}, {"at", 0}}));
  // No `source_bpm` is passed, so the recorded 100 is used. The session tempo is now 100 as well,
  // so the factor is 1 and the length returns to the original 48000 instead of being scaled from
  // 40000.
  ok("clip.conform_to_tempo", {{"clips", ids({ee})}});
  EXPECT_NEAR(at(ee).stretch, 1.0, 1e-12);
  EXPECT_EQ(at(ee).length, 48000);
  // An edit-locked clip is skipped, and the command succeeds with an empty list.
  e.session_mut().find_clip_mut(ids::ClipId{a})->edit_locked = true;
  EXPECT_EQ(ok("clip.conform_to_tempo", {{"clips", ids({a})}}), (Value{{"clips", Value::array()}}));
  for (double bpm : {4.0, 1001.0}) refused("clip.conform_to_tempo", {{"clips", ids({ee})}, {"source_bpm", bpm}},
                                           "source_bpm must be 5..1000");
  // A text tempo is ignored and the session tempo is taken. The expected 100 therefore comes from
  // the event.tempo call above, not from the text.
  EXPECT_EQ(ok("clip.conform_to_tempo", {{"clips", ids({b})}, {"source_bpm", "100"}})["clips"][0]["source_bpm"],
            100.0);  // the session tempo
}

using ClipFx = Fixture;

TEST_F(ClipFx, SetBypassAndRenderClear) {
  const std::string long_name(70, 'q');
  // The text value is skipped, so 3 of the 4 parameters count. The unknown id 999 is counted and
  // gets its entries too, and the long name is cut to 64 characters.
  EXPECT_EQ(ok("clip.effects_set", {{"clips", ids({a, 999})},
                                    {"params", {{"gain", -3}, {"eq.low_gain", 2.5}, {"comp.ratio", "4"}, {long_name, 1}}}}),
            (Value{{"clips", 2}, {"params", 3}}));
  EXPECT_EQ(e.session().edit.values.at(fmt::format("clip_fx.{}.gain", a)), -3.0);
  EXPECT_EQ(e.session().edit.values.at(fmt::format("clip_fx.999.eq.low_gain")), 2.5);
  EXPECT_TRUE(e.session().edit.values.contains(fmt::format("clip_fx.{}.{}", a, long_name.substr(0, 64))));
  // Characters, not bytes: 70 two-byte letters keep 64 of them, and the session file stays text.
  std::string wide;
  for (int i = 0; i < 70; ++i) wide += "\u00e9";
  ok("clip.effects_set", {{"clips", ids({b})}, {"params", {{wide, 1}}}});
  EXPECT_TRUE(e.session().edit.values.contains(fmt::format("clip_fx.{}.{}", b, wide.substr(0, 128))));
  EXPECT_NO_THROW((void)e.session().to_json());
  EXPECT_EQ(ok("clip.effects_set", {{"clips", ids({a})}, {"params", Value::object()}}), (Value{{"clips", 1}, {"params", 0}}));
  refused("clip.effects_set", {{"clips", ids({a})}, {"params", Value::array()}}, "`params` must be an object of numbers");

  // Bypassing B alone makes the selection mixed, so the first toggle below sets both clips and the
  // second clears both.
  ok("clip.effects_bypass", {{"clips", ids({b})}, {"value", true}});
  EXPECT_EQ(ok("clip.effects_bypass", {{"clips", ids({a, b})}}), (Value{{"bypass", true}, {"clips", 2}}));
  EXPECT_EQ(ok("clip.effects_bypass", {{"clips", ids({a, b})}}), (Value{{"bypass", false}, {"clips", 2}}));
  // An empty list is refused here, unlike in the lock commands, which accept it.
  refused("clip.effects_bypass", {{"clips", Value::array()}}, "select a clip");

  // A MIDI clip renders nothing but still loses its settings.
  ok("clip.effects_set", {{"clips", ids({m})}, {"params", {{"gain", 1}}}});
  ok("clip.effects_bypass", {{"clips", ids({m})}, {"value", true}});
  EXPECT_EQ(ok("clip.effects_render", {{"clips", ids({m})}}), (Value{{"rendered", 0}}));
  EXPECT_FALSE(e.session().edit.values.contains(fmt::format("clip_fx.{}.gain", m)));
  EXPECT_FALSE(e.session().edit.flag(fmt::format("clip_fx.bypass.{}", m)));
}

TEST_F(ClipFx, GainRenderCountsAndNamesSources) {
  EXPECT_EQ(ok("clip.gain_render", {{"clips", ids({m})}}), (Value{{"rendered", 0}}));
  const std::size_t sources = e.session().sources->size();
  // Each clip gets a rendered source of its own, added in order, so the last one is named after B.
  EXPECT_EQ(ok("clip.gain_render", {{"clips", ids({a, b})}}), (Value{{"rendered", 2}}));
  ASSERT_EQ(e.session().sources->size(), sources + 2);
  EXPECT_EQ(e.session().sources->back().name, "B_gain");
}

using ClipClear = Fixture;

TEST_F(ClipClear, RequestsAreSetsAndChecked) {
  // C is listed twice but counts once, because the ids are treated as a set.
  EXPECT_EQ(ok("clip.clear", {{"clips", ids({c, c, a})}}), (Value{{"clips", 2}, {"sources", 0}}));
  EXPECT_EQ(names_on(e, "Audio 1"), (std::vector<std::string>{"B", "D"}));
  // One bad entry refuses the whole request, so the valid id B beside it is not cleared.
  refused("clip.clear", {{"clips", {b, "x"}}}, "`clips` must be an array of ids");
  refused("clip.clear", {{"sources", 3}}, "`sources` must be an array of ids");
  // 1001 comes first in the request, yet the message names 999, since the set is checked in
  // ascending order.
  refused("clip.clear", {{"clips", ids({1001, 999})}}, "no clip with id 999");
  refused("clip.clear", {{"sources", ids({999})}}, "no audio file with id 999");
  refused("clip.clear", {{"clips", Value::array()}},
          "nothing to clear: pass `clips` or `sources`, or select them in the Clip List");
}

TEST_F(ClipClear, AFileUsedTwiceNeedsItsClipsOrWithClips) {
  // A second file used by two clips, one of them on an inactive playlist.
  session::Session s = clip_session();
  const ids::SourceId other = add_sine(s, "other", 1000);
  s.tracks[1].mut().playlists.front().clips.push_back(audio_clip(s, "U1", other, 60000, 500));
  track::Playlist alt;
  alt.name = "alt";
  alt.clips.push_back(audio_clip(s, "U2", other, 0, 500));
  s.tracks[1].mut().playlists.push_back(alt);
  e = engine_for(std::move(s));
  const std::uint64_t u1 = id_of(e, "U1");
  const std::uint64_t u2 = e.session().tracks[1]->playlists[1].clips[0].id.value;
  // Uses are counted on all playlists, so U2 on the inactive one makes it 2.
  refused("clip.clear", {{"sources", ids({other.value})}},
          "`other` is used by 2 clips on the timeline; pass `with_clips: true` to remove them too");
  // Clips named in the same request no longer count as uses, which leaves only U2.
  refused("clip.clear", {{"sources", ids({other.value})}, {"clips", ids({u1})}},
          "`other` is used by 1 clip on the timeline; pass `with_clips: true` to remove them too");
  // Only a boolean true turns the option on; the text is treated as if it were absent.
  refused("clip.clear", {{"sources", ids({other.value})}, {"with_clips", "yes"}},
          "`other` is used by 2 clips on the timeline; pass `with_clips: true` to remove them too");
  // The second engine keeps the uncleared session for the selection and undo checks below. Here,
  // naming both clips is enough to release the file without `with_clips`.
  Engine named = engine_for(e.session());
  EXPECT_EQ(ok("clip.clear", {{"sources", ids({other.value})}, {"clips", ids({u1, u2})}}),
            (Value{{"clips", 2}, {"sources", 1}}));
  std::swap(e, named);
  // With no lists in the request the selections are used. A and U1 are selected and U2 is added
  // through its file, so 3 clips go and U1 is counted once.
  e.session_mut().edit.selected_clips = {ids::ClipId{a}, ids::ClipId{u1}};
  e.session_mut().edit.selected_sources = {other};
  // The state is taken after the direct edits to the selection and before the command, so undo
  // must bring back those selections too.
  const std::string before = e.session().to_json();
  // The audio pool is compared separately from the JSON text, so undo has to bring the removed
  // file's audio back as well as its entry.
  const source::SourcePool pool = e.session().pool;
  EXPECT_EQ(ok("clip.clear", {{"with_clips", true}}), (Value{{"clips", 3}, {"sources", 1}}));
  EXPECT_FALSE(e.session().pool.contains(other));
  EXPECT_TRUE(e.session().edit.selected_clips.empty());
  EXPECT_TRUE(e.session().tracks[1]->playlists[1].clips.empty());
  ASSERT_TRUE(e.undo());
  EXPECT_EQ(e.session().to_json(), before);
  EXPECT_TRUE(e.session().pool == pool);
}

}  // namespace
}  // namespace zadoziv::clip_commands_test
