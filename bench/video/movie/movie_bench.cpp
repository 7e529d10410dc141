// H.264 movies through the movie object, one thread: 600 frames of a 1080p High profile
// CABAC movie played in order as RGBA, the worst jump in its first 250-frame group (a fresh
// movie asked for the frame that comes out last), and 100 thumbnails at size 90 of a movie
// with a sync sample every 6 frames. The movies are made once by ffmpeg with x264 in
// $ZADOZIV_BENCH_TMP/movie (compare.sh makes the same files).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "video/isobmff/demux.hpp"
#include "video/movie.hpp"

namespace {

using namespace zadoziv;
namespace fs = std::filesystem;

fs::path movie_file(const char* name, int keyint) {
  const char* env = std::getenv("ZADOZIV_BENCH_TMP");
  const fs::path dir = fs::path(env ? env : "/tmp/zadoziv-bench") / "movie";
  fs::create_directories(dir);
  const fs::path path = dir / name;
  if (!fs::exists(path)) {
    const fs::path tmp = dir / (std::string("tmp.") + name);
    const std::string cmd = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=25 -frames:v 600 "
                            "-c:v libx264 -preset medium -crf 20 -pix_fmt yuv420p -x264-params keyint=" +
                            std::to_string(keyint) + ":min-keyint=" + std::to_string(keyint) + ":scenecut=0 '" +
                            tmp.string() + "'";
    if (std::system(cmd.c_str()) != 0) return {};
    fs::rename(tmp, path);
  }
  return path;
}

std::expected<movie::Movie, VideoError> open(const fs::path& p) {
  auto src = isobmff::source::FileSource::open(p);
  if (!src) return std::unexpected(VideoError::not_readable(src.error().to_string()));
  return movie::Movie::open_source(*src);
}

void BM_MoviePlay1080p(benchmark::State& state) {
  const fs::path p = movie_file("play1080.mp4", 250);
  if (p.empty()) return state.SkipWithError("could not make the movie with ffmpeg");
  std::size_t frames = 0;
  for (auto _ : state) {
    auto m = open(p);
    for (std::size_t i = 0; i < m->info().frame_count; ++i) frames += m->frame(i).has_value();
  }
  state.SetItemsProcessed(std::int64_t(frames));
}
BENCHMARK(BM_MoviePlay1080p)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_MovieWorstJump1080p(benchmark::State& state) {
  const fs::path p = movie_file("play1080.mp4", 250);
  if (p.empty()) return state.SkipWithError("could not make the movie with ffmpeg");
  auto probe = open(p);
  const std::size_t target = probe->frame_of_sample()[249];  // the group's last sample
  for (auto _ : state) {
    auto m = open(p);
    benchmark::DoNotOptimize(m->frame(target));
  }
}
BENCHMARK(BM_MovieWorstJump1080p)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_MovieThumbnails1080p(benchmark::State& state) {
  const fs::path p = movie_file("thumbs1080.mp4", 6);
  if (p.empty()) return state.SkipWithError("could not make the movie with ffmpeg");
  std::size_t made = 0;
  for (auto _ : state) {
    auto m = open(p);
    for (std::size_t i = 0; i < 100; ++i) made += m->thumbnail_at(90, m->times()[6 * i]).has_value();
  }
  state.SetItemsProcessed(std::int64_t(made));
}
BENCHMARK(BM_MovieThumbnails1080p)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
