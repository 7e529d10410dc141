// Seeded random sequences of the option, transport, view, view flag, video and zoom
// toggle commands mixed with the query commands, through the shared command harness.

#include "commands/table.hpp"
#include "setup_fixture.hpp"
#include "support/cmd_generators.hpp"

#include <gtest/gtest.h>

namespace zadoziv::setup_test {
namespace {

TEST(SetupSequences, RandomRunsKeepEveryRowsPromise) {
  const auto generators = testing::all_generators();
  std::size_t round_trips = 0, refused = 0;
  for (std::uint64_t seed = 1; seed <= 12; ++seed) {
    session::Session s = session_with(true);
    s.edit.selected_tracks = {s.tracks[0]->id, s.tracks[2]->id};
    s.edit.selection = {1000, 90'000};
    Engine e = engine_for(std::move(s));
    const auto stats = testing::run_sequence(e, generators, seed, 250);
    ASSERT_FALSE(HasFailure()) << "seed " << seed;
    round_trips += stats.round_trips;
    refused += stats.refused;
    // Only the session setup and the picture start are undo steps.
    for (const auto& step : e.undo_history())
      EXPECT_TRUE(step.label == "Session" || step.label == "Set Video Start") << step.label;
  }
  EXPECT_GT(round_trips, 20u);
  EXPECT_GT(refused, 20u);
}

TEST(SetupSequences, ZoomAndScrollNeverDirtyACleanSession) {
  const auto generators = testing::zoom_generators();
  for (std::uint64_t seed = 100; seed < 104; ++seed) {
    Engine e = engine_for(session_with(true));
    ok(e, "view.grid", Value{{"value", "1/8"}});
    e.mark_saved("/nowhere/saved.rirav");
    const auto rev = e.revision();
    testing::run_sequence(e, generators, seed, 300, [](const Engine& engine, const testing::StepRecord& rec) {
      EXPECT_FALSE(engine.is_dirty()) << rec.command.id;
    });
    ASSERT_FALSE(HasFailure()) << "seed " << seed;
    EXPECT_EQ(e.revision(), rev);
    EXPECT_TRUE(e.journal().size() == 1u);
  }
}

}  // namespace
}  // namespace zadoziv::setup_test
