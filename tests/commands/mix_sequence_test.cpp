// Seeded random sequences of the mixer, automation, surround and plug-in state commands
// mixed with the landed command lists, through the shared command harness: refusals keep
// everything, undo and redo round-trip every undoable step byte for byte, and the stored
// plug-in state adds neither an undo step nor a journal entry.

#include "mix_fixture.hpp"
#include "support/cmd_generators.hpp"

#include <gtest/gtest.h>

namespace zadoziv::mix_test {
namespace {

session::Session busy_session() {
  session::Session s = mix_session();
  track_mut(s, "A").mixer.inserts[0] = mixer::Insert::make("gain");
  track_mut(s, "Keys").instrument = mixer::Insert::make("subtractive_synth");
  markers::Group& g = add_group(s, {"A", "C", "Aux"}, {"mute", "solo", "volume", "record"});
  (void)g;
  for (const char* name : {"A", "B"}) {
    track::Track& t = track_mut(s, name);
    for (int i = 0; i < 4; ++i) {
      clip::Clip c;
      c.id = ids::ClipId(*ids::allocate(s.next_id));
      c.name = "c";
      c.start = i * 60'000;
      c.length = 40'000;
      c.gain_db = static_cast<float>(-i);
      if (i == 2) c.gain_env = {{0, -3.0f}, {20'000, 1.0f}};
      t.active_mut()->clips.push_back(c);
    }
    for (int i = 0; i < 6; ++i) t.lane_mut(automation::AutoParam::volume()).set_point(i * 50'000, -2.0f * i);
  }
  s.edit.selection = {30'000, 150'000};
  return s;
}

TEST(MixSequences, RandomRunsKeepEveryRowsPromise) {
  std::vector<testing::Generator> generators = testing::mix_generators();
  const auto landed = testing::all_generators();
  generators.insert(generators.end(), landed.begin(), landed.end());
  // The mixer's commands make up about half of the draws.
  const auto mine = testing::mix_generators();
  generators.insert(generators.end(), mine.begin(), mine.end());
  for (int i = 0; i < 4; ++i) generators.push_back(mine.end()[-3]);  // "mix.insert_state" more often
  std::size_t round_trips = 0, refused = 0, states = 0;
  for (std::uint64_t seed = 1; seed <= 10; ++seed) {
    Engine e = engine(busy_session());
    const auto stats = testing::run_sequence(e, generators, seed, 250,
                                             [&](const Engine& engine, const testing::StepRecord& rec) {
                                               if (rec.command.id != "mix.insert_state" || !rec.ok) return;
                                               ++states;
                                               EXPECT_EQ(engine.undo_history().size(), rec.undo_before);
                                               EXPECT_NE(engine.journal().empty() ? "" : engine.journal().back().first,
                                                         "mix.insert_state");
                                             });
    ASSERT_FALSE(HasFailure()) << "seed " << seed;
    round_trips += stats.round_trips;
    refused += stats.refused;
  }
  EXPECT_GT(round_trips, 500u);
  EXPECT_GT(refused, 100u);
  EXPECT_GT(states, 5u);
}

}  // namespace
}  // namespace zadoziv::mix_test
