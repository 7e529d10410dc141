// Repeated lines: a line is written at most twice within a second, further repeats are
// counted, and one line with the count stands for them when the second is over; on the
// audio path the held record and the lost counts are coalesced the same way.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/logger.hpp"
#include "log_support.hpp"

namespace zadoziv::logging {
namespace {

using test::Capture;
using test::TestClock;

constexpr WallTime kStart{1714566896, 0};  // 2024-05-01T12:34:56.000Z
const std::string kAt = "2024-05-01T12:34:5";  // the time up to the seconds' last digit

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// A record at a time in milliseconds after the start; the message "-" logs nothing and
// stands for the frame's report at that time.
struct At {
  std::int64_t ms;
  std::string message;
};

TEST(LogRepeat, LinesRepeatedWithinASecondAreCountedFromTheThird) {
  const struct Case {
    const char* name;
    std::vector<At> records;
    std::vector<std::string> want;     // written before the exit
    std::vector<std::string> at_exit;  // written by the flush at exit
  } cases[] = {
      {"repeated fast",
       {{0, "full"}, {100, "full"}, {200, "full"}, {300, "full"}, {400, "full"}, {1000, "-"}},
       {kAt + "6.000Z WARN  [main] q: full", kAt + "6.100Z WARN  [main] q: full",
        kAt + "7.000Z WARN  [main] q: full (repeated 3 times)"},
       {}},
      {"different lines interleaved",
       {{0, "a"}, {100, "b"}, {200, "a"}, {300, "b"}, {400, "a"}, {1100, "-"}},
       {kAt + "6.000Z WARN  [main] q: a", kAt + "6.100Z WARN  [main] q: b", kAt + "6.200Z WARN  [main] q: a",
        kAt + "6.300Z WARN  [main] q: b", kAt + "7.100Z WARN  [main] q: a (repeated 1 time)"},
       {}},
      {"repeated slowly",
       {{0, "slow"}, {1500, "slow"}, {3000, "slow"}},
       {kAt + "6.000Z WARN  [main] q: slow", kAt + "7.500Z WARN  [main] q: slow", kAt + "9.000Z WARN  [main] q: slow"},
       {}},
      {"the count waits for the end of the second, or the exit",
       {{0, "x"}, {10, "x"}, {20, "x"}, {990, "-"}},
       {kAt + "6.000Z WARN  [main] q: x", kAt + "6.010Z WARN  [main] q: x"},
       {kAt + "6.990Z WARN  [main] q: x (repeated 1 time)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Capture cap;
    TestClock clock(kStart);
    AppLogger logger("trace", clock.fn(), cap.writer());
    std::int64_t at = 0;
    for (const auto& r : c.records) {
      clock.advance_ms(r.ms - at);
      at = r.ms;
      if (r.message == "-") logger.report_audio_thread();
      else logger.log(Level::Warn, "q", "{}", fmt::make_format_args(r.message));
    }
    EXPECT_EQ(lines_of(cap.text), c.want);
    cap.text.clear();
    logger.flush();
    EXPECT_EQ(lines_of(cap.text), c.at_exit);
  }
}

// The same message at another level, from another thread or under another target is
// another line.
TEST(LogRepeat, LevelThreadAndTargetTellLinesApart) {
  Capture cap;
  TestClock clock(kStart);
  AppLogger logger("trace", clock.fn(), cap.writer());
  for (int i = 0; i < 2; ++i) {  // each of the four twice: all written
    logger.log(Level::Warn, "q", "same", fmt::make_format_args());
    logger.log(Level::Error, "q", "same", fmt::make_format_args());
    logger.log(Level::Warn, "r", "same", fmt::make_format_args());
    std::thread([&] { logger.log(Level::Warn, "q", "same", fmt::make_format_args()); }).join();
  }
  EXPECT_EQ(lines_of(cap.text).size(), 8u);
}

// A flood of 100 records a second for 2.5 s: two lines, then one line with the count each
// second, the last count at the exit; every record is accounted for.
TEST(LogRepeat, AFloodIsOneLineASecond) {
  Capture cap;
  TestClock clock(kStart);
  AppLogger logger("trace", clock.fn(), cap.writer());
  for (int i = 0; i < 250; ++i) {
    logger.log(Level::Warn, "zadoziv_dsp::plugins::synth", "instrument event queue full; dropping event",
               fmt::make_format_args());
    clock.advance_ms(10);
  }
  logger.flush();
  const std::string line = " WARN  [main] zadoziv_dsp::plugins::synth: instrument event queue full; dropping event";
  EXPECT_EQ(lines_of(cap.text),
            (std::vector<std::string>{kAt + "6.000Z" + line, kAt + "6.010Z" + line,
                                      kAt + "7.000Z" + line + " (repeated 98 times)",
                                      kAt + "8.000Z" + line + " (repeated 100 times)",
                                      kAt + "8.500Z" + line + " (repeated 50 times)"}));
}

// The audio thread keeps logging the same record between frames: its held record is a
// repeated line, and the lost counts add up into one line a second.
TEST(LogRepeat, TheAudioPathIsCoalescedToo) {
  Capture cap;
  TestClock clock(kStart);
  AppLogger logger("trace", clock.fn(), cap.writer());
  for (int frame = 0; frame < 10; ++frame) {  // ten frames 100 ms apart, three records each
    log::set_audio_thread(true);
    for (int i = 0; i < 3; ++i) logger.log(Level::Warn, "dev", "xrun", fmt::make_format_args());
    log::set_audio_thread(false);
    logger.report_audio_thread();
    clock.advance_ms(100);
  }
  logger.report_audio_thread();  // at 1.000 s
  const auto lost = [](int n) {
    return fmt::format(" WARN  [main] zadoziv::logging: {} more log records from the realtime audio thread were not "
                       "written (only the first is kept)",
                       n);
  };
  EXPECT_EQ(lines_of(cap.text),
            (std::vector<std::string>{kAt + "6.000Z WARN  [audio] dev: xrun", kAt + "6.000Z" + lost(2),
                                      kAt + "6.100Z WARN  [audio] dev: xrun",
                                      kAt + "7.000Z WARN  [audio] dev: xrun (repeated 8 times)",
                                      kAt + "7.000Z" + lost(18)}));
}

}  // namespace
}  // namespace zadoziv::logging
