#pragma once
// The settings folder and the UI-state file "ui.json" in it.
//
// `config_dir` locates the folder from ZADOZIV_CONFIG_DIR (an empty value: no folder at
// all) or HOME (".config/Dazuvoda Ridoz", or "Dazuvoda Ridoz" under XDG_CONFIG_HOME when
// that is an absolute path); it creates nothing. `read_ui` reads the file within its
// 4 MiB limit, optionally dropping stored workspaces that fail their checks; `save_ui`
// moves a file it cannot read back to "ui.json.bad" (the last such file), then writes a
// synced temporary file, renames it over the target and syncs the folder. Failures are
// texts; nothing logs here.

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

std::expected<void, std::string> save_ui(const std::filesystem::path& file, const UiState& state);

// The file's text as `save_ui` writes it.
std::string ui_text(const UiState& state);

}  // namespace zadoziv::config
