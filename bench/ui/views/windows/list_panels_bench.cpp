// The docked list panels over a session of 500 tracks of 200 clips, in headless frames
// (the toolkit's work and ours, no renderer), each in a 300 × 900 panel: the Tracks and
// Groups lists, the Clip List's 100,000 rows at rest and with a search typed each frame
// (the rows matched again), with a clip selected each frame (the rows kept) and with a
// clip renamed each frame (every row built and lower-cased again), 1,000 memory locations and a full undo
// history of 200 steps.

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "commands/table.hpp"
#include "gui/context.hpp"
#include "ui/app.hpp"
#include "ui/views/edit/edit_sessions.hpp"
#include "ui/views/windows/list_panels.hpp"

namespace zadoziv {
namespace {

struct Big {
  Big() : app(Engine(session(), cmd::command_specs()), nullptr) {}
  static session::Session session() {
    session::Session s = test::big_edit_session(500, 200, track::TrackHeight::custom(16));
    for (auto& t : s.tracks) {
      auto& tr = t.mut();
      for (auto& k : tr.playlists[0].clips) k.name = fmt::format("{} Take {}", tr.name, k.id.value);
    }
    for (int i = 0; i < 1000; ++i)
      (void)s.add_marker(fmt::format("Marker {}", i), i % 2 ? markers::MarkerKind::Selection : markers::MarkerKind::Marker,
                         48000LL * i, 48000LL * i + 24000);
    return s;
  }
  template <class F>
  void frame(F&& fn) {
    gui::RawInput in;
    in.time = t += 1.0 / 60;
    in.screen_rect = {{0, 0}, {1920, 1080}};
    ctx.run(std::move(in), [&](gui::Context& c) {
      f.gui = &c;
      c.central_panel([&](gui::Ui& ui) {
        ui::View v(app, f);
        ui.child(gui::Id::make("body"), gui::Rect::from_min_size({0, 0}, {300, 900}), [&](gui::Ui& in) { fn(v, in); });
      });
    });
  }
  SoundApp app;
  Frame f;
  double t = 0;
  gui::Context ctx{{.headless = true}};
};

void BM_TracksAndGroups(benchmark::State& state) {
  Big b;
  for (auto _ : state) b.frame(panels::tracks_and_groups);
}
BENCHMARK(BM_TracksAndGroups)->Unit(benchmark::kMillisecond);

void BM_ClipList(benchmark::State& state) {
  Big b;
  for (auto _ : state) b.frame(panels::clip_list);
}
BENCHMARK(BM_ClipList)->Unit(benchmark::kMillisecond);

// A new search every frame: the rows are built, lower-cased and matched again each time
// (typing; at rest the kept rows are reused).
void BM_ClipListTyping(benchmark::State& state) {
  Big b;
  int n = 0;
  for (auto _ : state) {
    b.ctx.insert_data<std::string>(gui::Id::make(panels::kClipFilter), fmt::format("TRACK {} take", 100 + n++ % 300));
    b.frame(panels::clip_list);
  }
}
BENCHMARK(BM_ClipListTyping)->Unit(benchmark::kMillisecond);

// A clip selected every frame: the rows stay, the selection is read for the visible ones.
void BM_ClipListSelectionChanged(benchmark::State& state) {
  Big b;
  std::uint64_t clip = 600;
  for (auto _ : state) {
    (void)b.app.engine.execute("edit.select", json::Value{{"clips", json::Value::array({clip++})}});
    b.frame(panels::clip_list);
  }
}
BENCHMARK(BM_ClipListSelectionChanged)->Unit(benchmark::kMillisecond);

// A clip renamed every frame: every row is built and lower-cased again.
void BM_ClipListClipsChanged(benchmark::State& state) {
  Big b;
  int n = 0;
  for (auto _ : state) {
    (void)b.app.engine.execute("clip.rename", json::Value{{"clip", 600}, {"name", fmt::format("Renamed {}", n++)}});
    b.frame(panels::clip_list);
  }
}
BENCHMARK(BM_ClipListClipsChanged)->Unit(benchmark::kMillisecond);

// The rename alone, without a frame: what the frame above adds is the list's share.
void BM_RenameAlone(benchmark::State& state) {
  Big b;
  int n = 0;
  for (auto _ : state)
    (void)b.app.engine.execute("clip.rename", json::Value{{"clip", 600}, {"name", fmt::format("Renamed {}", n++)}});
}
BENCHMARK(BM_RenameAlone)->Unit(benchmark::kMillisecond);

void BM_MemoryLocations(benchmark::State& state) {
  Big b;
  for (auto _ : state) b.frame(panels::memory_locations);
}
BENCHMARK(BM_MemoryLocations)->Unit(benchmark::kMillisecond);

void BM_UndoHistory(benchmark::State& state) {
  Big b;
  for (int i = 0; i < 210; ++i) (void)b.app.engine.execute("markers.add", json::Value::object());
  for (auto _ : state) b.frame(panels::undo_history);
}
BENCHMARK(BM_UndoHistory)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zadoziv
