// FLAC encoding, decoding through the facility and waveform peaks at realistic sizes.
// The encoding and decoding cases read their inputs from $ZADOZIV_BENCH_AUDIO (made by
// compare.sh beside this file, which also times flac and ffmpeg on the same files);
// without it they are skipped.
#include "audio-io/decode.hpp"
#include "audio-io/flac.hpp"
#include "audio-io/peaks.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

namespace {

using namespace zadoziv;
namespace fs = std::filesystem;

std::vector<std::uint8_t> read_input(const char* name) {
  const char* dir = std::getenv("ZADOZIV_BENCH_AUDIO");
  if (!dir) return {};
  std::ifstream f(fs::path(dir) / name, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

void BM_FlacEncode10MinStereo24(benchmark::State& state) {
  const auto bytes = read_input("src10.wav");
  if (bytes.empty()) {
    state.SkipWithError("set ZADOZIV_BENCH_AUDIO (see compare.sh)");
    return;
  }
  const auto src = decode(bytes, "wav");
  std::size_t out = 0;
  for (auto _ : state) {
    auto f = flac::encode(src->buffer, EncodeDepth::Int24, false);
    out = f->size();
    benchmark::DoNotOptimize(f->data());
  }
  state.counters["bytes"] = static_cast<double>(out);
  state.counters["seconds_of_audio"] = static_cast<double>(src->info.frames) / src->info.sample_rate;
}
BENCHMARK(BM_FlacEncode10MinStereo24)->Unit(benchmark::kMillisecond)->Iterations(3);

// The same through the streaming writer into a file, as a bounce writes it (and as the
// flac tool does), in blocks of 4096 frames.
void BM_FlacWriter10MinStereo24ToFile(benchmark::State& state) {
  const auto bytes = read_input("src10.wav");
  if (bytes.empty()) {
    state.SkipWithError("set ZADOZIV_BENCH_AUDIO (see compare.sh)");
    return;
  }
  const auto src = decode(bytes, "wav");
  const fs::path path = fs::path(std::getenv("ZADOZIV_BENCH_AUDIO")) / "ours.flac";
  const std::uint64_t frames = src->info.frames;
  for (auto _ : state) {
    auto w = flac::Writer::create(*io::Out::create(path), 2, src->info.sample_rate, EncodeDepth::Int24, false);
    for (std::uint64_t at = 0; at < frames; at += 4096) {
      const std::uint64_t n = std::min<std::uint64_t>(4096, frames - at);
      const std::span<const float> ch[2] = {{src->buffer.channels[0].data() + at, n},
                                            {src->buffer.channels[1].data() + at, n}};
      if (!w->write(pcm::Channels(ch), n)) state.SkipWithError("write failed");
    }
    if (!std::move(*w).finish()) state.SkipWithError("finish failed");
  }
  state.counters["bytes"] = static_cast<double>(fs::file_size(path));
}
BENCHMARK(BM_FlacWriter10MinStereo24ToFile)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_DecodeHour(benchmark::State& state, const char* name) {
  const auto bytes = read_input(name);
  if (bytes.empty()) {
    state.SkipWithError("set ZADOZIV_BENCH_AUDIO (see compare.sh)");
    return;
  }
  std::uint64_t frames = 0;
  for (auto _ : state) {
    auto d = decode(bytes, std::nullopt);
    frames = d ? d->info.frames : 0;
    benchmark::DoNotOptimize(frames);
  }
  state.counters["frames"] = static_cast<double>(frames);
}
BENCHMARK_CAPTURE(BM_DecodeHour, mp3, "hour.mp3")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_DecodeHour, aac, "hour.m4a")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_DecodeHour, vorbis, "hour.ogg")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_DecodeHour, alac, "hour.alac.m4a")->Unit(benchmark::kMillisecond)->Iterations(1);

// Three hours of one channel at 44.1 kHz.
const std::vector<float>& three_hours() {
  static const std::vector<float> v = [] {
    std::vector<float> s(3ull * 3600 * 44100);
    std::minstd_rand g(1);
    for (std::size_t i = 0; i < s.size(); ++i)
      s[i] = 0.5f * std::sin(0.01f * static_cast<float>(i % 100000)) + (static_cast<float>(g() % 1000) - 500) * 1e-4f;
    return s;
  }();
  return v;
}

void BM_PeaksBuild3Hours(benchmark::State& state) {
  const auto& s = three_hours();
  for (auto _ : state) {
    auto p = peaks::Peaks::build(s);
    benchmark::DoNotOptimize(p.levels.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * s.size()));
}
BENCHMARK(BM_PeaksBuild3Hours)->Unit(benchmark::kMillisecond)->Iterations(2);

// 2,000 spans over the whole three hours (a zoomed-out view), and over one minute.
void BM_Peaks2000Spans(benchmark::State& state) {
  const auto& s = three_hours();
  static const peaks::Peaks p = peaks::Peaks::build(s);
  const double width = static_cast<double>(state.range(0)) / 2000.0;
  for (auto _ : state) {
    auto r = p.spans(s, 2000, 0.0, width, 0.0);
    benchmark::DoNotOptimize(r.data());
  }
}
BENCHMARK(BM_Peaks2000Spans)->Arg(3 * 3600 * 44100)->Arg(60 * 44100)->Unit(benchmark::kMicrosecond);

}  // namespace
