#pragma once
// Shared by the CLAP host tests: where the test plug-ins and the scanner are, plug-in
// trees in a scratch folder, the probe of a loaded test module, and the log lines the
// code under test wrote.

#include "probe.hpp"

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zadoziv::testing::clap {

namespace fs = std::filesystem;

// The number of plug-ins the main test module offers.
inline constexpr std::size_t kMainPlugins = 24;

// The built test module of a variant: "zt-main", "zt-major0", "zt-incomplete",
// "zt-null-entry", "zt-no-symbol".
fs::path module_path(std::string_view variant = "zt-main");

// Copies a module into `dir` under `file_name` (folders created); returns the new path.
// Copies, not links: the dynamic loader treats links to one file as one module.
fs::path install(const fs::path& dir, std::string_view file_name, std::string_view variant = "zt-main");

// The probe of a module this process has loaded.
zt::Probe* probe_of(const fs::path& module);

// Points the scanner at the built program with a short time limit, and installs a
// capturing logger of tests/support in this process. Call first in every test.
void setup(int timeout_ms = 10000);

// Log lines written since setup or the last clear, each "LEVEL target: message".
std::vector<std::string> log_lines();
void clear_log();
// The lines whose text contains `needle`.
std::vector<std::string> log_lines_with(std::string_view needle);

// Sets or clears an environment variable for this process and its children.
void set_env(const char* name, const char* value);

// A scratch tree that the registry scans: HOME is `root`/home (empty) and CLAP_PATH is
// `plugins`, which holds the main test module as "zt.clap".
struct Tree {
  fs::path root;
  fs::path plugins;
  fs::path main;  // plugins / "zt.clap"
};
Tree make_tree(const std::string& name);

}  // namespace zadoziv::testing::clap
