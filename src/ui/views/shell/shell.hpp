#pragma once
// The shell family of windows: the workspace of both main windows (dock commands, the
// docking area each frame), the Renderer and Appearance windows, the recovery prompt,
// recent sessions and the credits.
//
// Until the Edit window draws its own frame, the shell draws the Edit window's docking
// area over the whole main view; the Edit window, once it does, takes that layer over and
// calls docking::show itself. Registering also hands the menus' UI command runner the
// dock commands, arranging, the drag cancel before a UI state is replaced, and the
// "Open Recent" menu.

namespace zadoziv::ui {
class Registry;
}

namespace zadoziv::views {

// Adds the family's windows to the registry, each with its layer.
void register_shell(ui::Registry& registry);

}  // namespace zadoziv::views
