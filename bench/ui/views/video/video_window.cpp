// The big session of the lanes' benchmark (500 tracks of 200 clips, zoomed out so that
// every clip is in view) with every tenth track a video track whose 200 clips show 200
// different pictures of a movie, drawn frame after frame in a real window while the
// decode thread delivers their thumbnails; prints the frame times (from the frame's input
// to the end of its rendering) and the main thread's CPU time per frame.
//
// usage: video_window <movie> [frames] [height]
// With a height the window is that tall and the lanes beyond it are out of view.
//   LP_NUM_THREADS=0 xvfb-run -s "-screen 0 1920x8100x24" taskset -c 0 video_window m.mov

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <vector>

#include "big_lanes.hpp"
#include "gui/app.hpp"
#include "ui/views/video/pool.hpp"
#include "ui/views/video/video_track.hpp"

using namespace zadoziv;

namespace {

double thread_cpu_now() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

session::Session video_session(const std::string& movie) {
  session::Session s = bench::big_lanes_session();
  source::VideoSource v;
  v.id = ids::SourceId(*ids::allocate(s.next_id));
  v.name = "movie";
  v.path = movie;
  v.width = 320;
  v.height = 240;
  v.frame_rate = 25;
  v.duration = 10;
  s.videos.push_back(v);
  for (std::size_t i = 0; i < s.tracks.size(); i += 10) {
    auto& t = s.tracks[i].mut();
    t.kind = track::TrackKind::Video;
    t.view = "waveform";
    int n = 0;
    for (clip::Clip& c : t.playlists[0].clips) c.content = clip::VideoContent{v.id, 2400 * n++};
  }
  return s;
}

struct Results {
  std::vector<double> took, cpu;
  std::size_t ready = 0;
} results;

struct Timed : gui::App {
  std::string movie;
  int frames = 200;
  std::unique_ptr<SoundApp> app;
  Frame frame;
  std::chrono::steady_clock::time_point start;
  double cpu_start = 0;
  int seen = 0;
  void raw_input_hook(gui::Context&, gui::RawInput& in) override {
    start = std::chrono::steady_clock::now();
    cpu_start = thread_cpu_now();
    in.events.emplace_back(std::in_place_type<gui::event::PointerMoved>, bench::hover_at(seen));
  }
  void ui(gui::Context& ctx) override {
    if (!app) app = std::make_unique<SoundApp>(Engine(video_session(movie), cmd::command_specs()), nullptr);
    frame.gui = &ctx;
    ctx.central_panel([&](gui::Ui& ui) {
      ui::View v(*app, frame);
      bench::draw_big_lanes(v, ui);
      const auto s = v.session();
      for (std::size_t i = 0; i < s->tracks.size(); i += 10) {
        const float top = 40 + bench::kLaneHeight * static_cast<float>(i);
        const gui::Rect lane{{bench::kX0, top}, {ui.max_rect().max.x, top + bench::kLaneHeight}};
        video_track::draw_lane(*app, ui.painter().with_clip_rect(lane), *s, *s->tracks[i], bench::kX0, lane);
      }
    });
    if (++seen >= frames + 20) ctx.send_viewport_command({gui::ViewportCommandKind::Close});
    else ctx.request_repaint();
  }
  void frame_output(const gui::FrameOutput&) override {
    if (seen <= 20) return;
    results.took.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    results.cpu.push_back((thread_cpu_now() - cpu_start) * 1000);
    results.ready = 0;
    for (const auto& [k, slot] : video_track::pool(*app).thumbs)
      results.ready += slot.state == video_track::VideoPool::Slot::State::Ready;
  }
};

double percentile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size())))];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const int frames = argc > 2 ? std::max(1, std::atoi(argv[2])) : 200;
  gui::WindowOptions options;
  options.title = "video lanes";
  options.inner_size = bench::kScreen;
  if (argc > 3) options.inner_size.y = static_cast<float>(std::max(100, std::atoi(argv[3])));
  const int status = gui::run_native(options, [&](gui::Context&) -> std::unique_ptr<gui::App> {
    auto a = std::make_unique<Timed>();
    a->movie = argv[1];
    a->frames = frames;
    return a;
  });
  if (status != 0) return status;
  fmt::print("video lanes at 1920 x {} ({} lanes of {} clips, every tenth a video track): {} frames; frame p50 {:.2f} ms, "
             "p95 {:.2f} ms, max {:.2f} ms; main thread CPU per frame p50 {:.2f} ms, p95 {:.2f} ms; {} thumbnails ready "
             "at the end\n",
             options.inner_size.y, bench::kTracks, bench::kClips, results.took.size(), percentile(results.took, 0.5),
             percentile(results.took, 0.95), percentile(results.took, 1.0), percentile(results.cpu, 0.5),
             percentile(results.cpu, 0.95), results.ready);
  return 0;
}
