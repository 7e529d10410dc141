// Saves against real failures of the system (a full small file system, a read-only
// mount, a folder the user may not write, a link to /dev/full), and the order of the
// system calls of a save as strace sees them.

#include "engine/engine.hpp"
#include "files/access.hpp"
#include "files/open.hpp"
#include "files/save.hpp"
#include "files/source.hpp"
#include "model/session.hpp"
#include "support/support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zadoziv::io {
namespace {

namespace fs = std::filesystem;
using zadoziv::testing::read_text;
using zadoziv::testing::scratch_dir;
using zadoziv::testing::write_text;

// The seed is fixed, so two calls with the same length give the same samples. The second channel
// carries on the sequence where the first stopped instead of repeating it.
buffer::AudioBuffer noise(std::size_t frames) {
  buffer::AudioBuffer b{.channels = {}, .sample_rate = 48000};
  std::uint32_t x = 1;
  for (int c = 0; c < 2; ++c) {
    auto& ch = b.channels.emplace_back(frames);
    // The multiply and add wrap modulo 2^32, which unsigned arithmetic defines. Dropping the low 8
    // bits leaves 24, which a float holds exactly, so the result lies in [-0.5, 0.5). The first
    // step gives x = 1015568748, shifted 3967065, divided by 2^24 about 0.2365, so the sample is
    // about -0.2635.
    for (auto& v : ch) v = float((x = x * 1664525u + 1013904223u) >> 8) / float(1u << 24) - 0.5f;
  }
  return b;
}

// The source has no path on disk, so the first save of this engine has to write its audio.
Engine engine_with(std::size_t frames) {
  auto s = session::Session::make("S", 48000);
  (void)add_source(s, "kick.wav", noise(frames), std::nullopt, FileFormat::Wav);
  return Engine(std::move(s), {});
}

// Runs `body` in a child process and returns what it reports ("skip: ..." to skip).
std::string in_child(const std::function<std::string()>& body) {
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  const pid_t child = ::fork();
  // The child does its mounts and changes of user here, and they end with it. It leaves through
  // _exit so that it doesn't return into the test runner and run the remaining tests a second
  // time.
  if (child == 0) {
    ::close(fds[0]);
    const std::string report = body();
    (void)!::write(fds[1], report.data(), report.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string out;
  char buf[512];
  // Reading ends when the child's write end closes, which is why the parent closed its own copy
  // first. The pipe is drained before waitpid, since a child blocked on a full pipe would never
  // exit.
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, std::size_t(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status)) return "child died";
  return out;
}

// A failed save in the child: the report is the error text, or what went wrong besides.
std::string failed_save(Engine& e, const fs::path& dir, const std::string& before) {
  // Taken before the save, because a failed save must leave the engine's revision as it was. A
  // text that isn't the save's own error makes the caller's comparison fail and shows what went
  // wrong.
  const auto revision = e.revision();
  auto r = save_session(e, (dir / "S.rirav").native());
  if (r) return "saved";
  if (read_text(dir / "S.rirav") != before) return "the session file changed";
  if (e.revision() != revision) return "the engine changed";
  for (const auto& entry : fs::recursive_directory_iterator(dir))
    if (entry.path().native().ends_with(".tmp")) return "left " + entry.path().native();
  return r.error().message();
}

// A macro, because GTEST_SKIP returns from the function it stands in and so has to expand in the
// test body. The child can't skip for the parent; it sends the reason after the 6 characters of
// "skip: ".
#define SKIP_ON(report)                                                  \
  if ((report).starts_with("skip: ")) GTEST_SKIP() << (report).substr(6)

TEST(SaveReal, FullFileSystem) {
  const auto dir = scratch_dir("real-full");
  const std::string report = in_child([&] {
    // Making the mounts private keeps the tmpfs below from spreading to the namespace the parent
    // runs in.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      return std::string("skip: no private mount namespace");
    if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=2m") != 0) return std::string("skip: no tmpfs");
    Engine e = engine_with(48000);  // 384 kB of audio
    if (!save_session(e, (dir / "S").native())) return std::string("first save failed");
    // Read inside the child: the tmpfs covers the scratch folder there, and the parent doesn't see
    // these files.
    const std::string before = read_text(dir / "S.rirav");
    (void)add_source(e.session_mut(), "big.wav", noise(400000), std::nullopt, FileFormat::Wav);  // 3.2 MB
    std::string text = failed_save(e, dir, before);
    // With the big source gone the next save works.
    auto& s = e.session_mut();
    // The pool entry goes first, as its id is read from the source that the next line removes.
    s.pool.erase(s.sources->back().id);
    s.sources.mut().pop_back();
    if (!save_session(e, (dir / "S").native())) text += " / the next save failed";
    return text;
  });
  SKIP_ON(report);
  // The 3.2 MB can't fit into 2 MiB that already holds 384 kB. The error must give the file's
  // chosen name, not that of a temporary file.
  EXPECT_EQ(report, display(dir / "Audio Files/big.wav") + ": No space left on device (os error 28)");
}

TEST(SaveReal, ReadOnlyMount) {
  const auto dir = scratch_dir("real-ro");
  // Saved by the parent while the folder is still writable, so the child has a session to open.
  Engine first = engine_with(4800);
  ASSERT_TRUE(save_session(first, (dir / "S").native()));
  const std::string report = in_child([&] {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      return std::string("skip: no private mount namespace");
    // Two calls are needed: Linux ignores the read-only flag when a bind mount is first made, and
    // applies it on the remount.
    if (::mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
        ::mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
      return std::string("skip: no read-only bind mount");
    // A read-only folder opens, and saving it fails cleanly.
    Engine e(session::Session{}, {});
    auto problems = open_session(e, (dir / "S.rirav").native());
    if (!problems || !problems->empty()) return std::string("open failed");
    e.session_mut().comments = "changed";
    (void)add_source(e.session_mut(), "new.wav", noise(100), std::nullopt, FileFormat::Wav);
    return failed_save(e, dir, read_text(dir / "S.rirav"));
  });
  SKIP_ON(report);
  // The new source makes audio the first thing to fail, so the error names new.wav and not the
  // session file.
  EXPECT_EQ(report, display(dir / "Audio Files/new.wav") + ": Read-only file system (os error 30)");
}

TEST(SaveReal, UnprivilegedUser) {
  const auto dir = scratch_dir("real-perm");
  Engine first = engine_with(4800);
  ASSERT_TRUE(save_session(first, (dir / "S").native()));
  fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                           fs::perms::others_exec);
  // Others may read and enter both folders but not write, so opening works as nobody and saving
  // does not.
  fs::permissions(dir / "Audio Files", fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  const std::string report = in_child([&] {
    // Root ignores mode bits: drop to nobody first.
    if (::getuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) return std::string("skip: cannot drop root");
    // A run that wasn't started as root still owns the folder, so it ends here.
    if (::access(dir.c_str(), W_OK) == 0) return std::string("skip: the folder is writable");
    // A checkout under a private folder (mode 0700) keeps nobody out of the whole tree.
    if (::access((dir / "S.rirav").c_str(), R_OK) != 0) return std::string("skip: the folder cannot be reached as nobody");
    Engine e(session::Session{}, {});
    if (!open_session(e, (dir / "S.rirav").native())) return std::string("open failed");
    e.session_mut().comments = "changed";
    return failed_save(e, dir, read_text(dir / "S.rirav"));
  });
  SKIP_ON(report);
  // Just the comments changed and the audio is in place, so the error names the session file.
  EXPECT_EQ(report, display(dir / "S.rirav") + ": Permission denied (os error 13)");
}

TEST(SaveReal, ALinkToADeviceIsNeverWritten) {
  const auto dir = scratch_dir("real-devfull");
  fs::create_directories(dir / "Audio Files");
  // A write through this link would fail with "No space left on device". The save has to treat the
  // name as taken and use kick_01.wav, leaving the link alone.
  fs::create_symlink("/dev/full", dir / "Audio Files/kick.wav");
  Engine e = engine_with(4800);
  auto n = save_session(e, (dir / "S").native());
  ASSERT_TRUE(n) << n.error().message();
  EXPECT_EQ(e.session().sources->front().path, "Audio Files/kick_01.wav");
  EXPECT_TRUE(fs::is_symlink(dir / "Audio Files/kick.wav"));
}

// The save strace watches, run in a child process of the test below.
TEST(SaveReal, TracedSave) {
  // The variable holds the target folder. StraceOrder sets it when it runs this same program again
  // with a filter for this test.
  const char* at = std::getenv("ZADOZIV_TRACED_SAVE");
  if (!at) GTEST_SKIP() << "run by SaveReal.StraceOrder";
  const fs::path dir(at);
  Engine e = engine_with(4800);
  ASSERT_TRUE(save_session(e, (dir / "S").native()));
}

TEST(SaveReal, StraceOrder) {
  if (std::system("strace -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "no strace";
  const auto root = scratch_dir("real-strace");
  // The folder doesn't exist yet, so the trace also shows it being made and its parent synced.
  const auto dir = root / "new folder";
  const auto log = root / "trace";
  const std::string self = fs::read_symlink("/proc/self/exe");
  // LeakSanitizer cannot run under ptrace.
  const std::string cmd = "ASAN_OPTIONS=detect_leaks=0 ZADOZIV_TRACED_SAVE='" + dir.native() + "' strace -f -y -qq -o '" + log.native() +
                          "' -e trace=openat,fsync,fdatasync,rename,renameat2,link,unlink,mkdir '" + self +
                          "' --gtest_filter=SaveReal.TracedSave >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::ifstream in(log);
  std::vector<std::string> events;
  // Captures the call's name, its arguments and its result. Failed calls are dropped below, as
  // they changed nothing.
  const std::regex call(R"(^\d+\s+(\w+)\((.*)\)\s+=\s+(-?\d+))");
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (!std::regex_search(line, m, call) || m[3] == "-1") continue;
    const std::string name = m[1], args = m[2];
    // Everything the save creates, renames or removes lies in its folder.
    const bool changes = name != "openat" || args.find("O_CREAT") != std::string::npos ||
                         args.find("O_WRONLY") != std::string::npos || args.find("O_RDWR") != std::string::npos;
    if (changes && name != "fsync" && name != "fdatasync" && args.find(root.native()) == std::string::npos)
      ADD_FAILURE() << line;
    if (args.find(root.native()) == std::string::npos) continue;
    events.push_back(name + " " + args);
  }
  const std::string d = dir.native(), a = d + "/Audio Files";
  // Gives the first match at or after `from`, or events.size() if there is none. Searches that
  // start from a missing event then find nothing either, so one step missing or out of order fails
  // the checks below.
  auto find = [&](const std::string& name, const std::string& needle, std::size_t from = 0) {
    for (std::size_t i = from; i < events.size(); ++i)
      if (events[i].starts_with(name + " ") && events[i].find(needle) != std::string::npos) return i;
    return events.size();
  };
  // With -y strace prints the path behind a descriptor in angle brackets, which is how an fsync is
  // tied to its file.
  const std::size_t audio_synced = find("fsync", "<" + a + "/.kick.0.wav.tmp>");
  const std::size_t audio_moved = find("renameat2", a + "/kick.wav", audio_synced);
  const std::size_t audio_folder = find("fsync", "<" + a + ">", audio_moved);
  const std::size_t folder_made = find("mkdir", "\"" + d + "\"");
  const std::size_t parent_synced = find("fsync", "<" + root.native() + ">", folder_made);
  // Searched from the audio folder's sync: the session file may not become durable before the
  // audio it names, or a power cut could leave it naming files that are gone.
  const std::size_t json_synced = find("fsync", "<" + d + "/S.rirav.tmp>", audio_folder);
  // The closing quote matches the rename's target and not its source, S.rirav.tmp.
  const std::size_t json_moved = find("rename", d + "/S.rirav\"", json_synced);
  const std::size_t folder_synced = find("fsync", "<" + d + ">", json_moved);
  for (std::size_t i : {audio_synced, audio_moved, audio_folder, folder_made, parent_synced, json_synced, json_moved,
                        folder_synced})
    EXPECT_LT(i, events.size());
  std::string all;
  for (const auto& e : events) all += e + "\n";
  // The parent's sync is outside the chain above, so its place is checked here: the new folder's
  // own entry must be durable before the session file gets its name.
  EXPECT_LT(parent_synced, json_moved) << all;
  EXPECT_LT(folder_synced, events.size()) << all;
}

}  // namespace
}  // namespace zadoziv::io
