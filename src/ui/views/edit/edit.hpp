#pragma once
// The edit family of windows: the Edit window and its toolbar: headers, rulers, lanes, clips, waveforms, gestures, spot fields.

namespace zadoziv::ui {
class Registry;
}

namespace zadoziv::views {

// Adds the family's windows to the registry, each with its layer.
void register_edit(ui::Registry& registry);

}  // namespace zadoziv::views
