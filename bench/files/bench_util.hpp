#pragma once
// Shared by the file benchmarks: a fresh scratch folder per benchmark and the peak
// memory of the process and its children as counters.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <sys/resource.h>

namespace zadoziv::bench {

inline std::filesystem::path scratch(const std::string& group, const std::string& name) {
  const auto p = std::filesystem::temp_directory_path() / group / name;
  std::filesystem::remove_all(p);
  std::filesystem::create_directories(p);
  return p;
}

inline void peak_memory(benchmark::State& state) {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  state.counters["peak_MB"] = double(u.ru_maxrss) / 1024.0;
  ::getrusage(RUSAGE_CHILDREN, &u);
  state.counters["child_peak_MB"] = double(u.ru_maxrss) / 1024.0;
}

}  // namespace zadoziv::bench
