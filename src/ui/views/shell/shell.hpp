#pragma once
// The shell family of windows: the application's panels and workspaces, the dock commands, showing the workspace, the recovery prompt, recent sessions, credits, Renderer and Appearance.

namespace zadoziv::ui {
class Registry;
}

namespace zadoziv::views {

// Adds the family's windows to the registry, each with its layer.
void register_shell(ui::Registry& registry);

}  // namespace zadoziv::views
