// The log file: early lines, no file, rotation, the cap, attach failures.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "base/logger.hpp"
#include "support/support.hpp"

namespace zadoziv::logging {
namespace {

namespace fs = std::filesystem;
// The second value is nanoseconds, printed cut to milliseconds: 789000000 becomes ".789". The next
// constant spells out the same instant, and several tests derive line sizes and caps from its
// length, so the two must change together.
constexpr WallTime kFixed{1714566896, 789000000};
constexpr std::string_view kPrefix = "2024-05-01T12:34:56.789Z INFO  [main] zadoziv: ";

// The writer keeps a pointer to this object, so a test declares it before the logger that uses it,
// and it is then destroyed after that logger. The lock covers appends only; tests read the text
// directly, which works because they log from a single thread.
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

// The newline that ends the last line adds no empty entry, so the size equals the number of lines.
// A final line without a newline would count as well.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// The message goes in as an argument, not as the format string, so braces in it are printed as
// they stand.
void info(AppLogger& logger, std::string_view message) {
  logger.log(Level::Info, "zadoziv", "{}", fmt::make_format_args(message));
}

// The buffer keeps the oldest 512 lines, so of 600 records the last 88 are lost to the file. The
// file then holds 512 early lines, the dropped count and "after": 514 lines. Numbering the
// messages proves their order and keeps any two from being equal.
TEST(LogFile, EarlyLinesAreWrittenInOrderThenTheDroppedCount) {
  Capture cap;
  AppLogger logger("info", [] { return kFixed; }, cap.writer());
  for (int i = 0; i < 600; ++i) info(logger, "early " + std::to_string(i));
  EXPECT_EQ(logger.early_line_count(), 512u);
  EXPECT_EQ(lines_of(cap.text).size(), 600u);  // standard error has them all

  const fs::path dir = testing::scratch_dir("log-early") / "logs";
  const auto path = logger.attach_dir(dir);
  ASSERT_TRUE(path) << path.error().to_string();
  EXPECT_EQ(*path, dir / "zadoziv.log");
  EXPECT_EQ(logger.early_line_count(), 0u);
  info(logger, "after");

  const auto lines = lines_of(testing::read_text(*path));
  ASSERT_EQ(lines.size(), 514u);
  for (int i = 0; i < 512; ++i) ASSERT_EQ(lines[i], std::string(kPrefix) + "early " + std::to_string(i));
  // The count comes without time, level or target, and sits between the early lines and the first
  // record logged after attaching.
  EXPECT_EQ(lines[512], "88 earlier log lines were dropped before the log file was opened");
  EXPECT_EQ(lines[513], std::string(kPrefix) + "after");
}

TEST(LogFile, AttachWithNothingDroppedWritesNoDroppedLine) {
  AppLogger logger("info", [] { return kFixed; }, nullptr);
  info(logger, "one");
  const auto path = logger.attach_dir(testing::scratch_dir("log-nodrop"));
  ASSERT_TRUE(path);
  EXPECT_EQ(testing::read_text(*path), std::string(kPrefix) + "one\n");
}

TEST(LogFile, NoFileReleasesEarlyLinesAndHoldsNoMore) {
  Capture cap;
  AppLogger logger("info", [] { return kFixed; }, cap.writer());
  info(logger, "before");
  EXPECT_EQ(logger.early_line_count(), 1u);
  logger.no_file();
  EXPECT_EQ(logger.early_line_count(), 0u);
  info(logger, "later");
  EXPECT_EQ(logger.early_line_count(), 0u);
  EXPECT_EQ(cap.text, std::string(kPrefix) + "before\n" + std::string(kPrefix) + "later\n");
}

// Each pass destroys its logger before the next one attaches to the same folder. The text of run 0
// moves to number 1 at run 1, to number 2 at run 2, and is overwritten at run 3, which leaves runs
// 3, 2 and 1.
TEST(LogFile, RotatesTwoOlderFiles) {
  const fs::path dir = testing::scratch_dir("log-rotate");
  for (int run = 0; run < 4; ++run) {
    AppLogger logger("info", [] { return kFixed; }, nullptr);
    info(logger, "run " + std::to_string(run));
    ASSERT_TRUE(logger.attach_dir(dir));
  }
  EXPECT_EQ(testing::read_text(dir / "zadoziv.log"), std::string(kPrefix) + "run 3\n");
  EXPECT_EQ(testing::read_text(dir / "zadoziv.1.log"), std::string(kPrefix) + "run 2\n");
  EXPECT_EQ(testing::read_text(dir / "zadoziv.2.log"), std::string(kPrefix) + "run 1\n");
  EXPECT_FALSE(fs::exists(dir / "zadoziv.3.log"));
  size_t files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++files;
  EXPECT_EQ(files, 3u);
}

TEST(LogFile, RotationSkipsAMissingFileNumberedOne) {
  const fs::path dir = testing::scratch_dir("log-rotate-gap");
  testing::write_text(dir / "zadoziv.log", "previous\n");
  testing::write_text(dir / "zadoziv.2.log", "oldest\n");
  AppLogger logger("info", [] { return kFixed; }, nullptr);
  // With no file numbered one there is no source for the first move, and attaching must treat that
  // as normal and go on to move the current file to number one.
  ASSERT_TRUE(logger.attach_dir(dir));
  EXPECT_EQ(testing::read_text(dir / "zadoziv.1.log"), "previous\n");
  EXPECT_EQ(testing::read_text(dir / "zadoziv.2.log"), "oldest\n");  // nothing moved onto it
  EXPECT_EQ(testing::read_text(dir / "zadoziv.log"), "");
}

TEST(LogFile, CreatesMissingParentsWithTheUsualPermissions) {
  const fs::path dir = testing::scratch_dir("log-parents") / "a" / "b" / "logs";
  AppLogger logger("info", [] { return kFixed; }, nullptr);
  // The mode bits checked below depend on the umask: 0777 without 022 gives 0755 for the folder,
  // and 0666 without 022 gives 0644 for the file. The umask belongs to the whole process, so the
  // old value is put back before an assertion can leave the test.
  const mode_t mask = ::umask(022);
  const auto path = logger.attach_dir(dir);
  ::umask(mask);
  ASSERT_TRUE(path);
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  ASSERT_EQ(::stat(path->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST(LogFile, AttachFailureGoesOnWithoutAFile) {
  const fs::path base = testing::scratch_dir("log-attach-fail");
  testing::write_text(base / "blocker", "a file where a folder should be");
  Capture cap;
  AppLogger logger("info", [] { return kFixed; }, cap.writer());
  info(logger, "held");
  const fs::path dir = base / "blocker" / "logs";
  const auto path = logger.attach_dir(dir);
  // A failed attach ends the early phase just as no_file() does: the held line is released, and
  // later records are not collected for a file that will never open.
  ASSERT_FALSE(path);
  EXPECT_EQ(path.error().to_string(), dir.string() + ": Not a directory");
  EXPECT_EQ(logger.early_line_count(), 0u);
  info(logger, "later");
  EXPECT_EQ(logger.early_line_count(), 0u);
  // "held" reached the writer when it was logged, so giving up on the file must not write it a
  // second time.
  EXPECT_EQ(lines_of(cap.text).size(), 2u);
}

TEST(LogFile, AttachFailsWhenTheLogFileCannotBeMovedAside) {
  // "zadoziv.2.log" is a non-empty folder: moving "zadoziv.1.log" onto it fails with
  // something other than a missing source.
  const fs::path dir = testing::scratch_dir("log-rename-fail");
  testing::write_text(dir / "zadoziv.log", "previous\n");
  testing::write_text(dir / "zadoziv.1.log", "older\n");
  fs::create_directories(dir / "zadoziv.2.log" / "x");
  AppLogger logger("info", [] { return kFixed; }, nullptr);
  const auto path = logger.attach_dir(dir);
  ASSERT_FALSE(path);
  EXPECT_TRUE(path.error().to_string().starts_with(dir.string() + ": ")) << path.error().to_string();
  // Renaming a plain file onto a folder gives this error. The oldest move has to come first and
  // stop the rest when it fails; otherwise the current log would replace "older" in number one.
  EXPECT_EQ(path.error().code(), std::errc::is_a_directory);
  EXPECT_EQ(testing::read_text(dir / "zadoziv.log"), "previous\n");  // left alone
  EXPECT_EQ(testing::read_text(dir / "zadoziv.1.log"), "older\n");
}

TEST(LogFile, TheCapReplacesTheRecordWithANotice) {
  const fs::path dir = testing::scratch_dir("log-cap-small");
  Capture cap;
  // Lines of equal length (one the same line again would be counted as a repeat).
  const auto line = [](int i) { return std::string(kPrefix) + fmt::format("012345678{}\n", i); };
  // Room for exactly three lines.
  AppLogger logger("info", [] { return kFixed; }, cap.writer(), 3 * line(0).size());
  ASSERT_TRUE(logger.attach_dir(dir));
  for (int i = 0; i < 5; ++i) info(logger, fmt::format("012345678{}", i));
  // A line is 47 prefix bytes, 10 message bytes and a newline, 58 in all, so the cap is 174.
  // Record 3 would pass it and gives way to the notice, while record 4 adds nothing, not even a
  // second notice. The notice itself may take the file past the cap.
  EXPECT_EQ(testing::read_text(dir / "zadoziv.log"),
            line(0) + line(1) + line(2) +
                fmt::format("log file reached {} bytes; later records go to standard error only\n", 3 * line(0).size()));
  EXPECT_EQ(lines_of(cap.text).size(), 5u);  // standard error has every record
}

// The real 16 MiB cap: the record that would pass it is replaced by the notice, later
// records reach standard error only, and the next start moves the file aside.
TEST(LogFile, SixteenMebibyteCap) {
  const fs::path dir = testing::scratch_dir("log-cap");
  std::uintmax_t size = 0;
  {
    // The counter is declared before the logger because the writer refers to it. The block closes
    // the first logger before another one attaches to the folder.
    std::size_t stderr_lines = 0;
    AppLogger logger("info", [] { return kFixed; }, [&](std::string_view) { ++stderr_lines; });
    ASSERT_TRUE(logger.attach_dir(dir));
    // Bodies of equal length that differ (the same line again would be counted as a repeat).
    const auto body_of = [](std::size_t i) { return fmt::format("{:08}{}", i, std::string(3992, 'x')); };
    const std::string body = body_of(0);
    const std::size_t line_size = kPrefix.size() + body.size() + 1;
    const std::size_t fit = kFileCap / line_size;
    for (std::size_t i = 0; i < fit + 3; ++i) info(logger, body_of(i));
    EXPECT_EQ(stderr_lines, fit + 3);
    const std::string notice = "log file reached 16777216 bytes; later records go to standard error only\n";
    EXPECT_EQ(fs::file_size(dir / "zadoziv.log"), fit * line_size + notice.size());
    const std::string text = testing::read_text(dir / "zadoziv.log");
    EXPECT_TRUE(text.ends_with(std::string(kPrefix) + body_of(fit - 1) + "\n" + notice));
    size = text.size();
    info(logger, "later");  // standard error only
    EXPECT_EQ(fs::file_size(dir / "zadoziv.log"), size);
  }
  AppLogger next("info", [] { return kFixed; }, nullptr);
  ASSERT_TRUE(next.attach_dir(dir));
  // The new logger held no early lines, so its file starts empty, and the full one keeps its exact
  // size under number one.
  EXPECT_EQ(fs::file_size(dir / "zadoziv.log"), 0u);
  EXPECT_EQ(fs::file_size(dir / "zadoziv.1.log"), size);
}

// Lines here are 49 bytes and the cap is 98. Of the four held lines, 0 and 1 are written on
// attaching, 2 is replaced by the notice and 3 is left out. The record logged afterwards finds the
// cap already reached and changes nothing.
TEST(LogFile, EarlyLinesCountAgainstTheCap) {
  const auto line = [](int i) { return std::string(kPrefix) + std::to_string(i) + "\n"; };
  AppLogger logger("info", [] { return kFixed; }, nullptr, 2 * line(0).size());
  for (int i = 0; i < 4; ++i) info(logger, std::to_string(i));
  const fs::path dir = testing::scratch_dir("log-cap-early");
  ASSERT_TRUE(logger.attach_dir(dir));
  info(logger, "4");
  EXPECT_EQ(testing::read_text(dir / "zadoziv.log"),
            line(0) + line(1) +
                fmt::format("log file reached {} bytes; later records go to standard error only\n", 2 * line(0).size()));
}

TEST(LogFile, AWriteErrorClosesTheSinkQuietly) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  Sink sink;
  // Opening this device succeeds, so the failure shows up only at the write, as it would on a full
  // disk.
  sink.fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);  // every write fails with ENOSPC
  ASSERT_GE(sink.fd, 0);
  sink.append("line\n");
  EXPECT_TRUE(sink.closed);
  // The descriptor is reset along with the flag, so the test has nothing left to close.
  EXPECT_EQ(sink.fd, -1);
  sink.append("more\n");  // nothing happens
  EXPECT_TRUE(sink.closed);
}

}  // namespace
}  // namespace zadoziv::logging
