// Seeded random sequences of the operations-window commands mixed with the event and
// MIDI note lists, through the shared command harness (refusals change nothing; undo and
// redo give the session's JSON back byte for byte, MIDI originals included; rows without
// the undo flag add no step). Here, after every step: the window rows change nothing and
// are neither journaled nor undone; input quantize, MIDI offsets and real-time
// properties are journaled without an undo step; the session keeps its invariants.

#include "engine/command.hpp"
#include "event_ops_fixture.hpp"
#include "support/cmd_generators.hpp"

#include <gtest/gtest.h>

namespace zadoziv::event_ops_test {
namespace random_test {

// The rich event session with a track and edit selection and some clips selected, so
// that commands without explicit targets find some.
session::Session random_session() {
  session::Session s = event_test::rich_session();
  s.edit.selected_tracks = {event_test::track_id(s, "MIDI 1"), event_test::track_id(s, "Audio 1")};
  s.edit.selection = {10000, 250000};
  return s;
}

bool is_window(std::string_view id) { return id.ends_with("_ops_window"); }
bool journal_only(std::string_view id) {
  return id == "event.input_quantize" || id == "event.midi_track_offsets" || id == "event.midi_rtp";
}

TEST(EventMoreRandom, SequencesUndoRedoAndWindows) {
  auto generators = testing::event_ops_generators();
  const auto others = testing::event_generators();
  generators.insert(generators.end(), others.begin(), others.end());
  std::size_t round_trips = 0, refused = 0, originals = 0;
  for (std::uint64_t seed = 1; seed <= 5; ++seed) {
    Engine e = event_test::make_engine(random_session());
    std::size_t journal = 0;
    auto check = [&](const Engine& engine, const testing::StepRecord& rec) {
      const std::string& id = rec.command.id;
      if (rec.ok) {
        ASSERT_EQ(event_test::broken_invariant(engine.session()), "") << id;
      }
      if (rec.ok && is_window(id)) {
        EXPECT_EQ(rec.after, rec.before);
        EXPECT_EQ(engine.journal().size(), journal) << id;
        EXPECT_EQ(engine.revision(), rec.revision_before) << id;
      }
      if (rec.ok && journal_only(id)) {
        EXPECT_EQ(engine.undo_history().size(), rec.undo_before) << id;
        EXPECT_EQ(engine.journal().size(), journal + 1) << id;
      }
      journal = engine.journal().size();
      originals = std::max(originals, engine.session().midi_originals->size());
    };
    const auto stats = testing::run_sequence(e, generators, seed, 160, check);
    ASSERT_FALSE(HasFailure()) << "seed " << seed;
    round_trips += stats.round_trips;
    refused += stats.refused;
  }
  EXPECT_GT(round_trips, 200u);
  EXPECT_GT(refused, 30u);
  EXPECT_GT(originals, 0u);
}

}  // namespace random_test
}  // namespace zadoziv::event_ops_test
