// The VST 3 host's cost per call: the test gain plug-in per 512-frame block against the
// built-in gain in the same run, with and without a parameter change per block.
#include <benchmark/benchmark.h>

#include "dsp/plugins/utility.hpp"
#include "hosting/scanner.hpp"
#include "vst3-host/abi.hpp"
#include "vst3-host/registry.hpp"

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

namespace fs = std::filesystem;
using namespace zadoziv;

namespace {

fs::path scratch(const char* name) {
  // One fixed folder, so that runs reuse their copies instead of leaving new ones behind.
  const fs::path p = fs::temp_directory_path() / "zadoziv-bench-vst3" / name;
  fs::create_directories(p);
  return p;
}

// One tree with the test module, searched through VST3_PATH, made once.
void ensure_tree() {
  static const bool done = [] {
    const fs::path arch = scratch("plugins") / "zv.vst3" / "Contents" / "x86_64-linux";
    fs::create_directories(arch);
    fs::copy_file(fs::path(ZV_MODULE_DIR) / "zv-main.vst3" / "Contents" / "x86_64-linux" / "zv-main.so", arch / "zv.so",
                  fs::copy_options::overwrite_existing);
    ::setenv("VST3_PATH", scratch("plugins").c_str(), 1);
    ::setenv("HOME", scratch("home").c_str(), 1);
    hosting::set_scanner_settings({ZT_SCANNER});
    return true;
  }();
  (void)done;
}

struct Block {
  explicit Block(std::uint32_t frames) : data(2, std::vector<float>(frames, 0.25f)) {
    for (auto& c : data) spans.emplace_back(c);
  }
  std::vector<std::vector<float>> data;
  std::vector<std::span<float>> spans;
};

constexpr std::uint32_t kFrames = 512;

void BM_Vst3Gain512(benchmark::State& state) {
  ensure_tree();
  const std::string id = "vst3:" + vst3_host::class_id_text(
                                       vst3_host::abi::make_uid(0x5A543300, 0x11112222, 0x33334444, 0x55556666).bytes);
  auto p = vst3_host::registry::instantiate_plugin(id);
  if (!p) {
    state.SkipWithError(p.error().to_string().c_str());
    return;
  }
  dsp::Plugin& g = **p;
  g.prepare(48000.0f, kFrames, 2);
  g.set_param("1", 0.5f);
  Block b(kFrames);
  float v = 0.5f;
  for (auto _ : state) {
    if (state.range(0) != 0) {
      v = v == 0.5f ? 0.75f : 0.5f;
      g.set_param("1", v);
    }
    g.process(b.spans, kFrames);
    benchmark::DoNotOptimize(b.data[0][0]);
  }
  state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_Vst3Gain512)->Arg(0)->Arg(1)->ArgName("param_change");

void BM_BuiltinGain512(benchmark::State& state) {
  dsp::utility::Gain g;
  g.prepare(48000.0f, kFrames, 2);
  Block b(kFrames);
  // Linear 0.5 and 0.75 as the test gain's plain values, in decibels.
  const float half = -6.0206f, three_quarters = -2.4988f;
  float db = half;
  const std::string id = g.info().params[0].id;
  g.set_param(id, db);
  g.reset();
  for (auto _ : state) {
    if (state.range(0) != 0) {
      db = db == half ? three_quarters : half;
      g.set_param(id, db);
    }
    g.process(b.spans, kFrames);
    benchmark::DoNotOptimize(b.data[0][0]);
  }
  state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_BuiltinGain512)->Arg(0)->Arg(1)->ArgName("param_change");

}  // namespace
