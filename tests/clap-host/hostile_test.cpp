// Scans of hostile bundles: crashes and hangs in the entry and in descriptor reads, an
// entry that exits, failing entries, foreign files, a factory of 5000 broken entries and
// one that prints to standard output. The scan completes, lists every good plug-in,
// leaves one warn line per bad bundle, and this process survives.
#include <gtest/gtest.h>

#include "clap-host/registry.hpp"
#include "helpers.hpp"
#include "support/support.hpp"

#include <dlfcn.h>

#include <chrono>

namespace zadoziv::clap_host {
namespace {

namespace fs = std::filesystem;
namespace tc = testing::clap;

TEST(ClapHostileScan, EveryBadBundleCostsOneWarnLine) {
  // Let a crash in the scanner end it by the signal under the sanitizers too.
  for (const char* var : {"ASAN_OPTIONS", "TSAN_OPTIONS"}) {
    const char* old = std::getenv(var);
    tc::set_env(var, (std::string(old ? old : "") + ":handle_segv=0").c_str());
  }
  tc::setup(5000);  // generous for sanitizer builds on a busy machine; the two hangs cost it once
  const tc::Tree tree = tc::make_tree("clap-hostile");
  const fs::path& dir = tree.plugins;
  const fs::path text = dir / "text.clap";
  testing::write_text(text, "#!/bin/sh\n");
  fs::create_directories(dir / "folder.clap");
  const std::string text_error = [&] {
    void* h = ::dlopen(text.c_str(), RTLD_LAZY | RTLD_LOCAL);
    EXPECT_EQ(h, nullptr);
    return std::string(::dlerror());
  }();

  struct Bad {
    const char* file;
    std::string message;
  };
  const Bad bad[] = {
      {"crash-entry.clap", "the scan of this bundle crashed (signal 11)"},
      {"hang-entry.clap", "the scan of this bundle timed out"},
      {"exit-entry.clap", "the scan of this bundle ended with exit status 3"},
      {"crash-desc.clap", "the scan of this bundle crashed (signal 11)"},
      {"hang-desc.clap", "the scan of this bundle timed out"},
      {"init-false.clap", "clap_entry.init failed"},
      {"no-factory.clap", "no plugin factory"},
      {"text.clap", text_error},
      {"folder.clap", "no loadable binary"},
  };
  for (const Bad& b : bad)
    if (!fs::exists(dir / b.file)) tc::install(dir, b.file);
  tc::install(dir / "deeper", "many.clap");
  tc::install(dir / "deeper", "noisy.clap");

  const auto start = std::chrono::steady_clock::now();
  const auto list = registry::scan();
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(took, std::chrono::seconds(30));

  // The main module's (the noisy copy offers the same ids) and 614 of the 5000.
  EXPECT_EQ(list.size(), tc::kMainPlugins + 614u);
  EXPECT_TRUE(std::any_of(list.begin(), list.end(), [](const auto& d) { return d.id == "clap:zt.synth"; }));
  EXPECT_FALSE(std::any_of(list.begin(), list.end(), [](const auto& d) { return d.id == "clap:zt.many.4999"; }));

  std::vector<std::string> want;
  for (const Bad& b : bad)
    want.push_back("WARN zadoziv_clap_host::registry: cannot load CLAP plugin " + (dir / b.file).string() + ": " +
                   b.message);
  std::sort(want.begin(), want.end());
  auto got = tc::log_lines_with("WARN");
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, want);
  EXPECT_EQ(registry::cached(), list);
}

}  // namespace
}  // namespace zadoziv::clap_host
