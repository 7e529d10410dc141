// Seeded random sequences of the file commands mixed with the landed command lists,
// through the shared harness: refusals keep the engine, undoable commands round-trip by
// undo and redo (the source pool included), the session invariants hold after every
// step, and the saves, copies and templates treat the history and the dirty state as
// they should.

#include "support/cmd_harness.hpp"
#include "commands/file.hpp"
#include "file_fixture.hpp"
#include "support/cmd_generators.hpp"
#include "support/cmd_sessions.hpp"
#include "support/support.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace zadoziv::file_test {
namespace sequence_test {

namespace fs = std::filesystem;

// The media the generators read, in a fresh folder.
fs::path media_folder(const std::string& name) {
  const fs::path dir = testing::scratch_dir(name);
  fs::copy_file(media("ffmpeg.wav"), dir / "tone.wav");
  fs::copy_file(media("song.mid"), dir / "song.mid");
  fs::copy_file(media("mjpeg.mov"), dir / "movie.mov");
  Engine maker = engine_on(testing::rich_session());
  run_ok(maker, "file.export_clip_groups",
         Value{{"path", (dir / "group.tbgrp").string()},
               {"clip", maker.session().tracks.front()->playlists.front().clips.front().id.value}});
  return dir;
}

void run_seeds(session::Session (*fixture)(), const std::string& name, std::uint64_t first, std::size_t steps) {
  const fs::path dir = media_folder(name);
  // Scores written without a path land in the test's folder.
  const char* old = std::getenv("XDG_RUNTIME_DIR");
  const std::string kept = old ? old : "";
  ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
  std::vector<testing::Generator> gens = testing::file_generators(dir);
  for (auto& g : testing::file_generators(dir)) gens.push_back(std::move(g));  // file rows twice as likely
  for (auto& g : testing::all_generators()) gens.push_back(std::move(g));

  for (std::uint64_t seed = first; seed < first + 3; ++seed) {
    Engine e = engine_on(fixture());
    source::SourcePool pool_before = e.session().pool;
    std::size_t undoable = 0;
    const auto extra = [&](const Engine&, const testing::StepRecord& rec) {
      const std::string broken = testing::broken_invariant(e.session());
      EXPECT_EQ(broken, "") << "after " << rec.command.id;
      const std::string& id = rec.command.id;
      if (rec.ok) {
        if (id == "session.save" || id == "session.save_as") {
          EXPECT_FALSE(e.is_dirty());
          EXPECT_EQ(e.undo_history().size(), rec.undo_before);
        }
        if (id == "session.save_copy" || id == "session.save_template") {
          EXPECT_EQ(e.revision(), rec.revision_before);
          EXPECT_EQ(e.is_dirty(), rec.dirty_before);
          EXPECT_EQ(e.undo_history().size(), rec.undo_before);
          EXPECT_EQ(rec.after, rec.before);
        }
        const cmd::CommandSpec* row = cmd::find(e.table(), id);
        if (row && row->undo && e.undo_history().size() == rec.undo_before + 1) {
          ++undoable;
          // The pool comes back with the session.
          const source::SourcePool after = e.session().pool;
          EXPECT_TRUE(e.undo());
          EXPECT_EQ(testing::without_id_counter(e.session().to_json()), testing::without_id_counter(rec.before));
          EXPECT_EQ(e.session().pool, pool_before) << "undo did not restore the source pool";
          EXPECT_TRUE(e.redo());
          EXPECT_EQ(e.session().pool, after);
        }
      }
      pool_before = e.session().pool;
    };
    const auto stats = testing::run_sequence(e, gens, seed, steps, extra);
    EXPECT_GT(stats.ok, 0u) << "seed " << seed;
    EXPECT_GT(stats.refused, 0u) << "seed " << seed;
    ::testing::Test::RecordProperty("undoable_" + std::to_string(seed), static_cast<int>(undoable));
  }
  if (old) ::setenv("XDG_RUNTIME_DIR", kept.c_str(), 1);
  else ::unsetenv("XDG_RUNTIME_DIR");
}

TEST(FileSequence, RandomCommandsOnTheRichSession) { run_seeds(&testing::rich_session, "file_seq_rich", 3901, 60); }

TEST(FileSequence, RandomCommandsOnTheEmptySession) { run_seeds(&testing::empty_session, "file_seq_empty", 3911, 60); }

}  // namespace sequence_test
}  // namespace zadoziv::file_test
