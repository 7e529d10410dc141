// The program with a session and windows set up for looking at the shell's small windows:
//
//   --renderer FORMAT   the main output in that layout ("5.1", "7.1.4") and the Renderer open
//   --objects N         N tracks routed as objects, spread around the room
//   --levels            the main output's meters held at fixed levels
//   --appearance        the Appearance window open
//   --credits FILE      a "Credits" window showing the credits read from FILE
//   --table             the credits in their table layout
//   --light             the light look
//   --size W H          the window's inner size (960 × 600 without it)
//   --busy              draw frame after frame (for timing frames)
//
// Runs with no audio, without settings, and the control server on a free port; the rest
// of the program (docking area, dock commands, the control methods) is the real one.

#include <fmt/format.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "app/frame.hpp"
#include "app/startup.hpp"
#include "base/logger.hpp"
#include "commands/table.hpp"
#include "gui/context.hpp"
#include "model/session.hpp"
#include "ui/views/shell/credits.hpp"

using namespace zadoziv;

int main(int argc, char** argv) {
  std::optional<mixer::ChannelFormat> format;
  int objects = 0;
  bool levels = false, appearance = false, table = false, light = false, busy = false;
  std::string credits_file;
  gui::Vec2 size{960, 600};
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--renderer" && i + 1 < argc) format = mixer::ChannelFormat::from_id(argv[++i]);
    if (a == "--objects" && i + 1 < argc) objects = std::atoi(argv[++i]);
    if (a == "--levels") levels = true;
    if (a == "--appearance") appearance = true;
    if (a == "--credits" && i + 1 < argc) credits_file = argv[++i];
    if (a == "--table") table = true;
    if (a == "--light") light = true;
    if (a == "--busy") busy = true;
    if (a == "--size" && i + 2 < argc) size = {std::strtof(argv[i + 1], nullptr), std::strtof(argv[i + 2], nullptr)}, i += 2;
  }
  logging::AppLogger* logger = logging::install();
  if (logger) logger->no_file();

  session::Session s;
  if (format) s.outputs.front().format = *format;
  const char* names[] = {"Vox", "Gtr", "Keys", "Drums", "Bass", "Pad", "Choir", "FX"};
  for (int i = 0; i < objects; ++i) {
    const ids::TrackId id{static_cast<std::uint64_t>(10 + i)};
    auto t = track::Track::make(id, names[i % 8], track::TrackKind::Audio, {}, {});
    const float a = 2.4f * static_cast<float>(i) + 0.5f;
    t.mixer.surround = mixer::SurroundPan{0.8f * std::sin(a), 0.8f * std::cos(a), static_cast<float>(i % 3) / 2.0f};
    s.tracks.push_back(std::move(t));
    s.edit.flags.insert(fmt::format("object.{}", id.value));
  }
  auto start = std::make_shared<app::Startup>();
  start->logger = logger;
  start->engine = std::make_unique<Engine>(std::move(s), cmd::command_specs());
  start->no_audio = true;
  start->control_port = 0;
  if (light) start->state.theme = theme::ThemeMode::Light;
  std::optional<credits::Data> data;
  if (!credits_file.empty()) {
    std::ifstream in(credits_file);
    std::stringstream text;
    text << in.rdbuf();
    auto d = credits::parse(text.str());
    if (!d) {
      fmt::print(stderr, "{}: {}\n", credits_file, d.error());
      return 1;
    }
    data = std::move(*d);
  }
  gui::WindowOptions options = app::window_options(UiState{});
  options.inner_size = size;
  return gui::run_native(options, [=](gui::Context& ctx) -> std::unique_ptr<gui::App> {
    auto made = app::create(ctx, std::move(*start));
    SoundApp& app = made->sound();
    app.renderer_window = format.has_value();
    app.ui_customization_window = appearance;
    gui::Context* c = &ctx;
    if (levels)
      app.windows.add(ui::Layer::Start, [](ui::View& v) {
        v.app().meter_snapshot.master.peaks = {0.9f, 0.7f, 0.5f, 0.3f, 0.2f, 0.6f, 0.1f, 1.0f, 0.4f, 0.8f, 0.25f, 0.05f};
      });
    if (busy) app.windows.add(ui::Layer::Dialogs, [c](ui::View&) { c->request_repaint(); });
    if (data) {
      auto d = std::make_shared<credits::Data>(*data);
      if (table) ctx.insert_data(gui::Id::make("credits_view"), credits::View{true, 1, credits::NameMode::Username, 8});
      app.windows.add(ui::Layer::Windows, [c, d](ui::View&) {
        const gui::WindowLook look{gui::Vec2{900, 520}, gui::Vec2{30, 30}, true, std::nullopt, {0.5f, 0.5f}, std::nullopt};
        c->window_with("Credits", nullptr, look, [&](gui::Ui& ui) {
          ui.child(ui.id().with("people"), gui::Rect::from_min_size(ui.cursor(), {ui.available_size().x, 300}),
                   [&](gui::Ui& top) { credits::contributors_ui(top, *d); });
          ui.add_space(6);
          credits::models_ui(ui, *d, d->total_commits);
        });
      });
    }
    return made;
  });
}
