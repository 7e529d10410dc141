#pragma once
// The process-wide logger behind the logging facade (base/log.hpp).
//
// Records are filtered by target and level, formatted as one line each
//   2024-05-01T12:34:56.789Z INFO  [main] zadoziv::engine: message
// and written to standard error and to "zadoziv.log" in the log folder. Until the folder
// is attached, up to 512 lines wait in memory. The file is capped at 16 MiB per run.
//
// The real-time audio thread never waits, formats into growing text, allocates or
// writes: it counts its records and keeps the first in a fixed slot, which another
// thread writes out later (report_audio_thread).

#include <fmt/core.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/log.hpp"

namespace zadoziv::logging {

using log::Level;

// The filter used when the variable is absent, not UTF-8 or only white space.
inline constexpr std::string_view kDefaultFilter = "warn,zadoziv*=info";
// The environment variable holding the filter text.
inline constexpr const char* kFilterVariable = "ZADOZIV_LOG";
// The log file of this run, and the template of the older ones (1 = the run before).
inline constexpr std::string_view kLogFileName = "zadoziv.log";
// Bytes written to the log file per run at most.
inline constexpr std::uint64_t kFileCap = 16777216;
// Lines held in memory until the log file is attached.
inline constexpr std::size_t kMaxEarlyLines = 512;
// Bounds of the audio-thread record.
inline constexpr std::size_t kTargetBytes = 96;
inline constexpr std::size_t kMessageBytes = 480;

// ---------------------------------------------------------------------------------------
// Levels and the filter

// "ERROR", "WARN", "INFO", "DEBUG", "TRACE"; "OFF" for Level::Off.
std::string_view level_name(Level level);
// "off", "error", "warn", "info", "debug", "trace" in any letter case.
std::optional<Level> parse_level(std::string_view text);

struct Directive {
  std::string pattern;  // "zadoziv::engine", or a prefix ending in "*"
  Level level = Level::Trace;
  bool operator==(const Directive&) const = default;
};

// A default level and an ordered list of directives. Of the directives whose pattern
// matches a target, the longest pattern decides (the later one on a tie).
struct Filter {
  Level default_level = Level::Error;
  std::vector<Directive> directives;

  // Parses a filter text such as "warn,zadoziv*=info,zadoziv::mix=debug".
  static Filter parse(std::string_view text);
  // The filter from the environment (kFilterVariable), or the default filter text.
  static Filter from_env();

  bool enabled(Level level, std::string_view target) const;
  // The most verbose level that any target can pass.
  Level max_level() const;
};

// Does the pattern match the target? "x*" matches every target beginning with "x"; any
// other pattern matches the target itself and the paths below it ("x::...").
bool pattern_matches(std::string_view pattern, std::string_view target);

// ---------------------------------------------------------------------------------------
// Time and the line format

// Wall-clock time since 1970 (secs may be negative for a clock set before 1970).
struct WallTime {
  std::int64_t secs = 0;
  std::uint32_t nanos = 0;
};
WallTime system_now() noexcept;

// UTC as YYYY-MM-DDTHH:MM:SS.mmmZ, milliseconds cut from the nanoseconds; a time before
// 1970 prints as 1970-01-01T00:00:00.000Z.
std::string timestamp(WallTime t);

// One complete line with its line feed; one trailing line feed of the message is dropped.
std::string format_line(WallTime t, Level level, std::string_view thread_label, std::string_view target,
                        std::string_view message);

// Writes the whole text to file descriptor 2, retrying interrupted writes; errors are ignored.
void write_stderr(std::string_view text) noexcept;

// Is the text well-formed UTF-8?
bool valid_utf8(std::string_view text) noexcept;
// The longest prefix of at most `max` bytes that does not split a UTF-8 character.
std::size_t utf8_prefix(std::string_view text, std::size_t max) noexcept;

// ---------------------------------------------------------------------------------------
// The audio-thread record

// A message formatted into a fixed buffer; text that does not fit is cut at a character
// boundary and the cut flag set. Never allocates.
class Bounded {
 public:
  void clear() noexcept {
    len_ = 0;
    cut_ = false;
  }
  // Formats into the buffer. A formatter that throws leaves the buffer empty and the
  // result false.
  bool vformat(fmt::string_view format, fmt::format_args args) noexcept;
  std::string_view text() const noexcept { return {buf_, len_}; }
  std::size_t size() const noexcept { return len_; }
  bool cut() const noexcept { return cut_; }

 private:
  char buf_[kMessageBytes];
  std::size_t len_ = 0;
  bool cut_ = false;
};

struct Held {
  Level level = Level::Error;
  char target[kTargetBytes];
  std::size_t target_len = 0;
  bool target_cut = false;
  Bounded message;
  WallTime time;

  void set_target(std::string_view t) noexcept;
  std::string_view target_text() const noexcept { return {target, target_len}; }
};

// ---------------------------------------------------------------------------------------
// Repeated lines

// A line is written at most twice within a second of its first writing; further repeats
// are counted, and when that second is over one line stands for them: the same level,
// thread label and target, and the message followed by " (repeated N times)". A line
// that keeps coming is thus written twice and then once a second with its count, while
// one that comes now and then is written every time. Lines are told apart by level,
// thread label, target and message, and the 16 latest distinct ones are followed. The
// count of audio-thread records that were not written adds up the same way: the first
// in a second is written, the later ones make one line with their sum.
class Repeats {
 public:
  static constexpr std::int64_t kWindowNanos = 1'000'000'000;
  static constexpr std::uint32_t kWrittenPerWindow = 2;
  static constexpr std::size_t kFollowed = 16;

  // Whether the line is to be written now; false when it was counted as a repeat.
  bool admit(Level level, std::string_view label, std::string_view target, std::string_view message, WallTime now);
  // The same for a count of audio-thread records that were not written: the count to
  // write now, or 0 when it was added to the open second's sum.
  std::uint64_t admit_lost(std::uint64_t lost, std::string_view label, WallTime now);
  // Appends the lines that stand for the repeats of every second over at `now` (of
  // every open one when `all`), and stops following the lines that did not come again.
  void due(WallTime now, bool all, std::string& out);
  // Whether some line is followed (a due call may have something to do).
  bool following() const noexcept { return !lines_.empty() || lost_.has_value(); }

 private:
  struct Line {
    Level level = Level::Info;
    std::string label, target, message;
    WallTime opened;
    std::uint32_t written = 1;  // in this second
    std::uint64_t count = 0;    // held back in this second
  };
  struct Lost {
    std::string label;
    WallTime opened;
    std::uint64_t sum = 0;
  };
  std::vector<Line> lines_;
  std::optional<Lost> lost_;
};

// The line for a count of audio-thread records that were not written.
std::string lost_line(WallTime t, std::string_view thread_label, std::uint64_t lost);

// ---------------------------------------------------------------------------------------
// The sink: the log file, or the lines waiting for it. Guarded by the logger's sink lock.

struct Sink {
  std::vector<std::string> early;  // complete lines waiting for the file
  std::uint64_t dropped = 0;       // early lines refused because the list was full
  std::uint64_t written = 0;       // bytes written to the file in this run
  std::uint64_t cap = kFileCap;
  int fd = -1;  // the open log file, or -1
  bool closed = false;

  Sink() = default;
  explicit Sink(std::uint64_t file_cap) : cap(file_cap) {}
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;
  ~Sink();

  // Writes one piece to the file, or the cap notice in its place when it would take the
  // file past the cap. A failing write closes the file and the sink.
  void append(std::string_view line);
  void close_file() noexcept;
};

// ---------------------------------------------------------------------------------------
// The logger

// Why the log folder could not be used.
class AttachError {
 public:
  AttachError(std::filesystem::path dir, std::error_code code) : dir_(std::move(dir)), code_(code) {}
  const std::filesystem::path& dir() const { return dir_; }
  std::error_code code() const { return code_; }
  // "{folder}: {system error text}"
  std::string to_string() const;

 private:
  std::filesystem::path dir_;
  std::error_code code_;
};

class AppLogger {
 public:
  using Clock = std::function<WallTime()>;
  using Writer = std::function<void(std::string_view)>;

  // Tests inject the clock, the standard-error writer and a smaller file cap.
  explicit AppLogger(Filter filter, Clock clock = system_now, Writer stderr_writer = write_stderr,
                     std::uint64_t file_cap = kFileCap);
  AppLogger(std::string_view filter_spec, Clock clock, Writer stderr_writer, std::uint64_t file_cap = kFileCap);
  AppLogger(const AppLogger&) = delete;
  AppLogger& operator=(const AppLogger&) = delete;

  // Creates the folder, rotates zadoziv.log -> zadoziv.1.log -> zadoziv.2.log, opens a
  // fresh zadoziv.log and writes the waiting lines to it. On failure the logger goes on
  // without a file (no_file).
  std::expected<std::filesystem::path, AttachError> attach_dir(const std::filesystem::path& dir);
  // No file will be used: waiting lines are released, later lines go to standard error only.
  void no_file();
  // Writes out the held audio-thread record and the count of lost ones, and the counts of
  // repeated lines whose second is over. Not on the audio thread; the frame calls it
  // every frame.
  void report_audio_thread();

  bool enabled(Level level, std::string_view target) const { return filter_.enabled(level, target); }
  // One record. On the audio thread (log::is_audio_thread) only the slot is filled.
  void log(Level level, std::string_view target, fmt::string_view format, fmt::format_args args);
  // Every line is written when it is logged; this writes out the held audio-thread
  // record and flush_repeats (at exit).
  void flush();
  // Writes out the counts of repeated lines still waiting for their second to end, and
  // follows no line any more: the next of each is written as a new one.
  void flush_repeats() { write_due(true); }
  // Writes one or more complete lines to standard error and the sink.
  void emit(std::string_view text);

  const Filter& filter() const { return filter_; }
  // Lines waiting for the file (for tests).
  std::size_t early_line_count() const;

 private:
  void log_audio(Level level, std::string_view target, fmt::string_view format, fmt::format_args args) noexcept;

  Filter filter_;
  Clock clock_;
  Writer stderr_;

  mutable std::mutex sink_mutex_;
  Sink sink_;

  // Builds the text of the lines that stand for repeats whose second is over, under the
  // repeat lock, and emits it.
  void write_due(bool all);

  std::mutex repeat_mutex_;
  Repeats repeats_;
  std::atomic<bool> following_{false};  // repeats_.following(), read without the lock

  std::atomic<std::uint64_t> audio_count_{0};
  std::mutex slot_mutex_;
  bool slot_full_ = false;
  Held slot_;
};

// Builds the logger from the environment and installs it in the facade. Returns nullptr
// when a logger was already installed (nothing is installed then).
AppLogger* install();
// Installs the given logger (tests, embedding); nullptr and nothing installed when one
// already is. The installed logger lives until the process ends.
AppLogger* install(std::unique_ptr<AppLogger> logger);
// The installed logger, or nullptr.
AppLogger* installed();

}  // namespace zadoziv::logging
