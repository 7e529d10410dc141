// The facade: the default behaviour before a logger is installed, and installing one.
// Installing is once per process, so each test checks which state it finds (ctest runs
// every test in its own process).
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <regex>
#include <string>

#include "base/log.hpp"
#include "base/logger.hpp"

namespace zadoziv::logging {
namespace {

TEST(LogFacade, BeforeInstallTheDefaultFilterWritesToStandardError) {
  if (installed() != nullptr) GTEST_SKIP() << "a logger is already installed in this process";
  EXPECT_TRUE(log::enabled(Level::Info, "zadoziv::edit"));
  EXPECT_TRUE(log::enabled(Level::Info, "zadoziv"));
  EXPECT_FALSE(log::enabled(Level::Debug, "zadoziv::edit"));
  EXPECT_FALSE(log::enabled(Level::Info, "docking::layout"));
  EXPECT_TRUE(log::enabled(Level::Warn, "docking::layout"));
  EXPECT_FALSE(log::enabled(Level::Off, "zadoziv"));

  ::testing::internal::CaptureStderr();
  log::info("zadoziv::test", "hello {}", 3);
  log::info("docking", "hidden");
  log::warn("docking", "shown{}", '!');
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(std::regex_match(err, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z INFO  \[main\] zadoziv::test: hello 3
\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z WARN  \[main\] docking: shown!
)")))
      << err;
}

TEST(LogFacade, InstallsOnce) {
  if (installed() != nullptr) GTEST_SKIP() << "a logger is already installed in this process";
  struct Capture {
    std::mutex m;
    std::string text;
  };
  static Capture cap;  // outlives the installed logger's writer
  auto logger = std::make_unique<AppLogger>(
      "debug,quiet=off", [] { return WallTime{0, 0}; },
      [](std::string_view s) {
        std::lock_guard l(cap.m);
        cap.text.append(s);
      });
  AppLogger* const raw = logger.get();
  EXPECT_EQ(install(std::move(logger)), raw);
  EXPECT_EQ(installed(), raw);
  EXPECT_EQ(install(), nullptr);  // already installed: nothing replaces it
  EXPECT_EQ(install(std::make_unique<AppLogger>(Filter::parse("trace"))), nullptr);
  EXPECT_EQ(installed(), raw);

  raw->no_file();
  log::debug("other", "debug {}", 1);
  log::trace("other", "trace is above the maximum");
  log::error("quiet::x", "off for this target");
  EXPECT_TRUE(log::enabled(Level::Debug, "x"));
  EXPECT_FALSE(log::enabled(Level::Trace, "x"));
  EXPECT_FALSE(log::enabled(Level::Error, "quiet"));
  EXPECT_EQ(cap.text, "1970-01-01T00:00:00.000Z DEBUG [main] other: debug 1\n");

  // The audio thread's records go to the installed logger's slot.
  cap.text.clear();
  log::set_audio_thread(true);
  log::info("zadoziv::mix", "from audio {}", 2);
  log::set_audio_thread(false);
  EXPECT_EQ(cap.text, "");
  raw->report_audio_thread();
  EXPECT_EQ(cap.text, "1970-01-01T00:00:00.000Z INFO  [audio] zadoziv::mix: from audio 2\n");
}

}  // namespace
}  // namespace zadoziv::logging
