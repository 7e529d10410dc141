// The level controls in a real window: 500 strips and 50 panners (strips.hpp), or the
// same count of the facade's plain widgets, drawn and rendered frame after frame with the
// meters moving; prints the frame times (from the frame's input to the end of its
// rendering) and the process's CPU time per frame.
//
// usage: levels_window [levels|plain|empty] [frames] (empty: the window alone, a baseline)
// Run it under an X server, for instance with Mesa's software renderer on one core:
//   LP_NUM_THREADS=0 xvfb-run -s "-screen 0 1920x1080x24" taskset -c 2 levels_window

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <string_view>
#include <vector>

#include "gui/app.hpp"
#include "strips.hpp"

using namespace zadoziv;

namespace {

double cpu_now() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

struct Timed : gui::App {
  bool plain = false, empty = false;
  int frames = 300;
  bench::Strips strips;
  std::chrono::steady_clock::time_point start;
  double cpu_start = 0;
  std::vector<double> took, cpu;
  int seen = 0;
  void raw_input_hook(gui::Context&, gui::RawInput&) override {
    start = std::chrono::steady_clock::now();
    cpu_start = cpu_now();
  }
  void ui(gui::Context& ctx) override {
    strips.phase += 0.05f;
    ctx.central_panel([&](gui::Ui& ui) {
      if (!empty) (plain ? bench::plain_strips : bench::level_strips)(ui, strips);
    });
    if (++seen >= frames + 20) ctx.send_viewport_command({gui::ViewportCommandKind::Close});
    else ctx.request_repaint();
  }
  void frame_output(const gui::FrameOutput&) override {
    if (seen <= 20) return;  // the first frames bake fonts and make the renderer's objects
    took.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    cpu.push_back((cpu_now() - cpu_start) * 1000);
  }
};

double percentile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size())))];
}

}  // namespace

int main(int argc, char** argv) {
  Timed* timed = nullptr;
  const std::string_view mode = argc > 1 ? argv[1] : "levels";
  const bool plain = mode == "plain", empty = mode == "empty";
  const int frames = argc > 2 ? std::max(1, std::atoi(argv[2])) : 300;
  gui::WindowOptions options;
  options.title = "levels";
  options.inner_size = bench::kScreen;
  const int status = gui::run_native(options, [&](gui::Context&) -> std::unique_ptr<gui::App> {
    auto a = std::make_unique<Timed>();
    a->plain = plain;
    a->empty = empty;
    a->frames = frames;
    timed = a.get();
    return a;
  });
  if (status != 0 || !timed) return status;
  fmt::print("{} ({} strips, {} panners): {} frames; frame p50 {:.2f} ms, p95 {:.2f} ms, max {:.2f} ms; "
             "CPU per frame p50 {:.2f} ms\n",
             empty ? "empty window" : plain ? "plain sliders and progress bars" : "level controls", bench::kColumns * bench::kRows,
             bench::kPanners, timed->took.size(), percentile(timed->took, 0.5), percentile(timed->took, 0.95),
             percentile(timed->took, 1.0), percentile(timed->cpu, 0.5));
  return 0;
}
