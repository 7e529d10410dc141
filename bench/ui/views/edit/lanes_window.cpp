// The big session's lanes in a real window (big_lanes.hpp), drawn and rendered frame
// after frame with the pointer hovering; prints the frame times (from the frame's input
// to the end of its rendering) and the CPU time per frame.
//
// usage: lanes_window [lanes|empty] [frames] [height]
// The window is 1920 points wide and, by default, tall enough for all 500 lanes of 16
// points; with a height, the lanes beyond it are out of view.
// Run it under an X server with Mesa's software renderer on one core:
//   LP_NUM_THREADS=0 xvfb-run -s "-screen 0 1920x8100x24" taskset -c 2 lanes_window

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <string_view>
#include <vector>

#include "big_lanes.hpp"
#include "gui/app.hpp"

using namespace zadoziv;

namespace {

double cpu_now() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

struct Results {
  std::vector<double> took, cpu;
} results;

struct Timed : gui::App {
  bool empty = false;
  int frames = 200;
  SoundApp app{Engine(bench::big_lanes_session(), cmd::command_specs()), nullptr};
  Frame frame;
  std::chrono::steady_clock::time_point start;
  double cpu_start = 0;
  int seen = 0;
  void raw_input_hook(gui::Context&, gui::RawInput& in) override {
    start = std::chrono::steady_clock::now();
    cpu_start = cpu_now();
    in.events.emplace_back(std::in_place_type<gui::event::PointerMoved>, bench::hover_at(seen));
  }
  void ui(gui::Context& ctx) override {
    frame.gui = &ctx;
    ctx.central_panel([&](gui::Ui& ui) {
      ui::View v(app, frame);
      if (!empty) bench::draw_big_lanes(v, ui);
    });
    if (++seen >= frames + 20) ctx.send_viewport_command({gui::ViewportCommandKind::Close});
    else ctx.request_repaint();
  }
  void frame_output(const gui::FrameOutput&) override {
    if (seen <= 20) return;
    results.took.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    results.cpu.push_back((cpu_now() - cpu_start) * 1000);
  }
};

double percentile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size())))];
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view mode = argc > 1 ? argv[1] : "lanes";
  const bool empty = mode == "empty";
  const int frames = argc > 2 ? std::max(1, std::atoi(argv[2])) : 200;
  gui::WindowOptions options;
  options.title = "lanes";
  options.inner_size = bench::kScreen;
  if (argc > 3) options.inner_size.y = static_cast<float>(std::max(100, std::atoi(argv[3])));
  const int status = gui::run_native(options, [&](gui::Context&) -> std::unique_ptr<gui::App> {
    auto a = std::make_unique<Timed>();
    a->empty = empty;
    a->frames = frames;
    return a;
  });
  if (status != 0) return status;
  fmt::print("{} at 1920 x {} ({} lanes of {} clips, {} volume lanes of {} points): {} frames; frame p50 {:.2f} ms, "
             "p95 {:.2f} ms, max {:.2f} ms; CPU per frame p50 {:.2f} ms\n",
             empty ? "empty window" : "lanes", options.inner_size.y, bench::kTracks, bench::kClips, bench::kAutomation,
             bench::kPoints, results.took.size(), percentile(results.took, 0.5), percentile(results.took, 0.95),
             percentile(results.took, 1.0), percentile(results.cpu, 0.5));
  return 0;
}
