#pragma once
// Running a Debian tool as a whole process beside an engine benchmark: the command line
// runs under /usr/bin/time, its standard output goes to a file, and the answer holds the
// tool's peak memory and the number of values it printed.

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace zadoziv::bench {

struct ToolRun {
  double peak_mib = 0;       // the process's maximum resident set
  std::uint64_t values = 0;  // numbers printed on standard output
};

// Runs `command` (a shell command line without redirections); none when it fails.
inline std::optional<ToolRun> run_tool(const std::string& command) {
  const auto log = std::filesystem::temp_directory_path() / "zadoziv-bench-tool-time.txt";
  const std::string line =
      fmt::format("/usr/bin/time -f '%M' -o '{}' {} > '{}.out'", log.string(), command, log.string());
  if (std::system(line.c_str()) != 0) return std::nullopt;
  ToolRun run;
  std::ifstream kib(log);
  double k = 0;
  kib >> k;
  run.peak_mib = k / 1024.0;
  std::ifstream out(log.string() + ".out");
  for (double x; out >> x;) ++run.values;
  return run;
}

}  // namespace zadoziv::bench
