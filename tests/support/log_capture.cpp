/*
 * Collects what the process logger writes in one mutex-guarded string that tests can read and
 * clear. The first capture_log call decides for good whether its logger got installed, and sets
 * g_logger on success. Until then clearing touches just the string, and report_audio_log does
 * nothing.
 */
#include "support/log_capture.hpp"

#include "base/logger.hpp"

#include <memory>
#include <mutex>

namespace zadoziv::testing {

namespace {

struct Captured {
  std::mutex m;
  std::string text;
};

Captured& captured() {
  static Captured* const c = new Captured;  // outlives the installed logger's writer
  return *c;
}

logging::AppLogger* g_logger = nullptr;

}  // namespace

bool capture_log() {
  static const bool ok = [] {
    auto logger = std::make_unique<logging::AppLogger>(
        "trace", logging::system_now, [](std::string_view s) {
          std::lock_guard l(captured().m);
          captured().text.append(s);
        });
    logging::AppLogger* const raw = logger.get();
    if (logging::install(std::move(logger)) != raw) return false;
    raw->no_file();
    g_logger = raw;
    return true;
  }();
  return ok;
}

std::string captured_log() {
  std::lock_guard l(captured().m);
  return captured().text;
}

void clear_captured_log() {
  // Flushed before locking: the writer takes the same non-recursive mutex, so lines written while
  // it is held would deadlock.
  if (g_logger) g_logger->flush_repeats();  // its lines are cleared with the rest
  std::lock_guard l(captured().m);
  captured().text.clear();
}

void report_audio_log() {
  if (g_logger) g_logger->report_audio_thread();
}

}  // namespace zadoziv::testing
