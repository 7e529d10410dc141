#pragma once
// The windows of the application, one library in sub-folders by family (shell, edit, mix,
// menus, dialogs, windows, midi, video). The program registers them all with one call;
// each family adds its windows through its own `register_<family>`.

namespace zadoziv::ui {
class Registry;
}

namespace zadoziv::views {

// Registers every family's windows, family by family in the order above.
void register_all(ui::Registry& registry);

}  // namespace zadoziv::views
