// The shell family's registration.

#include "ui/views/shell/shell.hpp"

#include <nlohmann/json.hpp>

#include "gui/context.hpp"
#include "ui/app.hpp"
#include "ui/views/menus/model.hpp"
#include "ui/views/shell/docking.hpp"
#include "ui/views/shell/extra_windows.hpp"
#include "ui/views/shell/recent.hpp"
#include "ui/views/shell/recovery.hpp"
#include "ui/window.hpp"

namespace zadoziv::views {

namespace {

// Attaches the shell's drawing callbacks to their layers and gives the menus their docking and
// recent-session commands. The Edit window and Mix dock layers share one helper that fills the
// central panel with the docking area and differ only in its flag.
void main_area(ui::View& view, bool mix) {
  view.gui().central_panel([&](gui::Ui& ui) { docking::show(view.app(), ui, mix); });
}

}  // namespace

void register_shell(ui::Registry& r) {
  // Before anything is drawn: after Window › Arrange every window takes its first place again.
  r.add(ui::Layer::Shortcuts, [](ui::View& v) {
    // The request is cleared as it is served, so the places are forgotten once and not again on
    // each frame.
    if (!v.app().reset_areas) return;
    v.app().reset_areas = false;
    v.gui().forget_window_places();
  });
  r.add(ui::Layer::EditWindow, [](ui::View& v) { main_area(v, false); });
  r.add(ui::Layer::MixDock, [](ui::View& v) { main_area(v, true); });
  r.add(ui::Layer::ExtraWindows, [](ui::View& v) { extra_windows::show(v.app(), v.gui()); });
  r.add(ui::Layer::RecoveryPrompt, [](ui::View& v) { recovery::show(v.app(), v.gui()); });
  // Bound by reference, so the assignments below change the shared hooks and not a copy.
  menus::Hooks& h = menus::hooks();
  h.dock = docking::command;
  h.arrange = docking::arrange;
  h.cancel_replaced_state = docking::cancel_replaced_state;
  h.recent_menu = [](SoundApp& app, gui::Ui& ui) { recent::menu(ui, app); };
}

}  // namespace zadoziv::views
