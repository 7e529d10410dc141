// The checked file operations: their texts, the access check, and durable replacement.

#include "engine/engine.hpp"
#include "io/file_access.hpp"
#include "model/session.hpp"
#include "files/access.hpp"
#include "support/support.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

namespace zadoziv::io {
namespace {

namespace fs = std::filesystem;
using zadoziv::testing::scratch_dir;
using zadoziv::testing::write_text;

// Runs the file operations against real files, each test in its own scratch folder. Failures are
// compared by their whole text, path and reason together, so a change in either breaks a test.
// Because an error alone does not prove the target was spared, the write tests read the disk again
// after a refusal. The last test compares paths and then asks which commands would replace an
// existing file. The byte view made here copies nothing, so the text must outlive the call, as the
// literals do.
std::span<const std::uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(Access, ReadErrors) {
  const auto dir = scratch_dir("access-read");
  // E2 opens a three-byte UTF-8 sequence and the file ends after its second byte. The two good
  // bytes of "ok" come first, which puts the reported index at 2.
  write_text(dir / "bad.txt", "ok\xe2\x82");
  write_text(dir / "good.txt", "h\xc3\xa9");
  EXPECT_EQ(io::read_text(dir / "good.txt").value(), "h\xc3\xa9");
  struct Case {
    fs::path path;
    std::string text;
  };
  // The last path holds the byte FF, which never occurs in UTF-8. Its expected text is spelled out
  // with EF BF BD, the replacement character, instead of coming from display like the others.
  const Case cases[] = {
      {dir / "missing", display(dir / "missing") + ": No such file or directory (os error 2)"},
      {dir, display(dir) + ": not a regular file"},
      {dir / "bad.txt", display(dir / "bad.txt") + ": incomplete utf-8 byte sequence from index 2"},
      {dir / "x\xff", display(dir) + "/x\xef\xbf\xbd: No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    const auto r = io::read_text(c.path);
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error(), EngineError::io(c.text));
  }
}

TEST(Access, WritesAndFolders) {
  const auto dir = scratch_dir("access-write");
  ASSERT_TRUE(make_dir(dir / "a/b/c"));
  // The whole chain exists by now, and making it again must still succeed.
  ASSERT_TRUE(make_dir(dir / "a/b/c"));
  ASSERT_TRUE(write_file(dir / "a/b/c/f", as_bytes("one")));
  // Shorter than the first text on purpose: without truncation the file would read "2ne".
  ASSERT_TRUE(write_file(dir / "a/b/c/f", as_bytes("2")));
  EXPECT_EQ(zadoziv::testing::read_text(dir / "a/b/c/f"), "2");
  // Here f is a regular file, so nothing can be made below it. The error names the full path asked
  // for, not the component that stopped it.
  EXPECT_EQ(make_dir(dir / "a/b/c/f/g").error().message(),
            display(dir / "a/b/c/f/g") + ": Not a directory (os error 20)");
  // Written in place only into a plain file of one link: never through a symbolic link,
  // into a device or a FIFO (without waiting for a reader), or into a file that other
  // hard links share; the files behind them stay as they were.
  write_text(dir / "outside", "kept");
  fs::create_symlink(dir / "outside", dir / "soft");
  // This raises the link count of "outside" to two, and both names now share one content.
  fs::create_hard_link(dir / "outside", dir / "hard");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  const std::pair<fs::path, std::string> refused[] = {
      {dir / "soft", "Too many levels of symbolic links (os error 40)"},
      {dir / "hard", "the file has other hard links, so it is not written over"},
      {dir / "fifo", "No such device or address (os error 6)"},  // no reader
      {"/dev/full", "not a regular file"},
  };
  for (const auto& [path, why] : refused) {
    auto r = write_file(path, as_bytes("x"));
    ASSERT_FALSE(r) << path;
    EXPECT_EQ(r.error().message(), display(path) + ": " + why);
  }
  // One read covers both links, since a write through either would have changed this file.
  EXPECT_EQ(zadoziv::testing::read_text(dir / "outside"), "kept");
}

TEST(Access, Replace) {
  const auto dir = scratch_dir("access-replace");
  write_text(dir / "s.rirav", "old");
  // The caller chooses the temporary name, and success must leave nothing under it.
  ASSERT_TRUE(replace_file(dir / "s.rirav.tmp", dir / "s.rirav", as_bytes("new")));
  EXPECT_EQ(zadoziv::testing::read_text(dir / "s.rirav"), "new");
  EXPECT_FALSE(fs::exists(dir / "s.rirav.tmp"));
  // A target in a missing folder: the error names the target, nothing is left.
  const auto r = replace_file(dir / "no/t.tmp", dir / "no/t", as_bytes("x"));
  EXPECT_EQ(r.error(), EngineError::io(display(dir / "no/t") + ": No such file or directory (os error 2)"));
  // An earlier failure: the caller's temporary file goes, the target stays.
  write_text(dir / "b.part", "half");
  // The third argument is the text of a failure that already happened. It comes back with the
  // target's path in front, and "half" never reaches the target. With nullopt, as below, the
  // temporary file takes the target's place, even where no target existed.
  EXPECT_EQ(replace_with(dir / "b.part", dir / "s.rirav", "disk on fire").error(),
            EngineError::io(display(dir / "s.rirav") + ": disk on fire"));
  EXPECT_FALSE(fs::exists(dir / "b.part"));
  EXPECT_EQ(zadoziv::testing::read_text(dir / "s.rirav"), "new");
  write_text(dir / "b.part", "whole");
  ASSERT_TRUE(replace_with(dir / "b.part", dir / "b", std::nullopt));
  EXPECT_EQ(zadoziv::testing::read_text(dir / "b"), "whole");
}

TEST(Access, RefusalsKeepTheChecksText) {
  const auto dir = scratch_dir("access-roots");
  fs::create_directories(dir / "in");
  write_text(dir / "out.txt", "x");
  // Both arguments are "in", so out.txt beside it falls outside the roots while the guard lives.
  auto roots = file_access::AutomationRoots::make(dir / "in", dir / "in");
  ASSERT_TRUE(roots);
  file_access::ScopeGuard guard(*roots);
  // The expected text is taken from the check itself under the same guard, so the test pins that
  // the operations pass it on unchanged, not its wording.
  const auto refusal = EngineError::io(file_access::check_write(dir / "out.txt").error());
  EXPECT_EQ(write_file(dir / "out.txt", as_bytes("y")).error(), refusal);
  // The temporary file lies inside the roots and only the target outside, so the target alone must
  // cause the refusal.
  EXPECT_EQ(replace_file(dir / "in/t.tmp", dir / "out.txt", as_bytes("y")).error(), refusal);
  EXPECT_EQ(io::read_file(dir / "out.txt").error(), EngineError::io(file_access::check_read(dir / "out.txt").error()));
  EXPECT_EQ(zadoziv::testing::read_text(dir / "out.txt"), "x");
  EXPECT_FALSE(fs::exists(dir / "in/t.tmp"));
}

TEST(Access, SamePathAndReplaces) {
  const auto dir = scratch_dir("access-same");
  write_text(dir / "f", "x");
  fs::create_directory(dir / "g");
  fs::create_symlink(dir / "f", dir / "l");
  struct Case {
    fs::path a, b;
    bool same;
  };
  const Case cases[] = {
      {"a/b", "a//b/", true},           // lexical, no disk
      {"x/./y", "x/y", true},
      {"a/../b", "b", false},           // ".." is not resolved lexically, and a/ is missing
      {dir / "f", dir / "l", true},     // through a link
      {dir / "f", dir / "./g/../f", true},
      {dir / "m", dir / "./g/../m", false},  // missing file
      {"", ".", true},
  };
  for (const auto& c : cases) EXPECT_EQ(same_path(c.a, c.b), c.same) << c.a << " " << c.b;
  EXPECT_EQ(file_key(dir / "l"), fs::canonical(dir / "f"));
  // A missing file cannot be resolved on disk, so its key is the path as given.
  EXPECT_EQ(file_key(dir / "missing"), dir / "missing");

  Engine engine(session::Session{}, {});
  write_text(dir / "other.rirav", "{}");
  write_text(dir / "own.rirav", "{}");
  // Without a session file path every existing file asks.
  EXPECT_TRUE(replaces(engine, "session.save", dir / "own.rirav"));
  engine.set_path((dir / "own.rirav").native());
  struct Ask {
    std::string_view command;
    fs::path path;
    bool asks;
  };
  // own.rirav exists, so a save to it goes unasked only because it is the session's own file,
  // under either spelling. A template written over it still asks, a missing target has nothing to
  // lose, and opening replaces nothing.
  const Ask asks[] = {
      {"session.save", dir / "own.rirav", false},
      {"session.save_as", dir / ".//own.rirav", false},
      {"session.save", dir / "other.rirav", true},
      {"session.save_copy", dir / "missing.rirav", false},
      {"session.save_template", dir / "own.rirav", true},
      {"file.export_selected_tracks_as_session", dir / "missing", false},
      {"session.open", dir / "other.rirav", false},
  };
  for (const auto& a : asks) EXPECT_EQ(replaces(engine, a.command, a.path), a.asks) << a.command << " " << a.path;
}

}  // namespace
}  // namespace zadoziv::io
