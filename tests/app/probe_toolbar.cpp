// The program with the edit toolbar in the edit window's place and the floating panels set
// up, for looking at them and driving them:
//
//   --light             the light look
//   --size W H          the window's inner size (1280 × 720 without it)
//   --transport         the Transport window open, every section shown
//   --big-counter       the Big Counter open
//   --plugins           plug-in windows of an EQ in slot c and a compressor in slot a
//   --four              four plug-in windows: those two, a channel strip in slot d and a
//                       synthesiser as the instrument
//   --hint              a record hint set at the start (shown for 4 seconds)
//   --big N C           N tracks of C clips (for timing frames)
//   --busy              draw frame after frame (for timing frames)
//   --audio             open the audio device (JACK when JACK_DEFAULT_SERVER names a running one)
//   --scanner PATH      the plug-in scanner to start (the build's zadoziv-scan)
//
// Runs with no audio (unless asked), without settings, and the control server on a free port; the rest of
// the program (menu bar, floating windows, control methods) is the real one.

#include <cstdlib>
#include <memory>
#include <string>

#include "app/frame.hpp"
#include "app/startup.hpp"
#include "base/logger.hpp"
#include "commands/table.hpp"
#include "gui/context.hpp"
#include "hosting/scanner.hpp"
#include "model/session.hpp"
#include "ui/app.hpp"
#include "ui/views/edit/edit_sessions.hpp"
#include "ui/views/edit/toolbar.hpp"
#include "ui/window.hpp"

using namespace zadoziv;

int main(int argc, char** argv) {
  bool light = false, transport = false, big_counter = false, plugins = false, four = false, hint = false, busy = false,
       audio = false;
  int big_tracks = 0, big_clips = 0;
  gui::Vec2 size{1280, 720};
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--light") light = true;
    if (a == "--transport") transport = true;
    if (a == "--big-counter") big_counter = true;
    if (a == "--plugins") plugins = true;
    if (a == "--four") four = true;
    if (a == "--hint") hint = true;
    if (a == "--busy") busy = true;
    if (a == "--audio") audio = true;
    if (a == "--scanner" && i + 1 < argc) hosting::set_scanner_settings({argv[++i]});
    if (a == "--big" && i + 2 < argc) big_tracks = std::atoi(argv[i + 1]), big_clips = std::atoi(argv[i + 2]), i += 2;
    if (a == "--size" && i + 2 < argc) size = {std::strtof(argv[i + 1], nullptr), std::strtof(argv[i + 2], nullptr)}, i += 2;
  }
  logging::AppLogger* logger = logging::install();
  if (logger) logger->no_file();

  session::Session s = big_tracks > 0 ? test::big_edit_session(big_tracks, big_clips, track::TrackHeight::custom(16))
                                      : session::Session::make("Toolbar", 48000);
  if (big_tracks == 0) (void)s.add_track(track::TrackKind::Audio, mixer::ChannelFormat(mixer::ChannelFormat::Kind::Stereo), std::string_view("Audio 1"));
  auto& first = s.tracks.front().mut();
  first.mixer.inserts[2] = mixer::Insert::make("eq_7band");
  first.mixer.inserts[2]->params = {{"low_mid_gain", 6}, {"high_shelf_gain", -4}};
  first.mixer.inserts[0] = mixer::Insert::make("compressor");
  first.mixer.inserts[3] = mixer::Insert::make("channel_strip");
  first.instrument = mixer::Insert::make("subtractive_synth");
  s.edit.selection = {48000, 144000};
  if (transport) s.edit.flags.insert({"view.transport.expanded", "view.transport.output_meters"});

  auto start = std::make_shared<app::Startup>();
  start->logger = logger;
  start->engine = std::make_unique<Engine>(std::move(s), cmd::command_specs());
  start->no_audio = !audio;
  start->control_port = 0;
  if (light) start->state.theme = theme::ThemeMode::Light;
  start->state.show_transport = transport;
  start->state.show_big_counter = big_counter;
  const std::uint64_t track = start->engine->snapshot()->tracks.front()->id.value;
  if (plugins) start->state.plugin_windows = {{track, 2}, {track, 0}};
  if (four) start->state.plugin_windows = {{track, 2}, {track, 0}, {track, 3}, {track, kInstrumentSlot}};
  gui::WindowOptions options = app::window_options(UiState{});
  options.inner_size = size;
  return gui::run_native(options, [=](gui::Context& ctx) -> std::unique_ptr<gui::App> {
    auto made = app::create(ctx, std::move(*start));
    SoundApp& app = made->sound();
    if (hint) app.record_hint = std::pair<double, std::string>{0.0, "No track is record-enabled: click the R button on the track to record."};
    gui::Context* c = &ctx;
    // The edit window's place: the toolbar's strip at the top, the rest empty.
    app.windows.replace(ui::Layer::EditWindow, [c, busy](ui::View& view) {
      c->central_panel([&](gui::Ui& ui) {
        const gui::Rect r = ui.max_rect();
        ui.place({r.min, {r.max.x, r.min.y + toolbar::kStripHeight}}, [&](gui::Ui& strip) { toolbar::show(view, strip); });
      });
      if (busy) c->request_repaint();
    });
    return made;
  });
}
