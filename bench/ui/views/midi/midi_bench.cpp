// The MIDI windows' frames, headless: the big session (500 tracks of 200 clips) with one
// instrument track holding a selected clip of 10,000 notes, drawn by the Score Editor, the
// MIDI Event List (every row, as it draws them) and the MIDI Keyboard.

#include <benchmark/benchmark.h>

#include <memory>

#include "midi_session.hpp"
#include "commands/table.hpp"
#include "engine/engine.hpp"
#include "gui/context.hpp"
#include "ui/app.hpp"
#include "ui/views/midi/score_editor.hpp"
#include "ui/views/windows/tool_windows.hpp"
#include "ui/views/midi/event_list.hpp"
#include "ui/views/midi/midi_keyboard.hpp"

namespace zadoziv::bench {
namespace {

struct Windows {
  SoundApp app{Engine(with_midi_clip(), cmd::command_specs()), nullptr};
  gui::Context ctx{gui::ContextOptions{.headless = true}};
  double t = 0;
  Windows() {
    windows::hooks().event_list = windows::event_list;
    windows::hooks().midi_keyboard = windows::midi_keyboard;
  }
  gui::FrameOutput run() {
    gui::RawInput in;
    in.time = t += 1.0 / 60;
    in.screen_rect = {{0, 0}, {1920, 1080}};
    return ctx.run(std::move(in), [&](gui::Context& c) {
      c.central_panel([](gui::Ui&) {});
      windows::show(app, c);
      score_editor::show(app, c);
    });
  }
};

void frames(benchmark::State& state, bool score, bool list, bool keys) {
  Windows w;
  w.app.state.show_score = score;
  w.app.state.show_event_list = list;
  w.app.state.show_midi_keyboard = keys;
  gui::FrameOutput out = w.run();
  out = w.run();
  for (auto _ : state) out = w.run();
  state.counters["vertices"] = static_cast<double>(out.vertex_count);
}
void BM_ScoreView(benchmark::State& state) { frames(state, true, false, false); }
void BM_EventList(benchmark::State& state) { frames(state, false, true, false); }
void BM_MidiKeyboard(benchmark::State& state) { frames(state, false, false, true); }
void BM_AllThree(benchmark::State& state) { frames(state, true, true, true); }
BENCHMARK(BM_ScoreView)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EventList)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MidiKeyboard)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AllThree)->Unit(benchmark::kMillisecond);

// The score's records alone (bar lines and 10,000 notes placed).
void BM_ScoreLayout(benchmark::State& state) {
  const session::Session s = with_midi_clip();
  for (auto _ : state) benchmark::DoNotOptimize(score_editor::score_view(s));
}
BENCHMARK(BM_ScoreLayout)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace zadoziv::bench
