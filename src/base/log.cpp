#include "base/log.hpp"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "base/logger.hpp"

namespace zadoziv::log {

namespace {

thread_local bool t_audio_thread = false;
thread_local std::string t_thread_name;

// The most verbose level any target can pass; tested before the filter itself.
std::atomic<Level> g_max_level{Level::Info};
std::atomic<logging::AppLogger*> g_installed{nullptr};

// Before a logger is installed, records pass the default filter and go to standard
// error only. Never destroyed, so that code running at exit can still log.
logging::AppLogger& fallback() {
  static logging::AppLogger* const logger = [] {
    auto* l = new logging::AppLogger(logging::Filter::parse(logging::kDefaultFilter));
    l->no_file();
    return l;
  }();
  return *logger;
}

logging::AppLogger& current() {
  logging::AppLogger* l = g_installed.load(std::memory_order_acquire);
  return l != nullptr ? *l : fallback();
}

}  // namespace

bool enabled(Level level, std::string_view target) {
  if (level == Level::Off || level > g_max_level.load(std::memory_order_relaxed)) return false;
  return current().enabled(level, target);
}

void vlog(Level level, std::string_view target, fmt::string_view format, fmt::format_args args) {
  current().log(level, target, format, args);
}

void flush() { current().flush(); }

void set_audio_thread(bool on) { t_audio_thread = on; }
bool is_audio_thread() { return t_audio_thread; }

void set_thread_name(std::string_view name) {
  t_thread_name.assign(name);
  // The kernel keeps at most 15 bytes; cut there without splitting a character.
  char kernel[16];
  const std::size_t n = logging::utf8_prefix(name, 15);
  name.copy(kernel, n);
  kernel[n] = '\0';
  ::pthread_setname_np(::pthread_self(), kernel);
}

std::string_view thread_label() {
  if (!t_thread_name.empty()) return t_thread_name;
  // Whether this is the process's main thread, asked of the system once per thread.
  thread_local const bool main_thread = ::gettid() == ::getpid();
  return main_thread ? std::string_view("main") : std::string_view("?");
}

}  // namespace zadoziv::log

namespace zadoziv::logging {

AppLogger* install(std::unique_ptr<AppLogger> logger) {
  if (!logger) return nullptr;
  AppLogger* expected = nullptr;
  AppLogger* const l = logger.get();
  if (!log::g_installed.compare_exchange_strong(expected, l, std::memory_order_acq_rel)) return nullptr;
  log::g_max_level.store(l->filter().max_level(), std::memory_order_relaxed);
  // Kept until the process ends.
  (void)logger.release();
  return l;
}

AppLogger* install() {
  if (installed() != nullptr) return nullptr;
  return install(std::make_unique<AppLogger>(Filter::from_env()));
}

AppLogger* installed() { return log::g_installed.load(std::memory_order_acquire); }

}  // namespace zadoziv::logging
