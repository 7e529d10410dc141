// Seeded random sequences of the track commands mixed with the landed command lists,
// through the shared command harness, on a session with nested folders, a group, a VCA,
// sends and several playlists: refusals keep everything, undo and redo round-trip every
// undoable step byte for byte, scrolling and folder toggles add no undo step, the
// session stays sound, and written and read back it is unchanged by repair.

#include "support/cmd_generators.hpp"
#include "track_fixture.hpp"

#include <gtest/gtest.h>

namespace zadoziv::track_test {
namespace {

TEST(TrackSequences, RandomRunsKeepEveryRowsPromise) {
  std::vector<testing::Generator> generators = testing::track_generators();
  const auto landed = testing::all_generators();
  generators.insert(generators.end(), landed.begin(), landed.end());
  const auto mix = testing::mix_generators();
  generators.insert(generators.end(), mix.begin(), mix.end());
  // The track commands make up about half of the draws.
  for (int i = 0; i < 2; ++i) {
    const auto mine = testing::track_generators();
    generators.insert(generators.end(), mine.begin(), mine.end());
  }
  std::size_t round_trips = 0, refused = 0, track_ok = 0;
  for (std::uint64_t seed = 1; seed <= 12; ++seed) {
    Engine e = engine();
    const auto stats = testing::run_sequence(
        e, generators, seed, 300, [&](const Engine& engine, const testing::StepRecord& rec) {
          if (!rec.ok) return;
          if (rec.command.id.starts_with("track.")) ++track_ok;
          if (rec.command.id == "track.scroll_to" || rec.command.id == "track.folder_toggle") {
            EXPECT_EQ(engine.undo_history().size(), rec.undo_before) << rec.command.id;
          }
          if (rec.before == rec.after) return;
          expect_sound(engine.session());
          auto back = session::Session::from_json(rec.after);
          ASSERT_TRUE(back) << back.error().to_string();
          EXPECT_EQ(back->to_json(), rec.after) << "repair changed the session after " << rec.command.id;
        });
    ASSERT_FALSE(HasFailure()) << "seed " << seed;
    round_trips += stats.round_trips;
    refused += stats.refused;
  }
  EXPECT_GT(round_trips, 1000u);
  EXPECT_GT(refused, 200u);
  EXPECT_GT(track_ok, 1000u);
}

}  // namespace
}  // namespace zadoziv::track_test
