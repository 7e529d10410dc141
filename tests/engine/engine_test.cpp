// The engine's command road: lookup, refusals, availability and its waiver, rollback,
// panics, undo and redo, merging, the dirty test and the engine's own lists.

#include "engine_fixture.hpp"

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <cmath>

namespace zadoziv::engine_test {
namespace {

// Stands for "no parameters": an empty object rather than JSON null, so handlers can look up keys
// in it.
Value obj() { return Value::object(); }

TEST(Engine, NewEngineStartsClean) {
  Engine e = make_engine();
  EXPECT_EQ(e.revision(), 1u);
  EXPECT_FALSE(e.modified());
  EXPECT_FALSE(e.is_dirty());
  // Snapshot and saved session are compared as pointers, so this checks that a new engine shares
  // one session object between them instead of holding two equal copies.
  EXPECT_EQ(e.snapshot(), e.saved());
  EXPECT_EQ(e.history_limit(), 200u);
  EXPECT_EQ(e.transport(), TransportStatus{});
  EXPECT_TRUE(e.requests().empty());
  EXPECT_FALSE(e.path().has_value());
}

TEST(Engine, UnknownCommandAndCaseSensitiveLookup) {
  Engine e = make_engine();
  // The last three ids differ from a real row only in letter case, so a lookup that ignored case
  // would find test.rename and run it.
  for (std::string_view id : {"test.nothing", "Test.rename", "test.Rename", "TEST.RENAME"}) {
    auto r = e.execute(id, obj());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), EngineError::Kind::UnknownCommand);
    EXPECT_EQ(r.error().to_string(), fmt::format("unknown command `{}`", id));
  }
  // A failed lookup ends before any handler or bookkeeping, so neither the revision nor the
  // journal moves.
  EXPECT_EQ(e.revision(), 1u);
  EXPECT_TRUE(e.journal().empty());
}

// Pins the order of the checks in execute(): recording first, then availability. If they were
// swapped, the empty parameters would yield "nothing is selected" instead of the recording
// message.
TEST(Engine, RefusedWhileRecordingBeforeTheAvailabilityCheck) {
  Engine e = make_engine();
  e.transport().recording = true;
  // "session.open" would fail its selection check, and explicit targets would waive it;
  // the recording refusal comes first either way.
  for (const Value& p : {obj(), Value{{"track", 1}}}) {
    auto r = e.execute("session.open", p);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), EngineError::unavailable("session.open", "stop recording first"));
    EXPECT_EQ(r.error().to_string(), "`session.open` is not available: stop recording first");
  }
  EXPECT_FALSE(e.execute("app.quit", obj()));
  // Saving stays possible during a recording, while opening and quitting are refused; quitting
  // works again as soon as the flag is cleared.
  EXPECT_TRUE(e.execute("session.save", obj()));
  e.transport().recording = false;
  EXPECT_TRUE(e.execute("app.quit", obj()));
}

TEST(Engine, FailedAvailabilityIsWaivedByAnyTargetKey) {
  Engine e = make_engine();
  auto r = e.execute("test.needs_sel", obj());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "`test.needs_sel` is not available: nothing is selected");
  EXPECT_EQ(e.session().name, "Fixture");

  // Walking the engine's own key list means that a key added there is covered without touching
  // this test. The name parameter carries the key, so the session name shows that the handler
  // really ran.
  for (std::string_view key : Engine::kTargetKeys) {
    Value p = obj();
    p[std::string(key)] = nullptr;  // presence is enough, null included
    p["name"] = std::string(key);
    ASSERT_TRUE(e.execute("test.needs_sel", p)) << key;
    EXPECT_EQ(e.session().name, key);
  }
  // Other keys, or parameters that are no object, do not waive it.
  EXPECT_FALSE(e.execute("test.needs_sel", Value{{"length", 5}}));
  // An array that contains the word "track", or the bare string, is no target: only a key of an
  // object counts.
  EXPECT_FALSE(e.execute("test.needs_sel", Value::array({"track"})));
  EXPECT_FALSE(e.execute("test.needs_sel", Value("track")));
}

TEST(Engine, HandlerErrorAfterAChangeRollsBackSessionRevisionAndModified) {
  Engine e = make_engine();
  // A merged command comes first so that there is an open merge run, an undo step and a modified
  // flag for the failure to preserve or clear.
  ASSERT_TRUE(e.execute_merged("test.rename", Value{{"name", "A"}}, "k"));
  ASSERT_TRUE(e.last_merge_key());
  const SessionPtr before = e.snapshot();
  const auto revision = e.revision();
  const bool modified = e.modified();
  const auto undo_len = e.undo_history().size();

  auto r = e.execute("test.change_fail", obj());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), EngineError::failed("refused"));
  EXPECT_EQ(r.error().to_string(), "refused");
  // This compares identity, not content: the rollback puts the old pointer back and doesn't
  // rebuild an equal session.
  EXPECT_EQ(e.snapshot(), before);  // the very snapshot is back
  EXPECT_EQ(e.session().name, "A");
  EXPECT_EQ(e.revision(), revision + 2);  // one from session_mut, one from the rollback
  EXPECT_EQ(e.modified(), modified);
  EXPECT_EQ(e.undo_history().size(), undo_len);
  EXPECT_EQ(e.journal().size(), 1u);  // only the rename
  EXPECT_FALSE(e.last_merge_key());   // the failed handler took a writable copy
  // Only the session, revision and modified are restored.
  ASSERT_EQ(e.requests().size(), 1u);
  EXPECT_EQ(e.requests()[0], PlayerRequest::of(PlayerRequest::Code::Stop));
  EXPECT_EQ(e.messages().back(), "left behind");
  EXPECT_FALSE(e.clipboard().empty());
  EXPECT_EQ(e.path(), "/somewhere.rirav");
}

TEST(Engine, HandlerErrorWithoutAChangeLeavesRevisionAndMergeKey) {
  Engine e = make_engine();
  ASSERT_TRUE(e.execute_merged("test.rename", Value{{"name", "A"}}, "k"));
  const auto revision = e.revision();
  auto r = e.execute("test.fail", obj());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "bad parameters for `test.fail`: no good");
  EXPECT_EQ(e.revision(), revision);
  EXPECT_EQ(e.last_merge_key(), "k");
}

// The last column is the expected rise in revision: one for each session_mut() call in the handler
// plus one for the restore. With times 3 that is 3 + 1 = 4. A throw costs one even when nothing
// was written, unlike a returned error, which leaves the revision alone if the session was not
// touched.
TEST(Engine, PanicBecomesInternalAndRestoresTheSnapshot) {
  Engine e = make_engine();
  const SessionPtr before = e.snapshot();

  struct Case {
    std::string id;
    Value params;
    std::string text;
    std::uint64_t revision_step;
  };
  const Case cases[] = {
      {"test.throw", Value{{"times", 0}}, "internal error in `test.throw`: boom 0", 1},
      {"test.throw", Value{{"times", 1}}, "internal error in `test.throw`: boom 1", 2},
      {"test.throw", Value{{"times", 3}}, "internal error in `test.throw`: boom 3", 4},
      {"test.throw_int", obj(), "internal error in `test.throw_int`: panic", 1},
      {"test.throw_text", obj(), "internal error in `test.throw_text`: static text", 1},
  };
  // The cases share one engine, so each also proves that the previous one left the session and the
  // modified flag as they were.
  for (const auto& c : cases) {
    const auto revision = e.revision();
    auto r = e.execute(c.id, c.params);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), EngineError::Kind::Internal);
    EXPECT_EQ(r.error().to_string(), c.text);
    EXPECT_EQ(e.snapshot(), before);
    EXPECT_FALSE(e.modified());
    // Never below a revision the handler reached.
    EXPECT_EQ(e.revision(), revision + c.revision_step) << c.text;
  }
  EXPECT_TRUE(e.undo_history().empty());
  EXPECT_TRUE(e.journal().empty());
}

// The dirty answer is cached per revision. Inside the handler, true is stored for the revision
// reached by the write; if the rollback returned to a number already used, that stale true could
// be served for the restored session. Moving the revision past it forces a new comparison.
TEST(Engine, DirtyAnswerCachedInsideAPanickingHandlerIsNotReused) {
  Engine e = make_engine();
  ASSERT_TRUE(e.execute("test.rename", Value{{"name", "B"}}));
  ASSERT_TRUE(e.execute("edit.undo", obj()));
  // The modified flag and the dirty answer part ways here: undo counts as a change, yet the
  // content equals the saved session again.
  ASSERT_TRUE(e.modified());
  ASSERT_FALSE(e.is_dirty());  // back at the saved state
  // The handler changes the session, asks is_dirty (true at that moment), then throws.
  ASSERT_FALSE(e.execute("test.throw", Value{{"times", 1}, {"ask_dirty", true}}));
  EXPECT_FALSE(e.is_dirty());
}

TEST(Engine, SuccessRecordsUndoJournalAndClearsRedo) {
  Engine e = make_engine();
  ASSERT_TRUE(e.execute("test.rename", Value{{"name", "A"}}));
  ASSERT_EQ(e.undo_history().size(), 1u);
  EXPECT_EQ(e.undo_history()[0].label, "Rename");
  // A step stores the session as it was before the command, so undo can put that snapshot back
  // directly.
  EXPECT_EQ(e.undo_history()[0].before->name, "Fixture");
  ASSERT_EQ(e.journal().size(), 1u);
  EXPECT_EQ(e.journal()[0].first, "test.rename");
  EXPECT_EQ(e.journal()[0].second, (Value{{"name", "A"}}));
  EXPECT_TRUE(e.modified());
  EXPECT_TRUE(e.is_dirty());
  // A new engine starts at revision 1, and the handler's single write makes it 2; recording the
  // step adds nothing.
  EXPECT_EQ(e.revision(), 2u);

  ASSERT_TRUE(e.execute("edit.undo", obj()));
  EXPECT_EQ(e.session().name, "Fixture");
  EXPECT_EQ(e.redo_history().size(), 1u);
  EXPECT_EQ(e.journal().size(), 2u);  // undo is journaled but makes no step of its own
  EXPECT_TRUE(e.undo_history().empty());

  // A command that changes nothing keeps redo and pushes no step, but is journaled.
  ASSERT_TRUE(e.execute("test.noop", obj()));
  EXPECT_EQ(e.redo_history().size(), 1u);
  EXPECT_TRUE(e.undo_history().empty());
  EXPECT_EQ(e.journal().size(), 3u);

  // A journal-only command that changes the session makes no undo step and keeps redo.
  ASSERT_TRUE(e.execute("test.log_change", Value{{"name", "L"}}));
  EXPECT_TRUE(e.undo_history().empty());
  EXPECT_EQ(e.redo_history().size(), 1u);

  // A new undoable change clears redo.
  ASSERT_TRUE(e.execute("test.rename", Value{{"name", "C"}}));
  EXPECT_TRUE(e.redo_history().empty());
  EXPECT_EQ(e.undo_history().size(), 1u);
}

// Undo and redo each swap in a stored snapshot and raise the revision by one, so the number climbs
// even while the content goes back. A call with nothing left to move returns false and leaves the
// revision alone: two moves give revision + 2, although four calls were made by then.
TEST(Engine, UndoAndRedoMoveSnapshots) {
  Engine e = make_engine();
  ASSERT_TRUE(e.execute("test.rename", Value{{"name", "A"}}));
  const SessionPtr after_a = e.snapshot();
  const auto revision = e.revision();
  EXPECT_TRUE(e.undo());
  EXPECT_EQ(e.snapshot(), e.saved());  // the very object that was saved
  EXPECT_EQ(e.revision(), revision + 1);
  EXPECT_TRUE(e.modified());
  EXPECT_FALSE(e.is_dirty());
  EXPECT_FALSE(e.undo());
  EXPECT_TRUE(e.redo());
  EXPECT_EQ(e.snapshot(), after_a);
  EXPECT_EQ(e.revision(), revision + 2);
  EXPECT_FALSE(e.redo());
  EXPECT_TRUE(e.is_dirty());

  // Through the command the empty redo list is caught by the row's availability check, so the
  // handler that would call redo() does not run.
  auto r = e.execute("edit.redo", obj());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "`edit.redo` is not available: nothing to redo");
}

TEST(Engine, TwoHundredOneStepsKeepTheLatestTwoHundred) {
  Engine e = make_engine();
  // Step i stores the name before it, so step 1 holds "Fixture" and step 201 holds "n200".
  // Dropping step 1 leaves "n1" as the furthest state that undo can reach.
  for (int i = 1; i <= 201; ++i) ASSERT_TRUE(e.execute("test.rename", Value{{"name", fmt::format("n{}", i)}}));
  ASSERT_EQ(e.undo_history().size(), 200u);
  // The first step (back to "Fixture") is gone: the oldest goes back to n1.
  EXPECT_EQ(e.undo_history().front().before->name, "n1");
  EXPECT_EQ(e.undo_history().back().before->name, "n200");
  int undone = 0;
  while (e.undo()) ++undone;
  EXPECT_EQ(undone, 200);
  EXPECT_EQ(e.session().name, "n1");
  EXPECT_EQ(e.redo_history().size(), 200u);
  // Undo and redo together stay within the limit.
  ASSERT_TRUE(e.redo());
  // One redo moves a step from one list to the other, giving 1 + 199.
  EXPECT_EQ(e.undo_history().size() + e.redo_history().size(), 200u);
}

// Undo carries the current edit mode and the protected flags over into the snapshot it restores.
// Stored snapshots are shared with the saved session, so the carried values have to go into a
// copy; writing them in place would alter what the dirty test compares against.
TEST(Engine, UndoKeepsEditModeAndTheThreeEditFlags) {
  Engine e = make_engine();
  ASSERT_TRUE(e.execute("test.rename", Value{{"name", "A"}}));
  ASSERT_TRUE(e.execute("test.edit", Value{{"mode", "shuffle"}, {"flag", "edit.snap_to_grid"}}));
  ASSERT_TRUE(e.execute("test.edit", Value{{"flag", "other.flag"}}));
  ASSERT_TRUE(e.undo());  // other.flag goes, mode and snap stay anyway
  ASSERT_TRUE(e.undo());  // this step set the mode and the flag: they survive
  EXPECT_EQ(e.session().edit.edit_mode, session::EditMode::Shuffle);
  EXPECT_TRUE(e.session().edit.flag("edit.snap_to_grid"));
  EXPECT_FALSE(e.session().edit.flag("other.flag"));
  // The last step reaches back to the saved session, whose mode was Slip, and still Shuffle is
  // carried over.
  ASSERT_TRUE(e.undo());
  EXPECT_EQ(e.session().name, "Fixture");
  EXPECT_EQ(e.session().edit.edit_mode, session::EditMode::Shuffle);
  // The saved snapshot itself was not written into.
  EXPECT_EQ(e.saved()->edit.edit_mode, session::EditMode::Slip);
  EXPECT_TRUE(e.is_dirty());  // the edit mode differs from the saved session
}

// Selection, playhead, timeline range and zoom count as view state and leave the session undirty.
// Selected sources, the tool and flags do not, and a flag whose name starts with "view." gets no
// exception.
TEST(Engine, DirtyIgnoresOnlyTheViewState) {
  struct Case {
    const char* id;
    Value params;
    bool dirty;
  };
  const Case cases[] = {
      {"test.select", Value{{"start", 10}, {"end", 500}, {"tracks", {1}}, {"clips", {3}}}, false},
      {"test.select", Value{{"playhead", 12345}, {"timeline", 77}}, false},
      {"test.edit", Value{{"zoom", 17.0}}, false},
      {"test.edit", Value{{"source", 99}}, true},
      {"test.edit", Value{{"tool", "pencil"}}, true},
      {"test.edit", Value{{"flag", "view.something"}}, true},
      {"test.rename", Value{{"name", "x"}}, true},
  };
  for (const auto& c : cases) {
    // A new engine for each case keeps one change from making the next one dirty.
    Engine e = make_engine();
    ASSERT_TRUE(e.execute(c.id, c.params));
    EXPECT_TRUE(e.modified());
    EXPECT_EQ(e.is_dirty(), c.dirty) << c.params.dump();
    // Asking twice at the same revision checks that the stored answer agrees with the one first
    // computed.
    EXPECT_EQ(e.is_dirty(), c.dirty);  // cached answer
  }
}

TEST(Engine, SavingMakesTheCurrentSessionTheSavedOne) {
  Engine e = make_engine();
  ASSERT_TRUE(e.execute("test.rename", Value{{"name", "A"}}));
  // Taking the writable session without writing to it still counts as a change, so mark_saved()
  // has more than the rename to clear.
  e.session_mut();
  e.mark_saved("/x/y.rirav");
  EXPECT_FALSE(e.modified());
  EXPECT_FALSE(e.is_dirty());
  EXPECT_EQ(e.saved(), e.snapshot());
  EXPECT_EQ(e.path(), "/x/y.rirav");
  // Saving keeps the undo history. Going back to "Fixture" now moves away from the saved session,
  // which is named "A".
  ASSERT_TRUE(e.undo());
  EXPECT_TRUE(e.is_dirty());
}

// A merged command joins the newest step only while the run with its key is still open, and the
// step keeps its first before-snapshot. The four steps start from "Fixture" (f1 to f3), "f3"
// (plain), "plain" (f4) and "f4" (k1 to k3), which is why the undos at the end visit those names
// in reverse.
TEST(Engine, MergedRunsFoldIntoOneStep) {
  Engine e = make_engine();
  ASSERT_TRUE(e.execute_merged("test.rename", Value{{"name", "f1"}}, "fader"));
  ASSERT_TRUE(e.execute_merged("test.rename", Value{{"name", "f2"}}, "fader"));
  ASSERT_TRUE(e.execute_merged("test.rename", Value{{"name", "f3"}}, "fader"));
  ASSERT_EQ(e.undo_history().size(), 1u);
  EXPECT_EQ(e.undo_history()[0].before->name, "Fixture");

  // A plain change in between starts a new step; so does another key.
  ASSERT_TRUE(e.execute("test.rename", Value{{"name", "plain"}}));
  // The key "fader" was used before, but the plain change closed that run, so f4 opens a step of
  // its own.
  ASSERT_TRUE(e.execute_merged("test.rename", Value{{"name", "f4"}}, "fader"));
  ASSERT_TRUE(e.execute_merged("test.rename", Value{{"name", "k1"}}, "knob"));
  ASSERT_TRUE(e.execute_merged("test.rename", Value{{"name", "k2"}}, "knob"));
  EXPECT_EQ(e.undo_history().size(), 4u);
  EXPECT_EQ(e.last_merge_key(), "knob");

  // A plain command that changes nothing keeps the run open.
  ASSERT_TRUE(e.execute("test.noop", obj()));
  ASSERT_TRUE(e.execute_merged("test.rename", Value{{"name", "k3"}}, "knob"));
  EXPECT_EQ(e.undo_history().size(), 4u);

  ASSERT_TRUE(e.undo());
  EXPECT_EQ(e.session().name, "f4");
  ASSERT_TRUE(e.undo());
  EXPECT_EQ(e.session().name, "plain");
  ASSERT_TRUE(e.undo());
  EXPECT_EQ(e.session().name, "f3");
  ASSERT_TRUE(e.undo());
  EXPECT_EQ(e.session().name, "Fixture");
}

// Taking a run back differs from undo in that it leaves no redo step. The whole run goes at once:
// the name jumps from "t2" to "kept" without stopping at "t1".
TEST(Engine, TakingBackAMergeRunLeavesTheHistoryAsItWas) {
  Engine e = make_engine();
  ASSERT_TRUE(e.execute("test.rename", Value{{"name", "kept"}}));
  const std::uint64_t revision = e.revision();
  ASSERT_TRUE(e.execute_merged("test.rename", Value{{"name", "t1"}}, "comments:1"));
  ASSERT_TRUE(e.execute_merged("test.rename", Value{{"name", "t2"}}, "comments:1"));
  ASSERT_EQ(e.undo_history().size(), 2u);
  // Only the open run's own key takes it back.
  EXPECT_FALSE(e.take_back_merge_run("comments:2"));
  EXPECT_EQ(e.session().name, "t2");
  EXPECT_TRUE(e.take_back_merge_run("comments:1"));
  EXPECT_EQ(e.session().name, "kept");
  EXPECT_EQ(e.undo_history().size(), 1u);
  EXPECT_TRUE(e.redo_history().empty());
  EXPECT_FALSE(e.last_merge_key());
  // The content is old but the revision must still rise, as anyone who watches only that number
  // would miss the change otherwise.
  EXPECT_GT(e.revision(), revision);  // the player and autosave see the change back
  // The run is over: nothing more to take back, and the next merged command opens a new step.
  EXPECT_FALSE(e.take_back_merge_run("comments:1"));
  ASSERT_TRUE(e.execute_merged("test.rename", Value{{"name", "t3"}}, "comments:1"));
  EXPECT_EQ(e.undo_history().size(), 2u);
}

// One trailing ellipsis is cut, written either as three dots or as the single character, together
// with the space before it, as "Audio ..." shows. Dots inside a label stay, and a label of nothing
// but dots is kept whole so that the name does not become empty.
TEST(Engine, UndoNamesDropATrailingEllipsis) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"New...", "New"},          {"Space Clips\u2026", "Space Clips"}, {"Rename", "Rename"},
      {"I/O...", "I/O"},          {"Audio ...", "Audio"},               {"...", "..."},
      {"Load Sample\u2026", "Load Sample"}, {"Mid...dle", "Mid...dle"},      {"", ""},
  };
  for (const auto& [label, name] : cases) EXPECT_EQ(undo_name(label), name) << label;
  // The step a command records carries the name.
  Engine e = make_engine();
  ASSERT_TRUE(e.execute("test.rename", Value{{"name", "x"}}));
  EXPECT_EQ(e.undo_history().back().label, "Rename");
}

// While the override is set, the keys "fader" and "knob" are both ignored, so two controls moved
// in one pass end up in a single undo step.
TEST(Engine, MergeOverrideReplacesTheCallersKey) {
  Engine e = make_engine();
  e.set_merge_key_override("automation_pass");
  ASSERT_TRUE(e.execute_merged("test.rename", Value{{"name", "a"}}, "fader"));
  ASSERT_TRUE(e.execute_merged("test.rename", Value{{"name", "b"}}, "knob"));
  EXPECT_EQ(e.undo_history().size(), 1u);
  EXPECT_EQ(e.last_merge_key(), "automation_pass");
}

TEST(Engine, AStepPushedFromOutsideEndsTheMergeRun) {
  Engine e = make_engine();
  e.set_merge_key_override("automation_pass");
  ASSERT_TRUE(e.execute_merged("test.rename", Value{{"name", "pass 1"}}, "x"));
  // A recorded take lands as its own step.
  const SessionPtr before_take = e.snapshot();
  e.session_mut().name = "take";
  // The change is made first and the earlier snapshot handed over afterwards. push_undo() also
  // closes the open run; otherwise "pass 2" would fold into the step of "pass 1" and one undo
  // would remove the take as well.
  e.push_undo("Record", before_take);
  EXPECT_FALSE(e.last_merge_key());
  ASSERT_TRUE(e.execute_merged("test.rename", Value{{"name", "pass 2"}}, "x"));
  ASSERT_EQ(e.undo_history().size(), 3u);
  ASSERT_TRUE(e.undo());
  EXPECT_EQ(e.session().name, "take");  // undoing the second pass keeps the take
  ASSERT_TRUE(e.undo());
  EXPECT_EQ(e.session().name, "pass 1");

  // Pushing the current session itself records nothing.
  e.push_undo("Nothing", e.snapshot());
  EXPECT_EQ(e.undo_history().size(), 1u);
}

// Only the first command of a merge run adds a step, so only that one pushes out an old step at
// the limit. If each merged command did, the run of three would move the oldest from "n4" to "n7"
// instead of "n5".
TEST(Engine, MergeAtTheHistoryLimitFoldsAndDropsTheOldestOnce) {
  Engine e = make_engine();
  // 205 steps: the history holds the last 200, the oldest kept one made "n5".
  for (int i = 0; i < 205; ++i) ASSERT_TRUE(e.execute("test.rename", Value{{"name", fmt::format("n{}", i)}}));
  ASSERT_EQ(e.undo_history().size(), 200u);
  ASSERT_EQ(e.undo_history().front().before->name, "n4");
  for (const char* name : {"m1", "m2", "m3"}) ASSERT_TRUE(e.execute_merged("test.rename", Value{{"name", name}}, "k"));
  EXPECT_EQ(e.undo_history().size(), 200u);
  EXPECT_EQ(e.undo_history().front().before->name, "n5");  // one step went, for the whole run
  EXPECT_EQ(e.undo_history().back().before->name, "n204");
  ASSERT_TRUE(e.undo());
  EXPECT_EQ(e.session().name, "n204");
  // The redo returns to "m3", the end of the first run, and so the step opened under "j" starts
  // from there.
  ASSERT_TRUE(e.redo());
  // A run of another key starts a new step and drops one more.
  for (const char* name : {"k1", "k2"}) ASSERT_TRUE(e.execute_merged("test.rename", Value{{"name", name}}, "j"));
  EXPECT_EQ(e.undo_history().size(), 200u);
  EXPECT_EQ(e.undo_history().front().before->name, "n6");
  EXPECT_EQ(e.undo_history().back().before->name, "m3");
}

TEST(Engine, FailedMergedCommandKeepsOrClearsTheKey) {
  Engine e = make_engine();
  ASSERT_TRUE(e.execute_merged("test.rename", Value{{"name", "a"}}, "k"));
  EXPECT_FALSE(e.execute_merged("test.fail", obj(), "k"));
  EXPECT_EQ(e.last_merge_key(), "k");
  EXPECT_FALSE(e.execute_merged("test.change_fail", obj(), "k"));
  EXPECT_FALSE(e.last_merge_key());
}

// For view rows the engine puts back the zoom alone when the handler fails. It adds no revision of
// its own, so the count rises by one for the handler's write, where the rollback of other commands
// makes it two.
TEST(Engine, ViewOnlyCommandsRecordNothingAndRestoreZoomOnFailure) {
  Engine e = make_engine();
  ASSERT_TRUE(e.execute_merged("test.rename", Value{{"name", "a"}}, "k"));
  const auto zoom = e.session().edit.zoom;

  ASSERT_TRUE(e.execute("view.zoom_in", obj()));
  EXPECT_EQ(e.session().edit.zoom.samples_per_px, zoom.samples_per_px / 2);
  EXPECT_EQ(e.undo_history().size(), 1u);
  EXPECT_EQ(e.journal().size(), 1u);
  // The merge run survives a zoom even though the handler called session_mut(), so zooming in the
  // middle of a fader move does not split the undo step.
  EXPECT_EQ(e.last_merge_key(), "k");
  EXPECT_FALSE(e.is_dirty() && e.session().name == "Fixture");

  for (const Value& p : {Value{{"fail", true}}, Value{{"nan", true}, {"fail", true}}, Value{{"throw", true}}}) {
    const auto before = e.session().edit.zoom;
    const auto revision = e.revision();
    auto r = e.execute("view.zoom_in", p);
    ASSERT_FALSE(r);
    // The NaN case depends on this comparison: NaN is unequal to itself, so a leftover would fail
    // it.
    EXPECT_EQ(e.session().edit.zoom, before) << p.dump();
    EXPECT_EQ(e.revision(), revision + 1);  // the handler's own change of revision stays
  }
  auto r = e.execute("view.zoom_in", Value{{"throw", true}});
  EXPECT_EQ(r.error().to_string(), "internal error in `view.zoom_in`: zoom exploded");
  EXPECT_EQ(e.undo_history().size(), 1u);
  EXPECT_EQ(e.journal().size(), 1u);
}

// zoom_mut() sets the modified flag but leaves the revision alone, so the revision by itself
// cannot show that a cached dirty answer is out of date. The true answer is cached before the save
// on purpose, to prove that it is dropped.
TEST(Engine, ZoomWritesMarkModifiedWithoutARevision) {
  Engine e = make_engine();
  ASSERT_TRUE(e.execute("test.rename", Value{{"name", "a"}}));
  EXPECT_TRUE(e.is_dirty());  // cached for this revision
  e.mark_saved("/a.rirav");
  const auto revision = e.revision();
  const SessionPtr held = e.snapshot();  // as a player would
  // The held pointer and the saved session both share this object, so the write goes to a new
  // copy.
  e.zoom_mut().samples_per_px = 3;
  EXPECT_EQ(e.revision(), revision);
  EXPECT_TRUE(e.modified());
  EXPECT_NE(e.snapshot(), held);  // copied: the held snapshot keeps its zoom
  EXPECT_EQ(held->edit.zoom.samples_per_px, 1024);
  EXPECT_FALSE(e.is_dirty());  // the answer cached before the save is not reused
  const session::Session* unshared = &e.session();
  e.zoom_mut().scroll = 9;
  EXPECT_EQ(&e.session(), unshared);  // nobody else holds it now: written in place
}

// The memory holds the selection from before the latest change to it: start, end and tracks. It is
// refreshed only when a command really alters the selection, so the rename in between leaves it
// alone.
TEST(Engine, PreviousSelectionRemembersTheSelectionBeforeAChange) {
  Engine e = make_engine();
  EXPECT_FALSE(e.previous_selection());
  ASSERT_TRUE(e.execute("test.select", Value{{"start", 10}, {"end", 20}, {"tracks", {1}}}));
  ASSERT_TRUE(e.previous_selection());
  EXPECT_EQ(*e.previous_selection(), (SelectionMemory{0, 0, {}}));
  ASSERT_TRUE(e.execute("test.rename", obj()));  // selection unchanged: memory stays
  EXPECT_EQ(*e.previous_selection(), (SelectionMemory{0, 0, {}}));
  ASSERT_TRUE(e.execute("test.select", Value{{"tracks", {2, 1}}}));
  // The command passed only tracks, but the memory holds the full earlier selection, with 10 and
  // 20 from the first command.
  EXPECT_EQ(*e.previous_selection(), (SelectionMemory{10, 20, {ids::TrackId(1)}}));
}

TEST(Engine, ReplaceSessionResetsHistoryAndTransport) {
  Engine e = make_engine();
  // These commands fill what a replacement must clear: a redo step from the undone rename and a
  // remembered selection from test.select, which records no undo step and so keeps that redo.
  ASSERT_TRUE(e.execute("test.rename", Value{{"name", "a"}}));
  ASSERT_TRUE(e.execute("edit.undo", obj()));
  ASSERT_TRUE(e.execute("test.select", Value{{"start", 5}}));
  e.transport() = TransportStatus{999, true, false};
  e.requests().push_back(PlayerRequest::of(PlayerRequest::Code::Play));
  e.set_path("/a.rirav");
  const auto revision = e.revision();

  for (std::int64_t start : {std::int64_t{4800}, std::int64_t{-50}}) {
    session::Session next = make_session(1, 0);
    next.name = "Next";
    next.edit.selection = {start, start + 10};
    e.replace_session(next);
    // Playback restarts at the start of the new selection, held at zero or above: 4800 stays 4800
    // and -50 becomes 0. The playing flag set earlier is dropped.
    EXPECT_EQ(e.transport(), (TransportStatus{std::max<std::int64_t>(start, 0), false, false}));
    // The queued Play is thrown away, since it was meant for the old session. On the second round
    // the list again holds one entry, so requests do not pile up.
    ASSERT_EQ(e.requests().size(), 1u);
    EXPECT_EQ(e.requests()[0].code, PlayerRequest::Code::SessionReplaced);
    EXPECT_TRUE(e.undo_history().empty());
    EXPECT_TRUE(e.redo_history().empty());
    EXPECT_FALSE(e.previous_selection());
    EXPECT_FALSE(e.modified());
    EXPECT_EQ(e.saved(), e.snapshot());
    EXPECT_EQ(e.session().name, "Next");
  }
  // Two replacements raise the revision by two; it goes on counting and does not restart with the
  // new session.
  EXPECT_EQ(e.revision(), revision + 2);
  EXPECT_EQ(e.path(), "/a.rirav");
  // take_requests() hands the list over and leaves the engine's own one empty, so a request is
  // delivered once.
  EXPECT_EQ(e.take_requests().size(), 1u);
  EXPECT_TRUE(e.requests().empty());
}

TEST(Engine, MessagesKeepTheLatestHundred) {
  Engine e = make_engine();
  // One message more than the limit pushes out exactly the oldest, "note 1".
  for (int i = 1; i <= 101; ++i) e.message(fmt::format("note {}", i));
  ASSERT_EQ(e.messages().size(), 100u);
  EXPECT_EQ(e.messages().front(), "note 2");
  EXPECT_EQ(e.messages().back(), "note 101");
}

// Copy on write: a session with another holder is copied before it is written, and one held by the
// engine alone is changed in place. Comparing addresses tells the two apart, which comparing names
// could not.
TEST(Engine, SessionMutCopiesOnlyWhenShared) {
  Engine e = make_engine();
  e.session_mut().name = "own";  // `saved` holds the first snapshot: copied
  const session::Session* mine = &e.session();
  EXPECT_NE(mine, e.saved().get());
  EXPECT_EQ(e.saved()->name, "Fixture");
  e.session_mut().name = "again";  // nobody else holds it now: written in place
  EXPECT_EQ(&e.session(), mine);
  Engine f = make_engine();
  const SessionPtr held = f.snapshot();
  f.session_mut().name = "changed";
  EXPECT_EQ(held->name, "Fixture");
  EXPECT_EQ(f.session().name, "changed");
}

TEST(Engine, CommandInfoDescribesTheRowAndItsAvailability) {
  Engine e = make_engine();
  const cmd::CommandSpec* undo = cmd::find(e.table(), "edit.undo");
  ASSERT_NE(undo, nullptr);
  // The whole text is compared, so the keys must stand in alphabetical order, as nlohmann's
  // default object type sorts them. A missing shortcut or reason is written as null and not left
  // out.
  EXPECT_EQ(undo->info(e).to_json().dump(),
            R"({"disabled_reason":"nothing to undo","enabled":false,"id":"edit.undo","label":"edit.undo",)"
            R"("menu":[],"params":"{}","shortcut":null})");
  const cmd::CommandSpec* rename = cmd::find(e.table(), "test.rename");
  EXPECT_EQ(rename->info(e).to_json().dump(),
            R"({"disabled_reason":null,"enabled":true,"id":"test.rename","label":"Rename",)"
            R"("menu":["Test","Rename"],"params":"{}","shortcut":"Cmd+R"})");
  // Disabled in its description although explicit targets make it run.
  const cmd::CommandSpec* needs = cmd::find(e.table(), "test.needs_sel");
  // info() sees no parameters, so it cannot know of a target that would waive the check; execute()
  // does.
  EXPECT_FALSE(needs->info(e).enabled);
  EXPECT_TRUE(e.execute("test.needs_sel", Value{{"tracks", {1}}}));
  ASSERT_TRUE(e.execute("test.rename", obj()));
  EXPECT_TRUE(undo->info(e).enabled);
}

TEST(Engine, TransportStatusJson) {
  // The status writes a negative position as it is, whereas locate() raises a negative target to
  // zero.
  EXPECT_EQ((TransportStatus{-5, true, false}).to_json().dump(), R"({"playing":true,"position":-5,"recording":false})");
  EXPECT_EQ(PlayerRequest::locate(-3), (PlayerRequest{PlayerRequest::Code::Locate, 0}));
}

TEST(Engine, ClipboardOfRange) {
  session::Session s = make_session(0, 0);  // 120 bpm 4/4 at 48 kHz, sixteenth-note grid
  Clipboard c = Clipboard::of_range(s, 7000, 10000);
  // A session without tracks has nothing to copy, yet length and grid offset are still filled in
  // from the range itself.
  EXPECT_TRUE(c.empty());
  EXPECT_EQ(c.length, 3000);
  // At 120 bpm a beat lasts 24000 samples and a sixteenth 6000, so 7000 lies 1000 past the grid
  // line at 6000.
  EXPECT_EQ(c.grid_offset, 1000);  // a sixteenth is 6000 samples
  Clipboard w = Clipboard::of_range(s, -10, std::numeric_limits<std::int64_t>::max());
  // The true length would be the maximum plus 10, which does not fit in 64 bits, so the result
  // stops at the maximum instead of wrapping to a negative number.
  EXPECT_EQ(w.length, std::numeric_limits<std::int64_t>::max());
}

}  // namespace
}  // namespace zadoziv::engine_test

#include "commands/table.hpp"

namespace zadoziv::engine_test {
namespace {

// Equal data pointers prove that both calls and the engine refer to the same rows, not to equal
// copies. The real command table is used here instead of the test rows.
TEST(CommandTable, BuiltOnceAndSharedByEngines) {
  const cmd::CommandTable a = cmd::command_specs();
  const cmd::CommandTable b = cmd::command_specs();
  EXPECT_EQ(a.data(), b.data());
  EXPECT_EQ(a.size(), b.size());
  Engine e = cmd::new_engine(make_session());
  EXPECT_EQ(e.table().data(), a.data());
  // A failed lookup gives a null pointer, so a caller has to check before using the row.
  EXPECT_EQ(cmd::find(e.table(), "no.such_command"), nullptr);
}

}  // namespace
}  // namespace zadoziv::engine_test
