#pragma once
// Finding CLAP bundles on disk, the executable of a bundle, the category of a plug-in's
// feature list, the JSON form of a descriptor, and the two sides of the scanner
// program's output: what "zadoziv-scan clap <bundle>" prints and how the registry reads
// it back.
//
// On Linux a bundle is one shared-object file named "*.clap"; the search folders are
// "$HOME/.clap" and "/usr/lib/clap", then each non-empty piece of CLAP_PATH split at
// ":". The walk goes at most 8 folders deep, reads at most 100,000 directory entries
// per search and collects at most 4096 bundles.

#include "base/json.hpp"
#include "clap-host/clap_host.hpp"
#include "clap-host/ffi.hpp"
#include "hosting/discovery.hpp"

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zadoziv::clap_host {

// The JSON record of a descriptor, members sorted by key; scan::to_json checks the path.
void write(json::Writer& w, const ClapDescriptor& d);

}  // namespace zadoziv::clap_host

namespace zadoziv::clap_host::scan {

using hosting::kEntryBudget;
using hosting::kMaxBundles;
using hosting::kMaxDepth;

// The system's folders: "$HOME/.clap" when a home folder is given, then "/usr/lib/clap".
std::vector<std::filesystem::path> os_search_paths(const std::optional<std::filesystem::path>& home);
// The system's folders for $HOME, then CLAP_PATH's pieces.
std::vector<std::filesystem::path> default_search_paths();

// Whether the final component ends in ".clap" (any ASCII case) after some other text.
bool has_clap_extension(const std::filesystem::path& p);

// The bundles below the folders: sorted by path, without duplicates, at most 4096.
std::vector<std::filesystem::path> find_bundles(std::span<const std::filesystem::path> folders);
// Adds the bundles below one folder; `budget` counts the directory entries left.
void walk(const std::filesystem::path& folder, unsigned depth, std::vector<std::filesystem::path>& bundles,
          std::size_t& budget);

// The file to load for a bundle: the bundle itself when it is a regular file (links
// followed); none otherwise.
std::optional<std::filesystem::path> bundle_executable(const std::filesystem::path& bundle);

dsp::Category category_from_features(std::span<const std::string> features);
bool is_instrument(std::span<const std::string> features);

// The descriptor of one factory entry found in a bundle.
ClapDescriptor make_descriptor(ffi::RawDescriptor raw, const std::filesystem::path& bundle);

// The JSON object of a descriptor, members sorted by key. A path that is not valid UTF-8
// fails with "path contains invalid UTF-8 characters".
std::expected<json::Value, json::Error> to_json(const ClapDescriptor& d);

// What the scanner found in one bundle: the loader's message when it could not be
// loaded, else the factory's descriptors.
struct ScannerReport {
  std::optional<std::string> load_error;
  std::vector<ffi::RawDescriptor> descriptors;
  bool operator==(const ScannerReport&) const = default;
};

// The scanner program's work: loads the bundle in this process and describes it.
ScannerReport describe_bundle(const std::filesystem::path& bundle);

// The scanner's output text: {"error": "..."} or {"descriptors": [{"id", "name",
// "vendor", "version", "description", "features"}, ...]}.
std::string write_report(const ScannerReport& report);
// Reads it back. The text comes from a process that ran foreign code, so it is checked
// strictly: exactly one of the two members, at most 1024 descriptors with non-empty ids
// and at most 64 features each.
std::expected<ScannerReport, json::Error> read_report(std::string_view text);

}  // namespace zadoziv::clap_host::scan
