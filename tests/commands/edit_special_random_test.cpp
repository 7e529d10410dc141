// Seeded random sequences of the special edit commands mixed with the edit commands,
// through the shared command harness, in Slip and Shuffle: every refusal changes nothing,
// undo and redo give the session's JSON and its source pool back byte for byte, and the
// copy, marker-lane, member and play rows add no undo step.

#include "edit_fixture.hpp"
#include "support/cmd_generators.hpp"

#include <gtest/gtest.h>

#include <set>

namespace zadoziv::edit_special_random_test {
namespace {

// The edit session with markers, a second playlist on "A1" designated as its target, a
// clip-effect setting on "a1" and "A2" inside a folder.
session::Session seed_session(session::EditMode mode) {
  session::Session s = edit_test::edit_session();
  s.edit.edit_mode = mode;
  (void)s.add_marker("one", markers::MarkerKind::Marker, 30000, 30000);
  (void)s.add_marker("two", markers::MarkerKind::Marker, 60000, 60000);
  const ids::TrackId a1 = edit_test::track_id(s, "A1");
  const ids::TrackId a2 = edit_test::track_id(s, "A2");
  const ids::TrackId folder = *s.add_track(track::TrackKind::Folder, mixer::ChannelFormat::Kind::Mono, "Group");
  for (auto& t : s.tracks) {
    if (t->id == a1) t.mut().playlists.push_back(track::Playlist{"A1.02", {}});
    if (t->id == a2) t.mut().folder = folder;
  }
  s.edit.values["playlist.target." + std::to_string(a1.value)] = 1;
  s.edit.values["clip_fx." + std::to_string(edit_test::clip_id(s, "a1").value) + ".eq"] = 0.5;
  return s;
}

// A digest of the pool's sources and their samples, for the check beside the JSON.
std::size_t pool_digest(const session::Session& s) {
  std::string bytes;
  for (const auto& src : *s.sources)
    if (const auto audio = s.pool.get(src.id)) {
      bytes += std::to_string(src.id.value) + ":";
      for (const auto& c : audio->channels()) {
        bytes += std::to_string(c.size()) + ",";
        bytes.append(reinterpret_cast<const char*>(c.data()), c.size() * sizeof(float));
      }
    }
  return std::hash<std::string>{}(bytes);
}

TEST(EditMoreRandom, SequencesWithTheEditCommandsUndoRedoByteForByte) {
  std::vector<testing::Generator> generators = testing::edit_special_generators();
  for (auto& g : testing::edit_generators()) generators.push_back(std::move(g));
  std::size_t round_trips = 0, refused = 0, ok = 0;
  for (session::EditMode mode : {session::EditMode::Slip, session::EditMode::Shuffle}) {
    for (std::uint64_t seed = 1; seed <= 2; ++seed) {
      Engine e = edit_test::make_engine(seed_session(mode));
      std::size_t before = pool_digest(e.session());
      const auto check = [&](const Engine& en, const testing::StepRecord& rec) {
        // Undoing the newest step gives the pool from before it back; redoing it, the
        // pool after.
        Engine& w = const_cast<Engine&>(en);
        const std::size_t after = pool_digest(w.session());
        if (rec.ok && w.undo_history().size() > rec.undo_before) {
          ASSERT_TRUE(w.undo());
          EXPECT_EQ(pool_digest(w.session()), before) << rec.command.id;
          ASSERT_TRUE(w.redo());
          EXPECT_EQ(pool_digest(w.session()), after) << rec.command.id;
        }
        before = after;
      };
      const auto stats = testing::run_sequence(e, generators, seed * 53 + static_cast<std::uint64_t>(mode), 150, check);
      ASSERT_FALSE(HasFailure()) << "mode " << session::name(mode) << " seed " << seed;
      round_trips += stats.round_trips;
      refused += stats.refused;
      ok += stats.ok;
    }
  }
  EXPECT_GT(round_trips, 150u);
  EXPECT_GT(refused, 30u);
  EXPECT_GT(ok, 300u);
}

}  // namespace
}  // namespace zadoziv::edit_special_random_test
