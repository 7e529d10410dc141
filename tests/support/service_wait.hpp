#pragma once
// How long a test may wait for a service it starts (an X server, a JACK server, a window
// manager): until shortly before its own time limit (ctest's TIMEOUT, handed down as
// ZADOZIV_TEST_TIMEOUT; 600 s when run by hand), counted from the process's start. A
// loaded machine is waited for, and a service that never comes still fails with the
// test's own message before ctest ends it. Header-only, for benchmarks too.

#include <algorithm>
#include <chrono>
#include <cstdlib>

namespace zadoziv::testing {

inline const auto kProcessBegan = std::chrono::steady_clock::now();

// What is left of the test's limit less a margin for the report; at least one second.
inline std::chrono::seconds service_wait() {
  using namespace std::chrono;
  constexpr seconds kReportMargin{30};
  const char* t = std::getenv("ZADOZIV_TEST_TIMEOUT");
  const long limit = t && *t ? std::strtol(t, nullptr, 10) : 600;
  const auto left = seconds(limit) - kReportMargin - duration_cast<seconds>(steady_clock::now() - kProcessBegan);
  return std::max(left, seconds(1));
}

}  // namespace zadoziv::testing
