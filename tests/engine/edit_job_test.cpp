// A command run beside the main engine (EditJob): its outcome adopted as one ordinary
// step, a stop that leaves the session as it was, and a session changed meanwhile.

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
  // selection change (remembered, no step).
  struct Row {
    std::string id;
    Value params;
    bool succeeds, changes, step;
  };
  for (const Row& row : {Row{"test.rename", Value{{"name", "A"}}, true, true, true},
                         Row{"test.change_fail", Value::object(), false, false, false},
                         Row{"test.select", Value{{"start", 5}, {"end", 9}}, true, true, false}}) {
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
    EXPECT_EQ(e.modified(), row.changes);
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

TEST(EditJob, ASessionChangedMeanwhileKeepsItsChange) {
  Engine e = make_engine();
  EditJob job(e, "test.rename", Value{{"name", "beside"}}, 1);
  ASSERT_TRUE(e.execute("test.rename", Value{{"name", "here"}}));
  wait_done(job);
  const auto got = job.finish(e);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().to_string(), "the session changed while `test.rename` ran; nothing was done");
  EXPECT_EQ(e.session().name, "here");
  EXPECT_EQ(e.undo_history().size(), 1u);
}

}  // namespace
}  // namespace zadoziv::engine_test
