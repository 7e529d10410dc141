// Opening a two-hour MP4 of about 550,000 samples (30 fps video and 48 kHz AAC),
// side by side with `ffprobe -v error -show_format` on the same file, and the resident
// memory the opened file holds per sample. The movie is made once with ffmpeg (a
// ten-second encode looped 720 times by stream copy) and kept in the bench folder.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "video/isobmff/demux.hpp"

namespace fs = std::filesystem;
using namespace zadoziv::isobmff;

namespace {

fs::path movie_path() {
  const char* env = std::getenv("ZADOZIV_BENCH_TMP");
  const fs::path dir = fs::path(env ? env : "/tmp/zadoziv-bench") / "isobmff";
  fs::create_directories(dir);
  const fs::path movie = dir / "two_hours.mp4";
  if (fs::exists(movie)) return movie;
  const fs::path shortm = dir / "ten_seconds.mp4", tmp = dir / "two_hours.tmp.mp4";
  const std::string make_short =
      "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=32x32:rate=30:duration=10 -f lavfi -i "
      "sine=sample_rate=48000:duration=10 -c:v libx264 -preset ultrafast -g 300 -c:a aac -b:a 16k '" +
      shortm.string() + "'";
  const std::string loop =
      "ffmpeg -nostdin -v error -y -stream_loop 719 -i '" + shortm.string() + "' -c copy '" + tmp.string() + "'";
  if (std::system(make_short.c_str()) != 0 || std::system(loop.c_str()) != 0) {
    std::fprintf(stderr, "could not make the benchmark movie with ffmpeg\n");
    std::exit(1);
  }
  fs::rename(tmp, movie);
  return movie;
}

std::uint64_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::uint64_t size = 0, resident = 0;
  statm >> size >> resident;
  return resident * std::uint64_t(::sysconf(_SC_PAGESIZE));
}

void BM_OpenTwoHourMp4(benchmark::State& state) {
  const fs::path path = movie_path();
  auto src = source::FileSource::open(path);
  if (!src) {
    state.SkipWithError("cannot open the movie");
    return;
  }
  // The resident growth of the first open, with the file kept, per sample.
  const std::uint64_t before = resident_bytes();
  auto kept = demux::open(**src);
  const std::uint64_t after = resident_bytes();
  if (!kept) {
    state.SkipWithError(kept.error().to_string().c_str());
    return;
  }
  std::size_t samples = 0, table_bytes = 0;
  for (const auto& t : kept->tracks) {
    samples += t.samples.size();
    table_bytes += t.samples.capacity() * sizeof(demux::Sample) +
                   (t.sync_samples.capacity() + t.presentation_order.capacity()) * sizeof(std::uint32_t);
  }
  for (auto _ : state) {
    auto f = demux::open(**src);
    benchmark::DoNotOptimize(f);
  }
  state.counters["samples"] = double(samples);
  state.counters["resident_bytes_per_sample"] = double(after - before) / double(samples);
  state.counters["table_bytes_per_sample"] = double(table_bytes) / double(samples);
  state.counters["samples_per_s"] = benchmark::Counter(double(samples), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_OpenTwoHourMp4)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same file through ffprobe, as its own process, timed by the wall clock.
void BM_FfprobeShowFormat(benchmark::State& state) {
  const std::string cmd = "ffprobe -v error -show_format '" + movie_path().string() + "' > /dev/null";
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    const int rc = std::system(cmd.c_str());
    const auto t1 = std::chrono::steady_clock::now();
    if (rc != 0) {
      state.SkipWithError("ffprobe failed");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
}
BENCHMARK(BM_FfprobeShowFormat)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace
