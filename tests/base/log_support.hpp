#pragma once
// What the logger tests share: a writer that keeps what standard error would get, and a
// clock that the test sets and moves.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "base/logger.hpp"

namespace zadoziv::logging::test {

struct Capture {
  std::mutex m;
  std::string text;
  int writes = 0;
  AppLogger::Writer writer() {
    return [this](std::string_view s) {
      std::lock_guard l(m);
      text.append(s);
      ++writes;
    };
  }
};

struct TestClock {
  std::atomic<std::int64_t> secs{0};
  std::atomic<std::uint32_t> nanos{0};
  explicit TestClock(WallTime t) { set(t); }
  void set(WallTime t) {
    secs = t.secs;
    nanos = t.nanos;
  }
  void advance_ms(std::int64_t ms) {
    const std::int64_t total = nanos.load() + ms * 1'000'000;
    secs += total / 1'000'000'000;
    nanos = static_cast<std::uint32_t>(total % 1'000'000'000);
  }
  AppLogger::Clock fn() {
    return [this] { return WallTime{secs.load(), nanos.load()}; };
  }
};

}  // namespace zadoziv::logging::test
