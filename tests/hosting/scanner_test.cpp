// The scanner's spawning side against small shell programs that behave like a scanner
// that works, crashes, hangs, writes too much, fails, or leaves a child behind.
#include <gtest/gtest.h>

#include "hosting/scanner.hpp"
#include "support/support.hpp"

#include <signal.h>

#include <chrono>
#include <thread>

namespace zadoziv::hosting {
namespace {

namespace fs = std::filesystem;

class Scanner : public ::testing::Test {
 protected:
  // A program made of one shell script body; its arguments are "$@".
  fs::path script(const std::string& name, const std::string& body) {
    const fs::path p = dir_ / name;
    testing::write_text(p, "#!/bin/sh\n" + body + "\n");
    fs::permissions(p, fs::perms::owner_all);
    return p;
  }
  std::expected<std::string, ScanError> run(const fs::path& program, int timeout_ms = 2000,
                                            std::size_t max_output = 1 << 20) {
    const std::string args[] = {"clap", "/some/bundle.clap"};
    return run_scanner(ScannerSettings{program, std::chrono::milliseconds(timeout_ms), max_output}, args);
  }
  fs::path dir_ = testing::scratch_dir("hosting-scanner");
};

TEST_F(Scanner, DefaultsAreTwentySecondsAndSixteenMebibytes) {
  const ScannerSettings s;
  EXPECT_EQ(s.timeout, std::chrono::seconds(20));
  EXPECT_EQ(s.max_output, 16u * 1024 * 1024);
  EXPECT_TRUE(s.program.empty());
}

TEST_F(Scanner, ReturnsTheOutputOfANormalRun) {
  auto out = run(script("ok", "printf '%s|%s' \"$1\" \"$2\"; echo noise >&2"));
  ASSERT_TRUE(out) << out.error().to_string();
  EXPECT_EQ(*out, "clap|/some/bundle.clap");
}

TEST_F(Scanner, OutcomesThatDescribeNothing) {
  struct Case {
    const char* name;
    std::string body;
    ScanError want;
  };
  const Case cases[] = {
      {"segv", "printf partial; kill -SEGV $$", ScanError::crashed(SIGSEGV)},
      {"abort", "kill -ABRT $$", ScanError::crashed(SIGABRT)},
      {"hang", "printf partial; exec sleep 30", ScanError::timed_out()},
      {"closes-then-hangs", "exec >/dev/null; exec sleep 30", ScanError::timed_out()},
      {"status", "exit 3", ScanError::exited(3)},
      {"flood", "exec yes 0123456789abcdef", ScanError::too_large(1 << 20)},
  };
  for (const Case& c : cases) {
    // A short limit where the program hangs; elsewhere one that a slow start on a busy
    // machine cannot reach.
    const bool hangs = c.want == ScanError::timed_out();
    const auto start = std::chrono::steady_clock::now();
    auto out = run(script(c.name, c.body), hangs ? 500 : 4000);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(out) << c.name;
    EXPECT_EQ(out.error(), c.want) << c.name << ": " << out.error().to_string();
    EXPECT_LT(took, std::chrono::seconds(5)) << c.name;
  }
  EXPECT_EQ(ScanError::crashed(11).to_string(), "the scan of this bundle crashed (signal 11)");
  EXPECT_EQ(ScanError::timed_out().to_string(), "the scan of this bundle timed out");
  EXPECT_EQ(ScanError::exited(3).to_string(), "the scan of this bundle ended with exit status 3");
}

TEST_F(Scanner, ATimeoutAlsoEndsWhatTheScannerStarted) {
  const fs::path marker = dir_ / "grandchild-alive";
  // The grandchild keeps the output open and would write the marker after 2 s.
  auto out = run(script("spawner", "(sleep 2; touch '" + marker.string() + "') & exec sleep 30"), 300);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), ScanError::timed_out());
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  EXPECT_FALSE(fs::exists(marker));
}

TEST_F(Scanner, AMissingProgramCannotStart) {
  auto out = run(dir_ / "no-such-scanner");
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().kind(), ScanError::Kind::Start);
  EXPECT_NE(out.error().to_string().find("the plugin scanner could not be started: "), std::string::npos);
}

}  // namespace
}  // namespace zadoziv::hosting
