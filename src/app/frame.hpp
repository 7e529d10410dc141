#pragma once
// The frame object `App` that the GUI frame drives, the application creator that builds
// it, and the helpers beside them: `open_path` (a path to the command that opens or
// imports it), `save_prefs` and the window title.
//
// Each frame: the raw-input hook adds the control channel's injected input; `logic`
// runs the application object's frame logic (which drains the control requests), opens
// dropped files, closes the window on a quit, tracks the window's size, saves the UI
// state when it changed and sets the title; `ui` draws. `on_exit` saves and shuts down.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/native_menu.hpp"
#include "gui/app.hpp"
#include "ui/app.hpp"
#include "ui/control/control.hpp"

namespace zadoziv::logging {
class AppLogger;
}

namespace zadoziv::app {

class App : public gui::App {
 public:
  App(gui::Context& ctx, std::unique_ptr<SoundApp> app, control::Link link,
      std::optional<native_menu::NativeMenu> menu, logging::AppLogger* logger);

  void raw_input_hook(gui::Context& ctx, gui::RawInput& raw) override;
  void logic(gui::Context& ctx) override;
  void ui(gui::Context& ctx) override;
  void on_exit() override;
  // One trace record per frame (target "zadoziv::frame"): its number, the time from the
  // raw-input hook to the end of drawing, the time since the last frame and when the
  // next one is asked for.
  void frame_output(const gui::FrameOutput& out) override;
  gui::Color32 clear_color(const gui::Visuals&) const override;

  SoundApp& sound() { return *app_; }
  control::Link& link() { return link_; }

 private:
  Frame frame_of(gui::Context& ctx) const;
  std::unique_ptr<SoundApp> app_;
  control::Link link_;
  std::optional<native_menu::NativeMenu> menu_;
  logging::AppLogger* logger_;
  gui::Context* ctx_;
  Frame frame_;
  bool first_pass_ = true;
  std::optional<ScreenBox> placed_last_;  // where the window was last asked to go into the work area
  bool exited_ = false;
  std::optional<std::chrono::steady_clock::time_point> last_signal_;  // of SIGTERM or SIGINT
  std::uint64_t frames_ = 0;
  std::chrono::steady_clock::time_point frame_start_, last_frame_start_;
};

// What start-up hands to the creator.
struct Startup {
  UiState state;
  std::unique_ptr<Engine> engine;
  bool no_audio = false;
  std::optional<std::uint16_t> control_port;
  std::vector<std::string> paths;
  logging::AppLogger* logger = nullptr;
};

// Builds the application object, connects the settings folder, the control server and
// the menu bar, opens the paths and returns the frame object.
std::unique_ptr<App> create(gui::Context& ctx, Startup start);

// Opens a session file (after the save prompt of a session with unsaved changes),
// imports a MIDI file or an audio file at the edit playhead; the failure's text, logged.
std::optional<std::string> open_path(SoundApp& app, const std::string& path);
// Opens the paths in order, after those still waiting: each waits while the work a path
// before it set off runs beside the window (a long session's decode), its dialog or the
// recovery prompt is up, so that files after a session go into that session (only once
// it opened: else they are dropped, named on the status line) and of several sessions the
// last stays open. Once all are done, the status line keeps the first failure (and how
// many more) after what the others did. Called again each frame to go on.
void open_paths(SoundApp& app, std::vector<std::string> paths = {});

// The control channel's services of the menus: the menu aliases, menu invocation and the
// UI command rows.
control::Services menu_services();
// Opens an address with the desktop's handler (xdg-open, given the address as its one
// argument), without waiting for it.
void open_url(const std::string& url);

// Writes the UI state to "ui.json" in the settings folder, unless settings are off. What
// could not be saved (all of it, or the part past the size limit) is logged and put on
// the status line.
void save_prefs(UiState& state);

// The window title for a session name.
std::string window_title(const SoundApp& app);

}  // namespace zadoziv::app
