#pragma once
// The settings folder and the UI-state file "ui.json" in it.
//
// `config_dir` locates the folder from ZADOZIV_CONFIG_DIR (an empty value: no folder at
// all) or HOME (".config/Dazuvoda Ridoz", or "Dazuvoda Ridoz" under XDG_CONFIG_HOME when
// that is an absolute path); it creates nothing. `read_ui` reads the file within its
// 4 MiB limit, optionally dropping stored workspaces that fail their checks; `save_ui`
// moves a file it cannot read back aside to "ui.json.bad" (or "ui.json.bad.2", ".3", …
// beside the ones kept before: none is replaced), then writes a
// synced temporary file, renames it over the target and syncs the folder. A state past
// the 4 MiB limit is saved in part (`fit_ui`), and the save says what it left out.
// Failures are texts; nothing logs here.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "ui/ui_state.hpp"

namespace zadoziv::config {

inline constexpr std::size_t kUiFileLimit = 4 * 1024 * 1024;
inline constexpr std::string_view kUiFile = "ui.json";

std::optional<std::filesystem::path> config_dir();

// The state, none when the file does not exist, or the error text.
using ReadUi = std::expected<std::optional<UiState>, std::string>;
ReadUi read_ui(const std::filesystem::path& file, bool repair);

// The text a save writes, and what it had to leave out to stay within the limit.
struct FitUi {
  std::string text;
  bool recent_sessions_left = false;
  std::size_t configurations_left = 0;  // the last ones of the list
  // For the status line: "Settings exceed the 4 MiB limit: window configurations 4 to
  // 40 were not saved"; empty when nothing was left out.
  std::string note;
};
// The state as the file holds it. Past the limit, what fits is kept in order of
// importance: the window's own settings, the recent sessions, then the window
// configurations from the first, each whole. When even the first part does not fit:
// "Settings exceed the 4 MiB limit".
std::expected<FitUi, std::string> fit_ui(const UiState& state);

// Saves what fits; its note (empty when everything was saved) or the error text.
std::expected<std::string, std::string> save_ui(const std::filesystem::path& file, const UiState& state);

// The file's text as `save_ui` writes it when everything fits.
std::string ui_text(const UiState& state);

}  // namespace zadoziv::config
