// The program with a probe in the edit window's place, for comparing gestures sent over
// the control channel with the same gestures as real X input. The probe is a widget that
// counts clicks, double clicks, secondary clicks, Control+Shift+S, the drag distance and
// typed text, writes them into the status line (read by "ui.inspect") and draws them (so
// screenshots show them too). Runs with no audio and the control server on a free port.
//
// `zadoziv_probe levels [light] [silent]` shows the level and pan controls instead
// (probe_levels.hpp), in the light look when asked and with every meter at silence when
// asked; the UI command "ui.theme" {"value": "light" or "dark"} switches the look.

#include <fmt/format.h>

#include <memory>
#include <string_view>

#include "app/frame.hpp"
#include "app/startup.hpp"
#include "base/logger.hpp"
#include "engine/cmd/table.hpp"
#include "gui/context.hpp"
#include "probe_levels.hpp"
#include "ui/look/theme.hpp"

using namespace zadoziv;

namespace {

// The level and pan controls in the edit window's place, their values in the status line.
void show_levels(SoundApp& sound, gui::Context& ctx, bool light, bool silent) {
  if (light) sound.state.theme = theme::ThemeMode::Light;
  if (!sound.seams.apply_theme) sound.seams.apply_theme = [&ctx](SoundApp&, bool l) { theme::apply(ctx, l); };
  auto earlier = sound.seams.run_ui_command;
  sound.seams.run_ui_command = [earlier](SoundApp& app, std::string_view id, const json::Value& params)
      -> std::optional<std::expected<json::Value, std::string>> {
    if (earlier)
      if (auto r = earlier(app, id, params)) return r;
    if (id != "ui.theme") return std::nullopt;
    const json::Value* v = params.is_object() && params.contains("value") ? &params["value"] : nullptr;
    app.state.theme = v && v->is_string() && v->get<std::string>() == "light" ? theme::ThemeMode::Light
                                                                              : theme::ThemeMode::Dark;
    return json::Value::object();
  };
  auto probe = std::make_shared<probe::LevelsProbe>();
  probe->silent = silent;
  gui::Context* c = &ctx;
  sound.seams.edit_window = [c, probe](SoundApp& app, Frame&) {
    c->central_panel([&](gui::Ui& ui) { probe::draw_levels(ui, *probe); });
    app.state.status = probe->status();
  };
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  const auto has = [&](std::string_view a) { return std::ranges::find(args, a) != args.end(); };
  auto start = std::make_shared<app::Startup>();
  start->engine = std::make_unique<Engine>(session::Session{}, cmd::command_specs());
  start->no_audio = true;
  start->control_port = 0;
  gui::WindowOptions options = app::window_options(UiState{});
  options.inner_size = {960, 600};
  const bool levels = has("levels"), light = has("light"), silent = has("silent");
  if (levels) {
    // Frame trace records to standard error when the filter asks for them.
    start->logger = logging::install();
    if (start->logger) start->logger->no_file();
  }
  return gui::run_native(options, [=](gui::Context& ctx) -> std::unique_ptr<gui::App> {
    auto made = app::create(ctx, std::move(*start));
    if (levels) {
      show_levels(made->sound(), ctx, light, silent);
      return made;
    }
    struct Seen {
      int clicks = 0, doubles = 0, secondary = 0, keys = 0;
      gui::Vec2 dragged;
      std::string text;
    };
    auto seen = std::make_shared<Seen>();
    gui::Context* c = &ctx;
    made->sound().seams.edit_window = [c, seen](SoundApp& app, Frame&) {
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
      app.state.status = status;
    };
    return made;
  });
}
