/*
 * Turns search folders and an extension into a sorted list of bundle paths. find_bundles takes a
 * folder that is itself a bundle directly and hands the others to walk, which recurses, appending
 * to one shared list and counting down one shared entry budget. Filesystem errors land in error
 * codes, so an unreadable folder just adds nothing.
 */
#include "hosting/discovery.hpp"

#include "base/ascii.hpp"

#include <cstdlib>
#include <system_error>

namespace zadoziv::hosting {

namespace fs = std::filesystem;

std::vector<fs::path> split_path_list(std::string_view rest) {
  std::vector<fs::path> out;
  for (;;) {
    const std::size_t colon = rest.find(':');
    // When no colon is left, substr gets npos and yields the whole remainder, so the last piece is
    // stored before the break: "a::b" gives "a" and "b".
    const std::string_view piece = rest.substr(0, colon);
    if (!piece.empty()) out.emplace_back(piece);
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return out;
}

std::vector<fs::path> with_env_paths(std::vector<fs::path> system, const char* var) {
  if (const char* extra = std::getenv(var))
    for (auto& p : split_path_list(extra)) system.push_back(std::move(p));
  return system;
}

std::optional<fs::path> home_folder() {
  const char* home = std::getenv("HOME");
  return home ? std::optional<fs::path>(home) : std::nullopt;
}

bool has_extension(const fs::path& p, std::string_view ext) {
  std::string name = p.filename().native();
  if (name.empty()) name = p.parent_path().filename().native();  // "x.clap/"
  if (name == "..") return false;
  const std::size_t dot = name.rfind('.');
  // A name whose only dot comes first has no extension: ".clap" is refused, while "a.b.clap"
  // yields "clap".
  if (dot == std::string::npos || dot == 0) return false;
  const std::string_view e = std::string_view(name).substr(dot + 1);
  return utf8::valid(e) && ascii::iequals(e, ext);
}

void walk(const fs::path& folder, std::string_view ext, unsigned depth, std::vector<fs::path>& bundles,
          std::size_t& budget) {
  if (depth > kMaxDepth || bundles.size() >= kMaxBundles) return;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (budget == 0 || bundles.size() >= kMaxBundles) break;
    --budget;
    const fs::path p = folder / it->path().filename();
    std::error_code sec;
    // status follows symbolic links, so the depth limit and the budget are what bound a link
    // cycle. The separate error code keeps one bad entry from ending the loop.
    const fs::file_status st = fs::status(p, sec);
    if (sec || st.type() == fs::file_type::not_found) continue;
    if (has_extension(p, ext)) bundles.push_back(p);
    else if (st.type() == fs::file_type::directory) walk(p, ext, depth + 1, bundles, budget);
  }
}

std::vector<fs::path> find_bundles(std::span<const fs::path> folders, std::string_view ext) {
  std::vector<fs::path> bundles;
  std::size_t budget = kEntryBudget;
  for (const fs::path& folder : folders) {
    if (has_extension(folder, ext)) {
      std::error_code ec;
      const fs::file_status st = fs::status(folder, ec);
      if (!ec && st.type() != fs::file_type::not_found) {
        bundles.push_back(folder);
        continue;
      }
    }
    walk(folder, ext, 0, bundles, budget);
  }
  // unique drops only adjacent equals, so the sort must come first; overlapping search folders can
  // yield a path twice.
  std::sort(bundles.begin(), bundles.end());
  bundles.erase(std::unique(bundles.begin(), bundles.end()), bundles.end());
  if (bundles.size() > kMaxBundles) bundles.resize(kMaxBundles);
  return bundles;
}

}  // namespace zadoziv::hosting
