// The menus family's registration: the in-window menu bar.

#include "ui/views/menus/menus.hpp"

#include "gui/context.hpp"
#include "ui/views/menus/bar.hpp"
#include "ui/window.hpp"

namespace zadoziv::views {

void register_menus(ui::Registry& r) {
  r.add(ui::Layer::MenuBar, [](ui::View& view) { menus::menu_bar(view.app(), view.gui(), view.light()); });
}

}  // namespace zadoziv::views
