// Locating the settings folder; reading and durably writing "ui.json".

#include "app/config.hpp"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/regular_file.hpp"
#include "io/sys.hpp"

namespace zadoziv::config {

namespace {

// Drops the key when its workspace cannot be read or fails its check.
void repair_workspace(json::Value& object, std::string_view key, bool mix) {
  auto it = object.find(key);
  if (it == object.end()) return;
  const std::string text = it->dump();
  bool good = false;
  if (auto doc = json::Document::parse(text)) {
    docking::Workspace w;
    if (read(doc->root(), w)) good = mix ? w.validate_mix().has_value() : w.validate().has_value();
  }
  if (!good) object.erase(it);
}

std::expected<void, std::string> check_workspaces(const UiState& s) {
  if (auto r = s.docking.validate(); !r) return std::unexpected(r.error());
  if (auto r = s.mix_docking.validate_mix(); !r) return std::unexpected(r.error());
  return {};
}

}  // namespace

std::optional<std::filesystem::path> config_dir() {
  if (const char* dir = std::getenv("ZADOZIV_CONFIG_DIR")) {
    if (!*dir) return std::nullopt;
    return std::filesystem::path(dir);
  }
  const char* home = std::getenv("HOME");
  if (!home) return std::nullopt;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/')
    return std::filesystem::path(xdg) / "Dazuvoda Ridoz";
  return std::filesystem::path(home) / ".config" / "Dazuvoda Ridoz";
}

ReadUi read_ui(const std::filesystem::path& file, bool repair) {
  // Never waits on a FIFO; a folder or a device is no settings file.
  auto got = regular_file::read_text(file.c_str(), kUiFileLimit);
  if (!got && got.error() == ENOENT) return std::optional<UiState>();
  if (!got && got.error() == regular_file::kTooLarge)
    return std::unexpected(std::string("Settings file exceeds the 4 MiB limit"));
  if (!got) return std::unexpected("Settings could not be read: " + regular_file::describe(got.error()));
  std::string text = std::move(*got);

  auto value = json::parse(text);
  if (!value) return std::unexpected("Settings could not be restored: " + value.error().to_string());
  if (repair && value->is_object()) {
    repair_workspace(*value, "docking", false);
    repair_workspace(*value, "mix_docking", true);
    text = value->dump();
  }
  auto doc = json::Document::parse(text);
  if (!doc) return std::unexpected("Settings could not be restored: " + doc.error().to_string());
  UiState state;
  if (auto r = read(doc->root(), state); !r) return std::unexpected("Settings could not be restored: " + r.error().to_string());
  if (auto r = check_workspaces(state); !r) return std::unexpected(r.error());
  return std::optional<UiState>(std::move(state));
}

std::string ui_text(const UiState& state) {
  std::string out;
  json::Writer w(out);
  write(w, state.for_file());
  return out;
}

namespace {

// The text of the state with its first `kept` configurations.
std::string text_keeping(UiState& copy, const std::vector<Configuration>& all, std::size_t kept) {
  copy.configurations.assign(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(kept));
  return ui_text(copy);
}

}  // namespace

std::expected<FitUi, std::string> fit_ui(const UiState& state) {
  FitUi fit;
  fit.text = ui_text(state);
  if (fit.text.size() <= kUiFileLimit) return fit;
  // In order of importance: the window's own settings, the recent sessions, then the
  // window configurations in their order, each whole or not at all.
  UiState copy = state.for_file();
  std::vector<Configuration> all = std::move(copy.configurations);
  copy.configurations.clear();
  if (ui_text(copy).size() > kUiFileLimit) {
    copy.recent_sessions.clear();
    if (ui_text(copy).size() > kUiFileLimit) return std::unexpected(std::string("Settings exceed the 4 MiB limit"));
    fit.recent_sessions_left = true;
  }
  // The text grows with each configuration kept: the most that fit, by halving.
  std::size_t fits = 0, over = all.size() + 1;
  while (over - fits > 1) {
    const std::size_t mid = fits + (over - fits) / 2;
    (text_keeping(copy, all, mid).size() <= kUiFileLimit ? fits : over) = mid;
  }
  fit.text = text_keeping(copy, all, fits);
  fit.configurations_left = all.size() - fits;
  std::string left = fit.recent_sessions_left ? "the recent sessions" : "";
  if (fit.configurations_left > 0) {
    if (!left.empty()) left += " and ";
    left += fit.configurations_left == 1 ? fmt::format("window configuration {}", all.size())
                                         : fmt::format("window configurations {} to {}", fits + 1, all.size());
  }
  const bool one = !fit.recent_sessions_left && fit.configurations_left == 1;
  if (!left.empty()) fit.note = fmt::format("Settings exceed the 4 MiB limit: {} {} not saved", left, one ? "was" : "were");
  return fit;
}

namespace {

// Moves the file to the first free name of "{file}.bad", "{file}.bad.2", "{file}.bad.3", ….
std::expected<void, std::string> keep_aside(const std::filesystem::path& file) {
  constexpr int kMostKept = 1000;
  for (int n = 1; n <= kMostKept; ++n) {
    std::filesystem::path bad = file;
    bad += n == 1 ? std::string(".bad") : fmt::format(".bad.{}", n);
    auto moved = io::sys::rename_noreplace(file.string(), bad.string());
    if (moved) return {};
    if (moved.error().code() != EEXIST) return std::unexpected(moved.error().to_string());
  }
  return std::unexpected(fmt::format("{} files are kept aside already", kMostKept));
}

}  // namespace

std::expected<std::string, std::string> save_ui(const std::filesystem::path& file, const UiState& state) {
  if (auto r = check_workspaces(state); !r) return std::unexpected(r.error());
  if (auto back = read_ui(file, false); !back) {
    // A file that cannot be read is kept aside, rather than lost or left to block every
    // later save: as "ui.json.bad", or "ui.json.bad.2", ".3", … beside older ones, never
    // over one.
    if (auto kept = keep_aside(file); !kept)
      return std::unexpected(back.error() + "; it could not be kept aside: " + kept.error());
  }
  auto fit = fit_ui(state);
  if (!fit) return std::unexpected(fit.error());
  const std::string& text = fit->text;
  const std::string folder = file.parent_path().string();
  if (!folder.empty())
    if (auto r = io::sys::create_folders(folder); !r) return std::unexpected(r.error().to_string());
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  if (since.count() < 0) return std::unexpected(std::string("second time provided was later than self"));
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  std::filesystem::path temporary = file;
  temporary.replace_extension(fmt::format("json.{}.{}.tmp", ::getpid(), nanos));
  const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  if (auto r = io::sys::replace(temporary.string(), file.string(), bytes); !r)
    return std::unexpected("Settings could not be saved: " + r.error().to_string());
  return std::move(fit->note);
}

}  // namespace zadoziv::config
