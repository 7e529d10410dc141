// ProRes decoding of 1080p frames (422 HQ and 4444) on one thread, and thumbnails of a
// ProRes movie. The movies are made by ffmpeg in the system temp folder; compare with
//   ffmpeg -threads 1 -i f.mov -f null -
// (the figures printed as "ffmpeg_ms_per_frame").
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <algorithm>
#include <vector>

#include "video/movie.hpp"
#include "video/prores/decode.hpp"

namespace {

namespace fs = std::filesystem;
constexpr int kFrames = 10;

fs::path dir() {
  fs::path d = fs::temp_directory_path() / "zadoziv-bench-prores";
  fs::create_directories(d);
  return d;
}

// Makes the movie once and returns its path.
fs::path movie(const std::string& name, const std::string& encoder) {
  const fs::path p = dir() / (name + ".mov");
  if (!fs::exists(p)) {
    const std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=1920x1080:rate=25,"
                            "noise=alls=8:allf=t -frames:v " + std::to_string(kFrames) + " -c:v prores_ks " + encoder +
                            " " + p.string();
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "ffmpeg failed: %s\n", cmd.c_str());
  }
  return p;
}

std::vector<std::vector<std::uint8_t>> frames_of(const fs::path& mov) {
  const fs::path raw = mov.string() + ".prores";
  if (!fs::exists(raw)) {
    const std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -y -i " + mov.string() + " -c:v copy -f rawvideo " + raw.string();
    if (std::system(cmd.c_str()) != 0) return {};
  }
  std::ifstream f(raw, std::ios::binary);
  std::vector<std::uint8_t> s((std::istreambuf_iterator<char>(f)), {});
  std::vector<std::vector<std::uint8_t>> out;
  std::size_t at = 0;
  while (s.size() - at >= 8) {
    const std::size_t n = (std::size_t{s[at]} << 24) | (std::size_t{s[at + 1]} << 16) | (std::size_t{s[at + 2]} << 8) | s[at + 3];
    if (n < 8 || n > s.size() - at) break;
    out.emplace_back(s.begin() + static_cast<std::ptrdiff_t>(at), s.begin() + static_cast<std::ptrdiff_t>(at + n));
    at += n;
  }
  return out;
}

// Time per frame of ffmpeg's single-threaded decoding of the same movie, from its own
// "-benchmark" real time (which leaves out the process start-up); best of three.
double ffmpeg_ms_per_frame(const fs::path& mov) {
  const std::string cmd =
      "ffmpeg -nostdin -hide_banner -benchmark -threads 1 -i " + mov.string() + " -f null - 2>&1 | grep -o 'rtime=[0-9.]*'";
  double best = 1e9;
  for (int i = 0; i < 3; ++i) {
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return 0;
    double s = 0;
    const int got = std::fscanf(p, "rtime=%lf", &s);
    ::pclose(p);
    if (got != 1) return 0;
    best = std::min(best, s * 1000.0);
  }
  return best / kFrames;
}

void decode(benchmark::State& state, const std::string& name, const std::string& encoder) {
  const fs::path mov = movie(name, encoder);
  const auto frames = frames_of(mov);
  if (frames.empty()) {
    state.SkipWithError("no frames");
    return;
  }
  zadoziv::prores::Frame out;
  std::size_t i = 0;
  for (auto _ : state) {
    auto r = zadoziv::prores::decode::decode_frame_into(frames[i++ % frames.size()], std::nullopt, out);
    benchmark::DoNotOptimize(r);
    benchmark::DoNotOptimize(out.y.data());
  }
  state.counters["ffmpeg_ms_per_frame"] = ffmpeg_ms_per_frame(mov);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

void BM_Decode1080pHq(benchmark::State& s) { decode(s, "hq1080", "-profile:v 3 -pix_fmt yuv422p10le"); }
void BM_Decode1080p4444(benchmark::State& s) { decode(s, "p4444_1080", "-profile:v 4 -pix_fmt yuv444p10le"); }
void BM_Decode1080p4444Alpha(benchmark::State& s) {
  decode(s, "p4444a_1080", "-profile:v 4 -pix_fmt yuva444p10le -alpha_bits 16");
}
BENCHMARK(BM_Decode1080pHq)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decode1080p4444)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decode1080p4444Alpha)->Unit(benchmark::kMillisecond);

// A whole picture through the movie: read, decode to 8 bits, convert to RGBA.
void BM_MovieFrame1080pHq(benchmark::State& state) {
  const fs::path mov = movie("hq1080", "-profile:v 3 -pix_fmt yuv422p10le");
  for (auto _ : state) {
    state.PauseTiming();
    auto src = zadoziv::isobmff::source::FileSource::open(mov);
    auto m = zadoziv::movie::Movie::open_source(*src);
    state.ResumeTiming();
    auto f = m->frame(0);
    benchmark::DoNotOptimize(f);
  }
}
BENCHMARK(BM_MovieFrame1080pHq)->Unit(benchmark::kMillisecond);

// 100 thumbnails (size 90) of a 100-frame 1080p ProRes movie, from a fresh movie each time.
void BM_Thumbnails100(benchmark::State& state) {
  const fs::path p = dir() / "thumbs.mov";
  if (!fs::exists(p)) {
    const std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=1920x1080:rate=25 "
                            "-frames:v 100 -c:v prores_ks -profile:v 0 " + p.string();
    if (std::system(cmd.c_str()) != 0) {
      state.SkipWithError("ffmpeg failed");
      return;
    }
  }
  for (auto _ : state) {
    state.PauseTiming();
    auto src = zadoziv::isobmff::source::FileSource::open(p);
    auto m = zadoziv::movie::Movie::open_source(*src);
    state.ResumeTiming();
    for (int i = 0; i < 100; ++i) {
      auto t = m->thumbnail_at(90, i * 0.04 + 0.001);
      benchmark::DoNotOptimize(t);
    }
  }
}
BENCHMARK(BM_Thumbnails100)->Unit(benchmark::kMillisecond);

}  // namespace
