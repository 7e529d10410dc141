/*
 * Log records become text lines here and go to standard error and a size-capped file, with
 * repeated lines counted instead of written. An ordinary record is filtered, formatted, checked
 * against the repeat list under its own lock and then emitted under the sink lock. Records from
 * the audio thread take a separate path: they fill one slot and raise a counter, and the next
 * ordinary record, flush or report on another thread turns both into lines. The repeat, slot and
 * sink locks are not held together: each method releases one before it calls code that takes
 * another.
 */
#include "base/logger.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <fmt/format.h>

#include "base/ascii.hpp"
#include "base/numeric.hpp"

namespace zadoziv::logging {

namespace {

// Indexed by the numeric value of Level, so the order must follow the enum, with OFF at 0.
constexpr std::string_view kLevelNames[] = {"OFF", "ERROR", "WARN", "INFO", "DEBUG", "TRACE"};
// The position of a name is the value parse_level casts to Level, so this order is bound to the
// enum too.
constexpr std::string_view kLevelFilterNames[] = {"off", "error", "warn", "info", "debug", "trace"};

using ascii::trim;



// Length of the UTF-8 sequence a lead byte starts, or 0 for a byte that cannot lead.
std::size_t utf8_length(unsigned char c) {
  // 0x80 to 0xBF only continue a character, 0xC0 and 0xC1 could only start overlong forms, and
  // 0xF5 upwards would pass U+10FFFF; all of these give 0.
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) return 2;
  if (c >= 0xE0 && c <= 0xEF) return 3;
  if (c >= 0xF0 && c <= 0xF4) return 4;
  return 0;
}

// Days since 1970-01-01 to a proleptic Gregorian date.
void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  // Moves day 0 to 0000-03-01. Years counted from March have the leap day last, so month lengths
  // follow one formula, and each 400-year era has exactly 146097 days. For day 0, z becomes
  // 719468, era 4, doe 135080, yoe 369, doy 306 and mp 10, which gives day 1, month 1 and, after
  // the correction for January and February, year 1970.
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  if (m <= 2) ++y;
}

// Writes all of the text; false on an error or a write that makes no progress.
bool write_all(int fd, std::string_view text) noexcept {
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      // A signal came before anything was written, so the same bytes are tried again.
      if (errno == EINTR) continue;
      return false;
    }
    // Without this exit, a descriptor that accepts nothing would keep the loop running forever.
    if (n == 0) return false;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

// Writes only the head of a line, up to the colon and space; the caller adds message and line
// feed. The level is padded to five characters so that the labels line up.
void append_line(fmt::memory_buffer& out, WallTime t, Level level, std::string_view label, std::string_view target) {
  const std::string ts = timestamp(t);
  fmt::format_to(std::back_inserter(out), "{} {:<5} [{}] {}: ", ts, level_name(level), label, target);
}

std::string_view without_line_feed(std::string_view message) {
  if (!message.empty() && message.back() == '\n') message.remove_suffix(1);
  return message;
}

// Whether the second opened at `opened` is over at `now`; a clock set back ends it too.
bool second_over(WallTime opened, WallTime now) {
  // The nanoseconds are widened to signed values first, since an unsigned difference would wrap.
  // From 10.9 s to 11.2 s this is 1,000,000,000 - 700,000,000 = 300,000,000, so the second is
  // still open.
  const std::int64_t nanos = (now.secs - opened.secs) * 1'000'000'000 +
                             (static_cast<std::int64_t>(now.nanos) - static_cast<std::int64_t>(opened.nanos));
  return nanos < 0 || nanos >= Repeats::kWindowNanos;
}

}  // namespace

// ---------------------------------------------------------------------------------------

std::string_view level_name(Level level) {
  const auto i = static_cast<std::size_t>(level);
  return i < std::size(kLevelNames) ? kLevelNames[i] : std::string_view("?");
}

std::optional<Level> parse_level(std::string_view text) {
  for (std::size_t i = 0; i < std::size(kLevelFilterNames); ++i)
    if (ascii::iequals(text, kLevelFilterNames[i])) return static_cast<Level>(i);
  return std::nullopt;
}

// "zadoziv::mix" matches "zadoziv::mix::bus" but not "zadoziv::mixer", because what follows the
// pattern must be empty or start with "::". "zadoziv::mix*" matches all three, and a lone "*"
// matches every target.
bool pattern_matches(std::string_view pattern, std::string_view target) {
  if (!pattern.empty() && pattern.back() == '*') {
    return target.starts_with(pattern.substr(0, pattern.size() - 1));
  }
  if (!target.starts_with(pattern)) return false;
  const std::string_view rest = target.substr(pattern.size());
  return rest.empty() || rest.starts_with("::");
}

// An entry is either "pattern=level", a bare level that sets the default (the last one wins), or a
// bare pattern, which lets everything through up to Trace. Empty entries and those with an unknown
// level or an empty pattern are skipped without an error. "warn,zadoziv*=info" gives the default
// Warn and one directive.
Filter Filter::parse(std::string_view text) {
  Filter f;
  while (true) {
    const std::size_t comma = text.find(',');
    const std::string_view entry = trim(text.substr(0, comma));
    if (!entry.empty()) {
      const std::size_t eq = entry.find('=');
      if (eq != std::string_view::npos) {
        const std::string_view pattern = trim(entry.substr(0, eq));
        const std::optional<Level> level = parse_level(trim(entry.substr(eq + 1)));
        if (!pattern.empty() && level) f.directives.push_back({std::string(pattern), *level});
      } else if (const std::optional<Level> level = parse_level(entry)) {
        f.default_level = *level;
      } else {
        f.directives.push_back({std::string(entry), Level::Trace});
      }
    }
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return f;
}

Filter Filter::from_env() {
  const char* v = std::getenv(kFilterVariable);
  if (v != nullptr) {
    const std::string_view text(v);
    if (valid_utf8(text) && !trim(text).empty()) return parse(text);
  }
  return parse(kDefaultFilter);
}

bool Filter::enabled(Level level, std::string_view target) const {
  // Off has the value 0 and would pass the final comparison under every filter.
  if (level == Level::Off) return false;
  Level decides = default_level;
  std::size_t best = 0;
  bool matched = false;
  for (const Directive& d : directives) {
    // The >= lets a later directive replace an earlier one of equal length. With
    // "warn,zadoziv*=info", the target "zadoziv::engine" passes Info (3 <= 3) but not Debug (4 >
    // 3), while a target outside the pattern stops at Warn.
    if (pattern_matches(d.pattern, target) && (!matched || d.pattern.size() >= best)) {
      matched = true;
      best = d.pattern.size();
      decides = d.level;
    }
  }
  return level <= decides;
}

// An upper bound: a directive counts even where a longer pattern overrides it. A record more
// verbose than this fails enabled for every target.
Level Filter::max_level() const {
  Level m = default_level;
  for (const Directive& d : directives) m = std::max(m, d.level);
  return m;
}

// ---------------------------------------------------------------------------------------

WallTime system_now() noexcept {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return {static_cast<std::int64_t>(ts.tv_sec), static_cast<std::uint32_t>(ts.tv_nsec)};
}

std::string timestamp(WallTime t) {
  // Clears the nanoseconds as well, and keeps the remainder below from turning negative.
  if (t.secs < 0) t = {};
  const std::int64_t days = t.secs / 86400;
  const std::int64_t rem = t.secs % 86400;
  std::int64_t y = 0;
  unsigned m = 0, d = 0;
  civil_from_days(days, y, m, d);
  // A remainder of 45296 seconds prints as 12:34:56. The modulo on the nanoseconds keeps the
  // milliseconds within three digits.
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", y, m, d, rem / 3600, rem / 60 % 60, rem % 60,
                     (t.nanos % 1000000000u) / 1000000u);
}

std::string format_line(WallTime t, Level level, std::string_view thread_label, std::string_view target,
                        std::string_view message) {
  fmt::memory_buffer out;
  append_line(out, t, level, thread_label, target);
  message = without_line_feed(message);
  out.append(message.data(), message.data() + message.size());
  out.push_back('\n');
  return fmt::to_string(out);
}

void write_stderr(std::string_view text) noexcept { (void)write_all(2, text); }

bool valid_utf8(std::string_view text) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = p[i];
    const std::size_t len = utf8_length(c);
    // Must come before the reads below: it guarantees that every byte of the sequence lies inside
    // the text.
    if (len == 0 || i + len > n) return false;
    for (std::size_t k = 1; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
    }
    // Overlong three-byte forms, surrogates, and code points past U+10FFFF.
    if (c == 0xE0 && p[i + 1] < 0xA0) return false;
    if (c == 0xED && p[i + 1] > 0x9F) return false;
    // The second byte decides here: after 0xF0 a value below 0x90 would be an overlong four-byte
    // form, and after 0xF4 a value above 0x8F would pass U+10FFFF.
    if (c == 0xF0 && p[i + 1] < 0x90) return false;
    if (c == 0xF4 && p[i + 1] > 0x8F) return false;
    i += len;
  }
  return true;
}

std::size_t utf8_prefix(std::string_view text, std::size_t max) noexcept {
  // Past this line the text is longer than `max`, so reading the byte at `max` stays in bounds.
  // For the bytes 61 C3 A9 and a max of 2, the byte at 2 is a continuation, the cut steps back to
  // 1, and only the first character is kept.
  if (text.size() <= max) return text.size();
  // The byte at `max` starts the first character left out, unless it continues one.
  std::size_t cut = max;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  while (cut > 0 && max - cut < 3 && (p[cut] & 0xC0) == 0x80) --cut;
  if ((p[cut] & 0xC0) == 0x80) return max;  // not UTF-8 here: cut at the byte
  return cut;
}

// ---------------------------------------------------------------------------------------

bool Bounded::vformat(fmt::string_view format, fmt::format_args args) noexcept {
  clear();
  // The method is noexcept, so an exception that got past the catch would end the process.
  try {
    // The returned size is that of the whole formatted text, not of the part stored, so a size
    // above the buffer's reveals a cut.
    const auto r = fmt::vformat_to_n(buf_, kMessageBytes, format, args);
    if (r.size <= kMessageBytes) {
      len_ = r.size;
      return true;
    }
    // Cut before a character that did not fit whole: look back from the end for the
    // start of the last character in the buffer.
    std::size_t start = kMessageBytes;
    const auto* p = reinterpret_cast<const unsigned char*>(buf_);
    std::size_t back = 0;
    while (back < 4 && start > 0) {
      --start;
      ++back;
      if ((p[start] & 0xC0) != 0x80) break;
    }
    const std::size_t need = utf8_length(p[start]);
    // With 479 ASCII bytes followed by a two-byte character, the last byte stored is a lead byte
    // at 479; 479 + 2 exceeds 480, so the length becomes 479. If no lead byte turns up within four
    // bytes, `need` is 0 and the full buffer is kept.
    len_ = (need > 1 && start + need > kMessageBytes) ? start : kMessageBytes;
    cut_ = true;
    return true;
  } catch (...) {
    clear();
    return false;
  }
}

void Held::set_target(std::string_view t) noexcept {
  target_len = utf8_prefix(t, kTargetBytes);
  target_cut = target_len < t.size();
  std::memcpy(target, t.data(), target_len);
}

// ---------------------------------------------------------------------------------------

bool Repeats::admit(Level level, std::string_view label, std::string_view target, std::string_view message,
                    WallTime now) {
  // The age of a followed line is not looked at here; closing its second is the work of due, which
  // therefore has to run first. Of four equal lines in one second, the first two are written and
  // the other two counted, and due later writes one line ending in "(repeated 2 times)".
  for (Line& l : lines_) {
    if (l.level == level && l.label == label && l.target == target && l.message == message) {
      if (l.written < kWrittenPerWindow) {
        ++l.written;
        return true;
      }
      l.count = num::sat_add_u64(l.count, 1);
      return false;
    }
  }
  if (lines_.size() >= kFollowed) {
    // A line that did not come again makes room; while every followed line has
    // repeats waiting, a new one is written without being followed.
    const auto idle = std::find_if(lines_.begin(), lines_.end(), [](const Line& l) { return l.count == 0; });
    // New lines are added at the end, so the idle line found is the one that has been in the list
    // longest.
    if (idle == lines_.end()) return true;
    lines_.erase(idle);
  }
  lines_.push_back({level, std::string(label), std::string(target), std::string(message), now, 1, 0});
  return true;
}

std::uint64_t Repeats::admit_lost(std::uint64_t lost, std::string_view label, WallTime now) {
  if (lost == 0) return 0;
  if (lost_) {
    lost_->sum = num::sat_add_u64(lost_->sum, lost);
    return 0;
  }
  // The sum starts at 0 because this first count is returned to be written at once. Counts of 5, 3
  // and 4 within one second return 5, 0 and 0, and due later reports 7, under the label of the
  // thread that opened the second.
  lost_ = Lost{std::string(label), now, 0};
  return lost;
}

void Repeats::due(WallTime now, bool all, std::string& out) {
  for (std::size_t i = 0; i < lines_.size();) {
    Line& l = lines_[i];
    if (!all && !second_over(l.opened, now)) {
      ++i;
      continue;
    }
    if (l.count == 0) {
      // The index stays put, as the next line moves into the freed place.
      lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(i));
      continue;
    }
    out += format_line(now, l.level, l.label, l.target,
                       fmt::format("{} (repeated {} time{})", l.message, l.count, l.count == 1 ? "" : "s"));
    // Still followed: a line that keeps coming is counted on for another second, none of
    // it written.
    l.count = 0;
    // If nothing more arrives in the new second, the count is still 0 at the next due call and the
    // line is dropped; its next appearance is then written as a new one.
    l.written = kWrittenPerWindow;
    l.opened = now;
    ++i;
  }
  if (lost_ && (all || second_over(lost_->opened, now))) {
    if (lost_->sum == 0) {
      lost_.reset();
    } else {
      out += lost_line(now, lost_->label, lost_->sum);
      lost_->sum = 0;
      lost_->opened = now;
    }
  }
  if (all) {
    lines_.clear();
    lost_.reset();
  }
}

std::string lost_line(WallTime t, std::string_view thread_label, std::uint64_t lost) {
  return format_line(t, Level::Warn, thread_label, "zadoziv::logging",
                     fmt::format("{} more log records from the realtime audio thread were not written (only the "
                                 "first is kept)",
                                 lost));
}

// ---------------------------------------------------------------------------------------

Sink::~Sink() { close_file(); }

void Sink::close_file() noexcept {
  if (fd >= 0) {
    ::close(fd);
    // Makes a second call harmless; the destructor, append, no_file and attach_dir all come
    // through here.
    fd = -1;
  }
}

void Sink::append(std::string_view line) {
  if (closed || fd < 0) return;
  // Tested before writing, so a line is never split at the cap. With a cap of 100 and 90 bytes
  // written, a line of 10 still fits and one of 11 closes the file. The notice itself is not
  // counted and may lie beyond the cap.
  if (num::sat_add_u64(written, line.size()) > cap) {
    closed = true;
    const std::string notice =
        fmt::format("log file reached {} bytes; later records go to standard error only\n", cap);
    (void)write_all(fd, notice);
    close_file();
    return;
  }
  written += line.size();
  if (!write_all(fd, line)) {
    close_file();
    // Beyond stopping the file, this keeps emit from collecting lines in memory for a file that
    // will not take them.
    closed = true;
  }
}

// ---------------------------------------------------------------------------------------

std::string AttachError::to_string() const { return fmt::format("{}: {}", dir_.string(), code_.message()); }

AppLogger::AppLogger(Filter filter, Clock clock, Writer stderr_writer, std::uint64_t file_cap)
    : filter_(std::move(filter)), clock_(std::move(clock)), stderr_(std::move(stderr_writer)), sink_(file_cap) {}

AppLogger::AppLogger(std::string_view filter_spec, Clock clock, Writer stderr_writer, std::uint64_t file_cap)
    : AppLogger(Filter::parse(filter_spec), std::move(clock), std::move(stderr_writer), file_cap) {}

std::expected<std::filesystem::path, AttachError> AppLogger::attach_dir(const std::filesystem::path& dir) {
  namespace fs = std::filesystem;
  // Calls no_file, which takes the sink lock, so it may only be used before that lock is taken
  // below; the mutex is not recursive.
  const auto fail = [&](std::error_code ec) -> std::expected<fs::path, AttachError> {
    no_file();
    return std::unexpected(AttachError(dir, ec));
  };

  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(ec);

  const fs::path current = dir / kLogFileName;
  const fs::path older1 = dir / "zadoziv.1.log";
  const fs::path older2 = dir / "zadoziv.2.log";
  // The older file has to move first, or the current log would replace it before it was kept. The
  // rename replaces the oldest file, so three logs remain at most. A missing file is normal on the
  // first runs.
  for (const auto& [from, to] : {std::pair{&older1, &older2}, std::pair{&current, &older1}}) {
    if (::rename(from->c_str(), to->c_str()) != 0 && errno != ENOENT) {
      return fail(std::error_code(errno, std::system_category()));
    }
  }

  // Never waiting for a reader, should a FIFO have taken the name meanwhile.
  const int fd = ::open(current.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0666);
  if (fd < 0) return fail(std::error_code(errno, std::system_category()));

  // Until this point other threads go on queueing early lines. Holding the lock over the whole
  // handover keeps a newer line from reaching the file ahead of them.
  std::lock_guard lock(sink_mutex_);
  sink_.close_file();
  sink_.fd = fd;
  for (const std::string& line : sink_.early) sink_.append(line);
  // Swapping with an empty vector gives back the memory, which clear would keep.
  std::vector<std::string>().swap(sink_.early);
  if (sink_.dropped > 0) {
    sink_.append(fmt::format("{} earlier log lines were dropped before the log file was opened\n", sink_.dropped));
    sink_.dropped = 0;
  }
  return current;
}

void AppLogger::no_file() {
  std::lock_guard lock(sink_mutex_);
  sink_.close_file();
  std::vector<std::string>().swap(sink_.early);
  sink_.closed = true;
}

std::size_t AppLogger::early_line_count() const {
  std::lock_guard lock(sink_mutex_);
  return sink_.early.size();
}

void AppLogger::emit(std::string_view text) {
  // Runs outside the sink lock, so a slow standard error does not hold up other threads' file
  // writes; lines from different threads may thus appear in a different order there than in the
  // file.
  if (stderr_) stderr_(text);
  std::lock_guard lock(sink_mutex_);
  if (sink_.fd >= 0) {
    sink_.append(text);
  } else if (!sink_.closed) {
    if (sink_.early.size() < kMaxEarlyLines) {
      sink_.early.emplace_back(text);
    } else {
      sink_.dropped = num::sat_add_u64(sink_.dropped, 1);
    }
  }
}

void AppLogger::log(Level level, std::string_view target, fmt::string_view format, fmt::format_args args) {
  if (!enabled(level, target)) return;
  // Has to come before report_audio_thread, which may wait for locks and allocate.
  if (log::is_audio_thread()) {
    log_audio(level, target, format, args);
    return;
  }
  // Besides writing what the audio thread left, this closes the seconds that are over, which admit
  // relies on.
  report_audio_thread();
  const WallTime now = clock_();
  const std::string_view label = log::thread_label();
  fmt::memory_buffer out;
  append_line(out, now, level, label, target);
  // Marks where the message starts, so that repeats are compared without the timestamp.
  const std::size_t head = out.size();
  fmt::vformat_to(std::back_inserter(out), format, args);
  if (out.size() > head && out[out.size() - 1] == '\n') out.resize(out.size() - 1);
  const std::string_view message(out.data() + head, out.size() - head);
  out.push_back('\n');
  {
    std::lock_guard lock(repeat_mutex_);
    const bool write = repeats_.admit(level, label, target, message, now);
    // Stored under the lock, so the flag changes in the same order as the list it describes.
    following_.store(repeats_.following(), std::memory_order_relaxed);
    if (!write) return;
  }
  emit(std::string_view(out.data(), out.size()));
}

void AppLogger::write_due(bool all) {
  // Saves the lock when nothing is followed. The flag is only a hint: a stale value costs one
  // needless lock or a delay until a later call.
  if (!following_.load(std::memory_order_relaxed)) return;
  std::string text;
  {
    std::lock_guard lock(repeat_mutex_);
    repeats_.due(clock_(), all, text);
    following_.store(repeats_.following(), std::memory_order_relaxed);
  }
  if (!text.empty()) emit(text);
}

void AppLogger::flush() {
  // Goes first because the audio record may itself be counted as a repeat, which the next call
  // then writes out.
  report_audio_thread();
  flush_repeats();
}

void AppLogger::log_audio(Level level, std::string_view target, fmt::string_view format,
                          fmt::format_args args) noexcept {
  // Counted inside the slot's lock when it is free, so that a report (which takes the
  // record and the count under that lock) never sees a held record without its count.
  std::unique_lock lock(slot_mutex_, std::try_to_lock);
  audio_count_.fetch_add(1, std::memory_order_acq_rel);
  // When a report holds the lock or the slot is still full, the record is given up and remains
  // only as part of the count.
  if (!lock.owns_lock() || slot_full_) return;
  slot_.level = level;
  slot_.set_target(target);
  // A formatter that throws loses the record; it stays counted.
  if (!slot_.message.vformat(format, args)) return;
  slot_.time = clock_();
  // Set last, so a record whose formatting failed leaves the slot free for the next one.
  slot_full_ = true;
}

void AppLogger::report_audio_thread() {
  write_due(false);
  // Every held record has been counted, so a count of zero means the slot need not be looked at.
  if (audio_count_.load(std::memory_order_acquire) == 0) return;
  std::optional<Held> held;
  std::uint64_t count = 0;
  {
    // Held just long enough to copy the record and reset the count, since the audio thread drops
    // its record if it finds the lock taken.
    std::lock_guard lock(slot_mutex_);
    if (slot_full_) {
      held.emplace(slot_);
      slot_full_ = false;
    }
    count = audio_count_.exchange(0, std::memory_order_acq_rel);
  }
  std::string text;
  const WallTime now = clock_();
  const std::string_view label = log::thread_label();
  std::unique_lock lock(repeat_mutex_);
  if (held) {
    std::string_view target = held->target_text();
    std::string_view message = held->message.text();
    if (target.size() > kTargetBytes || !valid_utf8(target)) target = {};
    const bool ok = message.size() <= kMessageBytes && valid_utf8(message);
    std::string body;
    if (ok) {
      body.assign(without_line_feed(message));
      if (held->message.cut()) body += "\u2026";
    }
    // A record the audio thread keeps logging is a repeated line like any other.
    if (repeats_.admit(held->level, "audio", target, body, now))
      text = format_line(held->time, held->level, "audio", target, body);
  }
  // The count includes the held record: 5 records with one held make 4 lost. If none is held, for
  // instance because formatting threw, all of them are lost.
  const std::uint64_t lost = held ? (count > 0 ? count - 1 : 0) : count;
  if (const std::uint64_t write = repeats_.admit_lost(lost, label, now); write > 0) text += lost_line(now, label, write);
  following_.store(repeats_.following(), std::memory_order_relaxed);
  // Released before emit, so that writing does not block threads that only need the repeat list.
  lock.unlock();
  if (!text.empty()) emit(text);
}

}  // namespace zadoziv::logging
