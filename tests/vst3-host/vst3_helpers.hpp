#pragma once
// Shared by the VST 3 host tests: where the test modules are, copies of them in scratch
// trees, the probe of a loaded copy and its call log, and instances made through the
// registry as the mixing engine makes them.

#include "helpers.hpp"  // the CLAP tests' helpers: setup, log lines, environment
#include "vst3_probe.hpp"
#include "vst3-host/plugin.hpp"
#include "vst3-host/registry.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zadoziv::testing::vst3 {

namespace fs = std::filesystem;
namespace tc = zadoziv::testing::clap;

// The classes of the main module: "vst3:" + 32 digits.
enum Kind : std::uint32_t { Gain, Single, FailComponent, FailController, MonoRefuser, Refuser, ManyBuses, Synth, Params, NoName };
std::string id_of(Kind k);
vst3_host::ClassId cid_of(Kind k);

// The built bundle of a variant ("zv-main", "zv-entry-false", ...).
fs::path bundle_path(std::string_view variant = "zv-main");
// Copies a bundle into `dir` as "<name>.vst3" with its library renamed to match; copies,
// not links, so that every copy is a module of its own for the loader.
fs::path install(const fs::path& dir, std::string_view name, std::string_view variant = "zv-main");

// The probe of a loaded copy.
zt3::Probe& probe_of(const fs::path& bundle);
// The call names recorded from index `from` on.
std::vector<std::string> calls(const zt3::Probe& p, int from = 0);

// A new scratch tree (a new folder on every call) that the registry scans: HOME is `root`/home and VST3_PATH `plugins`,
// which holds the main module as "zv.vst3".
struct Tree {
  fs::path root;
  fs::path plugins;
  fs::path main;
};
Tree make_tree(const std::string& name);

class PluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tc::setup();
    vst3_host::registry::rescan();
  }
  // A prepared plug-in through the registry; fails the test when none.
  std::unique_ptr<vst3_host::Vst3Plugin> make(Kind k);
  zt3::Probe& probe() { return probe_of(tree_.main); }

  Tree tree_ = make_tree("vst3-plugin");
};

// Planar host buffers.
struct Buffers {
  Buffers(std::size_t channels, std::size_t frames, float fill = 0.0f) : data(channels, std::vector<float>(frames, fill)) {
    for (auto& c : data) spans.emplace_back(c);
  }
  dsp::ChannelBuffers view() const { return spans; }
  std::vector<std::vector<float>> data;
  std::vector<std::span<float>> spans;
};

}  // namespace zadoziv::testing::vst3
