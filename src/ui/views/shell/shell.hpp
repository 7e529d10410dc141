#pragma once
// The shell family of windows: the workspace of both main windows (dock commands, the
// docking area each frame), the Renderer and Appearance windows, the recovery prompt,
// recent sessions and the credits.
//
// Until the Edit window draws its own frame, the shell draws the Edit window's docking
// area over the whole main view; the Edit window, once it lands, takes that layer over
// and calls docking::show itself.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"

namespace zadoziv {
class SoundApp;
namespace ui {
class Registry;
}
}  // namespace zadoziv

namespace zadoziv::views {

// Adds the family's windows to the registry, each with its layer.
void register_shell(ui::Registry& registry);

// The UI-only commands of the shell: "ui.dock", "ui.dock.reset", the four arrange
// commands and the three window commands of the Renderer and Appearance; none for any
// other command.
std::optional<std::expected<json::Value, std::string>> run_shell_command(SoundApp& app, std::string_view id,
                                                                         const json::Value& params);

}  // namespace zadoziv::views
