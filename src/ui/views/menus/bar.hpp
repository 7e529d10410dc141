#pragma once
// The in-window menu bar: a panel along the top of the main window holding the
// application menu, one menu per top menu of the tree and the session's title at the
// right; and the drawing of one menu node (a submenu, or an item with its live label,
// check mark, shortcut and enabled state that invokes its path when clicked).

#include <span>

#include "commands/catalog.hpp"
#include "ui/views/menus/model.hpp"

namespace zadoziv::gui {
class Context;
class Ui;
}  // namespace zadoziv::gui

namespace zadoziv::menus {

void menu_node(SoundApp& app, gui::Ui& ui, const MenuNode& node, std::span<const catalog::Alias> aliases);
// The bar's panel, 24 points high; `light` picks the light look's colours.
void menu_bar(SoundApp& app, gui::Context& ctx, bool light);

// The title at the bar's right end: the session's name, " *" with unsaved changes, then
// the main window's name.
std::string bar_title(const SoundApp& app);

}  // namespace zadoziv::menus
