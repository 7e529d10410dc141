// The program with a probe in the edit window's place, for comparing what the control
// channel does with what real X input does, and for looking at the controls.
//
// Without arguments the probe is a widget that counts clicks, double clicks, secondary
// clicks, Control+Shift+S, the drag distance and typed text, writes them into the status
// line (read by "ui.inspect") and draws them (so screenshots show them too).
//
// With "--controls" it is a gallery of the program's look: the icons at 16, 24 and 48
// points, raised keys, keys, text toggles, selector boxes, icon buttons, record dots,
// four check boxes that can be set by dragging across them, a menu, the toolkit's stock
// widgets and bold, Hangul and symbol text; the values of the controls go into the status
// line. "--size W H" sets the window's size.
//
// With "--rows N" it draws N rows of controls (or, with "--plain", as many of the
// toolkit's buttons) for timing frames; "--busy" draws frame after frame.
//
// With "--edit" it shows the edit window's pieces around empty lanes (probe_edit.hpp) over
// a session with a track of every kind; "--big N C" puts N tracks of C clips in their
// place, every row 16 points tall ("--row-height H" for another height).
//
// With "--window" it is the program with its edit window installed (edit_window::install):
// the frame with its strips and the main area as the edit panel's body; with "--big N C"
// (rows "--row-height" tall) over that big session, every clip playing one stereo source
// and every edit column shown, for timing frames ("--busy" draws frame after frame).
//
// With "--levels" it shows the level and pan controls (probe_levels.hpp), their values in
// the status line; "--silent" puts every meter at silence.
//
// With "--lanes" it shows track lanes with their pointer work (probe_lanes.hpp); the
// frames are recorded so that the status line can tell where an open menu's entries are;
// "--overlay" adds a clip-gain overlay at rest.
//
// With "--record" every command reaching the application's command entry is written to
// standard error as a line "command: <id> <parameters as JSON>", for tests that check what
// a key or a click ran.
//
// Runs with no audio and the control server on a free port.

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/frame.hpp"
#include "app/startup.hpp"
#include "base/logger.hpp"
#include "commands/table.hpp"
#include "gui/context.hpp"
#include "probe_edit.hpp"
#include "probe_lanes.hpp"
#include "probe_levels.hpp"
#include "model/source.hpp"
#include "ui/views/edit/edit_sessions.hpp"
#include "ui/views/edit/edit_window.hpp"
#include "ui/look/icons.hpp"
#include "ui/look/theme.hpp"
#include "ui/look/widgets.hpp"
#include "ui/window.hpp"

using namespace zadoziv;

namespace {

struct Gallery {
  std::array<bool, 4> boxes{false, true, false, true};
  bool mute = false, solo = true, stock = true;
  int clicks = 0, menu_picks = 0;
  float slider = 0.25f;
  std::size_t combo = 1;
  std::string selected = "Out 1-2";

  std::string status() const {
    std::string b;
    for (bool v : boxes) b += v ? '1' : '0';
    return fmt::format("boxes {} mute {} solo {} clicks {} picks {} theme {}", b, mute, solo, clicks, menu_picks,
                       theme::LIGHT_THEME ? "light" : "dark");
  }

  void draw(gui::Ui& ui) {
    const gui::Painter p = ui.painter();
    const gui::Color32 text = theme::pick(theme::entry::kText);
    const gui::Vec2 o = ui.max_rect().min + gui::Vec2{8, 8};
    // The icons, and the fallback of an unknown name, at three sizes.
    std::vector<std::string_view> names = icons::names();
    names.push_back("unknown");
    float y = o.y;
    for (float s : {16.0f, 24.0f, 48.0f}) {
      float x = o.x;
      for (std::string_view n : names) {
        if (x + s > ui.max_rect().max.x - 8) x = o.x, y += s + 6;
        icons::draw(p, gui::Rect::from_min_size({x, y}, {s, s}), n, text);
        x += s + 6;
      }
      y += s + 10;
    }
    // Keys.
    const gui::Color32 faces[][2] = {{gui::Color32::rgb(92, 92, 92), gui::Color32::rgb(75, 75, 75)},
                                     {gui::Color32::rgb(244, 245, 247), gui::Color32::rgb(214, 216, 220)},
                                     {gui::Color32::rgb(66, 96, 146), gui::Color32::rgb(50, 76, 120)}};
    float x = o.x;
    for (const auto& f : faces)
      for (bool lit : {false, true}) {
        widgets::raised_key(p, gui::Rect::from_min_size({x, y}, {44, 20}), f[0], f[1], lit);
        x += 50;
      }
    ui.child(gui::Id::make("controls"), {{x, y}, {ui.max_rect().max.x, y + 32}}, [&](gui::Ui& row) {
      row.horizontal([&](gui::Ui& r) {
        if (widgets::text_toggle(r, "M", mute, gui::Color32::rgb(230, 170, 50), {22, 20}, "Mute").clicked) mute = !mute;
        if (widgets::text_toggle(r, "S", solo, gui::Color32::rgb(222, 196, 52), {22, 20}, "Solo").clicked) solo = !solo;
        widgets::text_toggle(r, "REC", true, gui::Color32::rgb(232, 60, 50), {36, 30}, "Record");
        widgets::text_toggle(r, "tiny", false, {}, {30, 10}, "");
        widgets::selector_box_with_tooltip(r, selected, text, "Output", {90, 20});
        widgets::selector_box_with_tooltip(r, "A very long bus name that cannot fit", text, "Input", {90, 20});
        widgets::selector_box_with_tooltip(r, "Ü", text, "", {30, 16});
        for (const char* icon : {"play", "stop", "loop", "zoom", "lock"})
          if (widgets::icon_button(r, icon, icon == std::string_view("loop"), icon, {28, 22}).clicked) ++clicks;
        const buttons::IconButton rec{widgets::icon_button_style()};
        for (bool armed : {false, true})
          rec.show(r, gui::Id::make("rec").with_value(armed), {22, 22}, true, false,
                   [armed](const gui::Painter& pp, gui::Rect rect, gui::Color32) {
                     widgets::rec_toggle(pp, rect, gui::Color32::rgb(220, 48, 40), armed, 18);
                   });
      });
    });
    y += 44;
    // Four check boxes to drag across, and the stock widgets beside them.
    ui.child(gui::Id::make("boxes"), {{o.x, y}, {o.x + 160, y + 110}}, [&](gui::Ui& col) {
      for (std::size_t i = 0; i < 4; ++i) widgets::checkbox(col, boxes[i], fmt::format("Track {}", i + 1));
    });
    ui.child(gui::Id::make("stock"), {{o.x + 180, y}, {o.x + 600, y + 90}}, [&](gui::Ui& col) {
      col.horizontal([&](gui::Ui& r) {
        const gui::Response b = r.button("Stock button");
        if (b.clicked) ++clicks;
        r.tooltip(b, "A tooltip of the installed look");
        r.checkbox(stock, "Stock check box");
      });
      col.slider(slider, 0, 1, "Slider");
      static const std::vector<std::string> items{"Dark", "Light", "System"};
      col.combo("Theme list", combo, items);
    });
    ui.child(gui::Id::make("menu"), {{o.x + 620, y}, {o.x + 760, y + 90}}, [&](gui::Ui& col) {
      const gui::Response open = col.button("Look menu \u23F7");
      col.popup_below(gui::Id::make("look-menu"), open, [&](gui::Ui& m) {
        if (m.menu_item("Dark", "Cmd+1").clicked) ++menu_picks;
        if (m.menu_check("Light", true, "Cmd+2").clicked) ++menu_picks;
        m.separator();
        m.menu_item("Disabled item", {}, false);
        m.menu_button("More", [&](gui::Ui& mm) { mm.menu_item("Inside"); });
        m.menu_item("Locked \U0001F512 한국어");
      });
    });
    ui.child(gui::Id::make("texts"), {{o.x, y + 120}, {ui.max_rect().max.x, y + 200}}, [&](gui::Ui& col) {
      col.label("Proportional text with Hangul 믹스 다운 and symbols \u23F6 \u23F7 \U0001F512 \U0001F50D \U0001F4C1 \U0001F50A");
      col.colored_label(theme::pick(theme::entry::kWeakText), "Weak text in entry 13");
      col.painter().text(col.cursor() + gui::Vec2{0, 8}, {gui::Align::Min, gui::Align::Center}, "Bold family: Mixdown 한국어",
                         {14, gui::FontFamily::Named, "bold"}, text);
    });
  }
};

// Rows of controls for timing frames: per row four raised keys, a text toggle, a selector
// box and an icon button; or, plain, the same count of the toolkit's buttons.
void rows(gui::Ui& ui, int count, bool plain) {
  const gui::Painter p = ui.painter();
  const auto& k = widgets::key_palette();
  for (int i = 0; i < count; ++i) {
    const gui::Id row = gui::Id::make("row").with_value(static_cast<std::uint64_t>(i));
    ui.horizontal([&](gui::Ui& r) {
      if (plain) {
        for (const char* t : {"A", "B", "C", "D", "M", "Out 1-2", "P"}) r.button(t);
        return;
      }
      for (int j = 0; j < 4; ++j) {
        const gui::Rect key = r.allocate_space({30, 18});
        widgets::raised_key(p, key, k.face, k.face_hovered, j == 1);
      }
      widgets::text_toggle(r, "M", i % 3 == 0, gui::Color32::rgb(230, 170, 50), {22, 18}, "Mute", row.with("m"));
      widgets::selector_box_with_tooltip(r, "Out 1-2", k.text, "Output", {80, 18}, row.with("out"));
      widgets::icon_button(r, "play", i % 5 == 0, "Play", {24, 18}, row.with("play"));
    });
  }
}

// The program's application with the frame's recorded widgets handed to the lanes page:
// the places of an open menu's entries.
struct Recorded : gui::App {
  std::unique_ptr<gui::App> inner;
  std::shared_ptr<probe::LanesProbe> lanes;
  void raw_input_hook(gui::Context& c, gui::RawInput& r) override { inner->raw_input_hook(c, r); }
  void logic(gui::Context& c) override { inner->logic(c); }
  void ui(gui::Context& c) override { inner->ui(c); }
  void on_exit() override { inner->on_exit(); }
  gui::Color32 clear_color(const gui::Visuals& v) const override { return inner->clear_color(v); }
  void frame_output(const gui::FrameOutput& out) override {
    lanes->menu_entries.clear();
    for (const auto& [r, kind] : out.widgets)
      if (kind == "menu_item") lanes->menu_entries.push_back(r.rect);
    inner->frame_output(out);
  }
};

}  // namespace

int main(int argc, char** argv) {
  bool controls = false, plain = false, busy = false, levels = false, silent = false, edit = false, lanes = false,
       overlay = false, record = false;
  bool window = false;
  int row_count = 0, big_tracks = 0, big_clips = 0, row_height = 16;
  gui::Vec2 size{960, 600};
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--controls") controls = true;
    if (a == "--plain") plain = true;
    if (a == "--levels") levels = true;
    if (a == "--edit") edit = true;
    if (a == "--window") window = true;
    if (a == "--row-height" && i + 1 < argc) row_height = std::atoi(argv[++i]);
    if (a == "--big" && i + 2 < argc) big_tracks = std::atoi(argv[i + 1]), big_clips = std::atoi(argv[i + 2]), i += 2;
    if (a == "--silent") silent = true;
    if (a == "--lanes") lanes = true;
    if (a == "--overlay") overlay = true;
    if (a == "--busy") busy = true;
    if (a == "--record") record = true;
    if (a == "--rows" && i + 1 < argc) row_count = std::atoi(argv[++i]);
    if (a == "--size" && i + 2 < argc) size = {std::strtof(argv[i + 1], nullptr), std::strtof(argv[i + 2], nullptr)}, i += 2;
  }
  // The log as the program sets it up (the frame trace among it), without a log file.
  logging::AppLogger* logger = logging::install();
  if (logger) logger->no_file();
  auto start = std::make_shared<app::Startup>();
  start->logger = logger;
  start->engine = lanes ? probe::lanes_engine() : std::make_unique<Engine>(session::Session{}, cmd::command_specs());
  start->no_audio = true;
  start->control_port = 0;
  gui::WindowOptions options = app::window_options(UiState{});
  options.inner_size = size;
  options.record = lanes;
  return gui::run_native(options, [=](gui::Context& ctx) -> std::unique_ptr<gui::App> {
    auto made = app::create(ctx, std::move(*start));
    // The probe's pages fill the window: the in-window menu bar stays out, as it does
    // under a system menu bar.
    made->sound().native_menu = true;
    if (record) {
      // Every command passes the UI-command seam first.
      auto& seam = made->sound().seams.run_ui_command;
      seam = [inner = std::move(seam)](SoundApp& a, std::string_view id, const json::Value& params)
          -> std::optional<std::expected<json::Value, std::string>> {
        fmt::print(stderr, "command: {} {}\n", id, params.dump());
        return inner ? inner(a, id, params) : std::nullopt;
      };
    }
    gui::Context* c = &ctx;
    if (lanes) {
      auto p = std::make_shared<probe::LanesProbe>();
      p->overlay = overlay;
      made->sound().windows.replace(ui::Layer::EditWindow, [c, p](ui::View& view) {
        probe::draw_lanes(*c, view, *p);
        view.status() = p->status;
      });
      auto wrapped = std::make_unique<Recorded>();
      wrapped->inner = std::move(made);
      wrapped->lanes = p;
      return wrapped;
    }
    if (window) {
      // The program's own edit window; "--big N C" over a big session whose clips all play
      // one stereo source, every edit column shown.
      if (big_tracks > 0) {
        session::Session s = test::big_edit_session(big_tracks, std::max(big_clips, 1),
                                                    track::TrackHeight::custom(static_cast<std::uint16_t>(row_height)));
        buffer::AudioBuffer audio;
        audio.channels.assign(2, std::vector<float>(24000));
        for (auto& ch : audio.channels)
          for (std::size_t i = 0; i < ch.size(); ++i) ch[i] = 0.6f * std::sin(static_cast<float>(i) * 0.003f);
        s.pool.insert(ids::SourceId(0), std::make_shared<const source::SourceAudio>(source::SourceAudio::build(audio)));
        for (auto& t : s.tracks)
          for (auto& k : t.mut().playlists[0].clips) k.content = clip::AudioContent{ids::SourceId(0), 0};
        s.edit.flags.insert("edit_view.all");
        made->sound().engine.replace_session(std::move(s));
      }
      edit_window::install(made->sound());
      if (busy)
        made->sound().windows.replace(ui::Layer::EditWindow, [c](ui::View& view) {
          edit_window::show(view);
          c->request_repaint();
        });
      return made;
    }
    if (edit) {
      const auto height = track::TrackHeight::custom(static_cast<std::uint16_t>(row_height));
      made->sound().engine.replace_session(big_tracks > 0 ? test::big_edit_session(big_tracks, big_clips, height)
                                                          : test::small_edit_session());
      made->sound().state.show_universe = true;
      made->sound().windows.replace(ui::Layer::EditWindow, [c, busy](ui::View& view) {
        c->central_panel([&](gui::Ui& ui) { probe::draw_edit(view, ui); });
        if (busy) c->request_repaint();
      });
      return made;
    }
    if (levels) {
      auto p = std::make_shared<probe::LevelsProbe>();
      p->silent = silent;
      made->sound().windows.replace(ui::Layer::EditWindow, [c, p](ui::View& view) {
        c->central_panel([&](gui::Ui& ui) { probe::draw_levels(ui, *p); });
        view.status() = p->status();
      });
      return made;
    }
    if (row_count > 0) {
      made->sound().windows.replace(ui::Layer::EditWindow, [=](ui::View&) {
        c->central_panel([&](gui::Ui& ui) { rows(ui, row_count, plain); });
        if (busy) c->request_repaint();
      });
      return made;
    }
    if (controls) {
      auto g = std::make_shared<Gallery>();
      made->sound().windows.replace(ui::Layer::EditWindow, [c, g](ui::View& view) {
        c->central_panel([&](gui::Ui& ui) { g->draw(ui); });
        view.status() = g->status();
      });
      return made;
    }
    struct Seen {
      int clicks = 0, doubles = 0, secondary = 0, keys = 0;
      gui::Vec2 dragged;
      std::string text;
    };
    auto seen = std::make_shared<Seen>();
    made->sound().windows.replace(ui::Layer::EditWindow, [c, seen](ui::View& view) {
      // The page watches the keys without taking them: the shortcuts, after the windows,
      // still get Control+Shift+S.
      for (const gui::Event& e : c->events())
        if (const auto* t = std::get_if<gui::event::Text>(&e)) seen->text += t->text;
      for (const gui::event::KeyEvent& k : c->key_presses())
        seen->keys += k.key == gui::Key::S && k.modifiers.shift && k.modifiers.command;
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
