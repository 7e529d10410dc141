// The program with a probe in the edit window's place, for comparing gestures sent over
// the control channel with the same gestures as real X input. The probe is a widget that
// counts clicks, double clicks, secondary clicks, Control+Shift+S, the drag distance and
// typed text, writes them into the status line (read by "ui.inspect") and draws them (so
// screenshots show them too). Runs with no audio and the control server on a free port.

#include <fmt/format.h>

#include <memory>

#include "app/frame.hpp"
#include "app/startup.hpp"
#include "engine/cmd/table.hpp"
#include "gui/context.hpp"

using namespace zadoziv;

int main() {
  auto start = std::make_shared<app::Startup>();
  start->engine = std::make_unique<Engine>(session::Session{}, cmd::command_specs());
  start->no_audio = true;
  start->control_port = 0;
  gui::WindowOptions options = app::window_options(UiState{});
  options.inner_size = {960, 600};
  return gui::run_native(options, [start](gui::Context& ctx) -> std::unique_ptr<gui::App> {
    auto made = app::create(ctx, std::move(*start));
    struct Seen {
      int clicks = 0, doubles = 0, secondary = 0, keys = 0;
      gui::Vec2 dragged;
      std::string text;
    };
    auto seen = std::make_shared<Seen>();
    gui::Context* c = &ctx;
    made->sound().windows.add(ui::Layer::EditWindow, [c, seen](ui::View& view) {
      for (const gui::Event& e : c->events())
        if (const auto* t = std::get_if<gui::event::Text>(&e)) seen->text += t->text;
      seen->keys += c->consume_key({.ctrl = true, .shift = true, .command = true}, gui::Key::S);
      const std::string status = fmt::format("clicks {} doubles {} secondary {} keys {} drag {},{} text {}", seen->clicks,
                                             seen->doubles, seen->secondary, seen->keys, seen->dragged.x,
                                             seen->dragged.y, seen->text);
      c->central_panel([&](gui::Ui& ui) {
        const gui::Response r =
            ui.interact({{100, 100}, {300, 200}}, gui::Id::make("probe"), gui::Sense::click_and_drag());
        seen->clicks += r.clicked;
        seen->doubles += r.double_clicked;
        seen->secondary += r.secondary_clicked;
        if (r.dragged) seen->dragged = seen->dragged + r.drag_delta;
        ui.label(status);
      });
      view.status() = status;
    });
    return made;
  });
}
