// The facade in a real window under Xvfb: injected input reaches widgets, a capture
// equals ImageMagick's `import -window` of the same window, an idle window sleeps, a
// repaint asked from another thread wakes it, and the same scripted input gives the
// same widget responses with and without a window.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <deque>
#include <map>
#include <thread>

#include "gui_support.hpp"
#include "window_support.hpp"
#include "support/log_capture.hpp"
#include "support/support.hpp"

// The few Xlib calls a test makes, declared here: Xlib's header defines macros (None,
// Status, Bool) that clash with names in the code under test.
extern "C" {
struct _XDisplay;
_XDisplay* XOpenDisplay(const char* name);
int XMapWindow(_XDisplay* display, unsigned long window);
int XSync(_XDisplay* display, int discard);
int XCloseDisplay(_XDisplay* display);
}

namespace zadoziv::gui::test {
namespace {

using namespace std::chrono_literals;

const auto* const kXvfb = ::testing::AddGlobalTestEnvironment(new XvfbEnvironment);

double cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

WindowOptions options(std::string title) {
  WindowOptions o;
  o.title = std::move(title);
  o.inner_size = {640, 480};
  o.record = true;
  return o;
}

// The app of these tests: a fixed scene, a script of input batches (one per frame, real
// pointer events dropped), and a callback per frame.
struct ScriptApp : App {
  std::deque<std::vector<Event>> script;
  std::function<void(Context&)> draw;
  std::function<bool(Context&)> done;  // true: close the window
  std::function<void(const FrameOutput&)> output;
  int frames = 0;
  bool checked = false;
  int frame_limit = 600;

  void raw_input_hook(Context&, RawInput& in) override {
    std::erase_if(in.events, [](const Event& e) {
      return std::holds_alternative<event::PointerMoved>(e) || std::holds_alternative<event::PointerButtonEvent>(e) ||
             std::holds_alternative<event::PointerGone>(e) || std::holds_alternative<event::KeyEvent>(e) ||
             std::holds_alternative<event::Text>(e) || std::holds_alternative<event::MouseWheel>(e);
    });
    if (!script.empty()) {
      for (auto& e : script.front()) in.events.push_back(std::move(e));
      script.pop_front();
    }
  }
  void ui(Context& c) override {
    ++frames;
    c.central_panel([&](Ui& ui) {
      ui.label("Session");
      ui.checkbox(checked, "Loop playback");
      ui.button("Bounce");
      ui.interact({{300, 200}, {500, 300}}, Id::make("pad"), Sense::click_and_drag());
      ui.painter().rect_filled({{520, 20}, {600, 80}}, {0, 8, 8, 0}, Color32::rgb(64, 132, 196));
      ui.painter().text({560, 120}, {Align::Center, Align::Center}, "Mix", {18}, Color32::rgb(230, 230, 230));
    });
    if (draw) draw(c);
    if (!script.empty()) c.request_repaint();
    if ((done && done(c)) || frames > frame_limit) c.send_viewport_command({ViewportCommandKind::Close});
  }
  void frame_output(const FrameOutput& o) override {
    if (output) output(o);
  }
};

int run(ScriptApp*& out_app, const WindowOptions& o, std::function<void(ScriptApp&)> setup) {
  return run_native(o, [&](Context&) {
    auto a = std::make_unique<ScriptApp>();
    setup(*a);
    out_app = a.get();
    return a;
  });
}

TEST(GuiWindow, InjectedClickTogglesACheckbox) {
  ScriptApp* app = nullptr;
  std::optional<Rect> box;
  bool seen_true = false;
  const int rc = run(app, options("click test"), [&](ScriptApp& a) {
    a.output = [&](const FrameOutput& o) {
      if (const Response* r = find_widget(o, "checkbox")) box = r->rect;
    };
    a.done = [&](Context& c) {
      if (box && a.script.empty() && !seen_true && a.frames < 100) {
        const Vec2 p = box->center();
        a.script.push_back({move(p.x, p.y), press(p.x, p.y), release(p.x, p.y)});
        a.script.push_back({});
        c.request_repaint();
        box.reset();
      }
      seen_true = seen_true || a.checked;
      return seen_true;
    };
  });
  EXPECT_EQ(rc, 0);
  EXPECT_TRUE(seen_true);
}

TEST(GuiWindow, CaptureEqualsImportOfTheWindow) {
  for (const char* tool : {"import", "compare", "xdotool"})
    if (!zadoziv::testing::have_tool(tool)) GTEST_SKIP() << tool << " missing";
  const auto dir = zadoziv::testing::scratch_dir("gui_capture");
  ScriptApp* app = nullptr;
  std::optional<ColorImage> shot;
  ImportComparison result;
  const int rc = run(app, options("capture test"), [&](ScriptApp& a) {
    a.draw = [&](Context& c) {
      if (a.frames < 3) c.request_repaint();  // an idle window draws no frames of its own
      if (a.frames == 3) c.request_screenshot(5);
      for (const auto& s : c.screenshots())
        if (s.tag == 5) shot = s.image;
    };
    a.done = [&](Context&) {
      if (!shot) return false;
      // The window still shows the frame that was captured: compare with import.
      result = compare_with_import(*shot, "capture test", dir);
      return true;
    };
  });
  EXPECT_EQ(rc, 0);
  expect_same_as_import(shot, result, 640, 480);
}

TEST(GuiWindow, IdleCostsNothingAndAnotherThreadWakesTheLoop) {
  ScriptApp* app = nullptr;
  std::atomic<int> frames{0};
  std::atomic<bool> quit{false};
  std::optional<RepaintHandle> handle;
  std::mutex mu;
  double idle_cpu = -1;
  int idle_frames = -1;
  double wake_latency = -1;
  std::thread watcher;
  const double idle_seconds = 10;
  const int rc = run(app, options("idle test"), [&](ScriptApp& a) {
    a.frame_limit = 100000;
    a.draw = [&](Context& c) {
      frames = a.frames;
      if (!handle) {
        handle = c.repaint_handle();
        watcher = std::thread([&, h = *handle] {
          // Wait until the window has drawn nothing for a second (the first frames
          // compile the renderer's shaders, which takes a while on a busy machine).
          int last = frames;
          for (int quiet = 0; quiet < 10;) {
            std::this_thread::sleep_for(100ms);
            quiet = frames == last ? quiet + 1 : 0;
            last = frames;
          }
          const int f0 = frames;
          const double c0 = cpu_seconds();
          std::this_thread::sleep_for(std::chrono::duration<double>(idle_seconds));
          const double c1 = cpu_seconds();
          const int f1 = frames;
          // A repaint asked from here must bring a frame at once.
          const auto t0 = std::chrono::steady_clock::now();
          h.request_repaint();
          while (frames == f1 && std::chrono::steady_clock::now() - t0 < 5s) std::this_thread::sleep_for(1ms);
          {
            std::lock_guard lock(mu);
            idle_cpu = c1 - c0;
            idle_frames = f1 - f0;
            wake_latency = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
          }
          quit = true;
          h.request_repaint();
        });
      }
    };
    a.done = [&](Context&) { return quit.load(); };
  });
  if (watcher.joinable()) watcher.join();
  EXPECT_EQ(rc, 0);
  std::lock_guard lock(mu);
  // A late window-system event (a focus or exposure notice) may bring a frame or two.
  EXPECT_LE(idle_frames, 3);
  EXPECT_LT(idle_cpu, 0.05 * idle_seconds) << "CPU seconds spent idle";
  EXPECT_GE(idle_cpu, 0.0);
  EXPECT_LT(wake_latency, 0.5);
  RecordProperty("idle_cpu_seconds", std::to_string(idle_cpu));
  RecordProperty("wake_latency_seconds", std::to_string(wake_latency));
  std::printf("idle %.0f s: %.4f s CPU, %d frames; wake after %.2f ms\n", idle_seconds, idle_cpu, idle_frames,
              wake_latency * 1000);
}

// A window that repaints only what changed shows, frame after frame, the picture a full
// repaint shows: a line moving across translucent and rounded shapes, a mesh, text that
// changes, a scrolled child area and a clip rectangle that grows. The window itself (as
// `import` reads it) shows the last frame whole.
TEST(GuiWindow, PartialRepaintGivesTheFullPicture) {
  constexpr int kFrames = 14;
  const auto scene = [](Context& c, int k) {
    c.central_panel([&](Ui& ui) {
      const Painter p = ui.painter();
      p.rect_filled({{40, 40}, {600, 200}}, Rounding::same(6), Color32::premultiplied(60, 90, 140, 160));
      p.circle({320, 120}, 50, Color32::premultiplied(120, 40, 40, 120), {1, Color32::rgb(230, 230, 230)});
      std::vector<Painter::Vertex> v;
      std::vector<std::uint32_t> idx;
      for (int i = 0; i <= 60; ++i) {
        const float x = 60 + 8 * static_cast<float>(i), h = 10 + static_cast<float>((i * 7 + k / 3) % 23);
        v.push_back({{x, 300 - h}, Color32::rgb(200, 180, 90), {}});
        v.push_back({{x, 300 + h}, Color32::rgb(200, 180, 90), {}});
        if (i > 0) {
          const auto b = static_cast<std::uint32_t>(2 * i);
          idx.insert(idx.end(), {b - 2, b - 1, b, b - 1, b + 1, b});
        }
      }
      p.mesh(v, idx);
      const float x = 50 + 13.5f * static_cast<float>(k);
      p.line_segment({x, 30}, {x, 420}, {1.5f, Color32::premultiplied(200, 40, 40, 220)});
      // Opaque panels over the moving line, one on whole pixels and one off them: what
      // they hide is left out of a repaint.
      p.rect_filled({{100, 60}, {180, 140}}, Rounding::same(0), Color32::rgb(40, 44, 52));
      p.rect_filled({{200.3f, 250.6f}, {290.7f, 330.2f}}, Rounding::same(0), Color32::rgb(52, 40, 44));
      p.text({560, 380}, {Align::Max, Align::Center}, "frame " + std::to_string(k), {14}, Color32::rgb(230, 230, 230));
      p.with_clip_rect({{400, 330}, {420 + 10 * static_cast<float>(k), 360}})
          .rect_filled({{380, 320}, {640, 370}}, Rounding::same(3), Color32::rgb(90, 160, 90));
      ui.child(Id::make("moving child"), {{20, 430}, {620, 470}}, [&](Ui& child) {
        child.painter().text({30 + 4 * static_cast<float>(k), 450}, {Align::Min, Align::Center}, "scrolled text",
                             {12}, Color32::rgb(200, 200, 255));
      });
    });
  };
  const auto pictures = [&](bool partial, ImportComparison* import_result) {
    std::map<std::uint64_t, ColorImage> shots;
    ScriptApp* app = nullptr;
    WindowOptions o = options(partial ? "partial repaint" : "full repaint");
    o.partial_repaint = partial;
    run(app, o, [&](ScriptApp& a) {
      a.draw = [&](Context& c) {
        for (const auto& s : c.screenshots()) shots[s.tag] = s.image;
        // The first frames settle the fonts; the scene counts from the third.
        if (a.frames >= 3 && a.frames < 3 + kFrames) {
          scene(c, a.frames - 3);
          c.request_screenshot(static_cast<std::uint64_t>(a.frames - 3));
        } else if (a.frames >= 3) {
          scene(c, kFrames - 1);
        }
        c.request_repaint();
      };
      a.done = [&](Context&) {
        if (shots.size() < kFrames) return false;
        if (import_result) *import_result = compare_with_import(shots.at(kFrames - 1), "partial repaint",
                                                                zadoziv::testing::scratch_dir("gui_partial"));
        return true;
      };
    });
    return shots;
  };
  ImportComparison result;
  const bool can_import = zadoziv::testing::have_tool("import") && zadoziv::testing::have_tool("compare") &&
                          zadoziv::testing::have_tool("xdotool");
  const auto partial = pictures(true, can_import ? &result : nullptr);
  const auto full = pictures(false, nullptr);
  ASSERT_EQ(partial.size(), full.size());
  for (const auto& [tag, image] : full) {
    const ColorImage& other = partial.at(tag);
    ASSERT_EQ(other.width, image.width);
    ASSERT_EQ(other.height, image.height);
    std::size_t differ = 0;
    for (std::size_t i = 0; i < image.rgba.size(); i += 4)
      differ += !std::equal(image.rgba.begin() + static_cast<std::ptrdiff_t>(i),
                            image.rgba.begin() + static_cast<std::ptrdiff_t>(i + 3),
                            other.rgba.begin() + static_cast<std::ptrdiff_t>(i));
    EXPECT_EQ(differ, 0u) << "pixels differing in frame " << tag;
  }
  if (can_import) expect_same_as_import(partial.at(kFrames - 1), result, 640, 480);
}

// A window made larger than it first was, and smaller again, by another client (there
// is no window manager here) draws its frames at each new size, and the window shows
// each whole: a capture at each size equals import's picture of the window. A request
// the X server refuses (mapping a window that does not exist) is logged, and the
// program goes on.
TEST(GuiWindow, FollowsItsSizeAndSurvivesAnXError) {
  for (const char* tool : {"import", "compare", "xdotool"})
    if (!zadoziv::testing::have_tool(tool)) GTEST_SKIP() << tool << " missing";
  ASSERT_TRUE(zadoziv::testing::capture_log());
  const auto dir = zadoziv::testing::scratch_dir("gui_resize");
  const std::vector<Vec2> sizes{{900, 700}, {500, 380}, {1000, 760}};
  std::vector<std::pair<ColorImage, ImportComparison>> seen;
  std::size_t asked = 0, shot = 0;  // sizes asked for, screenshots asked for
  bool survived = false;
  ScriptApp* app = nullptr;
  const int rc = run(app, options("resize test"), [&](ScriptApp& a) {
    a.draw = [&](Context& c) {
      c.request_repaint();
      if (a.frames < 3) return;
      for (const auto& s : c.screenshots()) seen.emplace_back(s.image, compare_with_import(s.image, "resize test", dir));
      if (seen.size() == sizes.size() && !survived) {
        _XDisplay* d = XOpenDisplay(nullptr);
        ASSERT_NE(d, nullptr);
        XMapWindow(d, 0x3FFFFFFF);  // no such window: BadWindow
        XSync(d, 0);
        XCloseDisplay(d);
        survived = true;
      }
      if (asked == seen.size() && asked < sizes.size()) {
        const Vec2 s = sizes[asked++];
        ASSERT_EQ(zadoziv::testing::run("xdotool windowsize " + window_id("resize test") + " " +
                                        std::to_string(static_cast<int>(s.x)) + " " + std::to_string(static_cast<int>(s.y)))
                      .status,
                  0);
      } else if (asked > shot && c.screen_rect().size() == sizes[asked - 1]) {
        c.request_screenshot(asked);
        shot = asked;
      }
    };
    a.done = [&](Context&) { return survived; };
  });
  EXPECT_EQ(rc, 0);
  ASSERT_EQ(seen.size(), sizes.size());
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    SCOPED_TRACE(i);
    expect_same_as_import(seen[i].first, seen[i].second, static_cast<std::uint32_t>(sizes[i].x),
                          static_cast<std::uint32_t>(sizes[i].y));
  }
  EXPECT_TRUE(survived);
  EXPECT_NE(zadoziv::testing::captured_log().find("X error, the program goes on: BadWindow"), std::string::npos)
      << zadoziv::testing::captured_log();
}

// Soft-edged bands drawn from their columns show what the meshes they stand for show:
// a run of 20,000 columns (more than one draw command's 16-bit indices hold) and short
// runs in other colours, against the same runs drawn as meshes of 1,000 columns each,
// every piece starting at the column the one before ended with.
TEST(GuiWindow, BandsShowTheirMeshes) {
  std::vector<Painter::BandColumn> cols;
  for (int i = 0; i < 20000; ++i) {
    const float x = 20.03f + 0.03f * static_cast<float>(i), h = 20 + static_cast<float>((i * 37) % 90);
    cols.push_back({x, 150 - h, 150 + h / 2});
  }
  for (int i = 0; i < 300; ++i) cols.push_back({20 + 2.0f * static_cast<float>(i), 330, 340 + static_cast<float>(i % 40)});
  const std::vector<Painter::BandRun> runs{{0, 20000, Color32::rgb(200, 160, 60)},
                                           {20000, 120, Color32::premultiplied(40, 120, 200, 200)},
                                           {20120, 180, Color32::rgb(160, 60, 90)}};
  const auto shot = [&](bool as_bands) {
    std::optional<ColorImage> image;
    ScriptApp* app = nullptr;
    run(app, options("bands"), [&](ScriptApp& a) {
      a.draw = [&](Context& c) {
        for (const auto& s : c.screenshots()) image = s.image;
        c.central_panel([&](Ui& ui) {
          const Painter p = ui.painter();
          if (as_bands) return p.bands(cols, runs, 0.5f);
          for (const Painter::BandRun& r : runs)
            for (std::uint32_t a0 = r.first; a0 + 1 < r.first + r.count; a0 += 999) {
              const Painter::BandRun piece{a0, std::min<std::uint32_t>(1000, r.first + r.count - a0), r.color};
              std::vector<Painter::Vertex> vs;
              std::vector<std::uint32_t> is;
              Painter::band_mesh(cols, std::span(&piece, 1), 0.5f, vs, is);
              p.mesh(vs, is);
            }
        });
        if (a.frames < 3) c.request_repaint();
        if (a.frames == 3) c.request_screenshot(1);
      };
      a.done = [&](Context&) { return image.has_value(); };
    });
    return image;
  };
  const auto bands = shot(true), meshes = shot(false);
  ASSERT_TRUE(bands && meshes);
  ASSERT_EQ(bands->rgba.size(), meshes->rgba.size());
  EXPECT_TRUE(bands->rgba == meshes->rgba);
  std::size_t body = 0;  // pixels of the long run's colour: it was drawn
  for (std::size_t i = 0; i + 3 < bands->rgba.size(); i += 4)
    body += bands->rgba[i] == 200 && bands->rgba[i + 1] == 160 && bands->rgba[i + 2] == 60;
  EXPECT_GT(body, 10000u);
}

// The same script with and without a window gives the same responses, frame by frame.
TEST(GuiWindow, HeadlessRunsGiveTheSameResponses) {
  const std::vector<std::vector<Event>> script = {
      {},
      {move(20, 40)},
      {move(310, 210)},
      {press(310, 210)},
      {release(310, 210)},
      {press(310, 210)},
      {release(310, 210)},  // a double click
      {press(320, 220), move(330, 230)},
      {move(360, 260)},  // a drag
      {move(380, 270)},
      {release(380, 270)},
      {press(380, 270, PointerButton::Secondary), release(380, 270, PointerButton::Secondary)},
      {},
      {move(40, 48), press(40, 48), release(40, 48)},
      {},
      {},
  };
  auto collect = [](std::vector<std::vector<std::pair<Response, std::string>>>& out) {
    return [&out](const FrameOutput& o) { out.push_back(o.widgets); };
  };
  std::vector<std::vector<std::pair<Response, std::string>>> native_frames, headless_frames;
  ScriptApp* app = nullptr;
  run(app, options("same responses"), [&](ScriptApp& a) {
    a.script.assign(script.begin(), script.end());
    a.output = collect(native_frames);
    a.done = [&](Context&) { return a.script.empty() && a.frames >= static_cast<int>(script.size()); };
  });
  Headless h(
      [&](Context&) {
        auto a = std::make_unique<ScriptApp>();
        a->script.assign(script.begin(), script.end());
        a->output = collect(headless_frames);
        return a;
      },
      {640, 480});
  for (std::size_t i = 0; i < script.size(); ++i) h.step();
  ASSERT_GE(native_frames.size(), script.size());
  for (std::size_t f = 0; f < script.size(); ++f) {
    ASSERT_EQ(native_frames[f].size(), headless_frames[f].size()) << "frame " << f;
    for (std::size_t w = 0; w < native_frames[f].size(); ++w) {
      const auto& [a, ka] = native_frames[f][w];
      const auto& [b, kb] = headless_frames[f][w];
      EXPECT_EQ(ka, kb);
      EXPECT_EQ(a, b) << "frame " << f << " widget " << w << " (" << ka << ")";
    }
  }
}

}  // namespace
}  // namespace zadoziv::gui::test
