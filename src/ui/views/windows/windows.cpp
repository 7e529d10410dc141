// The windows family's registration.

#include "ui/views/windows/windows.hpp"

#include <nlohmann/json.hpp>

#include "gui/context.hpp"
#include "ui/views/menus/model.hpp"
#include "ui/views/windows/ops_windows.hpp"
#include "ui/views/windows/panels.hpp"
#include "ui/views/windows/tool_rules.hpp"
#include "ui/views/windows/tool_windows.hpp"
#include "ui/window.hpp"

namespace zadoziv::views {

void register_windows(ui::Registry& r) {
  // The tool windows, and the audio device command they share with the control channel;
  // then the floating panels (transport, counters, session info, plug-in windows) and the
  // operation windows.
  r.add(ui::Layer::Windows, [](ui::View& v) { windows::show(v.app(), v.gui()); });
  menus::hooks().audio_device = windows::audio_device_command;
  r.add(ui::Layer::Windows, [](ui::View& v) { panels::floating(v, v.gui()); });
  ops_windows::register_windows(r);
}

}  // namespace zadoziv::views
