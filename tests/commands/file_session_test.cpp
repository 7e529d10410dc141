// The session commands through Engine::execute: new, open, close, the four saves,
// revert and quit, with their parameter rules, their refusals (which leave the engine as
// it was) and what each does to the path, the history and the dirty state. Saved files
// are checked by jq and reopen unchanged.

#include "commands/file.hpp"
#include "file_fixture.hpp"
#include "support/cmd_sessions.hpp"
#include "support/support.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace zadoziv::file_test {
namespace session_test {

namespace fs = std::filesystem;

// A dirty engine with one undo step: the rich session with its score title changed.
Engine edited() {
  Engine e = engine_on(testing::rich_session());
  run_ok(e, "file.score_setup", Value{{"title", "Edited"}});
  // Checked here because the tests below rely on starting dirty with one step, so that a reset or
  // a kept state can be told apart.
  EXPECT_TRUE(e.is_dirty());
  EXPECT_EQ(e.undo_history().size(), 1u);
  return e;
}

TEST(FileSession, NewReadsItsParameters) {
  struct Case {
    Value params;
    std::uint32_t rate;
    std::string name;
    session::BitDepthSetting depth;
  };
  // Rates are rounded to the nearest whole number: 44099.5 gives 44100, and 768000.4 gives 768000,
  // which is still in range. A rate given as text falls back to 48000. A bit depth may be an
  // integer or text, but the floating-point 16.0 is neither and leaves Int24. An empty name is
  // kept, while a name that is not text becomes "Untitled".
  const Case cases[] = {
      {Value::object(), 48000, "Untitled", session::BitDepthSetting::Int24},
      {Value{{"sample_rate", 768000.4}}, 768000, "Untitled", session::BitDepthSetting::Int24},
      {Value{{"sample_rate", 44099.5}}, 44100, "Untitled", session::BitDepthSetting::Int24},
      {Value{{"sample_rate", "44100"}}, 48000, "Untitled", session::BitDepthSetting::Int24},
      {Value{{"sample_rate", 8000}, {"name", ""}}, 8000, "", session::BitDepthSetting::Int24},
      {Value{{"name", 5}, {"bit_depth", 16}}, 48000, "Untitled", session::BitDepthSetting::Int16},
      {Value{{"bit_depth", "16"}}, 48000, "Untitled", session::BitDepthSetting::Int16},
      {Value{{"bit_depth", "32"}}, 48000, "Untitled", session::BitDepthSetting::Float32},
      {Value{{"bit_depth", 16.0}}, 48000, "Untitled", session::BitDepthSetting::Int24},
      {Value{{"bit_depth", "24"}}, 48000, "Untitled", session::BitDepthSetting::Int24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params.dump());
    Engine e = edited();
    // With the path set, and the edit from edited(), the path, the dirty state and the undo
    // history all hold something that the new session must clear.
    e.set_path("/somewhere/Old.rirav");
    const Value out = run_ok(e, "session.new", c.params);
    // The answer carries only the name and the rate; the bit depth has to be read from the
    // session.
    EXPECT_EQ(out, (Value{{"name", c.name}, {"sample_rate", c.rate}}));
    EXPECT_EQ(e.session().sample_rate.hz, c.rate);
    EXPECT_EQ(e.session().name, c.name);
    EXPECT_EQ(e.session().bit_depth, c.depth);
    EXPECT_TRUE(e.session().tracks.empty());
    EXPECT_FALSE(e.path());
    EXPECT_FALSE(e.is_dirty());
    EXPECT_TRUE(e.undo_history().empty());
    EXPECT_TRUE(e.redo_history().empty());
  }
}

TEST(FileSession, NewDemoAndRefusedRates) {
  Engine e = edited();
  // The demo template takes the bit depth, here in the spelling "32f", but keeps its own name and
  // ignores "X".
  const Value out = run_ok(e, "session.new", Value{{"template", "demo"}, {"bit_depth", "32f"}, {"name", "X"}});
  EXPECT_EQ(e.session().bit_depth, session::BitDepthSetting::Float32);
  EXPECT_EQ(out["name"], e.session().name);
  EXPECT_NE(e.session().name, "X");
  EXPECT_FALSE(e.session().tracks.empty());

  // 7999 and 768001 lie just outside the accepted range of 8000 to 768000. The message shows the
  // rate after conversion to an unsigned 32-bit number that stops at its limits, so -5 reads as 0
  // and 1e12 as 4294967295.
  for (const auto& [rate, shown] : {std::pair{Value(7999), "7999"}, {Value(768001), "768001"}, {Value(-5), "0"},
                                    {Value(1e12), "4294967295"}}) {
    Engine f = edited();
    expect_refused(f, "session.new", Value{{"sample_rate", rate}},
                   std::string("bad parameters for `session.new`: invalid sample rate ") + shown);
  }
}

TEST(FileSession, CloseAndQuit) {
  Engine e = edited();
  e.set_path("/x/Y.rirav");
  const std::string before = e.session().to_json();
  // Quitting only queues a request for the player. The session and its history stay as they were,
  // which is why the same engine can go on to test closing.
  EXPECT_EQ(run_ok(e, "app.quit", Value::object()), (Value{{"quit", true}}));
  EXPECT_EQ(e.take_requests(), std::vector{PlayerRequest::of(PlayerRequest::Code::Quit)});
  EXPECT_EQ(e.session().to_json(), before);
  EXPECT_EQ(e.undo_history().size(), 1u);
  EXPECT_EQ(run_ok(e, "session.close", Value::object()), Value::object());
  // A closed engine holds a default-constructed session, not a missing one, so the two JSON texts
  // must match.
  EXPECT_EQ(e.session().to_json(), session::Session{}.to_json());
  EXPECT_FALSE(e.path());
  EXPECT_FALSE(e.is_dirty());
  EXPECT_TRUE(e.undo_history().empty());
}

TEST(FileSession, RefusedParameters) {
  Engine e = edited();
  // The braces take the command's identifier. Because the string is not a compile-time constant,
  // fmt::runtime is needed to use it as a format.
  const std::string path_required = "bad parameters for `{}`: `path` required";
  for (std::string_view id : {"session.open", "session.save_as", "session.save_copy", "session.save_template"}) {
    expect_refused(e, id, Value::object(), fmt::format(fmt::runtime(path_required), id));
    expect_refused(e, id, Value{{"path", 7}}, fmt::format(fmt::runtime(path_required), id));
  }
  // Unlike the four commands above, a plain save may omit its path, but only when the engine
  // already has one. This engine was never saved, so the message points to Save As.
  expect_refused(e, "session.save", Value::object(),
                 "bad parameters for `session.save`: no path yet: pass `path` (Save As)");
  // Parameters that are an array instead of an object count as carrying no path.
  expect_refused(e, "session.save", Value::array(),
                 "bad parameters for `session.save`: no path yet: pass `path` (Save As)");
  const fs::path dir = testing::scratch_dir("file_session_refused");
  expect_refused(e, "session.open", Value{{"path", (dir / "none.rirav").string()}},
                 (dir / "none.rirav").string() + ": No such file or directory (os error 2)");
}

TEST(FileSession, SaveOverAnotherFileNeedsReplaceAndBacksItUp) {
  const fs::path dir = testing::scratch_dir("file_session_replace");
  const fs::path other = dir / "Other.rirav";
  // Any content will do, since the refusal depends only on the file being there. These exact bytes
  // are looked for again in the backup.
  testing::write_text(other, "{\"old\": true}");
  Engine e = edited();
  const std::string exists = "bad parameters for `session.save`: " + other.string() +
                             " already exists: pass `replace: true` to replace it";
  expect_refused(e, "session.save", Value{{"path", other.string()}}, exists);
  // Only the boolean true permits replacing; the text "true" and the number 1 are refused like
  // false.
  for (const Value& almost : {Value(false), Value("true"), Value(1)})
    expect_refused(e, "session.save", Value{{"path", other.string()}, {"replace", almost}}, exists);
  // Without an extension the resolved session file is named.
  expect_refused(e, "session.save", Value{{"path", (dir / "Other").string()}}, exists);

  const Value out = run_ok(e, "session.save", Value{{"path", other.string()}, {"replace", true}});
  EXPECT_EQ(out["path"], other.string());
  EXPECT_GE(out["audio_files_written"].get<int>(), 1);
  // The engine adopts the path it saved to, and the later save without parameters depends on that.
  EXPECT_EQ(e.path(), other.string());
  EXPECT_FALSE(e.is_dirty());
  EXPECT_EQ(e.undo_history().size(), 1u) << "a save keeps the history";
  // The replaced file's bytes are kept in a "Backups" folder beside it, under the old stem with a
  // number.
  EXPECT_EQ(testing::read_text(dir / "Backups" / "Other backup 1.rirav"), "{\"old\": true}");

  // Saving to its own file needs no "replace"; {} saves there.
  run_ok(e, "file.score_setup", Value{{"title", "Again"}});
  EXPECT_EQ(run_ok(e, "session.save", Value::object())["path"], other.string());
  EXPECT_FALSE(e.is_dirty());
  tool("jq -e . " + testing::shell_quote(other.string()) + " > /dev/null");

  // Reopened, the file gives the same session, and the repair changes nothing.
  const std::string saved = e.session().to_json();
  // The file must match the session's JSON byte for byte, so nothing is added or reordered on the
  // way to disk.
  EXPECT_EQ(testing::read_text(other), saved);
  Engine f = engine_on(testing::empty_session());
  const Value opened = run_ok(f, "session.open", Value{{"path", other.string()}});
  // The name is now "Other" instead of "Rich", because the save named the session after its file.
  // An empty "missing" list means that every source was found again.
  EXPECT_EQ(opened, (Value{{"missing", Value::array()}, {"name", "Other"}, {"tracks", e.session().tracks.size()}}));
  EXPECT_EQ(f.session().to_json(), saved);
  EXPECT_EQ(f.path(), other.string());
}

TEST(FileSession, CopyAndTemplateLeaveTheEngineAlone) {
  const fs::path dir = testing::scratch_dir("file_session_copy");
  Engine e = edited();
  // This only gives the engine a path. No file exists there until the plain save further down.
  e.set_path((dir / "Mine.rirav").string());
  const std::string json = e.session().to_json();
  const auto revision = e.revision();

  // The folder "Copy" does not exist yet and is created by this command, whereas a template into a
  // missing folder is refused below. The copy's answer repeats the path as asked, while the
  // template's answer names the resolved file with its extension.
  const Value copy = run_ok(e, "session.save_copy", Value{{"path", (dir / "Copy" / "Copy").string()}});
  EXPECT_EQ(copy["path"], (dir / "Copy" / "Copy").string());
  const Value tmpl = run_ok(e, "session.save_template", Value{{"path", (dir / "Plain").string()}});
  EXPECT_EQ(tmpl, (Value{{"path", (dir / "Plain.rirav").string()}}));
  EXPECT_EQ(e.session().to_json(), json);
  EXPECT_EQ(e.revision(), revision);
  EXPECT_TRUE(e.is_dirty());
  EXPECT_EQ(e.undo_history().size(), 1u);
  EXPECT_EQ(e.path(), (dir / "Mine.rirav").string());

  const fs::path copy_file = dir / "Copy" / "Copy.rirav";
  tool("jq -e . " + testing::shell_quote(copy_file.string()) + " > /dev/null");
  // The copy is named after its own file, though the open session keeps its name. The newline
  // comes from jq, which ends each result with one.
  EXPECT_EQ(tool("jq -r .name " + testing::shell_quote(copy_file.string())), "Copy\n");
  const fs::path tmpl_file = dir / "Plain.rirav";
  // The filter gathers the sources, the videos and the number of clips over all tracks and
  // playlists. A template drops this material, which leaves two empty lists and 0.
  EXPECT_EQ(tool("jq -c '[.sources, .videos, ([.tracks[].playlists[].clips[]] | length)]' " +
                 testing::shell_quote(tmpl_file.string())),
            "[[],[],0]\n");
  // Unlike the copy, a template keeps the session's name and does not take "Plain" from its file.
  EXPECT_EQ(tool("jq -r .name " + testing::shell_quote(tmpl_file.string())), "Rich\n");
  // No audio is written beside a template, and no temporary file may be left behind.
  EXPECT_FALSE(fs::exists(dir / "Audio Files"));
  EXPECT_FALSE(fs::exists(dir / "Plain.rirav.tmp"));
  // The template opens as it was written.
  Engine t = engine_on(testing::empty_session());
  run_ok(t, "session.open", Value{{"path", tmpl_file.string()}});
  EXPECT_EQ(t.session().to_json(), testing::read_text(tmpl_file));

  // A template over an existing file, the session's own included, needs "replace".
  run_ok(e, "session.save", Value::object());
  const std::string own = (dir / "Mine.rirav").string();
  // The plain save just wrote this very file without "replace", but a template holds different
  // content, so even the session's own path needs the explicit consent.
  expect_refused(e, "session.save_template", Value{{"path", own}},
                 "bad parameters for `session.save_template`: " + own +
                     " already exists: pass `replace: true` to replace it");
  run_ok(e, "session.save_template", Value{{"path", own}, {"replace", true}});
  // A template into a folder that does not exist fails with the system error.
  const std::string nowhere = (dir / "no" / "T.rirav").string();
  expect_refused(e, "session.save_template", Value{{"path", nowhere}},
                 nowhere + ": No such file or directory (os error 2)");
}

TEST(FileSession, RevertReloadsTheSavedFile) {
  const fs::path dir = testing::scratch_dir("file_session_revert");
  Engine e = edited();
  run_ok(e, "session.save_as", Value{{"path", (dir / "R").string()}});
  // Taken after the save, so it is the state that the file holds and that the revert has to bring
  // back.
  const std::string saved = e.session().to_json();
  run_ok(e, "file.score_setup", Value{{"title", "Changed"}});
  ASSERT_TRUE(e.is_dirty());
  EXPECT_EQ(run_ok(e, "session.revert", Value::object()), Value::object());
  EXPECT_EQ(e.session().to_json(), saved);
  EXPECT_FALSE(e.is_dirty());
  // Reverting empties the whole history, including the step that edited() made before the save.
  EXPECT_TRUE(e.undo_history().empty());
  EXPECT_EQ(e.path(), (dir / "R.rirav").string());

  // The handler's own refusal, reached when explicit targets waive the check.
  Engine f = edited();
  expect_refused(f, "session.revert", Value{{"track", 1}},
                 "bad parameters for `session.revert`: the session has not been saved");
  // A file gone from disk: the error, and the session stays.
  fs::remove(dir / "R.rirav");
  // This unsaved edit is what a failed revert could lose, so the file must be read before the
  // session is given up.
  run_ok(e, "file.score_setup", Value{{"title", "Kept"}});
  expect_refused(e, "session.revert", Value::object(),
                 (dir / "R.rirav").string() + ": No such file or directory (os error 2)");
}

TEST(FileSession, SessionCommandsRefusedWhileRecording) {
  Engine e = edited();
  // The flag is set directly, so the check is tested without any audio running.
  e.transport().recording = true;
  // Opening without a path would otherwise answer that `path` is required, and reverting that
  // nothing has been saved. Getting the recording message instead shows that availability is
  // checked before the parameters and before the handler.
  for (std::string_view id : {"app.quit", "session.new", "session.open", "session.close", "session.revert"})
    expect_refused(e, id, Value::object(), fmt::format("`{}` is not available: stop recording first", id));
}

}  // namespace session_test
}  // namespace zadoziv::file_test
