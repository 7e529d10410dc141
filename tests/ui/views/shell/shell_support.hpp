#pragma once
// Helpers of the shell's window tests: an application object on an empty session, a
// headless GUI context that draws a main window's docking area, and JSON from text.

#include <nlohmann/json.hpp>

#include <functional>
#include <string>

#include "commands/table.hpp"
#include "gui/context.hpp"
#include "ui/app.hpp"
#include "ui/views/shell/docking.hpp"

namespace zadoziv::test {

inline json::Value J(const std::string& text) { return json::Value::parse(text); }

struct Shell {
  SoundApp app{Engine(session::Session{}, cmd::command_specs()), nullptr};
  gui::Context ctx{{.record = true, .headless = true}};
  double time = 0;

  // One frame of the given size drawing `fn` over the whole window.
  gui::FrameOutput frame(const std::function<void(gui::Ui&)>& fn, gui::Vec2 size = {1600, 1000},
                         std::vector<gui::Event> events = {}) {
    gui::RawInput in;
    in.events = std::move(events);
    in.time = time += 1.0 / 60;
    in.screen_rect = {{0, 0}, size};
    return ctx.run(in, [&](gui::Context& c) { c.central_panel(fn); });
  }
  // A frame of a main window's docking area.
  gui::FrameOutput show(bool mix = false, gui::Vec2 size = {1600, 1000}) {
    return frame([&](gui::Ui& ui) { docking::show(app, ui, mix); }, size);
  }
  std::string workspace_text(bool edit = true) const {
    return json::to_text(edit ? app.state.docking : app.state.mix_docking);
  }
};

}  // namespace zadoziv::test
