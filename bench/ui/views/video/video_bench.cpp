// The video lanes' drawing, headless: the big session's 50 video tracks of 200 clips each
// (every clip in view, 200 different pictures) drawn in one frame, once while every
// thumbnail is pending and once when all have arrived; and the picture under a position.
// The movie is made by ffmpeg when the benchmark starts.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "big_lanes.hpp"
#include "ui/views/video/pool.hpp"
#include "ui/views/video/video_track.hpp"

using namespace zadoziv;

namespace {

// The static initialiser runs once per process, and a file left by an earlier run is reused. The
// 250 frames at 25 a second make the ten seconds that video_session() declares as the duration.
std::string movie_path() {
  static const std::string path = [] {
    const std::string p = (std::filesystem::temp_directory_path() / "zadoziv-bench-video.mov").string();
    if (!std::filesystem::exists(p))
      (void)std::system(("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 250 -c:v mjpeg "
                         "-q:v 3 -pix_fmt yuvj422p -f mov " + p).c_str());
    return p;
  }();
  return path;
}

session::Session video_session() {
  session::Session s = bench::big_lanes_session();
  source::VideoSource v;
  // The id comes from the session's own counter, so it cannot clash with the tracks and clips
  // already there.
  v.id = ids::SourceId(*ids::allocate(s.next_id));
  v.path = movie_path();
  v.width = 320;
  v.height = 240;
  v.frame_rate = 25;
  v.duration = 10;
  s.videos.push_back(v);
  for (std::size_t i = 0; i < s.tracks.size(); i += 10) {
    auto& t = s.tracks[i].mut();
    t.kind = track::TrackKind::Video;
    int n = 0;
    // Each clip starts 2400 further into the movie than the one before. Counted at 48 kHz that is
    // 50 ms, longer than the 40 ms of one frame, so neighbours show different pictures; the 200th
    // starts at 477,600, or 9.95 s, still inside the movie.
    for (clip::Clip& c : t.playlists[0].clips) c.content = clip::VideoContent{v.id, 2400 * n++};
  }
  return s;
}

// Holds the app, the context and the clock that must last from frame to frame. The benchmarks
// install their own pool before the first frame, and ready() needs one, since it reads the pool
// directly.
struct Rig {
  SoundApp app{Engine(video_session(), cmd::command_specs()), nullptr};
  gui::Context ctx{{.headless = true}};
  double time = 0;
  void frame() {
    gui::RawInput in;
    in.time = time += 1.0 / 60;
    in.screen_rect = {{0, 0}, bench::kScreen};
    ctx.run(in, [&](gui::Context& c) {
      c.central_panel([&](gui::Ui& ui) {
        const auto s = app.engine.snapshot();
        // The same step of ten as in video_session(), so only video tracks are drawn. Lanes are
        // placed by track index, which leaves the height of nine lanes between them.
        for (std::size_t i = 0; i < s->tracks.size(); i += 10) {
          const float top = 40 + bench::kLaneHeight * static_cast<float>(i);
          const gui::Rect lane{{bench::kX0, top}, {ui.max_rect().max.x, top + bench::kLaneHeight}};
          video_track::draw_lane(app, ui.painter().with_clip_rect(lane), *s, *s->tracks[i], bench::kX0, lane);
        }
      });
    });
  }
  std::size_t ready() const {
    std::size_t n = 0;
    for (const auto& [k, slot] : app.video_pool->thumbs) n += slot.state == video_track::VideoPool::Slot::State::Ready;
    return n;
  }
};

void BM_VideoLanesPending(benchmark::State& state) {
  Rig r;
  r.app.video_pool = std::make_shared<video_track::VideoPool>();
  r.app.video_pool->refuse_thread = true;  // every request stays pending
  for (auto _ : state) r.frame();
  state.counters["thumbs"] = double(r.app.video_pool->thumbs.size());
}
BENCHMARK(BM_VideoLanesPending)->Unit(benchmark::kMillisecond);

void BM_VideoLanesReady(benchmark::State& state) {
  Rig r;
  r.app.video_pool = std::make_shared<video_track::VideoPool>();
  // Each frame requests thumbnails and the sleep gives the decode thread time to deliver. All the
  // tracks share the same 200 pictures, hence the target. After 3000 frames the wait ends
  // regardless, and the "ready" counter shows how many had arrived.
  for (int i = 0; i < 3000 && r.ready() < 200; ++i) {
    r.frame();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  for (auto _ : state) r.frame();
  state.counters["ready"] = double(r.ready());
}
BENCHMARK(BM_VideoLanesReady)->Unit(benchmark::kMillisecond);

void BM_PictureAt(benchmark::State& state) {
  const session::Session s = video_session();
  std::int64_t pos = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(video_track::picture_at(s, pos));
    // 4801 shares no factor with 960,000, so the walk reaches every position before repeating:
    // after 200 steps it has wrapped round to 200, not 0.
    pos = (pos + 4801) % (200 * 4800);
  }
}
BENCHMARK(BM_PictureAt);

}  // namespace
