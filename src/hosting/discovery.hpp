#pragma once
// The parts of plug-in discovery that the hosts share: the search-folder list of an
// environment variable, the walk that collects the bundles of one extension below the
// search folders, and the ordering of a scan's descriptors.
//
// The walk goes at most 8 folders deep, reads at most 100,000 directory entries per
// search and collects at most 4096 bundles; a bundle is any entry (file or folder)
// whose name carries the extension, and it is not entered.

#include "base/log.hpp"
#include "base/utf8.hpp"
#include "hosting/scanner.hpp"

#include <algorithm>
#include <expected>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zadoziv::hosting {

inline constexpr std::size_t kMaxBundles = 4096;
inline constexpr std::size_t kEntryBudget = 100000;
inline constexpr unsigned kMaxDepth = 8;

// The non-empty pieces of a ":"-separated list of folders, in order.
std::vector<std::filesystem::path> split_path_list(std::string_view list);

// Whether the final component ends in "." + `ext` (ASCII case ignored, valid UTF-8)
// after some other text; a trailing separator is ignored, ".." has no extension.
bool has_extension(const std::filesystem::path& p, std::string_view ext);

// The bundles below the folders: sorted by path, without duplicates, at most 4096. A
// search folder that itself has the extension and exists is one bundle.
std::vector<std::filesystem::path> find_bundles(std::span<const std::filesystem::path> folders, std::string_view ext);
// Adds the bundles below one folder; `budget` counts the directory entries left.
void walk(const std::filesystem::path& folder, std::string_view ext, unsigned depth,
          std::vector<std::filesystem::path>& bundles, std::size_t& budget);

// Sorts descriptors stably by the lower-case form of their `name` (full Unicode
// lower-casing, compared byte by byte); equal keys keep their order.
template <class Descriptor>
void sort_by_lower_name(std::vector<Descriptor>& list) {
  std::vector<std::pair<std::string, std::size_t>> keys;
  keys.reserve(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) keys.emplace_back(utf8::lower(list[i].name), i);
  std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Descriptor> sorted;
  sorted.reserve(list.size());
  for (const auto& k : keys) sorted.push_back(std::move(list[k.second]));
  list = std::move(sorted);
}

// A scan's descriptors: the first of each `id` kept, then sorted by `sort_by_lower_name`.
template <class Descriptor>
std::vector<Descriptor> order_descriptors(std::vector<Descriptor> found) {
  std::vector<Descriptor> list;
  std::set<std::string, std::less<>> seen;
  for (auto& d : found)
    if (seen.insert(d.id).second) list.push_back(std::move(d));
  sort_by_lower_name(list);
  return list;
}

// The search folders of a host: the system's, then each non-empty piece of the
// environment variable `var` split at ":".
std::vector<std::filesystem::path> with_env_paths(std::vector<std::filesystem::path> system, const char* var);

// The home folder named by HOME, when it is set.
std::optional<std::filesystem::path> home_folder();

// What the scanner program ("zadoziv-scan <format> <bundle>") reports about one bundle,
// read with `read` (text -> std::expected<Report, json::Error>). A scanner that fails,
// or output that does not read, gives the host's Load error with the scanner's text.
template <class Error, class Read>
auto scanner_report(std::string_view format, const std::filesystem::path& bundle, Read read)
    -> std::expected<typename decltype(read(std::string_view()))::value_type, Error> {
  const std::string args[] = {std::string(format), bundle.native()};
  auto out = run_scanner(args);
  if (!out) return std::unexpected(Error::load(utf8::lossy(bundle.native()), out.error().to_string()));
  auto report = read(*out);
  if (!report)
    return std::unexpected(
        Error::load(utf8::lossy(bundle.native()), ScanError::unreadable(report.error().to_string()).to_string()));
  return std::move(*report);
}

// Describes every bundle with `load` (bundle path -> std::expected<std::vector<Descriptor>,
// Error>), several at once; a bundle that fails is logged at warn level under `target`
// with the error's text and skipped. The result is ordered as above.
template <class Descriptor, class Load>
std::vector<Descriptor> describe_bundles(std::span<const std::filesystem::path> bundles, std::string_view target,
                                         Load load) {
  using Result = decltype(load(bundles[0]));
  std::vector<std::optional<Result>> results(bundles.size());
  run_parallel(bundles.size(), kScannerJobs, [&](std::size_t i) { results[i].emplace(load(bundles[i])); });
  std::vector<Descriptor> list;
  for (auto& found : results) {
    if (!*found) {
      log::warn(target, "{}", (*found).error().to_string());
      continue;
    }
    for (auto& d : **found) list.push_back(std::move(d));
  }
  return order_descriptors(std::move(list));
}

}  // namespace zadoziv::hosting
