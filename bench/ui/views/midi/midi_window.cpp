// The MIDI windows in a real window, drawn and rendered frame after frame over the big
// session with a 10,000-note clip selected (midi_session.hpp): the Score Editor, the MIDI
// Event List and the MIDI Keyboard open together; prints the frame times (from the
// frame's input to the end of its rendering) and the CPU time per frame.
//
// usage: midi_window [windows|empty] [frames]
// Run it under an X server with Mesa's software renderer on one core:
//   LP_NUM_THREADS=0 xvfb-run -s "-screen 0 1920x1080x24" taskset -c 2 midi_window

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <string_view>
#include <vector>

#include "commands/table.hpp"
#include "gui/app.hpp"
#include "midi_session.hpp"
#include "ui/app.hpp"
#include "ui/views/midi/event_list.hpp"
#include "ui/views/midi/midi_keyboard.hpp"
#include "ui/views/midi/score_editor.hpp"
#include "ui/views/windows/tool_windows.hpp"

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
  SoundApp app{Engine(bench::with_midi_clip(), cmd::command_specs()), nullptr};
  std::chrono::steady_clock::time_point start;
  double cpu_start = 0;
  int seen = 0;
  Timed() {
    windows::hooks().event_list = windows::event_list;
    windows::hooks().midi_keyboard = windows::midi_keyboard;
    app.state.show_score = app.state.show_event_list = app.state.show_midi_keyboard = true;
  }
  void raw_input_hook(gui::Context&, gui::RawInput&) override {
    start = std::chrono::steady_clock::now();
    cpu_start = cpu_now();
  }
  void ui(gui::Context& ctx) override {
    ctx.central_panel([](gui::Ui&) {});
    if (!empty) {
      windows::show(app, ctx);
      score_editor::show(app, ctx);
    }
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
  const std::string_view mode = argc > 1 ? argv[1] : "windows";
  const int frames = argc > 2 ? std::max(1, std::atoi(argv[2])) : 200;
  gui::WindowOptions options;
  options.title = "midi windows";
  options.inner_size = {1920, 1080};
  const int status = gui::run_native(options, [&](gui::Context&) -> std::unique_ptr<gui::App> {
    auto a = std::make_unique<Timed>();
    a->empty = mode == "empty";
    a->frames = frames;
    return a;
  });
  if (status != 0) return status;
  fmt::print("{} at 1920 x 1080 (500 tracks of 200 clips, a clip of {} notes): {} frames; frame p50 {:.2f} ms, "
             "p95 {:.2f} ms, max {:.2f} ms; CPU per frame p50 {:.2f} ms\n",
             mode == "empty" ? "empty window" : "score, event list and keyboard", bench::kNotes, results.took.size(),
             percentile(results.took, 0.5), percentile(results.took, 0.95), percentile(results.took, 1.0),
             percentile(results.cpu, 0.5));
  return 0;
}
