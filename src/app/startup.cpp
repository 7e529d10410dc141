// Process start-up: logging, the version switch, the switches and environment, the log
// file, the engine, the persisted UI state, the window options and the run loop.

#include "app/startup.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "app/args.hpp"
#include "app/config.hpp"
#include "app/frame.hpp"
#include "app/icon.hpp"
#include "audio-io/cache.hpp"
#include "base/log.hpp"
#include "base/logger.hpp"
#include "base/version.hpp"
#include "commands/table.hpp"
#include "files/demo.hpp"
#include "gui/display.hpp"

namespace zadoziv::app {

namespace {

constexpr std::string_view kLog = "zadoziv";

std::optional<std::string_view> env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::optional<std::string_view>(v) : std::nullopt;
}

UiState load_state() {
  const auto dir = config::config_dir();
  if (env("ZADOZIV_NO_PREFS") || !dir) return {};
  auto r = config::read_ui(*dir / config::kUiFile, true);
  if (!r) {
    log::warn(kLog, "{}", r.error());
    return {};
  }
  return r->value_or(UiState{});
}

}  // namespace

gui::WindowOptions window_options(const UiState& state) {
  gui::WindowOptions o;
  o.title = kAppName;
  o.app_id = "org.zadoziv.Zadoziv";
  const auto [w, h] = state.window_size;
  if (std::isfinite(w) && std::isfinite(h) && w >= 960 && h >= 600) o.inner_size = {std::min(w, 16384.0f), std::min(h, 16384.0f)};
  else o.inner_size = {1600, 1000};
  o.min_inner_size = gui::Vec2{960, 600};
  o.maximized = state.window_maximized;
  o.drag_and_drop = true;
  if (auto icon = decode_png(icon_png())) o.icon = std::move(*icon);
  else log::warn(kLog, "app icon: {}", icon.error());
  return o;
}

int run(const std::vector<std::string>& args) {
  logging::AppLogger* logger = logging::install();
  const StartArgs start = parse_args(args, env("ZADOZIV_CONTROL_PORT"));
  if (start.version) {
    std::printf("%s %s\n", kAppName, kVersion);
    return 0;
  }
  // A cache budget the environment names wrongly is not taken for some other size.
  if (auto budget = audio_cache::budget_from_environment(); !budget) {
    std::fprintf(stderr, "%s\n", budget.error().c_str());
    return 2;
  }
  // Without a display the window cannot open; say so before any work, and end.
  if (!gui::reachable_displays().any()) {
    std::fputs("no display: set DISPLAY, or run under xvfb-run\n", stderr);
    return 1;
  }
  log::info(kLog, "{} {} ({} {})", kAppName, kVersion, "linux", "x86_64");
  if (logger) {
    const auto dir = config::config_dir();
    if (env("ZADOZIV_NO_PREFS")) {
      logger->no_file();
    } else if (!dir) {
      logger->no_file();
      log::warn(kLog,
                "no log file: no settings directory (profile override is empty or platform configuration is "
                "unavailable)");
    } else if (auto file = logger->attach_dir(*dir / "logs")) {
      log::info(kLog, "log file {}", file->string());
    } else {
      log::warn(kLog, "no log file: {}", file.error().to_string());
    }
  }
  auto engine = std::make_unique<Engine>(start.demo ? demo::cached_demo_session() : session::Session{},
                                         cmd::command_specs());
  UiState state = load_state();
  const gui::WindowOptions options = window_options(state);
  auto values = std::make_shared<Startup>();
  values->state = std::move(state);
  values->engine = std::move(engine);
  values->no_audio = start.no_audio;
  values->control_port = start.control_port;
  values->paths = start.paths;
  values->logger = logger;
  const int status = gui::run_native(options, [values](gui::Context& ctx) -> std::unique_ptr<gui::App> {
    return create(ctx, std::move(*values));
  });
  log::flush();  // the counts of repeated lines that still wait for their second to end
  return status;
}

}  // namespace zadoziv::app
