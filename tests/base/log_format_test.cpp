// The line format: time stamps, level padding, thread labels, the trailing line feed.
#include <gtest/gtest.h>
#include <pthread.h>

#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/logger.hpp"
#include "support/support.hpp"

namespace zadoziv::logging {
namespace {

// 2024-05-01T12:34:56.789Z, with nanoseconds that must be cut, not rounded.
constexpr WallTime kFixed{1714566896, 789999999};

// The writer captures this object's address, so a Capture has to outlive the logger it is given to
// and must not move. Each test therefore declares it before the logger. The lock covers writes
// only: tests read the text without it, which is sound because they join any thread that logs
// first.
struct Capture {
  std::mutex m;
  std::string text;
  AppLogger::Writer writer() {
    return [this](std::string_view s) {
      std::lock_guard l(m);
      text.append(s);
    };
  }
};

TEST(LogFormat, Timestamps) {
  struct Case {
    WallTime t;
    const char* text;
  };
  // The two rows around one millisecond pin the cut: 999999 ns gives .000 and 1000000 ns gives
  // .001. The row at -1 s lies one nanosecond before the epoch and still clamps to it.
  const Case cases[] = {
      {{0, 0}, "1970-01-01T00:00:00.000Z"},
      {{-1, 999999999}, "1970-01-01T00:00:00.000Z"},  // before 1970: clamped
      {{INT64_MIN, 0}, "1970-01-01T00:00:00.000Z"},
      {{1714566896, 789999999}, "2024-05-01T12:34:56.789Z"},
      {{1714566896, 999999}, "2024-05-01T12:34:56.000Z"},
      {{1714566896, 1000000}, "2024-05-01T12:34:56.001Z"},
      {{951782400, 500000000}, "2000-02-29T00:00:00.500Z"},
      {{1735689599, 999999999}, "2024-12-31T23:59:59.999Z"},
      {{4107542400, 0}, "2100-03-01T00:00:00.000Z"},  // 2100 is not a leap year
      {{253402300799, 0}, "9999-12-31T23:59:59.000Z"},
      {{86399, 0}, "1970-01-01T23:59:59.000Z"},
  };
  for (const Case& c : cases) EXPECT_EQ(timestamp(c.t), c.text) << c.t.secs;
}

// The calendar arithmetic against the system's date(1) for random times up to year 9999.
TEST(LogFormat, TimestampsMatchDate) {
  if (!testing::have_tool("date")) GTEST_SKIP() << "no date";
  std::mt19937_64 rng(17);
  std::uniform_int_distribution<std::int64_t> secs(0, 253402300799);
  // The fixed times sit at calendar edges: 29 February 1972, both sides of the turn to 2000, the
  // start of 2100 and the last second of 27 February 2100. Random times fill the list up to 2000.
  std::vector<std::int64_t> times = {0, 68169600, 946684799, 946684800, 4102444800, 4107455999};
  while (times.size() < 2000) times.push_back(secs(rng));
  const auto dir = testing::scratch_dir("log-format-date");
  std::ofstream in(dir / "times");
  // The "@" makes date read the number as seconds since the epoch.
  for (auto t : times) in << '@' << t << '\n';
  // Closing flushes the stream; without it date could read a file that lacks its last lines.
  in.close();
  // A single process converts the whole file and prints one line for each input line in the same
  // order, which lets the loop below pair results with times by position.
  const auto r = testing::run("TZ=UTC date -u -f " + testing::shell_quote((dir / "times").string()) +
                              " +%Y-%m-%dT%H:%M:%S");
  ASSERT_EQ(r.status, 0) << r.err;
  std::istringstream out(r.out);
  std::string line;
  for (auto t : times) {
    ASSERT_TRUE(std::getline(out, line));
    // date prints whole seconds here, so the expected fraction is appended by hand: 123456789 ns
    // is cut to .123.
    EXPECT_EQ(timestamp({t, 123456789}), line + ".123Z") << t;
  }
}

TEST(LogFormat, LinesWithAFixedClock) {
  Capture cap;
  AppLogger logger("trace", [] { return kFixed; }, cap.writer());
  logger.log(Level::Error, "zadoziv::engine", "disk {} failed", fmt::make_format_args("a"));
  logger.log(Level::Warn, "zadoziv", "w", fmt::make_format_args());
  logger.log(Level::Info, "x", "one line feed dropped\n", fmt::make_format_args());
  logger.log(Level::Debug, "x", "only one\n\n", fmt::make_format_args());
  logger.log(Level::Trace, "x", "{}", fmt::make_format_args(""));
  // Level names are padded to five characters, so WARN and INFO are followed by two spaces. The
  // logger drops one line feed from the end of a message and adds its own, which leaves "only
  // one\n\n" with an empty line after it. An empty message keeps the space after the colon.
  EXPECT_EQ(cap.text,
            "2024-05-01T12:34:56.789Z ERROR [main] zadoziv::engine: disk a failed\n"
            "2024-05-01T12:34:56.789Z WARN  [main] zadoziv: w\n"
            "2024-05-01T12:34:56.789Z INFO  [main] x: one line feed dropped\n"
            "2024-05-01T12:34:56.789Z DEBUG [main] x: only one\n\n"
            "2024-05-01T12:34:56.789Z TRACE [main] x: \n");
}

TEST(LogFormat, FilteredRecordsAreNotWritten) {
  Capture cap;
  // "docking" matches no directive and falls to the default warn, while "zadoziv::mix" matches
  // "zadoziv*" and passes from info up. That hides the first two records for different reasons.
  AppLogger logger("warn,zadoziv*=info", [] { return kFixed; }, cap.writer());
  logger.log(Level::Info, "docking", "hidden", fmt::make_format_args());
  logger.log(Level::Debug, "zadoziv::mix", "hidden", fmt::make_format_args());
  logger.log(Level::Info, "zadoziv::mix", "shown", fmt::make_format_args());
  EXPECT_EQ(cap.text, "2024-05-01T12:34:56.789Z INFO  [main] zadoziv::mix: shown\n");
  EXPECT_FALSE(logger.enabled(Level::Info, "docking"));
  EXPECT_TRUE(logger.enabled(Level::Warn, "docking"));
}

TEST(LogFormat, ThreadLabels) {
  Capture cap;
  AppLogger logger("trace", [] { return kFixed; }, cap.writer());
  // Joining at once fixes the order of the two lines and ends the writes before the text is read.
  // A thread that was never named is labelled "?".
  std::thread([&] { logger.log(Level::Info, "t", "unnamed", fmt::make_format_args()); }).join();
  std::string kernel_name;
  // The name is set on a thread of its own, so the main thread's label stays as it was; the last
  // check of this test relies on that.
  std::thread([&] {
    log::set_thread_name("zadoziv-disk-reader-0");
    char buf[64] = {};
    pthread_getname_np(pthread_self(), buf, sizeof buf);
    kernel_name = buf;
    logger.log(Level::Info, "t", "named", fmt::make_format_args());
  }).join();
  EXPECT_EQ(kernel_name, "zadoziv-disk-re");  // the kernel keeps 15 bytes
  // The log line carries the full 21-byte name although the kernel's copy is shorter, so the label
  // is not read back from the kernel.
  EXPECT_EQ(cap.text,
            "2024-05-01T12:34:56.789Z INFO  [?] t: unnamed\n"
            "2024-05-01T12:34:56.789Z INFO  [zadoziv-disk-reader-0] t: named\n");
  EXPECT_EQ(log::thread_label(), "main");
}

TEST(LogFormat, KernelThreadNameIsCutAtACharacterBoundary) {
  // 14 ASCII bytes, then "é" (2 bytes): a cut at 15 bytes would split it.
  std::string kernel_name, label;
  std::thread([&] {
    log::set_thread_name("audio-render-1\xc3\xa9");
    char buf[64] = {};
    pthread_getname_np(pthread_self(), buf, sizeof buf);
    kernel_name = buf;
    // The label is copied into a string of the outer scope because it belongs to this thread,
    // which has ended by the time it is checked.
    label = log::thread_label();
  }).join();
  EXPECT_EQ(kernel_name, "audio-render-1");
  EXPECT_EQ(label, "audio-render-1\xc3\xa9");
}

// utf8_prefix gives the largest byte count within the limit that ends between characters. For "a"
// plus a three-byte character, limits 2 and 3 both give 1, and a limit of 4 takes both. The result
// can be 0 when the first character alone is too long, as in the last check.
TEST(LogFormat, Utf8Helpers) {
  EXPECT_TRUE(valid_utf8("plain \xc3\xa9 \xe2\x80\xa6 \xf0\x9f\x8e\xb5"));
  EXPECT_FALSE(valid_utf8("\xc3"));              // truncated
  EXPECT_FALSE(valid_utf8("\xc0\xaf"));          // overlong
  EXPECT_FALSE(valid_utf8("\xed\xa0\x80"));      // surrogate
  EXPECT_FALSE(valid_utf8("\xf4\x90\x80\x80"));  // past U+10FFFF
  EXPECT_FALSE(valid_utf8("\x80"));
  EXPECT_EQ(utf8_prefix("abc", 5), 3u);
  EXPECT_EQ(utf8_prefix("abc", 2), 2u);
  EXPECT_EQ(utf8_prefix("a\xe2\x80\xa6", 2), 1u);
  EXPECT_EQ(utf8_prefix("a\xe2\x80\xa6", 3), 1u);
  EXPECT_EQ(utf8_prefix("a\xe2\x80\xa6x", 4), 4u);
  EXPECT_EQ(utf8_prefix("\xf0\x9f\x8e\xb5", 3), 0u);
}

}  // namespace
}  // namespace zadoziv::logging
