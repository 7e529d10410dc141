#pragma once
// The midi family of windows: the MIDI editor, event list, keyboard and score view.

namespace zadoziv::ui {
class Registry;
}

namespace zadoziv::views {

// Adds the family's windows to the registry, each with its layer.
void register_midi(ui::Registry& registry);

}  // namespace zadoziv::views
