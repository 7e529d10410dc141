// Seeded random sequences of "edit.tab" and "edit.copy_audio_as_midi" mixed with the
// edit commands, through the shared command harness (refusals change nothing; undo and
// redo of every undoable step give the JSON and the pool back byte for byte; these two
// rows add no undo step). Here besides: a Tab press changes nothing but the selections,
// the selected clips and the playhead, and Audio as MIDI changes nothing of the session.

#include "edit_fixture.hpp"
#include "support/cmd_generators.hpp"

#include <gtest/gtest.h>

namespace zadoziv::tab_random_test {
namespace {

// The session JSON without what a Tab press may change.
std::string without_selection(const session::Session& s) {
  session::Session c = s;
  c.edit.selection = {};
  c.edit.timeline_selection = {};
  c.edit.selected_clips.clear();
  c.edit.playhead = 0;
  return c.to_json();
}

TEST(TabRandom, SequencesWithTheEditCommands) {
  std::vector<testing::Generator> generators = testing::edit_generators();
  const auto own = testing::tab_generators();
  // Weighted so that about a third of the steps are the two rows and their steering.
  for (int i = 0; i < 5; ++i) generators.insert(generators.end(), own.begin(), own.end());
  std::size_t tabs = 0, copies = 0, round_trips = 0;
  for (std::uint64_t seed = 1; seed <= 4; ++seed) {
    Engine e = edit_test::make_engine();
    const auto check = [&](const Engine& en, const testing::StepRecord& rec) {
      if (!rec.ok) return;
      if (rec.command.id == "edit.tab") {
        ++tabs;
        session::Session before = session::Session::from_json(rec.before).value();
        EXPECT_EQ(without_selection(en.session()), without_selection(before)) << rec.command.params.dump();
        EXPECT_EQ(rec.result["selection"]["start"], en.session().edit.selection.start);
      }
      if (rec.command.id == "edit.copy_audio_as_midi") {
        ++copies;
        EXPECT_EQ(rec.after, rec.before);
        EXPECT_EQ(en.revision(), rec.revision_before);
        ASSERT_EQ(en.clipboard().clips.size(), 1u);
        EXPECT_EQ(en.clipboard().clips[0].at(0).name, "Audio as MIDI");
        EXPECT_EQ(en.clipboard().length, rec.result["length"]);
      }
    };
    const auto stats = testing::run_sequence(e, generators, seed * 47, 200, check);
    ASSERT_FALSE(HasFailure()) << "seed " << seed;
    round_trips += stats.round_trips;
  }
  EXPECT_GT(tabs, 100u);
  EXPECT_GT(copies, 8u);
  EXPECT_GT(round_trips, 100u);
}

}  // namespace
}  // namespace zadoziv::tab_random_test
