// The shell family's registration and its UI-only commands.

#include "ui/views/shell/shell.hpp"

#include <nlohmann/json.hpp>

#include "gui/context.hpp"
#include "ui/app.hpp"
#include "ui/views/shell/docking.hpp"
#include "ui/views/shell/extra_windows.hpp"
#include "ui/views/shell/recovery.hpp"
#include "ui/window.hpp"

namespace zadoziv::views {

namespace {

constexpr std::string_view kArrange[] = {"window.arrange_tile", "window.arrange_tile_h", "window.arrange_tile_v",
                                         "window.arrange_cascade"};

void main_area(ui::View& view, bool mix) {
  view.gui().central_panel([&](gui::Ui& ui) { docking::show(view.app(), ui, mix); });
}

}  // namespace

void register_shell(ui::Registry& r) {
  r.add(ui::Layer::EditWindow, [](ui::View& v) { main_area(v, false); });
  r.add(ui::Layer::MixDock, [](ui::View& v) { main_area(v, true); });
  r.add(ui::Layer::ExtraWindows, [](ui::View& v) { extra_windows::show(v.app(), v.gui()); });
  r.add(ui::Layer::RecoveryPrompt, [](ui::View& v) { recovery::show(v.app(), v.gui()); });
}

std::optional<std::expected<json::Value, std::string>> run_shell_command(SoundApp& app, std::string_view id,
                                                                         const json::Value& params) {
  if (id == "ui.dock" || id == "ui.dock.reset") return docking::command(app, id == "ui.dock.reset", params);
  if (std::ranges::find(kArrange, id) != std::end(kArrange)) {
    if (auto r = docking::arrange(app); !r) app.state.status = "Panel windows could not be arranged: " + r.error();
    return json::Value::object();
  }
  if (id == "window.renderer") return extra_windows::run(params, app.show_renderer);
  if (id == "window.ui_customization") return extra_windows::run(params, app.show_ui_customization);
  if (id == "window.config_auto_update") return extra_windows::run(params, app.config_auto_update);
  return std::nullopt;
}

}  // namespace zadoziv::views
