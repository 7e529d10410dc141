// Takes under a kill and the syncs that make them durable. The kill test records a ramp
// in a forked child and kills it with SIGKILL at random moments (2 by default, 100 with
// ZADOZIV_LONG_TESTS=1); the sync test runs this executable under strace.
#include "playback/record.hpp"

#include "support/support.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <regex>
#include <sstream>
#include <thread>

namespace zadoziv::record {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::run;
using testing::shell_quote;

constexpr std::uint32_t kRate = 48000;

// Records a ramp (sample n holds the value n) in real time into a stereo take; tells
// the parent through `ready` once the take exists; never returns.
[[noreturn]] void record_ramp(const fs::path& path, int ready) {
  auto shared = std::make_shared<Shared>(kRate, 2);
  auto w = TakeWriter::create(ids::TrackId(1), {0, 1}, path, kRate);
  if (!w) ::_exit(2);
  std::vector<TakeWriter> ws;
  ws.push_back(std::move(*w));
  shared->recording = true;
  std::thread writer([&] { write_takes(*shared, std::move(ws), 2); });
  Capture cap(shared, nullptr, 2);
  if (::write(ready, "x", 1) != 1) ::_exit(3);
  std::vector<float> block(2 * 480);
  float next = 0;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 1;; ++i) {
    for (auto& v : block) v = next++;
    cap.on_data(std::span<const float>(block));
    std::this_thread::sleep_until(start + i * 10ms);
  }
}

TEST(TakeCrash, AKilledRecordingLeavesValidTakesUpToTheLastHeader) {
  const int kills = std::getenv("ZADOZIV_LONG_TESTS") ? 100 : 2;
  auto dir = testing::scratch_dir("take_kill");
  std::mt19937 rng(2323);
  std::uniform_int_distribution<int> delay_ms(0, 3000);
  for (int k = 0; k < kills; ++k) {
    const auto path = dir / fmt::format("kill{}.wav", k);
    // The first kill comes after at least one header rewrite.
    const int delay = k == 0 ? 1500 : delay_ms(rng);
    SCOPED_TRACE(fmt::format("kill {} after {} ms", k, delay));
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(fds[0]);
      record_ramp(path, fds[1]);
    }
    ::close(fds[1]);
    char c;
    ASSERT_EQ(::read(fds[0], &c, 1), 1) << "the child could not start recording";
    ::close(fds[0]);
    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));

    const std::uint64_t physical = (fs::file_size(path) - 116) / 8;
    auto soxi = run("soxi -s " + shell_quote(path.string()));
    ASSERT_EQ(soxi.status, 0) << soxi.err;
    const std::uint64_t declared = std::stoull(soxi.out);
    auto raw = path.string() + ".raw";
    auto ff = run(fmt::format("ffmpeg -v error -y -i {} -f f32le {}", shell_quote(path.string()), shell_quote(raw)));
    ASSERT_EQ(ff.status, 0) << ff.err;
    auto bytes = testing::read_file(raw);
    // A header still at 0 frames (killed before the first rewrite) says "unknown
    // length" to ffmpeg, which then reads to the end of the file.
    ASSERT_EQ(bytes.size(), (declared == 0 ? physical : declared) * 8);
    for (std::size_t i = 0; i < bytes.size() / 4; ++i) {
      float v;
      std::memcpy(&v, bytes.data() + 4 * i, 4);
      ASSERT_EQ(v, static_cast<float>(i)) << "sample " << i;
    }
    // The header covers everything up to its last rewrite: at most about a second (with
    // a margin for a loaded machine) was written after it.
    EXPECT_LE(declared, physical);
    EXPECT_LE(physical - declared, kRate * 3 / 2) << declared << " of " << physical;
    if (delay >= 1500) {
      EXPECT_GT(declared, 0u);
    }
    fs::remove(raw);
  }
}

// Run under strace by the test below: creates a take two folders deep, writes, rewrites
// the header and finishes it.
TEST(TakeCrash, SyncSubject) {
  const char* dir = std::getenv("ZADOZIV_SYNC_SUBJECT");
  if (!dir) GTEST_SKIP() << "run by SyncsFollowCreationHeadersAndFinish";
  auto w = TakeWriter::create(ids::TrackId(1), {0}, fs::path(dir) / "a" / "b" / "t.wav", kRate);
  ASSERT_TRUE(w.has_value()) << w.error();
  std::vector<float> in(480, 0.5f);
  w->write(in, 1);
  w->write_header();
  w->write(in, 1);
  w->finish();
  EXPECT_FALSE(w->error.has_value());
}

TEST(TakeCrash, SyncsFollowCreationHeadersAndFinish) {
  if (!testing::have_tool("strace")) GTEST_SKIP() << "no strace";
  auto dir = testing::scratch_dir("take_strace");
  auto log = dir / "strace.log";
  auto self = fs::read_symlink("/proc/self/exe");
  // LeakSanitizer cannot run under ptrace; the sanitizer build leaves it off here.
  auto r = run(fmt::format("ASAN_OPTIONS=detect_leaks=0 ZADOZIV_SYNC_SUBJECT={} strace -f -o {} -e trace=mkdir,openat,pwrite64,fdatasync,fsync {} "
                           "--gtest_filter=TakeCrash.SyncSubject",
                           shell_quote(dir.string()), shell_quote(log.string()), shell_quote(self.string())));
  ASSERT_EQ(r.status, 0) << r.out << r.err;

  // The calls that touch the take, its folders and their descriptors, in order, as
  // "call path-or-fd" words.
  std::istringstream in(testing::read_text(log));
  std::map<std::string, std::string> names;  // descriptor -> path
  std::vector<std::string> calls;
  const std::regex open_re(R"re(openat\(AT_FDCWD, "([^"]+)", [^)]*\) = (\d+))re");
  const std::regex mkdir_re(R"re(mkdir\("([^"]+)", 0777\) = 0)re");
  const std::regex fd_re(R"re((pwrite64|fdatasync|fsync)\((\d+)[,)])re");
  const std::regex off_re(R"re(pwrite64\(\d+, .*, (\d+)\) = )re");
  const std::string d = dir.string();
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (line.find(d) == std::string::npos && line.find("fsync") == std::string::npos &&
        line.find("pwrite64") == std::string::npos && line.find("fdatasync") == std::string::npos)
      continue;
    if (std::regex_search(line, m, open_re) && m[1].str().starts_with(d)) {
      names[m[2]] = m[1].str().substr(d.size());
      calls.push_back("open " + names[m[2]]);
    } else if (std::regex_search(line, m, mkdir_re) && m[1].str().starts_with(d)) {
      calls.push_back("mkdir " + m[1].str().substr(d.size()));
    } else if (std::regex_search(line, m, fd_re) && names.count(m[2])) {
      std::string call = m[1].str() + " " + names[m[2]];
      std::smatch o;
      if (m[1] == "pwrite64" && std::regex_search(line, o, off_re)) {
        call += o[1] == "0" ? " header" : " audio";
      }
      if (calls.empty() || calls.back() != call) calls.push_back(call);
    }
  }
  const std::vector<std::string> want{
      "mkdir /a", "mkdir /a/b", "open /a/b/t.wav",
      "pwrite64 /a/b/t.wav header", "fdatasync /a/b/t.wav",              // the first header
      // The folders touched: the scratch folder (an empty suffix) and the two made.
      "open ", "fsync ", "open /a", "fsync /a", "open /a/b", "fsync /a/b",
      "pwrite64 /a/b/t.wav audio",
      "pwrite64 /a/b/t.wav header", "fdatasync /a/b/t.wav",  // a header rewrite
      "pwrite64 /a/b/t.wav audio",
      "pwrite64 /a/b/t.wav header", "fdatasync /a/b/t.wav",  // finish: the last header,
      "fsync /a/b/t.wav", "open /a/b", "fsync /a/b",          // the file and its folder
  };
  std::string got;
  for (const auto& c : calls) got += c + "\n";
  std::string expected;
  for (const auto& c : want) expected += c + "\n";
  EXPECT_EQ(got, expected);
}

}  // namespace
}  // namespace zadoziv::record
