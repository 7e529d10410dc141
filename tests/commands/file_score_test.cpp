// The notation, clip-group and report commands through Engine::execute: scores checked
// by xmllint, the private folder of scores written without a path, the score setup's
// parameter rules, clip groups out and back in, and the session reports.

#include "commands/file.hpp"
#include "file_fixture.hpp"
#include "support/cmd_sessions.hpp"
#include "support/support.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>

namespace zadoziv::file_test {
namespace score_test {

namespace fs = std::filesystem;
using testing::shell_quote;

// Every command here gets an explicit path, so the answer must repeat it unchanged. The counts are
// only lower bounds, which lets the shared rich session grow without breaking the test.
TEST(FileScore, ThreeOutputsPassXmllint) {
  const fs::path dir = testing::scratch_dir("file_score_xml");
  Engine e = engine_on(testing::rich_session());
  // Only the first entry spells out std::pair. The list's element type is deduced from it and the
  // later braces convert to that type, so the first entry must stay fully typed.
  for (const auto& [id, name] : {std::pair{"file.export_zezozazu", "a.musicxml"}, {"file.send_to_zezozazu", "b.xml"},
                                 {"file.print_score", "c.svg"}}) {
    SCOPED_TRACE(id);
    const std::string path = (dir / name).string();
    const Value out = run_ok(e, id, Value{{"path", path}});
    EXPECT_EQ(out["path"], path);
    EXPECT_GE(out["parts"].get<int>(), 3);  // Keys, Lead and the MIDI track
    EXPECT_GE(out["measures"].get<int>(), 1);
    tool("xmllint --noout " + shell_quote(path));
  }
  // Writing a score is not an edit: after three exports the engine must still be clean.
  EXPECT_FALSE(e.is_dirty());
  // Only the MIDI track: one part.
  const Value one = run_ok(e, "file.print_score", Value{{"path", (dir / "one.svg").string()}, {"track", "Keys MIDI"}});
  EXPECT_EQ(one["parts"], 1);
  // An empty "tracks" array selects nothing; it does not fall back to all tracks, which would have
  // given a score.
  expect_refused(e, "file.print_score", Value{{"tracks", Value::array()}},
                 "bad parameters for `file.print_score`: no MIDI or instrument tracks to notate");
  // The folder "no" is never created, so the write fails. The command makes no missing folders and
  // answers the path with the system error, without the "bad parameters" prefix.
  expect_refused(e, "file.export_zezozazu", Value{{"path", (dir / "no" / "x").string()}},
                 (dir / "no" / "x").string() + ": No such file or directory (os error 2)");
  Engine empty = engine_on(testing::empty_session());
  expect_refused(empty, "file.send_to_zezozazu", Value::object(),
                 "bad parameters for `file.send_to_zezozazu`: no MIDI or instrument tracks to notate");
}

// Without a path (or with one that is no text) the score goes to the private folder,
// named after the title, never over a file or a link already there.
TEST(FileScore, WithoutAPathIntoThePrivateFolder) {
  const fs::path runtime = testing::scratch_dir("file_score_runtime");
  const char* old = std::getenv("XDG_RUNTIME_DIR");
  // The text is copied before setenv runs, since changing the environment may invalidate the
  // pointer from getenv. Afterwards `old` is only tested for null.
  const std::string kept = old ? old : "";
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  EXPECT_EQ(cmd::file::private_temp_folder(), runtime);

  Engine e = engine_on(testing::rich_session());
  // The session would otherwise supply "Rich" as its title. An empty title gives the stem
  // "untitled", on which the names below are built.
  run_ok(e, "file.score_setup", Value{{"title", ""}});
  const Value first = run_ok(e, "file.print_score", Value::object());
  EXPECT_EQ(first["path"], (runtime / "untitled.svg").string());
  // A number as path counts as no path instead of being refused. The extension differs from the
  // first score's, so "untitled" is still free and gets no number.
  const Value second = run_ok(e, "file.export_zezozazu", Value{{"path", 7}});
  EXPECT_EQ(second["path"], (runtime / "untitled.musicxml").string());
  // A planted link is never followed nor replaced.
  const fs::path victim = runtime / "victim.txt";
  testing::write_text(victim, "keep");
  // Now "untitled.svg" is a file and "untitled 2.svg" is a link. Numbering starts at 2, so the
  // next free name is "untitled 3.svg".
  fs::create_symlink(victim, runtime / "untitled 2.svg");
  const Value third = run_ok(e, "file.print_score", Value::object());
  EXPECT_EQ(third["path"], (runtime / "untitled 3.svg").string());
  // Had the score been written through the link, this text would be gone.
  EXPECT_EQ(testing::read_text(victim), "keep");
  tool("xmllint --noout " + shell_quote(third["path"].get<std::string>()));

  // Without the variable: a folder of this user alone.
  ::unsetenv("XDG_RUNTIME_DIR");
  const fs::path made = cmd::file::private_temp_folder();
  ASSERT_FALSE(made.empty());
  struct stat st {};
  ASSERT_EQ(::stat(made.c_str(), &st), 0);
  // The mask drops the file type bits and keeps the permissions: 0700 lets only the owner read,
  // write and enter.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(cmd::file::private_temp_folder(), made) << "made once";
  // The slash would split the file name into a folder and a file, so it becomes an underscore:
  // "Nocturne / 2" is written as "Nocturne _ 2".
  run_ok(e, "file.score_setup", Value{{"title", "Nocturne / 2"}});
  const Value fourth = run_ok(e, "file.send_to_zezozazu", Value::object());
  EXPECT_EQ(fourth["path"], (made / "Nocturne _ 2.musicxml").string());
  // The score goes first because fs::remove deletes a folder only when it is empty.
  fs::remove(made / "Nocturne _ 2.musicxml");
  fs::remove(made);
  if (old) ::setenv("XDG_RUNTIME_DIR", kept.c_str(), 1);
}

TEST(FileScore, SetupReadsItsParameters) {
  struct Case {
    Value params;
    std::uint32_t bars;
    bool names;
  };
  // Numbers are truncated and held within 1 to 16: 0 gives 1, 99 gives 16 and 2.9 gives 2. Values
  // of the wrong type, such as "8" or "no", are not converted; the defaults 4 and true stand.
  const Case cases[] = {
      {Value{{"bars_per_system", 0}}, 1, true},   {Value{{"bars_per_system", 99}}, 16, true},
      {Value{{"bars_per_system", 2.9}}, 2, true}, {Value{{"bars_per_system", "8"}}, 4, true},
      {Value{{"show_track_names", false}}, 4, false}, {Value{{"show_track_names", "no"}}, 4, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params.dump());
    Engine e = engine_on(testing::rich_session());
    const Value out = run_ok(e, "file.score_setup", c.params);
    EXPECT_EQ(out, (Value{{"bars_per_system", c.bars}, {"composer", ""}, {"show_track_names", c.names},
                          {"title", "Rich"}}));
    // Even a run whose only value was ignored, such as "8", records one undo step.
    EXPECT_EQ(e.undo_history().size(), 1u);
    EXPECT_EQ(e.undo_history().back().label, "Score Setup");
  }
  // {} stores the title taken from the session name explicitly, as an undo step.
  Engine e = engine_on(testing::rich_session());
  const std::string before = e.session().to_json();
  run_ok(e, "file.score_setup", Value::object());
  EXPECT_NE(e.session().to_json(), before);
  EXPECT_EQ(e.undo_history().size(), 1u);
  // The literal is split because a hex escape takes every hex digit after it: "\x01B" would be the
  // single character 0x1B. Stored, the title is cut to 200 characters and the control character is
  // dropped.
  const Value out = run_ok(e, "file.score_setup", Value{{"title", std::string(300, 'x')}, {"composer", "A\x01" "B"}});
  EXPECT_EQ(out["title"], std::string(300, 'x')) << "the answer reports what was asked";
  // An empty call leaves stored values alone, so its answer reads back what the previous call
  // really stored.
  EXPECT_EQ(run_ok(e, "file.score_setup", Value::object())["title"], std::string(200, 'x'));
  EXPECT_EQ(run_ok(e, "file.score_setup", Value::object())["composer"], "AB");
}

TEST(FileClipGroups, ExportAndImportAgain) {
  const fs::path dir = testing::scratch_dir("file_clip_groups");
  Engine e = engine_on(testing::rich_session());
  // This refers into the session itself, so it is used only before the import adds clips.
  const auto& clips = e.session().tracks.front()->playlists.front().clips;
  ASSERT_GE(clips.size(), 2u);
  const std::string path = (dir / "pair").string();
  const Value out = run_ok(e, "file.export_clip_groups",
                           Value{{"path", path}, {"clips", Value::array({clips[0].id.value, clips[1].id.value})}});
  // The answer repeats the path as asked, while the file on disk gets the ".tbgrp" extension.
  EXPECT_EQ(out, (Value{{"clips", 2}, {"path", path}}));
  EXPECT_TRUE(fs::exists(path + ".tbgrp"));
  tool("jq -e . " + shell_quote(path + ".tbgrp") + " > /dev/null");
  expect_refused(e, "file.export_clip_groups", Value{{"path", 1}},
                 "bad parameters for `file.export_clip_groups`: `path` required");
  expect_refused(e, "file.import_clip_groups", Value::object(),
                 "bad parameters for `file.import_clip_groups`: `path` required");

  // Imported at -100: placed at 0; exactly the new clips selected.
  const Value in = run_ok(e, "file.import_clip_groups", Value{{"path", path + ".tbgrp"}, {"at", -100}});
  ASSERT_EQ(in["clips"].size(), 2u);
  std::vector<ids::ClipId> want;
  std::int64_t earliest = INT64_MAX;
  for (const Value& id : in["clips"]) {
    want.push_back(ids::ClipId(id.get<std::uint64_t>()));
    const auto found = e.session().find_clip(want.back());
    ASSERT_TRUE(found);
    earliest = std::min(earliest, found->clip->start);
  }
  EXPECT_EQ(earliest, 0);
  // The vectors are compared in order, so the selection must list the clips as the answer does.
  EXPECT_EQ(e.session().edit.selected_clips, want);
  EXPECT_EQ(e.undo_history().back().label, "Clip Groups");

  // Without "at": the start of the edit selection.
  e.session_mut().edit.selection = Range{96000, 96000};
  const Value again = run_ok(e, "file.import_clip_groups", Value{{"path", path + ".tbgrp"}});
  std::int64_t start = INT64_MAX;
  for (const Value& id : again["clips"])
    start = std::min(start, e.session().find_clip(ids::ClipId(id.get<std::uint64_t>()))->clip->start);
  EXPECT_EQ(start, 96000);
}

TEST(FileInfo, ReportsChangeNothing) {
  const fs::path dir = testing::scratch_dir("file_info");
  Engine e = engine_on(testing::rich_session());
  // The edit makes the engine dirty with one undo step, so a report that cleared either would be
  // noticed.
  run_ok(e, "file.score_setup", Value{{"title", "T"}});
  const std::string json = e.session().to_json();
  const auto journal = e.journal().size();
  const Value info = run_ok(e, "file.get_info", Value::object());
  EXPECT_EQ(e.journal().size(), journal) << "not journaled";
  EXPECT_EQ(e.undo_history().size(), 1u);
  EXPECT_TRUE(e.is_dirty());
  EXPECT_EQ(e.session().to_json(), json);
  // Keys sorted at every depth: jq -S changes nothing.
  const fs::path info_file = dir / "info.json";
  testing::write_text(info_file, info.dump());
  EXPECT_EQ(tool("jq -S -c . " + shell_quote(info_file.string())), tool("jq -c . " + shell_quote(info_file.string())));

  const Value text = run_ok(e, "file.export_session_text", Value::object());
  ASSERT_TRUE(text["text"].is_string());
  const std::string path = (dir / "info.txt").string();
  // With a path the same text also goes to the file, and the answer stays identical to the one
  // without a path. A path that is a number is ignored.
  EXPECT_EQ(run_ok(e, "file.export_session_text", Value{{"path", path}}), text);
  EXPECT_EQ(testing::read_text(path), text["text"].get<std::string>());
  EXPECT_EQ(run_ok(e, "file.export_session_text", Value{{"path", 3}}), text);
  const std::string nowhere = (dir / "no" / "info.txt").string();
  expect_refused(e, "file.export_session_text", Value{{"path", nowhere}},
                 nowhere + ": No such file or directory (os error 2)");
}

}  // namespace score_test
}  // namespace zadoziv::file_test
