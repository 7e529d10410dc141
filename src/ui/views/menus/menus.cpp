// The menus family's registration: the keyboard shortcuts, the in-window menu bar and the
// command palette.

#include "ui/views/menus/menus.hpp"

#include "gui/context.hpp"
#include "ui/views/menus/bar.hpp"
#include "ui/views/menus/palette.hpp"
#include "ui/views/menus/shortcuts.hpp"
#include "ui/window.hpp"

namespace zadoziv::views {

void register_menus(ui::Registry& r) {
  r.add(ui::Layer::Shortcuts, shortcuts::handle);
  r.add(ui::Layer::MenuBar, [](ui::View& view) { menus::menu_bar(view.app(), view.gui(), view.light()); });
  r.add(ui::Layer::Palette, palette::show);
}

}  // namespace zadoziv::views
