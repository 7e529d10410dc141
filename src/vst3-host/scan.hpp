#pragma once
// Finding VST 3 bundles on disk, the library inside a bundle, the sub-categories and
// category of a class, the JSON form of a descriptor, and the two sides of the scanner
// program's output: what "zadoziv-scan vst3 <bundle>" prints and how the registry reads
// it back.
//
// A bundle is a folder "<Name>.vst3" whose library is
// "Contents/x86_64-linux/<Name>.so", or a single library file named that way. The search
// folders are "$HOME/.vst3", "/usr/lib/vst3" and "/usr/local/lib/vst3", then each
// non-empty piece of VST3_PATH split at ":".

#include "base/json.hpp"
#include "vst3-host/ffi.hpp"
#include "vst3-host/vst3_host.hpp"

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zadoziv::vst3_host {

// The JSON record of a descriptor, members sorted by key; scan::to_json checks the path.
void write(json::Writer& w, const Vst3Descriptor& d);

}  // namespace zadoziv::vst3_host

namespace zadoziv::vst3_host::scan {

inline constexpr std::size_t kMaxSubCategories = 32;
// The folder of a bundle's library for this machine.
inline constexpr std::string_view kArchFolder = "x86_64-linux";

// The system's folders for a home folder (when given).
std::vector<std::filesystem::path> os_search_paths(const std::optional<std::filesystem::path>& home);
// The system's folders for $HOME, then VST3_PATH's pieces.
std::vector<std::filesystem::path> default_search_paths();

bool has_vst3_extension(const std::filesystem::path& p);
// The bundles below the folders: sorted, without duplicates, at most 4096.
std::vector<std::filesystem::path> find_bundles(std::span<const std::filesystem::path> folders);

// The library of a bundle: the path itself when it is a regular file; for a folder,
// Contents/x86_64-linux/<name>.so, else the first regular file of that folder in path
// order among the first 64 listed; none otherwise.
std::optional<std::filesystem::path> bundle_binary_for(const std::filesystem::path& bundle);

std::vector<std::string> split_sub_categories(std::string_view raw);
dsp::Category category_from_sub_categories(std::span<const std::string> subs);

// The descriptor of one audio class; none for a class of another category.
std::optional<Vst3Descriptor> make_descriptor(const ffi::RawClass& c, const std::filesystem::path& bundle);

// The JSON object of a descriptor, members sorted by key. A path that is not valid UTF-8
// fails with "path contains invalid UTF-8 characters".
std::expected<json::Value, json::Error> to_json(const Vst3Descriptor& d);

// What the scanner found in one bundle: the loader's message when it could not be
// loaded, else the factory's classes.
struct ScannerReport {
  std::optional<std::string> load_error;
  std::vector<ffi::RawClass> classes;
  bool operator==(const ScannerReport&) const = default;
};

// The scanner program's work: loads the bundle in this process and lists its classes.
ScannerReport describe_bundle(const std::filesystem::path& bundle);

// The scanner's output text: {"error": "..."} or {"classes": [{"cid", "category", "name",
// "vendor", "version", "sdk_version", "sub_categories"}, ...]}.
std::string write_report(const ScannerReport& report);
// Reads it back, strictly: exactly one of the two members, at most 1024 classes, each
// with a class id of 32 hexadecimal digits.
std::expected<ScannerReport, json::Error> read_report(std::string_view text);

}  // namespace zadoziv::vst3_host::scan
