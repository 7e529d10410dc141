// The program with the Mix window in front over a session made for looking at the strips:
//
//   (default)          strips of every kind and section: a mono track with an EQ, a
//                      bypassed compressor, sends (one muted) and a group; a stereo track to
//                      a 5.1 bus (the surround panner); an instrument track with the sampler
//                      and a sample; an aux fed by a bus; a 7.1.4 track; a VCA; the master
//   --views A,B,...    the sections shown (every one and the colour bar without it)
//   --narrow           narrow strips
//   --light            the light look
//   --sampler          a window showing the sampler's strip for the instrument track
//   --big N C          N audio tracks of C clips in place of the session above, every
//                      section shown, the meters moving every frame
//   --places FILE      writes where the controls are (fader cap, slots, keys, buttons) as JSON
//                      into FILE after every frame
//   --sample FILE      the sampler's sample (an audio file)
//   --size W H         the window's inner size (1200 × 800 without it)
//   --busy             draw frame after frame (for timing frames)
//
// Runs with no audio, without settings, and the control server on a free port; the rest
// of the program is the real one.

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "app/frame.hpp"
#include "app/startup.hpp"
#include "base/logger.hpp"
#include "commands/table.hpp"
#include "gui/context.hpp"
#include "model/session.hpp"
#include "ui/app.hpp"
#include "ui/look/meters.hpp"
#include "ui/views/edit/edit_sessions.hpp"
#include "ui/views/mix/sampler.hpp"
#include "ui/window.hpp"

using namespace zadoziv;

namespace {

using K = track::TrackKind;
using F = mixer::ChannelFormat::Kind;

ids::TrackId add(session::Session& s, K kind, F format, std::string_view name) {
  return *s.add_track(kind, format, name);
}
track::Track& mut(session::Session& s, ids::TrackId id) { return s.tracks[*s.track_index(id)].mut(); }

session::Session look_session() {
  session::Session s = session::Session::make("Mix Look", 48000);
  const ids::BusId fx = *s.add_bus("FX", F::Stereo);
  const ids::BusId room = *s.add_bus("Room 5.1", F::Surround51);
  const ids::TrackId vox = add(s, K::Audio, F::Mono, "Vox");
  const ids::TrackId gtr = add(s, K::Audio, F::Stereo, "Guitars");
  const ids::TrackId keys = add(s, K::Instrument, F::Stereo, "Keys");
  const ids::TrackId verb = add(s, K::Aux, F::Stereo, "Verb");
  const ids::TrackId wide = add(s, K::Audio, F::Atmos714, "Atmos");
  const ids::TrackId vca = add(s, K::Vca, F::Mono, "VCA 1");
  const ids::TrackId master = add(s, K::Master, F::Stereo, "Master");
  (void)master;
  track::Track& v = mut(s, vox);
  v.mixer.inserts[0] = mixer::Insert::make("eq_7band");
  v.mixer.inserts[0]->params = {{"hpf_on", 1}, {"hpf_freq", 120}, {"low_mid_gain", 9}, {"low_mid_freq", 400}, {"high_shelf_gain", -6}};
  v.mixer.inserts[1] = mixer::Insert::make("compressor");
  v.mixer.inserts[1]->bypass = true;
  v.mixer.inserts[2] = mixer::Insert::make("clap:missing.plugin");
  mixer::SendSlot a;
  a.target = mixer::Route::bus(fx);
  a.level_db = -8;
  v.mixer.sends[0] = a;
  mixer::SendSlot b = a;
  b.level_db = -144;
  b.mute = true;
  v.mixer.sends[1] = b;
  v.mixer.volume_db = -3.5f;
  v.mixer.pan = {-0.25f};
  v.mixer.record_arm = true;
  v.mixer.automation_mode = automation::AutomationMode::TouchLatch;
  v.comments = "lead take 3";
  track::Track& g = mut(s, gtr);
  g.mixer.output = mixer::Route::bus(room);
  g.mixer.solo = true;
  g.mixer.trim_db = 4;
  g.mixer.input_monitor = true;
  track::Track& k = mut(s, keys);
  k.instrument = mixer::Insert::make("sampler");
  k.instrument->params = {{"loop_mode", 1}, {"loop_start", 20}, {"loop_end", 80}, {"start", 5}};
  mut(s, verb).mixer.input = mixer::Route::bus(fx);
  mut(s, verb).mixer.mute = true;
  mut(s, wide).mixer.volume_db = -144;
  mut(s, vca).mixer.automation_mode = automation::AutomationMode::Read;
  s.groups.push_back({ids::MarkerId{s.next_id++}, "Band", U'a', {vox, gtr}});
  s.edit.selected_tracks = {gtr};
  s.edit.flags.insert(fmt::format("object.{}", gtr.value));
  return s;
}

struct Options {
  bool narrow = false, light = false, sampler = false, busy = false;
  int big_tracks = 0, big_clips = 0;
  std::string places, sample;
  std::vector<std::string> views{"all", "color"};
  gui::Vec2 size{1200, 800};
};

// The program's frame object, with the places of the controls written after each frame.
struct Placed : gui::App {
  std::unique_ptr<app::App> inner;
  std::string file;
  void raw_input_hook(gui::Context& c, gui::RawInput& r) override { inner->raw_input_hook(c, r); }
  void logic(gui::Context& c) override { inner->logic(c); }
  void ui(gui::Context& c) override { inner->ui(c); }
  void on_exit() override { inner->on_exit(); }
  gui::Color32 clear_color(const gui::Visuals& v) const override { return inner->clear_color(v); }
  void frame_output(const gui::FrameOutput& out) override {
    inner->frame_output(out);
    if (file.empty()) return;
    const SoundApp& app = inner->sound();
    const auto session = app.engine.snapshot();
    nlohmann::json j = nlohmann::json::object();
    auto rect_of = [&](gui::Id id) -> std::optional<gui::Rect> {
      for (const auto& [r, kind] : out.widgets)
        if (r.id == id) return r.rect;
      return std::nullopt;
    };
    auto put = [&](const std::string& key, gui::Rect r) { j[key] = {r.min.x, r.min.y, r.max.x, r.max.y}; };
    for (const auto& t : session->tracks) {
      const auto fader = rect_of(gui::Id::make("fader").with_value(t->id.value));
      if (!fader) continue;
      const widgets::FaderLayout l = widgets::fader_layout(*fader);
      const std::string key = fmt::format("{}", t->id.value);
      j["faders"][key] = {l.cx, l.value_y(t->mixer.volume_db), l.drag_length};
      for (const char* button : {"mute", "solo", "comments", "group", "mix-auto", "strip_name"})
        if (auto r = rect_of(gui::Id::make(button).with_value(t->id.value))) put(fmt::format("{} {}", button, key), *r);
      // The track's first insert and send slots: the first such nodes right of its fader's left.
      for (const char* label : {"Insert A", "Send A", "Send A level", "Instrument", "Input", "Output"})
        for (const auto& n : out.nodes)
          if (n.label == label)
            if (auto r = rect_of(n.id); r && r->min.x >= fader->min.x - 4 && r->min.x < fader->min.x + 94) {
              put(fmt::format("{} {}", label, key), *r);
              break;
            }
    }
    for (const auto& t : session->tracks)
      if (t->instrument && t->instrument->plugin == "sampler") j["sampler"] = sampler_window::info_line(*session, *t->instrument);
    for (const char* button : {"Load Sample\u2026", "Clear"})
      if (auto r = rect_of(gui::Id::make("Sampler").with(button))) put(button, *r);
    std::ofstream(file + ".tmp") << j.dump();
    std::rename((file + ".tmp").c_str(), file.c_str());
  }
};

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--narrow") o.narrow = true;
    if (a == "--light") o.light = true;
    if (a == "--sampler") o.sampler = true;
    if (a == "--busy") o.busy = true;
    if (a == "--big" && i + 2 < argc) o.big_tracks = std::atoi(argv[i + 1]), o.big_clips = std::atoi(argv[i + 2]), i += 2;
    if (a == "--places" && i + 1 < argc) o.places = argv[++i];
    if (a == "--views" && i + 1 < argc) {
      o.views.clear();
      std::string list = argv[++i];
      for (std::size_t at = 0; at <= list.size();) {
        const std::size_t comma = std::min(list.find(',', at), list.size());
        if (comma > at) o.views.push_back(list.substr(at, comma - at));
        at = comma + 1;
      }
    }
    if (a == "--sample" && i + 1 < argc) o.sample = argv[++i];
    if (a == "--size" && i + 2 < argc) o.size = {std::strtof(argv[i + 1], nullptr), std::strtof(argv[i + 2], nullptr)}, i += 2;
  }
  logging::AppLogger* logger = logging::install();
  if (logger) logger->no_file();

  session::Session s = o.big_tracks > 0 ? test::big_edit_session(o.big_tracks, o.big_clips, track::TrackHeight::Kind::Micro)
                                        : look_session();
  auto start = std::make_shared<app::Startup>();
  start->logger = logger;
  start->engine = std::make_unique<Engine>(std::move(s), cmd::command_specs());
  start->no_audio = true;
  start->control_port = 0;
  start->state.window = MainWindow::Mix;
  start->state.narrow_mix = o.narrow;
  start->state.mix_views = o.views;
  if (o.light) start->state.theme = theme::ThemeMode::Light;
  gui::WindowOptions options = app::window_options(UiState{});
  options.inner_size = o.size;
  options.record = !o.places.empty();
  return gui::run_native(options, [=](gui::Context& ctx) -> std::unique_ptr<gui::App> {
    auto made = app::create(ctx, std::move(*start));
    SoundApp& app = made->sound();
    gui::Context* c = &ctx;
    if (!o.sample.empty()) {
      for (const auto& t : app.engine.session().tracks)
        if (t->kind == K::Instrument)
          if (auto r = app.run("mix.sampler_load", json::Value{{"track", t->id.value}, {"path", o.sample}}); !r)
            fmt::print(stderr, "{}\n", r.error());
    }
    if (o.big_tracks > 0)
      app.windows.add(ui::Layer::Start, [](ui::View& v) {
        // Meters moving: every track's level follows a slow sine of the frame time.
        const double t = v.frame().time;
        std::size_t i = 0;
        for (const auto& tr : v.session()->tracks) {
          MeterDisplay& m = v.app().meter_displays[tr->id];
          const float level = static_cast<float>(0.5 + 0.45 * std::sin(t * 3 + static_cast<double>(i++) * 0.1));
          m.level = {level, level * 0.8f};
          m.hold = {std::max(m.hold[0], level), std::max(m.hold[1], level * 0.8f)};
        }
      });
    if (o.sampler)
      app.windows.add(ui::Layer::Windows, [c](ui::View& v) {
        const auto session = v.session();
        for (const auto& t : session->tracks)
          if (t->instrument && t->instrument->plugin == "sampler") {
            const ids::TrackId id = t->id;
            const mixer::Insert insert = *t->instrument;
            c->window_with("Sampler", nullptr, {gui::Vec2{560, 240}, gui::Vec2{300, 200}},
                           [&](gui::Ui& ui) { sampler_window::sample_strip(v, ui, id, insert); });
            break;
          }
      });
    if (o.busy) app.windows.add(ui::Layer::Dialogs, [c](ui::View&) { c->request_repaint(); });
    auto placed = std::make_unique<Placed>();
    placed->inner = std::move(made);
    placed->file = o.places;
    return placed;
  });
}
