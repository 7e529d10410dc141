// The edit commands through Engine::execute: selection, clipboard, trims and moves,
// modes and switches, fades, silence and playlists, with the refusals of each (after
// which the session, dirty state, histories, clipboard and requests are as before).

#include "edit_fixture.hpp"

#include <fmt/core.h>
#include <gtest/gtest.h>

namespace zadoziv::edit_cmd_test {
namespace {

using edit_test::clip_id;
using edit_test::clip_named;
using edit_test::make_engine;
using edit_test::refuse;
using edit_test::run;
using edit_test::spans;
using edit_test::track_id;
using edit_test::Value;
using Spans = std::vector<std::pair<std::int64_t, std::int64_t>>;

// Builds the form in which the commands report a selection, for comparison with their replies.
Value sel(std::int64_t start, std::int64_t end) { return Value{{"end", end}, {"start", start}}; }

// Keeps the names in the given order. Lists compare element by element, so the order passed here
// is part of what a test asserts.
Value ids_of(const session::Session& s, std::initializer_list<std::string_view> names) {
  Value out = Value::array();
  for (auto n : names) out.push_back(track_id(s, n).value);
  return out;
}

// Runs the real command instead of writing the field, so the checks and flags that go with a mode
// change apply.
void set_mode(Engine& e, std::string_view mode) { run(e, "edit.mode", Value{{"mode", mode}}); }

// ---------------------------------------------------------------------------
// Selection.

TEST(EditSelect, TracksWidenByActiveEditGroupsUnlessExact) {
  // Selecting one member of a group brings in the others unless `exact` is set.
  session::Session s = edit_test::edit_session();
  markers::Group g;
  g.name = "g";
  // The members are listed M1 first, yet the widened selection reads A1, M1: it follows the order
  // of the tracks, not that of the group.
  g.members = {track_id(s, "M1"), track_id(s, "A1")};
  s.groups.push_back(g);
  Engine e = make_engine(std::move(s));
  const session::Session& now = e.session();
  EXPECT_EQ(run(e, "edit.select", Value{{"tracks", Value::array({track_id(now, "M1").value})}})["tracks"],
            ids_of(now, {"A1", "M1"}));
  // With `exact` the tracks come back just as passed, in the same order.
  EXPECT_EQ(run(e, "edit.select",
                Value{{"tracks", ids_of(now, {"M1", "A1"})}, {"exact", true}})["tracks"],
            ids_of(now, {"M1", "A1"}));
  // An empty list is accepted and clears the track selection; the time range is left alone.
  EXPECT_EQ(run(e, "edit.select", Value{{"tracks", Value::array()}})["tracks"], Value::array());
  EXPECT_EQ(e.session().edit.selection, (Range{24000, 72000}));
  EXPECT_EQ(refuse(e, "edit.select", Value{{"tracks", Value::array({"nope"})}}),
            "bad parameters for `edit.select`: unknown track \"nope\"");
}

// Covers how odd ranges are put right and what a selection of clips does to the range and the
// tracks.
TEST(EditSelect, RangesClipsAndUnchangedSelections) {
  Engine e = make_engine();
  // A start before the session is raised to 0 and the end stays.
  EXPECT_EQ(run(e, "edit.select", Value{{"start", -100}, {"end", 50}})["selection"], sel(0, 50));
  // A reversed range is swapped, not refused.
  EXPECT_EQ(run(e, "edit.select", Value{{"start", 80}, {"end", 20}})["selection"], sel(20, 80));
  // 77777 is no clip of the session. It is kept among the selected clips, but the range and the
  // track come from a2 alone.
  run(e, "edit.select", Value{{"clips", Value::array({clip_id(e.session(), "a2").value, 77777})}});
  EXPECT_EQ(e.session().edit.selection, (Range{48000, 96000}));
  EXPECT_EQ(e.session().edit.selected_clips.size(), 2u);
  EXPECT_EQ(e.session().edit.selected_tracks, std::vector{track_id(e.session(), "A1")});
  // A start on its own makes an insertion point at 30 and drops the clip selection.
  run(e, "edit.select", Value{{"start", 30}});
  EXPECT_TRUE(e.session().edit.selected_clips.empty());
  // The same selection again, or "end" without "start", changes nothing at all.
  const std::uint64_t revision = e.revision();
  run(e, "edit.select", Value{{"start", 30}});
  run(e, "edit.select", Value{{"end", 500}});
  EXPECT_EQ(e.revision(), revision);
  EXPECT_EQ(e.session().edit.selection, (Range{30, 30}));
}

TEST(EditSelect, MovingAndScalingTheRange) {
  struct Case {
    std::string_view id;
    Range from;
    Range to;
  };
  // Moving left stops at 0 and keeps the length of 100. An empty selection still moves, by one
  // sample. Doubling and halving keep the start and move the end; half of 3 is 1.5 and rounds up
  // to 2.
  const Case cases[] = {
      {"edit.move_selection_left", {10, 110}, {0, 100}},
      {"edit.move_selection_right", {500, 500}, {501, 501}},
      {"edit.double_selection", {100, 300}, {100, 500}},
      {"edit.halve_selection", {0, 3}, {0, 2}},
  };
  for (const Case& c : cases) {
    // Each case gets a fresh engine, so that the undo check at the end of the loop covers this
    // case alone.
    Engine e = make_engine();
    run(e, "edit.select", Value{{"start", c.from.start}, {"end", c.from.end}});
    EXPECT_EQ(run(e, c.id)["selection"], sel(c.to.start, c.to.end)) << c.id;
    EXPECT_TRUE(e.undo_history().empty()) << c.id;
  }
}

TEST(EditSelect, TrackExtensionAndRestore) {
  session::Session s = edit_test::edit_session();
  // A2 lies between A1 and M1. Hidden, it has to be skipped when the selection grows downwards.
  s.tracks[1].mut().hidden = true;  // A2
  Engine e = make_engine(std::move(s));
  run(e, "edit.select", Value{{"tracks", ids_of(e.session(), {"A1"})}});
  EXPECT_EQ(run(e, "edit.extend_selection_down")["tracks"], ids_of(e.session(), {"A1", "M1"}));
  // A second call has no visible track left below M1 and changes nothing, without a refusal.
  EXPECT_EQ(run(e, "edit.extend_selection_down")["tracks"], ids_of(e.session(), {"A1", "M1"}));
  run(e, "edit.remove_selection_top");
  EXPECT_EQ(e.session().edit.selected_tracks, std::vector{track_id(e.session(), "M1")});
  run(e, "edit.select_all");
  // The range runs to the end of A1's last clip at 192000.
  EXPECT_EQ(e.session().edit.selection, (Range{0, 192000}));
  // Restoring gives back the time range held before everything was selected.
  EXPECT_EQ(run(e, "edit.restore_last_selection")["selection"], sel(24000, 72000));
  EXPECT_EQ(e.session().edit.selected_tracks, std::vector{track_id(e.session(), "M1")});
}

// ---------------------------------------------------------------------------
// Cut, copy, paste, clear, duplicate and repeat.

TEST(EditClipboard, CopyAndCutInSlipAndShuffle) {
  // The same cut runs in both modes, since the mode decides whether the gap stays open or closes.
  for (bool shuffle : {false, true}) {
    Engine e = make_engine();
    if (shuffle) set_mode(e, "shuffle");
    // Taken after the mode is set, so that the comparison below measures the copy and nothing
    // else.
    const std::uint64_t revision = e.revision();
    const Value copied = run(e, "edit.copy", Value{{"tracks", ids_of(e.session(), {"A1"})}, {"start", 1000},
                                                   {"end", 3000}});
    EXPECT_EQ(copied, (Value{{"clips", 1}, {"length", 2000}}));
    EXPECT_EQ(e.revision(), revision);
    run(e, "edit.cut", Value{{"tracks", ids_of(e.session(), {"A1"})}, {"start", 1000}, {"end", 3000}});
    // After a cut the selection shrinks to an insertion point at the start of the cut.
    EXPECT_EQ(e.session().edit.selection, (Range{1000, 1000}));
    // In Slip the 2000 samples stay empty. In Shuffle the rest of a1 and the adjoining a2 move
    // 2000 earlier, while a3 stays at 144000 because a gap lies in front of it.
    const Spans want = shuffle ? Spans{{0, 1000}, {1000, 46000}, {46000, 94000}, {144000, 192000}}
                               : Spans{{0, 1000}, {3000, 48000}, {48000, 96000}, {144000, 192000}};
    EXPECT_EQ(spans(e.session(), "A1"), want) << shuffle;
  }
  Engine e = make_engine();
  EXPECT_EQ(refuse(e, "edit.cut", Value{{"tracks", ids_of(e.session(), {"A1"})}, {"start", 5}, {"end", 5}}),
            "bad parameters for `edit.cut`: selection is empty");
}

// Copied clips are kept in one list per source track, and target tracks are paired with the lists
// in order.
TEST(EditClipboard, PastePairsTracksWithCopiedLists) {
  Engine e = make_engine();
  run(e, "edit.copy", Value{{"tracks", ids_of(e.session(), {"A1", "A2"})}, {"start", 0}, {"end", 1000}});
  // Three targets meet two lists. M1 has no list of its own and takes the last one again, which
  // makes 3 clips pasted.
  const Value pasted = run(e, "edit.paste", Value{{"tracks", ids_of(e.session(), {"A1", "A2", "M1"})}, {"at", 400000}});
  EXPECT_EQ(pasted, (Value{{"pasted", 3}}));
  EXPECT_EQ(spans(e.session(), "M1").back(), (std::pair<std::int64_t, std::int64_t>{400000, 401000}));
  const auto& m1 = e.session().track_by_name("M1")->active()->clips.back();
  EXPECT_TRUE(std::holds_alternative<clip::AudioContent>(m1.content));  // list 1 again
  // The selection moves to the pasted range, 1000 samples long like the copy.
  EXPECT_EQ(e.session().edit.selection, (Range{400000, 401000}));
}

TEST(EditClipboard, ShufflePasteRefusedInsideACrossfade) {
  Engine e = make_engine();
  run(e, "edit.copy", Value{{"tracks", ids_of(e.session(), {"A1"})}, {"start", 0}, {"end", 1000}});
  set_mode(e, "shuffle");
  // On A2, b1 runs to 60000 and b2 starts at 48000, so 50000 lies in their overlap. Neither clip
  // can be pushed away there without breaking the crossfade.
  EXPECT_EQ(refuse(e, "edit.paste", Value{{"tracks", ids_of(e.session(), {"A2"})}, {"at", 50000}}),
            "bad parameters for `edit.paste`: can't make room inside a crossfade");
}

// Effect settings are stored by clip id and not in the clip, so a paste has to write them again
// under the id of the new clip.
TEST(EditClipboard, PasteCarriesClipSettingsToTheNewId) {
  session::Session s = edit_test::edit_session();
  const ids::ClipId a1 = clip_id(s, "a1");
  s.edit.values[fmt::format("clip_fx.{}.gain", a1.value)] = -3.0;
  s.edit.flags.insert(fmt::format("clip_fx.bypass.{}", a1.value));
  Engine e = make_engine(std::move(s));
  run(e, "edit.copy", Value{{"start", 0}, {"end", 1000}});
  // 300000 is past every clip on A1, so the pasted clip is the last one in the playlist.
  run(e, "edit.paste", Value{{"tracks", ids_of(e.session(), {"A1"})}, {"at", 300000}});
  const auto& copy = e.session().track_by_name("A1")->active()->clips.back();
  // If the ids were equal, the lookups below would find a1's own settings and prove nothing, so
  // the test stops here.
  ASSERT_NE(copy.id, a1);
  EXPECT_EQ(e.session().edit.values.at(fmt::format("clip_fx.{}.gain", copy.id.value)), -3.0);
  EXPECT_TRUE(e.session().edit.flag(fmt::format("clip_fx.bypass.{}", copy.id.value)));
}

TEST(EditClipboard, EmptyClipboardPasteAndRepeatCounts) {
  Engine e = make_engine();
  EXPECT_EQ(refuse(e, "edit.paste"), "`edit.paste` is not available: the clipboard is empty");
  // With an explicit track and position the command does run on an empty clipboard: it pastes
  // nothing and moves the insertion point to 7.
  EXPECT_EQ(run(e, "edit.paste", Value{{"tracks", ids_of(e.session(), {"A1"})}, {"at", 7}}), (Value{{"pasted", 0}}));
  EXPECT_EQ(e.session().edit.selection, (Range{7, 7}));
  // Each pair gives the count passed and the repeats made: 0 is raised to 1, 5000 capped at 999,
  // 2.5 rounded to 3, and text falls back to 1.
  const std::pair<Value, int> counts[] = {{0, 1}, {5000, 999}, {2.5, 3}, {"x", 1}};
  for (const auto& [count, used] : counts) {
    // A new engine for each count keeps the repeats of one case from piling up in the next.
    Engine r = make_engine();
    EXPECT_EQ(run(r, "edit.repeat", Value{{"count", count}, {"start", 0}, {"end", 10}})["repeats"], used);
  }
}

TEST(EditClipboard, DuplicateRepeatToFillAndClear) {
  Engine e = make_engine();
  run(e, "edit.duplicate", Value{{"tracks", ids_of(e.session(), {"M1"})}, {"start", 0}, {"end", 480}});
  // The copy lands right behind the original, and the selection moves with it from 0–480 to
  // 480–960.
  EXPECT_EQ(e.session().edit.selection, (Range{480, 960}));
  run(e, "edit.copy", Value{{"tracks", ids_of(e.session(), {"A1"})}, {"start", 0}, {"end", 300}});
  // The 1000 samples take three whole copies of 300 and a fourth cut to the remaining 100.
  const Value fill = run(e, "edit.paste_repeat_to_fill",
                         Value{{"tracks", ids_of(e.session(), {"A2"})}, {"start", 400000}, {"end", 401000}});
  EXPECT_EQ(fill, (Value{{"repeats", 4}}));
  const Spans all = spans(e.session(), "A2");
  // A2's own clips come first in the playlist, so the last four spans are compared.
  const Spans tail(all.end() - 4, all.end());
  EXPECT_EQ(tail, (Spans{{400000, 400300}, {400300, 400600}, {400600, 400900}, {400900, 401000}}));
  // An insertion point with listed clips removes those clips wherever they lie.
  run(e, "edit.select", Value{{"start", 10}, {"tracks", ids_of(e.session(), {"A1"})}});
  // b3 is on A2 while A1 is selected, so the clip is found by its id and not through the selected
  // tracks.
  e.session_mut().edit.selected_clips = {clip_id(e.session(), "b3")};
  const Value b3 = Value{{"clips", Value::array({clip_id(e.session(), "b3").value})}};
  EXPECT_EQ(run(e, "edit.clear", b3), (Value{{"removed", 1}}));
  // A removed clip must also leave the clip selection, or its id would point at nothing.
  EXPECT_TRUE(e.session().edit.selected_clips.empty());
  run(e, "edit.select", Value{{"tracks", Value::array()}});
  // Even with clips listed, clearing needs a track from the parameters or the selection.
  EXPECT_EQ(refuse(e, "edit.clear", b3),
            "bad parameters for `edit.clear`: no tracks: pass `track`/`tracks` or select tracks");
}

// ---------------------------------------------------------------------------
// Separation, heal, trims and moves.

TEST(EditTrim, SeparateAndHeal) {
  Engine e = make_engine();
  const Value a1 = ids_of(e.session(), {"A1"});
  // Each end of the range is one cut, at 1000 and at 2000.
  EXPECT_EQ(run(e, "edit.separate", Value{{"tracks", a1}, {"start", 1000}, {"end", 2000}}), (Value{{"separated", 2}}));
  // a1 and a2 already meet at 48000, so there is no clip to split.
  EXPECT_EQ(run(e, "edit.separate", Value{{"tracks", a1}, {"at", 48000}}), (Value{{"separated", 0}}));
  // A start without an end counts as one point, so a single cut is made.
  EXPECT_EQ(run(e, "edit.separate", Value{{"tracks", a1}, {"start", 30000}}), (Value{{"separated", 1}}));
  // The four joins are the three cuts made above and the original seam at 48000. The gap before a3
  // cannot be closed, so a3 stays apart.
  EXPECT_EQ(run(e, "edit.heal", Value{{"tracks", a1}, {"start", 0}, {"end", 200000}}), (Value{{"healed", 4}}));
  EXPECT_EQ(spans(e.session(), "A1"), (Spans{{0, 96000}, {144000, 192000}}));
}

TEST(EditTrim, SeparateOnTheGrid) {
  Engine e = make_engine();
  e.session_mut().edit.grid = grid::GridValue::note(grid::NoteValue::Quarter);
  const Value m1 = ids_of(e.session(), {"M1"});
  // A quarter note is 24000 samples here. The lines at 24000, 48000 and 72000 cut m1, while 0 and
  // 96000 are its edges already.
  EXPECT_EQ(run(e, "edit.separate_on_grid", Value{{"tracks", m1}, {"start", 0}, {"end", 96000}}),
            (Value{{"separated", 3}}));
  EXPECT_EQ(spans(e.session(), "M1"), (Spans{{0, 24000}, {24000, 48000}, {48000, 72000}, {72000, 96000}}));
}

// The steps build on each other: b3 loses its start first, and that new start then limits how far
// b2 can grow.
TEST(EditTrim, TrimsToSelectionInsertionAndFile) {
  Engine e = make_engine();
  const Value a2 = ids_of(e.session(), {"A2"});
  // b3 starts at 120000 and contains 130000, so its start moves there while its end stays at
  // 150000.
  EXPECT_EQ(run(e, "edit.trim_start_to_insertion", Value{{"tracks", a2}, {"at", 130000}}), (Value{{"trimmed", 1}}));
  // No clip on A2 lies under 110000, which gives a count of 0 and not a refusal.
  EXPECT_EQ(run(e, "edit.trim_end_to_insertion", Value{{"tracks", a2}, {"at", 110000}}), (Value{{"trimmed", 0}}));
  EXPECT_EQ(refuse(e, "edit.trim_end_to_insertion", Value{{"tracks", a2}, {"at", "zz"}}),
            "bad parameters for `edit.trim`: cannot parse position `zz`");
  // b2 reads the source from 100000, so its file start lies at -52000; b1 overlaps it, so
  // the start stays, and the end stops at the trimmed b3.
  EXPECT_EQ(run(e, "edit.trim_to_file_boundaries", Value{{"clips", Value::array({clip_id(e.session(), "b2").value})}}),
            (Value{{"trimmed", 1}}));
  EXPECT_EQ(spans(e.session(), "A2"), (Spans{{0, 60000}, {48000, 130000}, {130000, 150000}}));
}

// One MIDI clip is moved by position, by nudges and by a time shift, each step starting from where
// the last one left it.
TEST(EditTrim, NudgeShiftAndMoves) {
  Engine e = make_engine();
  e.session_mut().edit.nudge = grid::GridValue::samples(1000);
  const ids::ClipId m1 = clip_id(e.session(), "m1");
  run(e, "edit.select", Value{{"clips", Value::array({m1.value})}});
  run(e, "edit.move_clips", Value{{"clips", Value::array({m1.value})}, {"to", 2000}});
  // The reply gives the distance asked for, 3 × 1000 backwards, although the clip can move just
  // 2000 before it reaches 0.
  EXPECT_EQ(run(e, "edit.nudge", Value{{"direction", -1}, {"count", 3}}), (Value{{"by", -3000}, {"moved", 1}}));
  EXPECT_EQ(clip_named(e.session(), "m1").start, 0);  // 2000 - 3000, never before 0
  // The selection goes along with the clip and ends at its full span again.
  EXPECT_EQ(e.session().edit.selection, (Range{0, 96000}));
  // Direction 0 counts as forward, and 5000 nudges are capped at 1000, so 1000 × 1000 samples.
  EXPECT_EQ(run(e, "edit.nudge", Value{{"direction", 0}, {"count", 5000}})["by"], 1000000);
  EXPECT_EQ(refuse(e, "edit.shift"), "bad parameters for `edit.shift`: `by` is required");
  // `by` may be given in seconds: one second is 48000 samples, and `later` set to false moves the
  // clip towards the start.
  run(e, "edit.shift", Value{{"by", Value{{"seconds", 1}}}, {"later", false}, {"clips", Value::array({m1.value})}});
  EXPECT_EQ(clip_named(e.session(), "m1").start, 1000000 - 48000);
  // Time-locked clips stay where they are.
  EXPECT_EQ(run(e, "edit.move_clips", Value{{"clips", Value::array({clip_id(e.session(), "b3").value})}, {"by", 5}}),
            (Value{{"by", 5}, {"moved", 0}}));
}

TEST(EditTrim, GridModeMovesSnapTheFirstClip) {
  Engine e = make_engine();
  e.session_mut().edit.grid = grid::GridValue::note(grid::NoteValue::Quarter);
  const ids::ClipId m1 = clip_id(e.session(), "m1");
  // Setting a grid value is not enough to snap: outside Grid mode the clip lands exactly where it
  // is sent.
  run(e, "edit.move_clips", Value{{"clips", Value::array({m1.value})}, {"to", 30000}});
  EXPECT_EQ(clip_named(e.session(), "m1").start, 30000);
  set_mode(e, "grid");
  run(e, "edit.move_clips", Value{{"clips", Value::array({m1.value})}, {"to", 30000}});
  // 30000 is a quarter of the way from 24000 to 48000, so the nearest line is 24000.
  EXPECT_EQ(clip_named(e.session(), "m1").start, 24000);
}

TEST(EditTrim, RefusalsOfMovesAndTrimClip) {
  Engine e = make_engine();
  const ids::ClipId a1 = clip_id(e.session(), "a1");
  const ids::ClipId b1 = clip_id(e.session(), "b1");
  // The clips come from two neighbouring tracks, one above the other. With the first aimed at M1
  // there is no place for both.
  EXPECT_EQ(refuse(e, "edit.move_clips",
                   Value{{"clips", Value::array({a1.value, b1.value})}, {"track", track_id(e.session(), "M1").value}}),
            "bad parameters for `edit.move_clips`: the clips can't land there: past the last track, or on a track "
            "that can't hold them");
  EXPECT_EQ(refuse(e, "edit.trim_clip", Value{{"clip", a1.value}}),
            "bad parameters for `edit.trim_clip`: pass `start` and/or `end`");
  // a3 does exist, since its id was just looked up, so the edit lock is what refuses this trim.
  EXPECT_EQ(refuse(e, "edit.trim_clip", Value{{"clip", clip_id(e.session(), "a3").value}, {"start", 150000}}),
            "bad parameters for `edit.trim_clip`: no such clip, or it is edit-locked");
  // With just `end` passed the start stays, and the reply gives both edges after the trim.
  EXPECT_EQ(run(e, "edit.trim_clip", Value{{"clip", a1.value}, {"end", 20000}}), (Value{{"end", 20000}, {"start", 0}}));
}

// ---------------------------------------------------------------------------
// Modes and switches.

TEST(EditModes, ModeFlagsLockAndTool) {
  Engine e = make_engine();
  // Turned on beforehand to show that entering a Grid mode switches it off.
  e.session_mut().edit.flags.insert("edit.snap_to_grid");
  // Mode names are matched regardless of case, and either word order of the relative grid works.
  EXPECT_EQ(run(e, "edit.mode", Value{{"mode", "Grid_Relative"}}),
            (Value{{"mode", "GridRelative"}, {"snap_to_grid", false}}));
  EXPECT_TRUE(e.session().edit.flag("edit.relative_grid"));
  EXPECT_FALSE(e.session().edit.flag("edit.snap_to_grid"));
  EXPECT_EQ(refuse(e, "edit.snap_to_grid"), "bad parameters for `edit.snap_to_grid`: Grid mode always snaps");
  // Outside the Grid modes the snap switch is free, and it can be set along with the mode.
  EXPECT_EQ(run(e, "edit.mode", Value{{"mode", "slip"}, {"snap_to_grid", true}})["snap_to_grid"], true);
  // The relative flag outlasts the change to Slip, so the kind of grid is remembered while another
  // mode is in use.
  EXPECT_TRUE(e.session().edit.flag("edit.relative_grid"));
  // Grid wins over the parameter: the request to turn the switch on is ignored, not refused.
  EXPECT_EQ(run(e, "edit.mode", Value{{"mode", "grid"}, {"snap_to_grid", true}})["snap_to_grid"], false);
  EXPECT_EQ(refuse(e, "edit.mode", Value{{"mode", "loose"}}),
            "bad parameters for `edit.mode`: mode must be shuffle|slip|spot|grid|relative_grid");
  run(e, "edit.shuffle_lock", Value{{"value", true}});
  EXPECT_EQ(refuse(e, "edit.mode", Value{{"mode", "shuffle"}}), "bad parameters for `edit.mode`: Shuffle is locked");
  // Without a value the command toggles, so this unlocks Shuffle and the change of mode after it
  // succeeds.
  run(e, "edit.shuffle_lock");
  set_mode(e, "shuffle");
  EXPECT_EQ(refuse(e, "edit.shuffle_lock"), "bad parameters for `edit.shuffle_lock`: leave Shuffle mode before locking it");
  // Unlocking is accepted even in Shuffle mode; just turning the lock on is refused there.
  EXPECT_EQ(run(e, "edit.shuffle_lock", Value{{"value", false}})["value"], false);
  EXPECT_EQ(run(e, "edit.tool", Value{{"tool", "SMART"}}), (Value{{"tool", "Smart"}}));
  EXPECT_EQ(refuse(e, "edit.tool", Value{{"tool", "saw"}}), "bad parameters for `edit.tool`: unknown tool");
  // Modes, locks and tools are changed many times above, and none of it may become an undo step.
  EXPECT_TRUE(e.undo_history().empty());
}

// The cut is made in one mode and undone in another. Undo brings back the clips but must not
// return the user to the mode of that time.
TEST(EditModes, UndoKeepsTheModeAndFlags) {
  Engine e = make_engine();
  set_mode(e, "relative_grid");
  // Without parameters the cut works on the fixture's own selection.
  run(e, "edit.cut");
  set_mode(e, "spot");
  run(e, "edit.undo");
  EXPECT_EQ(e.session().edit.edit_mode, session::EditMode::Spot);
  EXPECT_TRUE(e.session().edit.flag("edit.relative_grid"));
}

TEST(EditModes, MuteClipGainAndAutomationClears) {
  Engine e = make_engine();
  const Value both = Value::array({clip_id(e.session(), "a1").value, clip_id(e.session(), "a2").value});
  e.session_mut().find_clip_mut(clip_id(e.session(), "a1"))->muted = true;
  // With one clip muted and one not, both become muted; once they agree, the next call unmutes
  // both.
  EXPECT_EQ(run(e, "edit.mute_clips", Value{{"clips", both}}), (Value{{"clips", 2}, {"muted", true}}));
  EXPECT_EQ(run(e, "edit.mute_clips", Value{{"clips", both}}), (Value{{"clips", 2}, {"muted", false}}));
  e.session_mut().find_clip_mut(clip_id(e.session(), "b3"))->gain_db = 4.0f;
  // The unknown id 9999 is passed over without a refusal, though the reply still counts both ids
  // given.
  EXPECT_EQ(run(e, "edit.clear_clip_gain", Value{{"clips", Value::array({clip_id(e.session(), "b3").value, 9999})}}),
            (Value{{"clips", 2}}));
  EXPECT_EQ(clip_named(e.session(), "b3").gain_db, 0.0f);
  const Value a1 = ids_of(e.session(), {"A1"});
  // The end is exclusive, so the pan point at 96000 survives and one point goes.
  EXPECT_EQ(run(e, "edit.clear_pan_automation", Value{{"tracks", a1}, {"start", 0}, {"end", 96000}}),
            (Value{{"points_removed", 1}}));
  // The pan lane has nothing left in this range; the two removed are the volume points at 0 and
  // 50000.
  EXPECT_EQ(run(e, "edit.clear_all_automation", Value{{"tracks", a1}, {"start", 0}, {"end", 60000}}),
            (Value{{"points_removed", 2}}));
  EXPECT_EQ(e.session().track_by_name("A1")->automation.size(), 2u);  // lanes stay
}

// ---------------------------------------------------------------------------
// Fades, silence and playlists.

TEST(EditFades, ClipFormAndItsRefusals) {
  Engine e = make_engine();
  const std::uint64_t a1 = clip_id(e.session(), "a1").value;
  // A fade cannot be longer than its clip, so the huge length is cut to a1's 48000 samples.
  EXPECT_EQ(run(e, "edit.fades_create", Value{{"clip", a1}, {"side", "in"}, {"length", 1000000000}}),
            (Value{{"fades", 1}}));
  EXPECT_EQ(clip_named(e.session(), "a1").fade_in.len, 48000);
  // Each entry breaks one rule. Sides are matched exactly, so `IN` fails, and a length must be an
  // integer, so 100.0 fails too. The clip form and the range form cannot be mixed, and a range in
  // the middle of a1 touches no edge to fade.
  const std::pair<Value, std::string_view> cases[] = {
      {{{"clip", a1}, {"side", "IN"}, {"length", 10}}, "side must be in or out"},
      {{{"clip", a1}, {"side", "in"}, {"length", 100.0}}, "length must be a positive sample count"},
      {{{"clip", a1}, {"side", "out"}, {"length", 100}, {"start", 0}}, "clip fades cannot also specify tracks or an edit range"},
      {{{"side", "out"}, {"length", 100}}, "clip must be an id"},
      {{{"clip", a1}, {"side", "in"}, {"length", 10}, {"curvature", 1.5}}, "curvature must be a finite number from -1 to 1"},
      {{{"clip", a1}, {"side", "in"}, {"length", 10}, {"shape", 3}}, "shape must be a fade shape name"},
      {{{"clip", 88888}, {"side", "in"}, {"length", 10}}, "clip not found"},
      {{{"curvature", 0.5}}, "curvature requires a clip and side"},
      {{{"shape", "wobbly"}}, "unknown fade shape"},
      {{{"start", 10000}, {"end", 20000}}, "the selection must cover a clip start, end or the boundary between two clips"},
  };
  for (const auto& [params, message] : cases)
    EXPECT_EQ(refuse(e, "edit.fades_create", params), fmt::format("bad parameters for `edit.fades_create`: {}", message));
  // Shape names, unlike sides, are matched loosely: case and underscore do not matter.
  run(e, "edit.fades_create", Value{{"clip", a1}, {"side", "out"}, {"length", 10}, {"shape", "S_curve"}});
  EXPECT_EQ(clip_named(e.session(), "a1").fade_out.shape, clip::FadeShape::SCurve);
}

TEST(EditFades, CrossfadeFadeToAndDelete) {
  Engine e = make_engine();
  const Value a1 = ids_of(e.session(), {"A1"});
  // The range spans the seam at 48000, so the pair of fades counts as one crossfade of 200
  // samples.
  EXPECT_EQ(run(e, "edit.fades_create", Value{{"tracks", a1}, {"start", 47900}, {"end", 48100}}),
            (Value{{"fades", 1}}));
  EXPECT_EQ(clip_named(e.session(), "a1").fade_out.len, 200);
  EXPECT_EQ(clip_named(e.session(), "a2").fade_in.len, 200);
  // Both clips have to reach over the seam for the fades to sound together, so they now overlap by
  // the full 200 samples.
  EXPECT_EQ(spans(e.session(), "A1").front().second - clip_named(e.session(), "a2").start, 200);
  run(e, "edit.select", Value{{"start", 0}});
  // At position 0 there is nothing between the clip start and the insertion point, so no fade is
  // made.
  EXPECT_EQ(run(e, "edit.fade_to_start"), (Value{{"fades", 0}}));
  run(e, "edit.select", Value{{"start", 170000}, {"tracks", a1}});
  EXPECT_EQ(run(e, "edit.fade_to_end"), (Value{{"fades", 1}}));
  // The fade runs from 170000 to the end of a3 at 192000.
  EXPECT_EQ(clip_named(e.session(), "a3").fade_out.len, 22000);
  // Both sides of the crossfade are counted here, together with the fade-out of a3.
  EXPECT_EQ(run(e, "edit.fades_delete", Value{{"tracks", a1}, {"start", 0}, {"end", 200000}})["deleted"], 3);
}

TEST(EditFades, InsertSilenceByModeAndConsolidateRefusal) {
  for (bool shuffle : {false, true}) {
    Engine e = make_engine();
    if (shuffle) set_mode(e, "shuffle");
    const Value m1 = ids_of(e.session(), {"M1"});
    EXPECT_EQ(run(e, "edit.insert_silence", Value{{"tracks", m1}, {"start", 48000}, {"end", 96000}}),
              (Value{{"inserted", 48000}}));
    // Shuffle splits m1 at 48000 and pushes its second half back by 48000. In the other mode
    // nothing moves: the silence takes the place of what was in the range.
    const Spans want = shuffle ? Spans{{0, 48000}, {96000, 144000}} : Spans{{0, 48000}};
    EXPECT_EQ(spans(e.session(), "M1"), want);
    // An empty range is refused in either mode.
    EXPECT_EQ(refuse(e, "edit.consolidate", Value{{"start", 5}, {"end", 5}}),
              "bad parameters for `edit.consolidate`: selection is empty");
  }
}

// Every call adds a playlist and makes it active, even when the copied range holds no clips.
TEST(EditFades, CopyToNewPlaylist) {
  Engine e = make_engine();
  const Value a1 = ids_of(e.session(), {"A1"});
  EXPECT_EQ(run(e, "edit.copy_to_new_playlist", Value{{"tracks", a1}, {"start", 24000}, {"end", 72000}}),
            (Value{{"tracks", 1}}));
  // All clips on A1 end before 300000, so this copies nothing and the new playlist stays empty.
  EXPECT_EQ(run(e, "edit.copy_to_new_playlist", Value{{"tracks", a1}, {"start", 300000}, {"end", 400000}}),
            (Value{{"tracks", 1}}));
  const track::Track& t = *e.session().track_by_name("A1");
  ASSERT_EQ(t.playlists.size(), 3u);
  // The numbers follow the playlist's place in the list, so the first one added is `.02`.
  EXPECT_EQ(t.playlists[1].name, "A1.02");
  EXPECT_EQ(t.playlists[2].name, "A1.03");
  EXPECT_EQ(t.active_playlist, 2u);
  EXPECT_TRUE(t.playlists[2].clips.empty());
  // The range 24000 to 72000 crosses the seam at 48000 and so holds a piece of a1 and a piece of
  // a2.
  EXPECT_EQ(t.playlists[1].clips.size(), 2u);
  // Copying leaves the main playlist with its three clips.
  EXPECT_EQ(t.playlists[0].clips.size(), 3u);
}

}  // namespace
}  // namespace zadoziv::edit_cmd_test
