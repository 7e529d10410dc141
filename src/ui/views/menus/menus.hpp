#pragma once
// The menus family of windows: the menu tree and bar, item states, invocation, UI-only commands, shortcuts, the command palette.

namespace zadoziv::ui {
class Registry;
}

namespace zadoziv::views {

// Adds the family's windows to the registry, each with its layer.
void register_menus(ui::Registry& registry);

}  // namespace zadoziv::views
