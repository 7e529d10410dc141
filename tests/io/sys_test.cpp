// The durable file operations under failures injected at every system call.

#include "io/fault.hpp"
#include "io/sys.hpp"
#include "io/mapped.hpp"
#include "base/regular_file.hpp"

#include "support/support.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace zadoziv::io::sys {
namespace {

namespace fs = std::filesystem;
using zadoziv::testing::read_text;
using zadoziv::testing::scratch_dir;
using zadoziv::testing::write_text;

std::span<const std::uint8_t> as_bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(Sys, ReplaceOrder) {
  const auto dir = scratch_dir("sys-order");
  const std::string target = dir / "s.rirav", tmp = dir / "s.rirav.tmp";
  write_text(target, "old");
  FaultScope faults({});
  ASSERT_TRUE(replace(tmp, target, as_bytes("new")));
  EXPECT_EQ(read_text(target), "new");
  EXPECT_FALSE(fs::exists(tmp));
  // Data synced before the rename, the folder synced after it.
  const std::vector<std::string> order{"lstat", "open", "write", "fsync", "close", "rename", "open", "fsync", "close"};
  EXPECT_EQ(faults.names(), order);
}

// A failure at any one call (lstat, unlink of the stale temporary file, open, write,
// fsync, close, rename, then the folder's open, fsync, close): the error is the injected one and the target keeps its old
// content with no temporary file left, or (a failure in the best-effort folder sync)
// the replacement is complete.
TEST(Sys, ReplaceFailsCleanlyAtEveryCall) {
  for (int err : {ENOSPC, EIO, EACCES, EROFS}) {
    for (int at = 1; at <= 10; ++at) {
      const auto dir = scratch_dir("sys-fail");
      const std::string target = dir / "s.rirav", tmp = dir / "s.rirav.tmp";
      write_text(target, "old");
      write_text(tmp, "stale");
      std::string failed;
      Status st;
      {
        FaultScope faults({.at = std::uint64_t(at), .error = err});
        st = replace(tmp, target, as_bytes("new"));
        failed = faults.names()[std::size_t(at) - 1];
      }
      SCOPED_TRACE(failed + " at " + std::to_string(at) + ", errno " + std::to_string(err));
      if (at == 1) {
        // The stale entry could not be looked at: the exclusive creation then refuses it.
        ASSERT_FALSE(st);
        EXPECT_EQ(st.error().code(), EEXIST);
      } else if (at >= 8) {
        EXPECT_TRUE(st);
      } else {
        ASSERT_FALSE(st);
        EXPECT_EQ(st.error(), Error::from_errno(err));
      }
      EXPECT_EQ(read_text(target), st ? "new" : "old");
      // The stale file goes only once the removal succeeds.
      EXPECT_EQ(fs::exists(tmp), at <= 2);
    }
  }
}

// A power cut after every prefix of a replacement's calls: the target holds the old or
// the new bytes, never a mixture or nothing; once the folder is synced, the new ones.
TEST(Sys, ReplaceSurvivesAPowerCutAnywhere) {
  const auto dir = scratch_dir("sys-powercut");
  const std::string target = dir / "s", tmp = dir / "s.tmp";
  write_text(target, "old");
  const auto before = PowerCut::snapshot(dir);
  ASSERT_TRUE(before);
  std::vector<Call> calls;
  {
    FaultScope faults({.journal = true});
    ASSERT_TRUE(replace(tmp, target, as_bytes("new")));
    calls = faults.journal();
  }
  std::vector<std::string> seen;
  for (std::size_t k = 0; k <= calls.size(); ++k) {
    PowerCut cut = *before;
    for (std::size_t i = 0; i < k; ++i) cut.apply(calls[i]);
    const auto out = scratch_dir("sys-powercut-out");
    fs::remove_all(out);
    ASSERT_TRUE(cut.materialise(out));
    const std::string got = read_text(out / "s");
    SCOPED_TRACE(k);
    EXPECT_TRUE(got == "old" || got == "new") << got;
    if (seen.empty() || seen.back() != got) seen.push_back(got);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"old", "new"}));
  // Without the folder sync the rename would not survive.
  PowerCut unsynced = *before;
  for (const auto& c : calls)
    if (!(c.kind == Call::Kind::Fsync && &c == &calls[calls.size() - 2])) unsynced.apply(c);
  const auto out = scratch_dir("sys-powercut-out");
  fs::remove_all(out);
  ASSERT_TRUE(unsynced.materialise(out));
  EXPECT_EQ(read_text(out / "s"), "old");
}

// The process stopped at each call of a replacement: the target is old or new.
TEST(Sys, ReplaceSurvivesAKillAtEveryCall) {
  for (std::uint64_t at = 1; at <= 9; ++at) {
    const auto dir = scratch_dir("sys-kill");
    const std::string target = dir / "s", tmp = dir / "s.tmp";
    write_text(target, "old");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      FaultScope faults({.at = at, .action = Faults::Action::Stop});
      (void)replace(tmp, target, as_bytes("new"));
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << at;
    const std::string got = read_text(target);
    EXPECT_EQ(got, at <= 6 ? "old" : "new") << at;
    // The next replacement succeeds over whatever the kill left at the temporary name.
    ASSERT_TRUE(replace(tmp, target, as_bytes("next")));
    EXPECT_EQ(read_text(target), "next");
  }
}

TEST(Sys, InterruptedCallsAreRetried) {
  const auto dir = scratch_dir("sys-eintr");
  const std::string target = dir / "t", tmp = dir / "t.tmp";
  {
    FaultScope faults({.interruptions = 5});
    ASSERT_TRUE(replace(tmp, target, as_bytes("x")));
  }
  EXPECT_EQ(read_text(target), "x");
  EXPECT_FALSE(fs::exists(tmp));
}

TEST(Sys, WriteThatTakesNothingFails) {
  const auto dir = scratch_dir("sys-zero");
  Table& t = table();
  t.write = [](int, const void*, std::size_t) -> ssize_t { return 0; };
  const auto st = replace(dir / "t.tmp", dir / "t", as_bytes("x"));
  t = system_table();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().to_string(), "failed to write whole buffer");
  EXPECT_FALSE(fs::exists(dir / "t"));
  EXPECT_FALSE(fs::exists(dir / "t.tmp"));
}

TEST(Sys, PlantedLinkAtTheTemporaryNameIsNotFollowed) {
  const auto dir = scratch_dir("sys-link");
  write_text(dir / "victim", "keep");
  fs::create_symlink(dir / "victim", dir / "s.tmp");
  ASSERT_TRUE(replace(dir / "s.tmp", dir / "s", as_bytes("new")));
  EXPECT_EQ(read_text(dir / "victim"), "keep");
  EXPECT_EQ(read_text(dir / "s"), "new");
  struct stat st {};
  ASSERT_EQ(::stat((dir / "s").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~[] { mode_t m = ::umask(0); ::umask(m); return m; }());
  // A folder at the temporary name is left alone and the creation fails.
  fs::create_directory(dir / "d.tmp");
  EXPECT_EQ(replace(dir / "d.tmp", dir / "d", as_bytes("x")).error().code(), EEXIST);
  EXPECT_TRUE(fs::is_directory(dir / "d.tmp"));
}

TEST(Sys, RenameNoReplace) {
  for (bool fallback : {false, true}) {
    const auto dir = scratch_dir("sys-noreplace");
    write_text(dir / "a", "A");
    write_text(dir / "b", "B");
    if (fallback)
      table().rename_noreplace = [](const char*, const char*) {
        errno = EINVAL;
        return -1;
      };
    EXPECT_EQ(rename_noreplace(dir / "a", dir / "b").error().code(), EEXIST);
    EXPECT_EQ(read_text(dir / "b"), "B");
    ASSERT_TRUE(rename_noreplace(dir / "a", dir / "c"));
    table() = system_table();
    EXPECT_EQ(read_text(dir / "c"), "A");
    EXPECT_FALSE(fs::exists(dir / "a"));
  }
}

TEST(Sys, MakeDirAndReadAll) {
  const auto dir = scratch_dir("sys-dir");
  EXPECT_TRUE(make_dir(dir / "x"));
  EXPECT_TRUE(make_dir(dir / "x"));
  write_text(dir / "f", std::string(200000, 'q'));
  EXPECT_EQ(make_dir(dir / "f").error().code(), EEXIST);
  auto fd = open(dir / "f", O_RDONLY, 0);
  ASSERT_TRUE(fd);
  EXPECT_EQ(read_all(*fd)->size(), 200000u);
  EXPECT_TRUE(close(*fd));
  EXPECT_EQ(parent_of("a/b/c"), "a/b");
  EXPECT_EQ(parent_of("c"), "");
  EXPECT_EQ(parent_of("/c"), "/");
  EXPECT_EQ(parent_of("a//b/"), "a");
  EXPECT_EQ(parent_of("/"), "/");
}

// One buffer read into file after file: each read gives exactly that file's bytes, the
// buffer grows for a larger file and is neither moved nor shrunk for smaller ones.
TEST(Sys, ReadAllIntoOneBuffer) {
  const auto dir = scratch_dir("sys-read-into");
  std::vector<std::uint8_t> buffer;
  const std::uint8_t* kept = nullptr;
  for (std::size_t n : {300000u, 5u, 0u, 300000u, 299999u, 700001u, 12u}) {
    std::string text(n, ' ');
    for (std::size_t i = 0; i < n; ++i) text[i] = static_cast<char>('a' + (i * 7 + n) % 26);
    write_text(dir / "f", text);
    auto fd = open(dir / "f", O_RDONLY, 0);
    ASSERT_TRUE(fd);
    const std::size_t before = buffer.size();
    auto got = read_all_into(*fd, buffer);
    EXPECT_TRUE(close(*fd));
    ASSERT_TRUE(got) << got.error().to_string();
    ASSERT_EQ(*got, n);
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n)), text) << n;
    EXPECT_GE(buffer.size(), before);
    if (kept && n < before) {
      EXPECT_EQ(buffer.data(), kept) << n;
    }
    kept = buffer.data();
  }
}

TEST(Sys, CreateExclusiveRefusesAnythingThere) {
  const auto dir = scratch_dir("sys-exclusive");
  auto f = create_exclusive(dir / "a");
  ASSERT_TRUE(f) << f.error().to_string();
  EXPECT_EQ(create_exclusive(dir / "a").error().to_string(), "File exists (os error 17)");
  // A dangling link is not followed into creating its target.
  fs::create_symlink(dir / "nowhere", dir / "l");
  EXPECT_EQ(create_exclusive(dir / "l").error().code(), EEXIST);
  EXPECT_FALSE(fs::exists(dir / "nowhere"));
}

TEST(Sys, CreateFoldersReportsOnlyTheOnesItMade) {
  const auto dir = scratch_dir("sys-folders");
  auto made = create_folders(dir / "x" / "y" / "z");
  ASSERT_TRUE(made);
  EXPECT_EQ(*made, (std::vector<std::string>{dir / "x", dir / "x" / "y", dir / "x" / "y" / "z"}));
  EXPECT_EQ(*create_folders(dir / "x" / "y" / "w/"), std::vector<std::string>{dir / "x" / "y" / "w/"});
  EXPECT_TRUE(create_folders(dir)->empty());
  write_text(dir / "file", "");
  EXPECT_EQ(create_folders(dir / "file" / "sub").error().code(), ENOTDIR);
}

TEST(Sys, WritesAtAnOffsetLeaveThePositionAlone) {
  const auto dir = scratch_dir("sys-pwrite");
  auto f = create_exclusive(dir / "a");
  ASSERT_TRUE(f);
  ASSERT_TRUE(write_all(f->get(), as_bytes("hello world")));
  ASSERT_TRUE(write_all_at(f->get(), as_bytes("HELLO"), 0));
  ASSERT_TRUE(write_all(f->get(), as_bytes("!")));
  EXPECT_TRUE(sync_data(f->get()));
  EXPECT_TRUE(full_sync(f->get()));
  EXPECT_TRUE(f->close());
  EXPECT_TRUE(sync_folder(dir));
  EXPECT_EQ(read_text(dir / "a"), "HELLO world!");
  EXPECT_EQ(sync_folder(dir / "missing").error().code(), ENOENT);
  EXPECT_FALSE(write_all_at(-1, as_bytes("x"), 0));
}

// Paths from outside the program: a FIFO, a folder and a link to /dev/zero are refused
// at once (neither waited on nor read); a regular file is read up to its limit; the
// opens go through the table, so that they can be failed.
TEST(Sys, ReadersOfOutsidePathsTakeRegularFilesOnly) {
  const auto dir = scratch_dir("sys-regular");
  for (const auto& n : zadoziv::testing::not_files(dir, ".json")) {
    EXPECT_EQ(regular_file::read_text(n.path.c_str(), 1 << 20).error(), regular_file::kNotRegular) << n.kind;
    EXPECT_EQ(open_regular(n.path).error(), Error::not_regular_file()) << n.kind;
  }
  EXPECT_EQ(regular_file::describe(regular_file::kNotRegular), "not a regular file");
  write_text(dir / "four", "four");
  EXPECT_EQ(*regular_file::read_text((dir / "four").c_str(), 4), "four");
  EXPECT_EQ(regular_file::read_text((dir / "four").c_str(), 3).error(), regular_file::kTooLarge);
  EXPECT_EQ(regular_file::read_text((dir / "missing").c_str(), 3).error(), ENOENT);
  // A link to a regular file is followed.
  fs::create_symlink(dir / "four", dir / "link");
  EXPECT_EQ(regular_file::read((dir / "link").c_str(), 4)->size(), 4u);
  FaultScope faults({.at = 1, .error = EACCES});
  EXPECT_EQ(open_regular(dir / "four").error().code(), EACCES);
}

// A mapped file cut short by someone else reads as zeros past its new end and says so,
// where a read of the lost pages would otherwise end the process.
TEST(Sys, AMappedFileCutShortReadsAsZeros) {
  const auto dir = scratch_dir("sys-mapped");
  const std::string path = dir / "m";
  write_text(path, std::string(3 * 4096, 'x'));
  auto fd = open_regular(path);
  ASSERT_TRUE(fd);
  auto m = Mapped::map(fd->get(), 3 * 4096);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->bytes()[5000], 'x');
  EXPECT_FALSE(m->cut());
  ASSERT_EQ(::truncate(path.c_str(), 4096), 0);
  volatile std::uint8_t past = m->bytes()[3 * 4096 - 1];
  EXPECT_EQ(past, 0);
  EXPECT_EQ(m->bytes()[100], 'x');
  EXPECT_TRUE(m->cut());
  EXPECT_FALSE(Mapped::map(fd->get(), 0));  // nothing to map
}

}  // namespace
}  // namespace zadoziv::io::sys
