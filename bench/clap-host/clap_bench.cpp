// The CLAP host's cost per call: the test gain plug-in per 512-frame block against the
// built-in gain in the same run, with and without a parameter change per block; and the
// time to scan 200 bundles, each described by the scanner program in a child process.
#include <benchmark/benchmark.h>

#include "clap-host/plugin.hpp"
#include "clap-host/registry.hpp"
#include "clap-host/scan.hpp"
#include "gain_block.hpp"
#include "hosting/scanner.hpp"

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

namespace fs = std::filesystem;
using namespace zadoziv;

namespace {

fs::path scratch(const char* name) {
  // One fixed folder, so that runs reuse their copies instead of leaving new ones behind.
  const fs::path p = fs::temp_directory_path() / "zadoziv-bench-clap" / name;
  fs::create_directories(p);
  return p;
}

// One tree with the test module, searched through CLAP_PATH, made once.
void ensure_tree() {
  static const bool done = [] {
    const fs::path dir = scratch("plugins");
    fs::copy_file(fs::path(ZT_PLUGIN_DIR) / "zt-main.clap", dir / "zt.clap", fs::copy_options::overwrite_existing);
    ::setenv("CLAP_PATH", dir.c_str(), 1);
    ::setenv("HOME", scratch("home").c_str(), 1);
    hosting::set_scanner_settings({ZT_SCANNER});
    return true;
  }();
  (void)done;
}

using bench::Block;

void run(benchmark::State& state, dsp::Plugin& p, bool change) {
  constexpr std::uint32_t kFrames = 512;
  p.prepare(48000.0f, kFrames, 2);
  p.set_param("1", 0.5f);
  Block b(kFrames);
  float v = 0.5f;
  for (auto _ : state) {
    if (change) {
      v = v == 0.5f ? 0.75f : 0.5f;
      p.set_param(p.info().params[0].id, v);
    }
    p.process(b.spans, kFrames);
    benchmark::DoNotOptimize(b.data[0][0]);
  }
  state.SetItemsProcessed(state.iterations() * kFrames);
}

void BM_ClapGain512(benchmark::State& state) {
  ensure_tree();
  auto p = clap_host::registry::instantiate("clap:zt.gain");
  if (!p) {
    state.SkipWithError(p.error().to_string().c_str());
    return;
  }
  run(state, **p, state.range(0) != 0);
}
BENCHMARK(BM_ClapGain512)->Arg(0)->Arg(1)->ArgName("param_change");

void BM_BuiltinGain512(benchmark::State& state) { bench::builtin_gain_512(state); }
BENCHMARK(BM_BuiltinGain512)->Arg(0)->Arg(1)->ArgName("param_change");

// 200 copies of the test module in one folder.
fs::path two_hundred_bundles() {
  const fs::path dir = scratch("two-hundred");
  for (int i = 0; i < 200; ++i)
    fs::copy_file(fs::path(ZT_PLUGIN_DIR) / "zt-main.clap", dir / ("zt-" + std::to_string(i) + ".clap"),
                  fs::copy_options::overwrite_existing);
  return dir;
}

void BM_Scan200Bundles(benchmark::State& state) {
  ensure_tree();
  const std::vector<fs::path> folders{two_hundred_bundles()};
  std::size_t found = 0;
  for (auto _ : state) found = clap_host::registry::scan_paths(folders).size();
  state.counters["bundles"] = 200;
  state.counters["plugins"] = static_cast<double>(found);
}
BENCHMARK(BM_Scan200Bundles)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The same bundles loaded and described in this process (what a scan would cost
// without the child processes, at the price of running every plug-in's entry here).
void BM_Describe200BundlesInProcess(benchmark::State& state) {
  const std::vector<fs::path> folders{two_hundred_bundles()};
  const auto bundles = clap_host::scan::find_bundles(folders);
  std::size_t found = 0;
  for (auto _ : state) {
    found = 0;
    for (const auto& p : bundles)
      if (auto b = clap_host::ffi::Bundle::open(p)) found += (*b)->descriptors().size();
  }
  state.counters["bundles"] = static_cast<double>(bundles.size());
  state.counters["descriptors"] = static_cast<double>(found);
}
BENCHMARK(BM_Describe200BundlesInProcess)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
