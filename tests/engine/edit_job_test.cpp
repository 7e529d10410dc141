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
  // Rows: what runs on the main engine while the job runs, and whether the job's outcome
  // is still taken. A view change (zoom and scroll) is no change of the session: the
  // outcome is taken and shown with the view as it is now.
  struct Row {
    std::string id;
    Value params;
    bool taken;
  };
  for (const Row& row : {Row{"test.rename", Value{{"name", "here"}}, false},
                         Row{"view.zoom_in", Value::object(), true}}) {
    SCOPED_TRACE(row.id);
    Engine e = make_engine();
    const SessionPtr before = e.snapshot();
    EditJob job(e, "test.rename", Value{{"name", "beside"}}, 1);
    ASSERT_TRUE(e.execute(row.id, row.params));
    const session::Session meanwhile = e.session();
    wait_done(job);
    const auto got = job.finish(e);
    ASSERT_EQ(bool(got), row.taken);
    if (!row.taken) {
      EXPECT_EQ(got.error().to_string(), "the session changed while `test.rename` ran; nothing was done");
      EXPECT_EQ(e.session(), meanwhile);
      EXPECT_EQ(e.undo_history().size(), 1u);
      continue;
    }
    EXPECT_EQ(e.session().name, "beside");
    EXPECT_EQ(e.session().edit.zoom, meanwhile.edit.zoom);
    EXPECT_NE(e.session().edit.zoom, before->edit.zoom);
    ASSERT_EQ(e.undo_history().size(), 1u);
    ASSERT_TRUE(e.undo());
    EXPECT_EQ(e.session().name, before->name);
  }
}

}  // namespace
}  // namespace zadoziv::engine_test
