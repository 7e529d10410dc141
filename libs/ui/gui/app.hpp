#pragma once
// Running an application: the per-frame hooks, the window options, the native run loop
// (SDL2 windows drawn with OpenGL 3.3 core, one GUI context per window) and the
// headless runner that steps frames with scripted time and input and no window.
//
// A frame calls, in order: raw_input_hook (may edit the frame's raw input), logic, ui;
// the run ends with on_exit. The loop sleeps until input arrives or a repaint falls due,
// so an idle window costs nothing.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "gui/context.hpp"

namespace zadoziv::gui {

struct WindowOptions {
  std::string title = "zadoziv";
  std::string app_id = "zadoziv";  // the window class
  Vec2 inner_size{1280, 800};
  std::optional<Vec2> min_inner_size;
  bool maximized = false;
  bool drag_and_drop = true;  // files may be dropped on it
  std::optional<ColorImage> icon;
  bool visible = true;
  bool record = false;  // keep widgets, nodes and shapes in each frame's output (tests)
  // Keep the window's picture off screen and repaint only the tiles whose drawing changed
  // (the picture is the same as a full repaint's); off: every frame is drawn in full.
  bool partial_repaint = true;
};

// The options with the window fitted to the usable area of the display it opens on:
// each side of the inner size, and of the minimum size, at most the area's, so that a
// stored size past the screen is never made, whether or not a window manager would
// shrink it. Sides that are not positive and finite become the area's.
WindowOptions fit_to_display(WindowOptions options, Vec2 usable);

class App {
 public:
  virtual ~App() = default;
  virtual void raw_input_hook(Context&, RawInput&) {}
  virtual void logic(Context&) {}
  virtual void ui(Context& ctx) = 0;
  virtual void on_exit() {}
  // Called after each frame of the main window with its output.
  virtual void frame_output(const FrameOutput&) {}
  // The colour the window is cleared with before the frame is drawn.
  virtual Color32 clear_color(const Visuals& v) const { return v.panel_fill; }
};

using AppCreator = std::function<std::unique_ptr<App>(Context&)>;

// A second native window shown immediately: fn draws its frame each time the main
// window's frame calls this. Returns whether the user asked to close it.
bool show_viewport(Context& parent, Id id, const WindowOptions& options, const std::function<void(Context&)>& fn);
// The second windows of the frame that runs now, each as its own last frame left it (its
// pointer, its keys, its focus): empty outside a frame and without second windows.
std::vector<const Context*> second_windows();

// Runs the native loop until the main window closes. Returns 0, or 1 when no window
// or GL context could be made (the reason is logged).
int run_native(const WindowOptions& options, const AppCreator& create);

// Steps an application frame by frame without a window.
class Headless {
 public:
  Headless(const AppCreator& create, Vec2 screen_size = {800, 600});
  ~Headless();

  // One frame with these events at this time (seconds); events left over from the last
  // frame go first.
  FrameOutput step(std::vector<Event> events = {}, std::optional<double> time = std::nullopt);
  // Steps until no input waits and no immediate repaint is asked for (at most `limit`
  // frames); returns the last frame's output.
  FrameOutput settle(int limit = 10);
  Context& ctx() { return ctx_; }
  App& app() { return *app_; }
  double time() const { return time_; }
  // A second window's frames run inside the main frame; their outputs by id.
  const FrameOutput* viewport_output(Id id) const;
  // Input for a second window's next frame (by default it has none of its own).
  void viewport_input(Id id, std::vector<Event> events);

 private:
  Context ctx_;
  std::unique_ptr<App> app_;
  std::vector<Event> pending_;
  double time_ = 0;
  Vec2 screen_;
};

}  // namespace zadoziv::gui
