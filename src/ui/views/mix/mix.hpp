#pragma once
// The mix family of windows: the Mix window: strips, slots, sends, readouts, routing menus, the sampler window.

namespace zadoziv::ui {
class Registry;
}

namespace zadoziv::views {

// Adds the family's windows to the registry, each with its layer.
void register_mix(ui::Registry& registry);

}  // namespace zadoziv::views
