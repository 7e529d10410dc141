#pragma once
// Python's json.loads of a file's text, timed inside the interpreter (the mean of
// `repeats` loads per iteration): the library-against-library peer of the JSON readers'
// benchmarks. Use with UseManualTime().

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>

inline void python_json_loads(benchmark::State& state, const std::filesystem::path& file, int repeats) {
  const std::string cmd = "python3 -c \"import json,time,sys\nf=open(sys.argv[1])\nt=f.read()\nn=" +
                          std::to_string(repeats) +
                          "\na=time.perf_counter()\nfor i in range(n): json.loads(t)\nprint((time.perf_counter()-a)/n)\" " +
                          file.string();
  for (auto _ : state) {
    FILE* p = popen(cmd.c_str(), "r");
    double seconds = -1;
    if (!p || std::fscanf(p, "%lf", &seconds) != 1) state.SkipWithError("python3 failed");
    if (p) pclose(p);
    state.SetIterationTime(seconds);
  }
}
