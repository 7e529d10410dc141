#pragma once
// The windows family of windows: floating, secondary, tool, list, plug-in and operation windows.

namespace zadoziv::ui {
class Registry;
}

namespace zadoziv::views {

// Adds the family's windows to the registry, each with its layer.
void register_windows(ui::Registry& registry);

}  // namespace zadoziv::views
