// The frame object, the creator, opening paths and saving the UI state.

#include "app/frame.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdlib>
#include <thread>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/config.hpp"
#include "app/control_server.hpp"
#include "app/file_dialogs.hpp"
#include "app/signals.hpp"
#include "base/ascii.hpp"
#include "base/log.hpp"
#include "base/logger.hpp"
#include "base/utf8.hpp"
#include "files/inspect.hpp"
#include "gui/context.hpp"
#include "playback/rtaudio.hpp"
#include "ui/dialogs.hpp"
#include "ui/look/fonts.hpp"
#include "ui/look/theme.hpp"
#include "ui/ui_commands.hpp"
#include "ui/views/edit/edit_window.hpp"
#include "ui/views/menus/model.hpp"
#include "ui/views/mix/content.hpp"
#include "ui/views/mix/sampler.hpp"
#include "ui/views/shell/recent.hpp"
#include "ui/views/video/pool.hpp"
#include "ui/views/views.hpp"
#include "ui/views/windows/list_panels.hpp"
#include "vst3-host/ffi.hpp"

namespace zadoziv::app {

namespace {

// Drives the sound application from the window's frame calls. `create` moves the engine, the
// player and the seams into one `SoundApp`, then wraps it, the control link and the menu in the
// frame object. In each frame `raw_input_hook` stamps the start time and injects input, `logic`
// builds the `Frame` that `ui` then draws with, and `frame_output` reports on it. Paths from
// start-up and from drops share one queue in `SoundApp`, which `open_paths` works through over as
// many frames as it takes. UI state is written when flagged as changed and again in `on_exit`.
constexpr std::string_view kLog = "zadoziv";

// The variable counts as set whatever its value, even when empty.
bool prefs_off() { return std::getenv("ZADOZIV_NO_PREFS") != nullptr; }

// `lower` must already be in lower case and so must the endings, since the comparison itself folds
// nothing.
bool ends_with_folded(std::string_view lower, std::initializer_list<std::string_view> endings) {
  for (auto e : endings)
    if (lower.ends_with(e)) return true;
  return false;
}

}  // namespace

App::App(gui::Context& ctx, std::unique_ptr<SoundApp> app, control::Link link,
         std::optional<native_menu::NativeMenu> menu, logging::AppLogger* logger)
    : app_(std::move(app)), link_(std::move(link)), menu_(std::move(menu)), logger_(logger), ctx_(&ctx) {
  // Defaults fill only what the caller left unset, here and for the seams and services below, so
  // those passed in win.
  if (!link_.roots) link_.roots = control::client_roots();
  // These steps capture `this`, so the object must stay at one address; `create` hands it out
  // behind a unique_ptr. They read `ctx_` when they run, and `logic` refreshes it each frame.
  app_->windows.add(ui::Step::Control, [this](ui::View& v) { control::drain(*app_, link_, *ctx_, v.frame()); });
  app_->windows.add(ui::Step::Screenshots, [this](ui::View&) { control::collect_screenshots(*app_, link_, *ctx_); });
  app_->windows.add(ui::Step::Fonts, [this](ui::View&) { ctx_->set_fonts(fonts::definitions()); });
  app_->windows.add(ui::Step::Theme, [this](ui::View& v) { theme::apply(*ctx_, v.light()); });
  if (!app_->seams.run_ui_command)
    app_->seams.run_ui_command = [](SoundApp& a, std::string_view id, const json::Value& params)
        -> std::optional<std::expected<json::Value, std::string>> {
      // The fallback knows this one id. Nullopt keeps "not handled here" apart from a command that
      // ran and failed, which is an error inside the optional.
      if (id == "ui.theme") return theme_command(a, params);
      return std::nullopt;
    };
  if (!app_->seams.note_recent)
    app_->seams.note_recent = [](UiState& s, const std::string& path) { return recent::note(s.recent_sessions, path); };
  if (!link_.services.session_inspect)
    link_.services.session_inspect = [](SoundApp& a, bool full) { return inspect::session(a.engine, full); };
  if (!link_.services.edit_layout)
    link_.services.edit_layout = [](SoundApp& a) { return json::to_value(a.edit_layout); };
}

Frame App::frame_of(gui::Context& ctx) const {
  Frame f;
  f.time = ctx.input_time();
  f.predicted_frame = ctx.predicted_dt();
  // A button held or a text field typed into in any window of the program (the separate
  // mix window's as its last frame left it): a drag there is one gesture, and the
  // automation pass sees its fader held; typing there is one edit.
  std::vector<const gui::Context*> windows = gui::second_windows();
  windows.push_back(&ctx);
  for (const gui::Context* w : windows) {
    for (auto b : {gui::PointerButton::Primary, gui::PointerButton::Secondary, gui::PointerButton::Middle})
      f.pointer_held = f.pointer_held || w->pointer_down(b);
    f.wants_text = f.wants_text || w->wants_keyboard_input();
  }
  const gui::Rect r = ctx.screen_rect();
  f.content = {r.width(), r.height()};
  if (auto t = ctx.system_theme()) f.light_appearance = *t == gui::Theme::Light;
  f.gui = &ctx;
  return f;
}

void App::raw_input_hook(gui::Context& ctx, gui::RawInput& raw) {
  frame_start_ = std::chrono::steady_clock::now();
  control::inject(link_, raw, control::toolkit_of(ctx));
}

void open_url(const std::string& url) {
  // Straight to xdg-open with the address as its one argument: no shell reads it.
  const char* argv[] = {"xdg-open", url.c_str(), nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, "xdg-open", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0) {
    log::warn(kLog, "could not open {}: xdg-open did not start", url);
    return;
  }
  // The child has to be waited for or it stays a zombie until this process ends. A detached thread
  // does that, so the frame does not block, and it holds the pid by value because this function
  // returns at once.
  std::thread([pid] {
    int status = 0;
    (void)waitpid(pid, &status, 0);
  }).detach();
}

void App::frame_output(const gui::FrameOutput& out) {
  for (const std::string& url : out.opened_urls) open_url(url);
  constexpr std::string_view target = "zadoziv::frame";
  ++frames_;
  if (log::enabled(log::Level::Trace, target)) {
    using Ms = std::chrono::duration<double, std::milli>;
    const auto now = std::chrono::steady_clock::now();
    const double took = Ms(now - frame_start_).count();
    // Measured from start to start, so the last frame's own work is included: starts at 100 ms and
    // 116 ms give 16.0. The first frame has no predecessor and reports 0.
    const double since = frames_ > 1 ? Ms(frame_start_ - last_frame_start_).count() : 0.0;
    const std::string next = !out.repaint_after        ? std::string("on input")
                             : *out.repaint_after <= 0 ? std::string("at once")
                                                       : fmt::format("in {:.3f} s", *out.repaint_after);
    log::trace(target, "frame {}: {:.2f} ms, {:.1f} ms after the last; next {}", frames_, took, since, next);
  }
  last_frame_start_ = frame_start_;
}

void App::logic(gui::Context& ctx) {
  ctx_ = &ctx;
  if (logger_) logger_->report_audio_thread();
  // Clicks run before the frame's logic and `sync` follows it, so the bar can show in this frame
  // what a click changed.
  if (menu_) menu_->process(*app_);
  frame_ = frame_of(ctx);
  {
    // Commands that injected input sets off run bounded by the control client's roots.
    std::optional<file_access::ScopeGuard> scope;
    // The guard ends with this block, so the dropped files and the save prompts below run outside
    // it.
    if (link_.injected_now || link_.inject_countdown > 0) scope.emplace(link_.roots);
    app_->guarded([&] { app_->logic(frame_); });
  }
  if (menu_) menu_->sync(*app_);
  // Dropped files: on this window, and those a second window left to open last frame.
  std::vector<std::string> to_open = std::exchange(app_->dropped_to_open, {});
  for (std::string& path : sampler_window::take_drops(*app_, ctx)) to_open.push_back(std::move(path));
  // An empty string is no path: `open_path` would take it for an audio file.
  std::erase(to_open, std::string());
  // Called even with nothing new, as this is what moves on the paths still waiting from earlier
  // frames.
  open_paths(*app_, std::move(to_open));
  // Termination signals: ask once through the window; a second one soon after, or any
  // while the window is not on screen, quits as the control channel's quit does.
  for (unsigned n = signals::take(); n > 0; --n) {
    const auto now = app_->now();  // the application's clock, which tests script
    const auto answer = signals::answer(app_->engine.is_dirty(), ctx.window_shown(), last_signal_, now);
    last_signal_ = now;
    // False from `ask_to_save` means no prompt holds things up, so the program can quit right
    // away; true leaves the decision to the prompt, which was given `app.quit`.
    if (answer == signals::Answer::Quit || !dialogs::ask_to_save(*app_, "app.quit", json::Value::object()))
      app_->control_quit = true;
    if (app_->control_quit) break;
  }
  // Close.
  if (app_->quit_requested || app_->control_quit) {
    ctx.send_viewport_command({gui::ViewportCommandKind::Close});
  } else if (ctx.close_requested() && dialogs::ask_to_save(*app_, "app.quit", json::Value::object())) {
    ctx.send_viewport_command({gui::ViewportCommandKind::CancelClose});
  }
  // Window geometry.
  std::optional<std::array<float, 2>> outer, monitor;
  if (auto o = ctx.outer_rect()) outer = std::array<float, 2>{o->width(), o->height()};
  if (auto m = ctx.monitor_size()) monitor = std::array<float, 2>{m->x, m->y};
  if (fit_window_to_screen(first_pass_, outer, monitor)) {
    ctx.send_viewport_command({.kind = gui::ViewportCommandKind::Maximized, .flag = true});
  } else if (const auto in = ctx.inner_rect(), out = ctx.outer_rect(), work = ctx.work_area(); in && out && work) {
    // Never larger than the work area, also when un-maximised to a size saved larger.
    const auto box = [](gui::Rect r) { return ScreenBox{r.min.x, r.min.y, r.width(), r.height()}; };
    // Asked once for each place: a window manager that will not have it is not asked again.
    const auto placed = keep_in_work_area(ctx.maximized(), box(*in), box(*out), box(*work));
    // The exchange stores the new place while comparing it with the last one, so the same place
    // twice in a row sends one command.
    if (placed && placed != std::exchange(placed_last_, placed))
      ctx.send_viewport_command({.kind = gui::ViewportCommandKind::Place,
                                 .rect = gui::Rect::from_min_size({(*placed)[0], (*placed)[1]}, {(*placed)[2], (*placed)[3]})});
  }
  app_->state.window_maximized = ctx.maximized();
  if (auto inner = ctx.inner_rect(); inner && !app_->state.window_maximized) {
    // Stored free of the zoom: a width of 800 at zoom 1.25 is kept as 1000. Rounding stops tiny
    // fractions from counting as a new size.
    const float zoom = ctx.zoom_factor();
    const std::array<float, 2> size{std::round(inner->width() * zoom), std::round(inner->height() * zoom)};
    if (size != app_->state.window_size) app_->state.window_size = size;
  }
  app_->state.ui_scale = app_->ui_scale;
  // A new window size does not set this flag here; it reaches the file with the next flagged
  // change or through `on_exit`.
  if (app_->ui_changed) {
    app_->ui_changed = false;
    save_prefs(app_->state);
  }
  // Title.
  const std::string title = window_title(*app_);
  // A reference into the context's storage: assigning to `shown` remembers the title for later
  // frames, so the command goes out only when the title differs.
  std::string& shown = ctx.data_or<std::string>(gui::Id::make("window_title"), std::string());
  if (title != shown) {
    shown = title;
    ctx.send_viewport_command({.kind = gui::ViewportCommandKind::Title, .title = title});
  }
  if (frame_.repaint_after) ctx.request_repaint_after(*frame_.repaint_after);
  if (!link_.injected.empty()) ctx.request_repaint();  // the rest of a gesture goes next frame
}

void App::ui(gui::Context& ctx) {
  // `logic` has already passed its request on; clearing it means the request below comes from
  // drawing alone.
  frame_.repaint_after.reset();
  frame_.pass = ctx.pass_index();
  {
    std::optional<file_access::ScopeGuard> scope;
    if (link_.injected_now || link_.inject_countdown > 0) scope.emplace(link_.roots);
    app_->guarded([&] { app_->ui(frame_); });
  }
  if (frame_.repaint_after) ctx.request_repaint_after(*frame_.repaint_after);
}

void App::on_exit() {
  // A second call must not save again or shut the modules down twice.
  if (exited_) return;
  exited_ = true;
  app_->close_autosave();
  save_prefs(app_->state);
  if (logger_) logger_->report_audio_thread();
  // Keep the player's end ahead of the VST3 modules' exit: whatever it still runs has to be gone
  // when they are shut down.
  app_->player.reset();
  vst3_host::ffi::exit_modules();
}

// The colour parts are already scaled by alpha, which is 180 of 255, or about 71 % opaque.
gui::Color32 App::clear_color(const gui::Visuals&) const { return gui::Color32::premultiplied(8, 8, 8, 180); }

std::unique_ptr<App> create(gui::Context& ctx, Startup start) {
  Engine& engine = *start.engine;
  std::unique_ptr<playback::Player> player;
  devices::Systems systems;
  // Without audio the player stays null and `systems` empty. Otherwise the player gets its own
  // constant copy of the session, made here because the engine is moved into the application
  // object further down.
  if (!start.no_audio) {
    systems = devices::rtaudio_systems();
    player = playback::Player::with_config(systems, std::make_shared<const session::Session>(engine.session()),
                                           start.state.audio);
  }
  Seams seams;
  if (!start.no_audio) seams.list_audio_systems = devices::rtaudio_systems;
  seams.run_ui_command = menus::run_ui_command;
  seams.mix_content = [](SoundApp& a, gui::Ui& ui) { mix_window::content(a, ui); };
  panels::install_bodies(seams);
  seams.is_audio_name = sampler_window::is_audio_name;
  auto app = std::make_unique<SoundApp>(std::move(engine), std::move(player), std::move(systems), std::move(seams));
  // The callbacks keep a raw pointer: the object lives on the heap, and moving the unique_ptr into
  // the frame object later leaves its address alone.
  file_dialogs::Services dialogs =
      file_dialogs::services([sound = app.get()](std::string_view why) { sound->chooser_unanswered = std::string(why); },
                             [sound = app.get()] { sound->cause_gone(SoundApp::Cause::NoChooser); });
  app->seams.open_file = std::move(dialogs.open);
  app->seams.save_file = std::move(dialogs.save);
  app->seams.choose_folder = std::move(dialogs.folder);
  views::register_all(app->windows);
  edit_window::install(*app);
  app->video_pool = std::make_shared<video_track::VideoPool>();
  if (auto dir = config::config_dir()) {
    app->autosave_root = *dir / "Autosave";
    app->leftovers = autosave::leftovers(*app->autosave_root);
    app->presets_folder = *dir / "Presets";
  }
  app->ui_scale = start.state.ui_scale;
  app->state = std::move(start.state);
  // Audio was wanted but no output stream opened: the silent clock runs. Say so once.
  app->say_why_silent();
  control::Link link;
  link.roots = control::client_roots();
  // `session_inspect` and `edit_layout` are not among these services; the constructor of `App`
  // fills them in.
  link.services = menu_services();
  if (start.control_port) link.receiver = control_server::start(*start.control_port, ctx.repaint_handle());
  signals::install([wake = ctx.repaint_handle()] { wake.request_repaint(); });
  open_paths(*app, start.paths);
  std::optional<native_menu::NativeMenu> menu;
  auto facility = native_menu::system_facility();
  auto m = facility ? native_menu::NativeMenu::create(*app, std::move(*facility),
                                                      [handle = ctx.repaint_handle()] { handle.request_repaint(); })
                    : std::unexpected(facility.error());
  if (m) {
    menu = std::move(*m);
    app->native_menu = true;
  } else {
    log::warn(kLog, "system menu bar unavailable, using the in-window menu bar: {}", m.error());
  }
  return std::make_unique<App>(ctx, std::move(app), std::move(link), std::move(menu), start.logger);
}

std::optional<std::string> open_path(SoundApp& app, const std::string& path) {
  const std::string lower = ascii::lower(path);
  json::Value params = json::Value::object();
  params["path"] = path;
  std::string_view command;
  if (lower.ends_with(".rirav")) {
    // True means the prompt took over, with the command and its parameters in hand, so this is not
    // reported as a failure.
    if (dialogs::ask_to_save(app, "session.open", params)) return std::nullopt;
    command = "session.open";
  } else if (ends_with_folded(lower, {".mid", ".midi", ".smf"})) {
    command = "file.import_midi";
  } else {
    // Any ending not matched above is tried as audio, and the import command is left to refuse it.
    command = "file.import_audio";
    params["at"] = app.engine.session().edit.selection.start;
  }
  auto r = app.run(command, params);
  if (r) return std::nullopt;
  log::warn(kLog, "{}: {}", utf8::Lossy{path}, r.error());
  return r.error();
}

namespace {

// Whether the session in the engine is the one in the file at `path`.
bool is_open_session(const SoundApp& app, const std::string& path) {
  const auto& open = app.engine.path();
  if (!open) return false;
  if (*open == path) return true;
  std::error_code ec;
  // Two spellings or a link can lead to one file. A file system error, such as a file since
  // removed, counts as a different session.
  return std::filesystem::equivalent(*open, path, ec) && !ec;
}

}  // namespace

// For `a.rirav` then `b.wav`, the first sets `paths_into` and runs the open. If `paths_wait` then
// holds, the loop ends and a later frame's call goes on with `b.wav`, which is imported only if
// `a.rirav` is the open session by then.
void open_paths(SoundApp& app, std::vector<std::string> paths) {
  for (std::string& p : paths) app.paths_waiting.push_back(std::move(p));
  std::vector<std::string> dropped;
  while (!app.paths_waiting.empty() && !app.paths_wait()) {
    const std::string path = std::move(app.paths_waiting.front());
    app.paths_waiting.pop_front();
    if (ascii::lower(path).ends_with(".rirav")) {
      // The paths after a session file go into that session: only once it opened.
      app.paths_into = path;
    } else if (app.paths_into && !is_open_session(app, *app.paths_into)) {
      dropped.push_back(path);
      continue;
    }
    // A nullopt here can also mean that the save prompt is up, which is why success is judged by
    // the open session and not by this result.
    if (auto failed = open_path(app, path)) app.paths_failed.push_back(std::move(*failed));
  }
  // The last path may itself have set off work, so an empty queue alone is not the end.
  const bool done = app.paths_waiting.empty() && !app.paths_wait();
  if (done && !app.paths_failed.empty()) {
    // What a later path did would hide a failure (on the status line, as each failure
    // says it): the first, and how many more.
    const std::vector<std::string> failed = std::exchange(app.paths_failed, {});
    std::string said = failed.front();
    if (failed.size() > 1) said += fmt::format(" (and {} more could not be opened; see the log)", failed.size() - 1);
    // If the status line still shows the last failure, the summary replaces it; other text is kept
    // in front.
    if (app.state.status != failed.back() && !app.state.status.empty()) said = app.state.status + "; " + said;
    app.state.status = std::move(said);
  }
  // `dropped` holds the paths of this call alone, so they are named now without waiting for
  // `done`.
  if (!dropped.empty() && app.paths_into) {
    // The open was cancelled, failed or not chosen at the save prompt.
    const std::string first = utf8::lossy(std::filesystem::path(dropped.front()).filename().native());
    const std::string into = utf8::lossy(std::filesystem::path(*app.paths_into).filename().native());
    const std::string what = dropped.size() == 1 ? fmt::format("“{}” was not imported", first)
                                                 : fmt::format("“{}” and {} more were not imported", first,
                                                               dropped.size() - 1);
    const std::string said = fmt::format("{}, as “{}” did not open", what, into);
    app.state.status = app.state.status.empty() ? said : fmt::format("{}; {}", app.state.status, said);
    log::info(kLog, "{}", said);
  }
  if (done) app.paths_into.reset();
}

control::Services menu_services() {
  control::Services s;
  s.menu_aliases = [] { return menus::ui_aliases(); };
  s.invoke_menu = [](SoundApp& app, std::string_view command, std::string_view path) {
    menus::invoke_menu(app, command, path);
  };
  for (const menus::UiCommand& c : menus::UI_COMMANDS)
    s.ui_commands.push_back({std::string(c.id), std::string(c.label), std::string(c.menu),
                             c.shortcut ? std::optional<std::string>(*c.shortcut) : std::nullopt});
  return s;
}

void save_prefs(UiState& state) {
  if (prefs_off()) return;
  const auto dir = config::config_dir();
  if (!dir) return;
  auto r = config::save_ui(*dir / config::kUiFile, state);
  // Success can carry text too, about what was left out of the file. Both kinds go through the
  // same report, and empty text means there is nothing to tell.
  std::string trouble = r ? std::move(*r) : std::move(r.error());
  if (trouble.empty()) return;
  log::warn(kLog, "{}", trouble);
  // The settings' own texts name them; a workspace check's text gets said what failed.
  state.status = trouble.starts_with("Settings ") ? std::move(trouble) : "Settings could not be saved: " + trouble;
}

std::string window_title(const SoundApp& app) {
  const std::string& name = app.engine.session().name;
  // Without a system menu bar the title leaves out the unsaved mark and the window. With one, a
  // changed session called Song reads "Song *", the program's name, then "Edit" or "Mix".
  if (!app.native_menu) return name + " \u2014 Dazuvoda Ridoz";
  return fmt::format("{}{} \u2014 Dazuvoda Ridoz \u2014 {}", name, app.engine.is_dirty() ? " *" : "",
                     app.state.window == MainWindow::Edit ? "Edit" : "Mix");
}

}  // namespace zadoziv::app
