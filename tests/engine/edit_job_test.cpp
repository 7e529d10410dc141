// A command run beside the main engine (EditJob): its outcome adopted as one ordinary
// step, a stop that leaves the session as it was, a session changed meanwhile, and a
// view moved meanwhile.

#include "engine/edit_job.hpp"
#include "engine_fixture.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace zadoziv::engine_test {
namespace {

void wait_done(const EditJob& job) {
  while (!job.done()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TEST(EditJob, TheOutcomeBecomesOneOrdinaryStep) {
  // Rows: a change with an undo step, a failure that leaves a request and a message, a
  // selection change (remembered, no step), a save (the engine clean at its path).
  struct Row {
    std::string id;
    Value params;
    bool succeeds, changes, step;
  };
  for (const Row& row : {Row{"test.rename", Value{{"name", "A"}}, true, true, true},
                         Row{"test.change_fail", Value::object(), false, false, false},
                         Row{"test.select", Value{{"start", 5}, {"end", 9}}, true, true, false},
                         Row{"test.save_as", Value{{"name", "S"}, {"path", "/s/S.rirav"}}, true, true, false}}) {
    SCOPED_TRACE(row.id);
    Engine e = make_engine();
    const SessionPtr before = e.snapshot();
    Engine direct = make_engine();
    const auto expected = direct.execute(row.id, row.params);

    EditJob job(e, row.id, row.params, 1);
    wait_done(job);
    EXPECT_EQ(e.snapshot(), before);  // nothing reaches the main engine before finish
    const auto got = job.finish(e);
    ASSERT_EQ(bool(got), row.succeeds);
    ASSERT_EQ(bool(expected), row.succeeds);
    EXPECT_EQ(e.session(), direct.session());
    EXPECT_EQ(e.snapshot() != before, row.changes);
    EXPECT_EQ(e.revision(), row.changes ? 2u : 1u);
    EXPECT_EQ(e.modified(), direct.modified());
    EXPECT_EQ(e.is_dirty(), direct.is_dirty());
    if (row.succeeds) {
      EXPECT_EQ(e.path(), direct.path());  // (a failed handler's path stays behind on the engine it ran on)
    }
    EXPECT_EQ(*e.saved(), *direct.saved());
    EXPECT_EQ(e.undo_history().size(), row.step ? 1u : 0u);
    if (row.step) {
      EXPECT_EQ(e.undo_history()[0].before, before);
    }
    EXPECT_EQ(e.journal(), direct.journal());
    EXPECT_EQ(e.messages(), direct.messages());
    EXPECT_EQ(e.requests(), direct.requests());
    EXPECT_EQ(e.previous_selection(), direct.previous_selection());
    if (row.step) {
      ASSERT_TRUE(e.undo());
      EXPECT_EQ(e.snapshot(), before);
      ASSERT_TRUE(e.redo());
      EXPECT_EQ(e.session(), direct.session());
    }
  }
}

TEST(EditJob, CancelLeavesTheSessionAsItWas) {
  Engine e = make_engine();
  const SessionPtr before = e.snapshot();
  EditJob job(e, "test.until_stopped", Value::object(), 1000);
  while (job.progress() == 0.0f) std::this_thread::yield();  // the work is under way
  EXPECT_FALSE(job.done());
  job.cancel();
  wait_done(job);
  const auto got = job.finish(e);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().to_string(), "`test.until_stopped` was cancelled");
  EXPECT_EQ(e.snapshot(), before);
  EXPECT_EQ(e.revision(), 1u);
  EXPECT_FALSE(e.modified());
  EXPECT_TRUE(e.undo_history().empty());
  EXPECT_TRUE(e.journal().empty());
  EXPECT_EQ(e.messages(), std::vector<std::string>{"started"});
}

TEST(EditJob, ASessionChangedMeanwhileKeepsItsChangeAndAMovedViewKeepsTheOutcome) {
  // Rows: the job, what runs on the main engine while it runs, and whether the job's
  // outcome is still taken. A view change (zoom and scroll, selections, playhead) is no
  // change of the session: the outcome is taken and shown with the view as it is now. A
  // save's file is written whatever came meanwhile: it is the saved session, and the
  // session keeps the change, dirty. A job that changed nothing has nothing to lose.
  struct Row {
    std::string job;
    Value job_params;
    std::string id;
    Value params;
    bool taken;
    std::string name;  // the session's name after
    bool dirty;
  };
  const Value rename_beside{{"name", "beside"}}, save_as{{"name", "S"}, {"path", "/s/S.rirav"}};
  for (const Row& row : {
           Row{"test.rename", rename_beside, "test.rename", Value{{"name", "here"}}, false, "here", true},
           Row{"test.rename", rename_beside, "view.zoom_in", Value::object(), true, "beside", true},
           Row{"test.rename", rename_beside, "test.select", Value{{"start", 5}, {"end", 9}}, true, "beside", true},
           Row{"test.save_as", save_as, "test.rename", Value{{"name", "here"}}, true, "here", true},
           Row{"test.save_as", save_as, "test.select", Value{{"start", 5}, {"end", 9}}, true, "S", false},
           Row{"session.save", Value::object(), "test.rename", Value{{"name", "here"}}, true, "here", true}}) {
    SCOPED_TRACE(row.job + " beside " + row.id);
    Engine e = make_engine();
    const SessionPtr before = e.snapshot();
    EditJob job(e, row.job, row.job_params, 1);
    ASSERT_TRUE(e.execute(row.id, row.params));
    const session::Session meanwhile = e.session();
    wait_done(job);
    const auto got = job.finish(e);
    ASSERT_EQ(bool(got), row.taken);
    EXPECT_EQ(e.session().name, row.name);
    EXPECT_EQ(e.is_dirty(), row.dirty);
    if (!row.taken) {
      EXPECT_EQ(got.error().to_string(), "the session changed while `test.rename` ran; nothing was done");
      EXPECT_EQ(e.session(), meanwhile);
      EXPECT_EQ(e.undo_history().size(), 1u);
      continue;
    }
    EXPECT_EQ(e.session().edit.zoom, meanwhile.edit.zoom);
    EXPECT_EQ(e.session().edit.selection, meanwhile.edit.selection);
    EXPECT_EQ(e.session().edit.playhead, meanwhile.edit.playhead);
    if (row.job == "test.save_as") {
      EXPECT_EQ(e.path(), std::optional<std::string>("/s/S.rirav"));
      EXPECT_EQ(e.saved()->name, "S");  // what the file holds
      continue;
    }
    if (row.job != "test.rename") continue;
    ASSERT_EQ(e.undo_history().size(), row.id == "test.rename" ? 2u : 1u);
    ASSERT_TRUE(e.undo());
    EXPECT_EQ(e.session().name, before->name);
  }
}

}  // namespace
}  // namespace zadoziv::engine_test
