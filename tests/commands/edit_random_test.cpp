// Seeded random sequences of the edit commands through the shared command harness, in
// each of the five edit modes, on a session with crossfades, locked clips, a MIDI clip and
// automation lanes. The harness checks every step (refusals change nothing, undo and redo
// give the JSON back byte for byte, journal-only rows add no undo step); here, after every
// step, the session keeps its invariants and undoing or redoing never changes the mode.

#include "edit_fixture.hpp"
#include "engine/command.hpp"
#include "support/cmd_generators.hpp"

#include <gtest/gtest.h>

#include <set>

namespace zadoziv::edit_random_test {
namespace {

// The first broken invariant: clips of every playlist sorted by start with lengths of at
// least 1 and fades within them, clip ids unique over the active playlists, automation
// points sorted by position.
std::string broken(const session::Session& s) {
  std::set<std::uint64_t> seen;
  for (const auto& t : s.tracks) {
    for (std::size_t p = 0; p < t->playlists.size(); ++p) {
      const auto& clips = t->playlists[p].clips;
      for (std::size_t i = 0; i < clips.size(); ++i) {
        const clip::Clip& c = clips[i];
        if (i > 0 && clips[i - 1].start > c.start) return "clips out of order on " + t->name;
        if (c.length < 1) return "empty clip " + c.name;
        if (c.fade_in.len > c.length || c.fade_out.len > c.length) return "fade longer than " + c.name;
        if (p == t->active_playlist && !seen.insert(c.id.value).second) return "clip id twice: " + c.name;
      }
    }
    for (const auto& lane : t->automation)
      for (std::size_t i = 1; i < lane.points->size(); ++i)
        if ((*lane.points)[i - 1].at >= (*lane.points)[i].at) return "automation out of order on " + t->name;
  }
  return "";
}

TEST(EditRandom, SequencesInEveryModeUndoRedoAndInvariants) {
  const auto generators = testing::edit_generators();
  std::size_t round_trips = 0, refused = 0;
  for (session::EditMode mode : {session::EditMode::Shuffle, session::EditMode::Slip, session::EditMode::Spot,
                                 session::EditMode::Grid, session::EditMode::GridRelative}) {
    for (std::uint64_t seed = 1; seed <= 3; ++seed) {
      session::Session s = edit_test::edit_session();
      s.edit.edit_mode = mode;
      s.edit.grid = grid::GridValue::note(grid::NoteValue::Quarter);
      Engine e = edit_test::make_engine(std::move(s));
      const auto check = [&](const Engine& en, const testing::StepRecord& rec) {
        ASSERT_EQ(broken(en.session()), "") << rec.command.id << " " << rec.command.params.dump();
        // Now and then the edit rows themselves undo and redo the newest step: the mode
        // stays, and the session comes back byte for byte.
        if (!rec.ok || en.undo_history().empty() || rec.step % 7 != 0) return;
        Engine& w = const_cast<Engine&>(en);
        const std::string json = w.session().to_json();
        const session::EditMode now = w.session().edit.edit_mode;
        ASSERT_TRUE(w.execute("edit.undo", json::Value::object()));
        EXPECT_EQ(w.session().edit.edit_mode, now) << "undo changed the edit mode";
        ASSERT_TRUE(w.execute("edit.redo", json::Value::object()));
        EXPECT_EQ(w.session().to_json(), json);
      };
      const auto stats = testing::run_sequence(e, generators, seed * 31 + static_cast<std::uint64_t>(mode), 150, check);
      ASSERT_FALSE(HasFailure()) << "mode " << session::name(mode) << " seed " << seed;
      round_trips += stats.round_trips;
      refused += stats.refused;
    }
  }
  EXPECT_GT(round_trips, 400u);
  EXPECT_GT(refused, 50u);
}

}  // namespace
}  // namespace zadoziv::edit_random_test
