#pragma once
// The dialogs family of windows: modal dialogs, the save prompt, bounce progress.

namespace zadoziv::ui {
class Registry;
}

namespace zadoziv::views {

// Adds the family's windows to the registry, each with its layer.
void register_dialogs(ui::Registry& registry);

}  // namespace zadoziv::views
