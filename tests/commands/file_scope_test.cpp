// Every path-taking file command under a file-access scope with roots: a path outside
// the roots, one through "..", and one through a link planted inside are refused with
// the check's text, the engine is left as it was, and nothing outside is created,
// changed or removed.

#include "commands/file.hpp"
#include "io/file_access.hpp"
#include "file_fixture.hpp"
#include "support/cmd_sessions.hpp"
#include "support/support.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>

#include <unistd.h>

namespace zadoziv::file_test {
namespace scope_test {

namespace fs = std::filesystem;

// Every entry under the folder with its size, for "nothing changed".
std::map<std::string, std::uintmax_t> listing(const fs::path& dir) {
  std::map<std::string, std::uintmax_t> out;
  for (const auto& entry : fs::recursive_directory_iterator(dir))
    out[entry.path().string()] = entry.is_regular_file() ? entry.file_size() : 0;
  return out;
}

TEST(FileScope, PathsOutsideTheRootsAreRefused) {
  const fs::path base = testing::scratch_dir("file_scope");
  const fs::path root = base / "root", outside = base / "outside";
  fs::create_directories(root);
  fs::create_directories(outside);
  // Real media outside, so that only the check can refuse them.
  fs::copy_file(media("sox.wav"), outside / "in.wav");
  fs::copy_file(media("song.mid"), outside / "in.mid");
  fs::copy_file(media("mjpeg.mov"), outside / "in.mov");
  Engine maker = engine_on(testing::rich_session());
  run_ok(maker, "session.save_copy", Value{{"path", (outside / "S.rirav").string()}});
  run_ok(maker, "file.export_clip_groups",
         Value{{"path", (outside / "g.tbgrp").string()},
               {"clip", maker.session().tracks.front()->playlists.front().clips.front().id.value}});
  fs::create_directory_symlink(outside, root / "link");
  const auto before = listing(outside);

  struct Row {
    std::string_view id;
    std::string_view key;  // "path" or "dir"
    std::string_view file; // the name under the folder; "" for a folder
    bool write;
  };
  const Row rows[] = {
      {"session.open", "path", "S.rirav", false},
      {"session.save", "path", "N.rirav", true},
      {"session.save_as", "path", "N.rirav", true},
      {"session.save_copy", "path", "S.rirav", true},
      {"session.save_template", "path", "T.rirav", true},
      {"file.import_audio", "path", "in.wav", false},
      {"file.import_midi", "path", "in.mid", false},
      {"file.import_video", "path", "in.mov", false},
      {"file.bounce_mix", "path", "mix.wav", true},
      {"file.bounce_stems", "dir", "", true},
      {"file.export_midi", "path", "out.mid", true},
      {"file.export_session_text", "path", "info.txt", true},
      {"file.export_clips", "dir", "", true},
      {"file.export_selected_tracks_as_session", "path", "Sel.rirav", true},
      {"file.export_zezozazu", "path", "x.musicxml", true},
      {"file.send_to_zezozazu", "path", "y.musicxml", true},
      {"file.print_score", "path", "z.svg", true},
      {"file.export_clip_groups", "path", "h.tbgrp", true},
      {"file.import_clip_groups", "path", "g.tbgrp", false},
  };
  auto roots = file_access::AutomationRoots::make(root, root);
  ASSERT_TRUE(roots) << roots.error();
  file_access::ScopeGuard guard(*roots);
  // Marks where the guarded commands begin in a system-call trace of this test
  // (strace -f -e trace=%file ... | sed -n '/zadoziv-scope-begins/,$p').
  (void)::access("/nonexistent/zadoziv-scope-begins", F_OK);
  Engine e = engine_on(testing::rich_session());
  e.session_mut().edit.selected_clips = {e.session().tracks.front()->playlists.front().clips.front().id};
  const std::string json = e.session().to_json();
  for (const Row& row : rows) {
    const std::pair<std::string, std::string> ways[] = {
        {(outside / row.file).string(), "outside"},
        {(root / ".." / "outside" / row.file).string(), "through .."},
        {(root / "link" / row.file).string(), "through a link"},
    };
    for (const auto& [given, how] : ways) {
      SCOPED_TRACE(fmt::format("{} {}", row.id, how));
      Value params = Value{{std::string(row.key), given}};
      if (row.id == "file.export_clips") params["clips"] = Value::array({1, 2, 3, 4, 5, 6, 7, 8});
      const cmd::Result r = e.execute(row.id, params);
      ASSERT_FALSE(r) << r->dump();
      const std::string got = r.error().to_string();
      EXPECT_TRUE(got.starts_with(fmt::format("automation path rejected: outside the {} root {}: ",
                                              row.write ? "write" : "read", root.string())))
          << got;
    }
  }
  EXPECT_EQ(listing(outside), before) << "nothing outside was created, changed or removed";
  EXPECT_TRUE(e.undo_history().empty());
  EXPECT_EQ(e.session().to_json(), json);
}

// Every file-writing command aimed inside the roots at a hard link to a file outside:
// files written in place refuse it, saves and bounces replace the link, and the file
// outside is never changed.
TEST(FileScope, HardLinksInsideTheRootsNeverChangeTheFileOutside) {
  const fs::path base = testing::scratch_dir("file_scope_links");
  const fs::path root = base / "root", outside = base / "outside";
  fs::create_directories(root);
  fs::create_directories(outside);
  const char* const files[] = {"N.rirav", "mix.wav", "out.mid", "info.txt", "Sel.rirav", "x.musicxml", "z.svg", "h.tbgrp"};
  const std::pair<std::string_view, std::string_view> rows[] = {
      {"session.save_copy", "N.rirav"},       {"file.bounce_mix", "mix.wav"},
      {"file.export_midi", "out.mid"},         {"file.export_session_text", "info.txt"},
      {"file.export_selected_tracks_as_session", "Sel.rirav"}, {"file.export_zezozazu", "x.musicxml"},
      {"file.print_score", "z.svg"},           {"file.export_clip_groups", "h.tbgrp"},
  };
  for (const char* f : files) {
    testing::write_text(outside / f, "outside");
    fs::create_hard_link(outside / f, root / f);
  }
  auto roots = file_access::AutomationRoots::make(root, root);
  ASSERT_TRUE(roots) << roots.error();
  file_access::ScopeGuard guard(*roots);
  Engine e = engine_on(testing::rich_session());
  e.session_mut().edit.selected_clips = {e.session().tracks.front()->playlists.front().clips.front().id};
  for (const auto& [id, file] : rows) {
    SCOPED_TRACE(id);
    Value params{{"path", (root / file).string()}};
    if (file.ends_with(".rirav")) params["replace"] = true;
    const cmd::Result r = e.execute(id, params);
    if (!r) {
      EXPECT_NE(r.error().to_string().find("other hard links"), std::string::npos) << r.error().to_string();
    }
    if (id == "file.export_midi" || id == "file.export_session_text") {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().to_string(), fmt::format("{}: the file has other hard links, so it is not written over",
                                                   (root / file).string()));
    }
    EXPECT_EQ(testing::read_text(outside / file), "outside");
  }
}

}  // namespace scope_test
}  // namespace zadoziv::file_test
