// The dock area in a real window under Xvfb: a demo of the default Edit arrangement
// (three docked groups around the document view, the MIDI editor below, two floating
// windows) with labelled bodies. Its capture equals ImageMagick's `import -window`; the
// same tab drag sent once as real X input with xdotool and once through the facade's
// input queue gives the same actions and the same picture.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <thread>

#include "docking_support.hpp"
#include "gui_support.hpp"
#include "support/support.hpp"
#include "surface/dock_area.hpp"
#include "window_support.hpp"

namespace zadoziv::docking::test {
namespace {

using namespace std::chrono_literals;
using gui::Id;
using gui::Rect;
using gui::Vec2;
using surface::SizeLimits;

const auto* const kXvfb = ::testing::AddGlobalTestEnvironment(new gui::test::XvfbEnvironment);

// The default Edit arrangement: a vertical split keeping 346 points for the MIDI editor
// below; above it the track list (168 points) beside the document view and the clip
// list (230 points); memory locations and undo history float.
L edit_arrangement() {
  L l;
  N right = N::split(SplitAxis::Horizontal, SplitSize::fixed_second(230), tabs({"canvas"}), tabs({"clips"}));
  N top = N::split(SplitAxis::Horizontal, SplitSize::fixed_first(168), tabs({"tracks"}), std::move(right));
  l.root = N::split(SplitAxis::Vertical, SplitSize::fixed_second(346), std::move(top), tabs({"midi"}));
  l.floating.push_back({{"memory"}, 0, {160, 120, 480, 280}});
  l.floating.push_back({{"history"}, 0, {680, 120, 260, 300}});
  return l;
}

std::string panel_title(const P& p) {
  static const std::map<P, std::string> titles = {
      {"canvas", "Session"},   {"tracks", "Tracks and Groups"}, {"clips", "Clips"},
      {"midi", "MIDI Editor"}, {"memory", "Memory Locations"},  {"history", "Undo History"}};
  return titles.at(p);
}

model::Permissions panel_permissions(const P& p) {
  return p == "canvas" ? model::Permissions{false, false, false, false} : model::Permissions{};
}

SizeLimits panel_limits(const P& p) {
  static const std::map<P, SizeLimits> table = {{"canvas", {300, 240, 1e6f, 1e6f}}, {"tracks", {140, 120, 520, 1e6f}},
                                                {"clips", {180, 120, 720, 1e6f}},   {"midi", {420, 260, 1e6f, 1e6f}},
                                                {"memory", {260, 160, 1e6f, 1e6f}}, {"history", {200, 160, 720, 1e6f}}};
  return table.at(p);
}

// The demo: draws the arrangement, applies the returned actions as the application does,
// and follows a test's script (batches of injected events, one per frame).
struct DemoApp : gui::App {
  L layout = edit_arrangement();
  surface::DockArea<P> area{Id::make("zadoziv-docking").with_value(1), {}, std::nullopt};
  surface::BodyContent<P> content{[](gui::Ui& ui, const P& p) {
    ui.painter().text(ui.max_rect().min + Vec2{10, 10}, {}, panel_title(p), {14},
                      ui.ctx().style().visuals.text_color());
  }};
  std::vector<std::string> actions;
  std::map<P, Rect> tabs_seen;
  std::deque<std::vector<gui::Event>> script;
  bool injected_only = false;               // drop the window system's own pointer and key events
  std::function<bool(gui::Context&)> step;  // per frame; true closes the window
  int frames = 0;

  void raw_input_hook(gui::Context&, gui::RawInput& in) override {
    if (injected_only)
      std::erase_if(in.events, [](const gui::Event& e) {
        return std::holds_alternative<gui::event::PointerMoved>(e) ||
               std::holds_alternative<gui::event::PointerButtonEvent>(e) ||
               std::holds_alternative<gui::event::PointerGone>(e) || std::holds_alternative<gui::event::KeyEvent>(e);
      });
    if (!script.empty()) {
      for (auto& e : script.front()) in.events.push_back(std::move(e));
      script.pop_front();
    }
  }
  void ui(gui::Context& c) override {
    ++frames;
    c.central_panel([&](gui::Ui& ui) {
      const surface::DockStyle style = surface::DockStyle::from_ui(ui);
      const auto out = area.show_with_limits(ui, layout, style, panel_title, panel_permissions, panel_limits, content);
      for (const A& a : out.actions) {
        actions.push_back(text(a));
        EXPECT_TRUE(layout.apply_with_permissions(a, panel_permissions)) << text(a);
      }
    });
    if (!script.empty()) c.request_repaint();
    if ((step && step(c)) || frames > 2000) c.send_viewport_command({gui::ViewportCommandKind::Close});
  }
  void frame_output(const gui::FrameOutput& o) override {
    for (const P* p : layout.panels())
      if (const gui::Response* r = gui::test::find_widget(o, surface::panel_widget_id(area.id, "tab", *p)))
        tabs_seen[*p] = r->rect;
  }
};

gui::WindowOptions demo_window(std::string title) {
  gui::WindowOptions o;
  o.title = std::move(title);
  o.inner_size = {1000, 720};
  o.record = true;
  return o;
}

// Runs the demo in a window. A busy X server now and then refuses a connection: the
// window is then tried again (no frame has run when no window could be made).
int run_demo(const gui::WindowOptions& o, const std::function<void(DemoApp&)>& setup) {
  int rc = 1;
  for (int attempt = 0; attempt < 3 && rc != 0; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(500ms);
    rc = gui::run_native(o, [&](gui::Context&) {
      auto a = std::make_unique<DemoApp>();
      setup(*a);
      return a;
    });
  }
  return rc;
}

bool same_rgb(const gui::ColorImage& a, const gui::ColorImage& b, std::size_t& differing) {
  differing = 0;
  if (a.width != b.width || a.height != b.height) return false;
  for (std::size_t i = 0; i < a.rgba.size(); i += 4)
    if (a.rgba[i] != b.rgba[i] || a.rgba[i + 1] != b.rgba[i + 1] || a.rgba[i + 2] != b.rgba[i + 2]) ++differing;
  return differing == 0;
}

bool have_tools() {
  for (const char* tool : {"import", "compare", "xdotool"})
    if (!zadoziv::testing::have_tool(tool)) return false;
  return true;
}

TEST(DockWindow, DemoCaptureEqualsImport) {
  if (!have_tools()) GTEST_SKIP() << "import, compare or xdotool missing";
  const auto dir = zadoziv::testing::scratch_dir("dock_capture");
  std::optional<gui::ColorImage> shot;
  gui::test::ImportComparison result;
  const int rc = run_demo(demo_window("dock demo"), [&](DemoApp& a) {
    a.step = [&](gui::Context& c) {
      if (a.frames == 6) c.request_screenshot(1);
      if (a.frames < 6) c.request_repaint();
      for (const auto& s : c.screenshots())
        if (s.tag == 1) shot = s.image;
      if (!shot) return false;
      result = gui::test::compare_with_import(*shot, "dock demo", dir);
      return true;
    };
  });
  EXPECT_EQ(rc, 0);
  gui::test::expect_same_as_import(shot, result, 1000, 720);
}

// One run of the drag: the tab of "clips" onto the right edge of the MIDI editor.
struct DragRun {
  std::vector<std::string> actions;
  std::optional<gui::ColorImage> shot;
};

DragRun drag_run(bool real_input) {
  const std::string title = real_input ? "dock drag x" : "dock drag queue";
  DragRun out;
  std::atomic<bool> ready{false}, sent{false};
  Vec2 from, to;
  std::optional<gui::RepaintHandle> wake;
  std::thread sender;
  int settled_at = -1;
  EXPECT_EQ(run_demo(demo_window(title),
                     [&](DemoApp& a) {
                       a.injected_only = !real_input;
                       a.step = [&](gui::Context& c) {
                         if (!wake) wake = c.repaint_handle();
                         if (!ready) {
                           c.request_repaint();
                           if (a.frames < 6 || !a.tabs_seen.contains("clips")) return false;
                           from = a.tabs_seen["clips"].center();
                           to = {960, 560};  // the right edge of the MIDI editor's group
                           ready = true;
                           const std::string wid = gui::test::window_id(title);
                           zadoziv::testing::run("xdotool windowfocus --sync " + wid);
                           if (real_input) {
                             sender = std::thread([&, wid, h = *wake] {
                               auto xdo = [&](const std::string& args) {
                                 zadoziv::testing::run("xdotool " + args);
                                 std::this_thread::sleep_for(150ms);
                               };
                               auto at = [&](Vec2 p) {
                                 return "mousemove --window " + wid + " " + std::to_string(static_cast<int>(p.x)) +
                                        " " + std::to_string(static_cast<int>(p.y));
                               };
                               xdo(at(from));
                               xdo("mousedown 1");
                               xdo(at(from + Vec2{10, 10}));
                               xdo(at(to));
                               xdo("mouseup 1");
                               sent = true;
                               h.request_repaint();
                             });
                           } else {
                             const auto p = [](Vec2 v) { return Vec2{std::floor(v.x), std::floor(v.y)}; };
                             const Vec2 f = p(from), g = p(from + Vec2{10, 10}), t = p(to);
                             a.script = {{gui::test::move(f.x, f.y)},
                                         {gui::test::press(f.x, f.y)},
                                         {gui::test::move(g.x, g.y)},
                                         {gui::test::move(t.x, t.y)},
                                         {gui::test::release(t.x, t.y)}};
                             sent = true;
                           }
                           return false;
                         }
                         if (!sent || !a.script.empty()) return false;
                         if (settled_at < 0) settled_at = a.frames;
                         c.request_repaint();
                         if (a.frames == settled_at + 4) c.request_screenshot(2);
                         for (const auto& s : c.screenshots())
                           if (s.tag == 2) out.shot = s.image;
                         if (!out.shot && a.frames <= settled_at + 40) return false;
                         out.actions = a.actions;
                         return true;
                       };
                     }),
            0);
  if (sender.joinable()) sender.join();
  return out;
}

TEST(DockWindow, RealAndQueuedDragsAgree) {
  if (!have_tools()) GTEST_SKIP() << "import, compare or xdotool missing";
  const DragRun real = drag_run(true);
  const DragRun queued = drag_run(false);
  const std::vector<std::string> want = {R"({"Move":{"panel":"clips","anchor":"midi","placement":{"Split":"Right"}}})"};
  EXPECT_EQ(real.actions, want);
  EXPECT_EQ(queued.actions, want);
  ASSERT_TRUE(real.shot && queued.shot);
  const auto dir = zadoziv::testing::scratch_dir("dock_drag");
  gui::test::write_ppm(dir / "xdotool.ppm", *real.shot);
  gui::test::write_ppm(dir / "queue.ppm", *queued.shot);
  std::size_t differing = 0;
  EXPECT_TRUE(same_rgb(*real.shot, *queued.shot, differing)) << differing << " pixels differ; see " << dir;
}

}  // namespace
}  // namespace zadoziv::docking::test
