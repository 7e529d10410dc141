// The audio-thread path: one held record, the rest counted, written out by a report;
// nothing allocated on the audio thread.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/logger.hpp"
#include "log_support.hpp"
#include "support/alloc_counter.hpp"

namespace zadoziv::logging {
namespace {

constexpr WallTime kAudioTime{1714566896, 100000000};  // 2024-05-01T12:34:56.100Z
constexpr WallTime kMainTime{1714566897, 200000000};   // 2024-05-01T12:34:57.200Z
const std::string kEllipsis = "\xe2\x80\xa6";

using test::Capture;

// A clock that the test moves between audio-side and main-side records.
struct TestClock : test::TestClock {
  TestClock() : test::TestClock(kAudioTime) {}
};

// Runs f with the current thread flagged as the audio thread.
template <class F>
void on_audio(F&& f) {
  log::set_audio_thread(true);
  f();
  log::set_audio_thread(false);
}

TEST(LogAudio, FiveRecordsBetweenReports) {
  Capture cap;
  TestClock clock;
  AppLogger logger("warn,zadoziv*=info", clock.fn(), cap.writer());
  logger.report_audio_thread();  // nothing counted: nothing written
  EXPECT_EQ(cap.writes, 0);

  on_audio([&] {
    for (int i = 0; i < 5; ++i) logger.log(Level::Info, "zadoziv::mix::graph", "underrun {}", fmt::make_format_args(i));
    logger.log(Level::Debug, "zadoziv::mix::graph", "filtered, not counted", fmt::make_format_args());
  });
  EXPECT_EQ(cap.writes, 0);  // the audio thread writes nothing
  clock.set(kMainTime);
  logger.report_audio_thread();
  EXPECT_EQ(cap.writes, 1);  // both lines in one piece
  EXPECT_EQ(cap.text,
            "2024-05-01T12:34:56.100Z INFO  [audio] zadoziv::mix::graph: underrun 0\n"
            "2024-05-01T12:34:57.200Z WARN  [main] zadoziv::logging: 4 more log records from the realtime audio "
            "thread were not written (only the first is kept)\n");

  // The slot is free again; a single record comes out alone.
  cap.text.clear();
  clock.set(kAudioTime);
  on_audio([&] { logger.log(Level::Error, "zadoziv::mix", "one", fmt::make_format_args()); });
  logger.report_audio_thread();
  EXPECT_EQ(cap.text, "2024-05-01T12:34:56.100Z ERROR [audio] zadoziv::mix: one\n");
  cap.text.clear();
  logger.report_audio_thread();
  EXPECT_EQ(cap.text, "");
}

TEST(LogAudio, AHeldRecordComesOutBeforeANewerLine) {
  Capture cap;
  TestClock clock;
  AppLogger logger("info", clock.fn(), cap.writer());
  on_audio([&] { logger.log(Level::Warn, "dev", "xrun\n", fmt::make_format_args()); });
  clock.set(kMainTime);
  logger.log(Level::Info, "ui", "frame", fmt::make_format_args());
  EXPECT_EQ(cap.text,
            "2024-05-01T12:34:56.100Z WARN  [audio] dev: xrun\n"
            "2024-05-01T12:34:57.200Z INFO  [main] ui: frame\n");
}

TEST(LogAudio, LongMessagesAreCutAtACharacterBoundary) {
  struct Case {
    std::string message;
    std::string printed;
  };
  const std::string a479(479, 'a'), a480(480, 'a'), a478(478, 'a');
  const std::string e = "\xc3\xa9", euro = "\xe2\x82\xac";
  const Case cases[] = {
      {std::string(600, 'm'), std::string(480, 'm') + kEllipsis},
      {a480, a480},                                      // fits exactly: not cut
      {a480 + "b", a480 + kEllipsis},
      {a479 + e + "tail", a479 + kEllipsis},             // "é" would straddle byte 480
      {a478 + e + "tail", a478 + e + kEllipsis},         // "é" ends at byte 480
      {a478 + euro + "tail", a478 + kEllipsis},          // 3-byte character straddling
      {std::string(200, 'x') + std::string(100, 'y') + std::string(300, 'z'),
       std::string(200, 'x') + std::string(100, 'y') + std::string(180, 'z') + kEllipsis},
  };
  for (const Case& c : cases) {
    Capture cap;
    AppLogger logger("trace", [] { return kAudioTime; }, cap.writer());
    on_audio([&] { logger.log(Level::Info, "t", "{}", fmt::make_format_args(c.message)); });
    logger.report_audio_thread();
    EXPECT_EQ(cap.text, "2024-05-01T12:34:56.100Z INFO  [audio] t: " + c.printed + "\n") << c.message.size();
  }

  // Several arguments: the cut falls inside the formatted text of one of them.
  Capture cap;
  AppLogger logger("trace", [] { return kAudioTime; }, cap.writer());
  const std::string big(470, 'q');
  on_audio([&] { logger.log(Level::Info, "t", "{}:{}:{}", fmt::make_format_args(big, 123456789, 2.5)); });
  logger.report_audio_thread();
  EXPECT_EQ(cap.text, "2024-05-01T12:34:56.100Z INFO  [audio] t: " + big + ":123456789" + kEllipsis + "\n");
}

TEST(LogAudio, LongTargetsAreCutTo96Bytes) {
  Capture cap;
  AppLogger logger("trace", [] { return kAudioTime; }, cap.writer());
  const std::string target = std::string(95, 't') + "\xc3\xa9" + "::more";
  on_audio([&] { logger.log(Level::Info, target, "m", fmt::make_format_args()); });
  logger.report_audio_thread();
  EXPECT_EQ(cap.text, "2024-05-01T12:34:56.100Z INFO  [audio] " + std::string(95, 't') + ": m\n");
}

TEST(LogAudio, TextThatIsNotUtf8PrintsEmpty) {
  Capture cap;
  AppLogger logger("trace", [] { return kAudioTime; }, cap.writer());
  on_audio([&] { logger.log(Level::Info, "t", "bad \xff byte", fmt::make_format_args()); });
  logger.report_audio_thread();
  EXPECT_EQ(cap.text, "2024-05-01T12:34:56.100Z INFO  [audio] t: \n");
}

TEST(LogAudio, AThrowingFormatterLosesOnlyItsRecord) {
  Capture cap;
  AppLogger logger("trace", [] { return kAudioTime; }, cap.writer());
  on_audio([&] {
    // An invalid format string at run time makes the formatter throw.
    logger.log(Level::Info, "t", "{:d}", fmt::make_format_args("text"));
    logger.log(Level::Info, "t", "second", fmt::make_format_args());
  });
  logger.report_audio_thread();
  EXPECT_EQ(cap.text,
            "2024-05-01T12:34:56.100Z INFO  [audio] t: second\n"
            "2024-05-01T12:34:56.100Z WARN  [main] zadoziv::logging: 1 more log records from the realtime audio "
            "thread were not written (only the first is kept)\n");
}

TEST(LogAudio, TheAudioPathAllocatesNothing) {
  Capture cap;
  AppLogger logger("warn,zadoziv*=info", [] { return kAudioTime; }, cap.writer());
  const std::string long_text(1000, 'z');
  const std::string target(200, 'T');
  std::size_t allocations = 0;
  on_audio([&] {
    testing::AllocScope scope;
    logger.log(Level::Info, "zadoziv::mix", "block {} gain {} peak {:.3f} {}", fmt::make_format_args(42, 1.5, 0.25f, "x"));
    logger.log(Level::Info, "zadoziv::mix", "{}", fmt::make_format_args(long_text));  // slot full: counted
    logger.log(Level::Debug, "zadoziv::mix", "filtered", fmt::make_format_args());
    logger.log(Level::Info, "other", "filtered", fmt::make_format_args());
    allocations = scope.count();
  });
  EXPECT_EQ(allocations, 0u);
  logger.report_audio_thread();
  // Also a record that fills the slot with a cut message and a cut target.
  on_audio([&] {
    testing::AllocScope scope;
    logger.log(Level::Warn, target, "{} {}", fmt::make_format_args(long_text, 3.25));
    allocations = scope.count();
  });
  EXPECT_EQ(allocations, 0u);
  logger.report_audio_thread();
  EXPECT_NE(cap.text.find("[audio] zadoziv::mix: block 42 gain 1.5 peak 0.250 x\n"), std::string::npos) << cap.text;
  EXPECT_NE(cap.text.find("1 more log records"), std::string::npos);
  EXPECT_NE(cap.text.find(kEllipsis + "\n"), std::string::npos);
}

// The facade routes the audio thread's records the same way, without allocating.
TEST(LogAudio, TheFacadeAllocatesNothingOnTheAudioThread) {
  log::info("zadoziv::logging::test", "warm-up");  // builds the logger behind the facade
  std::size_t allocations = 1;
  on_audio([&] {
    testing::AllocScope scope;
    log::info("zadoziv::logging::test", "facade audio record {} {}", 7, 0.5);
    log::debug("zadoziv::logging::test", "filtered {}", 8);
    allocations = scope.count();
  });
  EXPECT_EQ(allocations, 0u);
  log::info("zadoziv::logging::test", "written after the held audio record");
}

// An audio thread logging while another thread reports: every record is either written
// or counted as lost, exactly once.
TEST(LogAudio, ConcurrentRecordsAreAccountedExactly) {
  Capture cap;
  AppLogger logger("trace", [] { return kAudioTime; }, cap.writer());
  constexpr int kRecords = 20000;
  std::atomic<bool> done{false};
  std::thread audio([&] {
    log::set_audio_thread(true);
    for (int i = 0; i < kRecords; ++i) logger.log(Level::Info, "a", "r{}", fmt::make_format_args(i));
    done = true;
  });
  while (!done) logger.report_audio_thread();
  audio.join();
  logger.flush();  // the lost counts summed since the last line

  std::istringstream in(cap.text);
  std::uint64_t written = 0, lost = 0;
  int last = -1;
  bool ordered = true;
  for (std::string line; std::getline(in, line);) {
    if (const auto p = line.find("[audio] a: r"); p != std::string::npos) {
      ++written;
      const int n = std::stoi(line.substr(p + 12));
      ordered = ordered && n > last;
      last = n;
    } else if (const auto q = line.find("[main] zadoziv::logging: "); q != std::string::npos) {
      lost += std::stoull(line.substr(q + 25));
    } else {
      ADD_FAILURE() << line;
    }
  }
  EXPECT_EQ(written + lost, static_cast<std::uint64_t>(kRecords));
  EXPECT_GE(written, 1u);
  EXPECT_TRUE(ordered);
}

}  // namespace
}  // namespace zadoziv::logging
