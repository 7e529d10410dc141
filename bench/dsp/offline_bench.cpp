// The offline operations on long programmes, library against library in one process where
// a Debian library does the same job: 10 minutes of stereo resampled 44.1 -> 48 kHz by us
// (whole and block by block) and by libsoxr at its very high and high qualities; then our stretch and
// pitch shift (whole and block by block), transient detection and audio-to-notes on their
// own. The whole-process comparisons with sox, rubberband and aubio are made by
// compare_offline.sh with offline_tool.
#include "dsp/pitch_detect.hpp"
#include "dsp/resample.hpp"
#include "dsp/stretch.hpp"
#include "dsp/transients.hpp"

#include <benchmark/benchmark.h>
#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace {

using zadoziv::dsp::offline::Channels;

// Music-like stereo: filtered noise under a few drifting tones.
Channels programme(std::size_t frames, double rate) {
  Channels c(2, std::vector<float>(frames));
  std::mt19937 rng(11);
  std::normal_distribution<float> n(0.0f, 0.05f);
  float lp[2] = {};
  for (std::size_t i = 0; i < frames; ++i) {
    const double t = double(i) / rate;
    const double tones = 0.2 * std::sin(2 * M_PI * 220 * t + 3 * std::sin(0.3 * t)) + 0.1 * std::sin(2 * M_PI * 1375 * t);
    for (int ch = 0; ch < 2; ++ch) {
      lp[ch] = 0.8f * lp[ch] + 0.2f * n(rng);
      c[ch][i] = static_cast<float>(tones) + lp[ch] * (ch ? 1.3f : 1.0f);
    }
  }
  return c;
}

constexpr std::size_t TEN_MIN_44K = 600 * 44100;

const Channels& ten_minutes() {
  static const Channels c = programme(TEN_MIN_44K, 44100);
  return c;
}

void BM_Resample_Ours_10minStereo_44k1_to_48k(benchmark::State& state) {
  const Channels& in = ten_minutes();
  for (auto _ : state) {
    Channels out = zadoziv::dsp::offline::resample(in, 44100, 48000);
    benchmark::DoNotOptimize(out[0].data());
  }
  state.SetItemsProcessed(state.iterations() * 2 * TEN_MIN_44K);
}
BENCHMARK(BM_Resample_Ours_10minStereo_44k1_to_48k)->Unit(benchmark::kMillisecond)->Iterations(3);

// The same through the block-by-block resampler, fed 4096 frames at a time as a FLAC
// decoder delivers them: the result is the same, only about a kernel's width of input
// is held.
void BM_Resample_OursBlocks_10minStereo_44k1_to_48k(benchmark::State& state) {
  const Channels& in = ten_minutes();
  for (auto _ : state) {
    zadoziv::dsp::offline::Resampler r(2, 44100, 48000, TEN_MIN_44K);
    for (std::size_t pos = 0; pos < TEN_MIN_44K; pos += 4096) {
      const float* block[2] = {in[0].data() + pos, in[1].data() + pos};
      r.push(block, std::min<std::size_t>(4096, TEN_MIN_44K - pos));
    }
    Channels out = r.finish();
    benchmark::DoNotOptimize(out[0].data());
  }
  state.SetItemsProcessed(state.iterations() * 2 * TEN_MIN_44K);
}
BENCHMARK(BM_Resample_OursBlocks_10minStereo_44k1_to_48k)->Unit(benchmark::kMillisecond)->Iterations(3);

// range(0): 0 for libsoxr's very high quality, 1 for its high quality (sox's default).
void BM_Resample_Soxr_10minStereo_44k1_to_48k(benchmark::State& state) {
  // soxr takes interleaved samples (interleaved outside the timed region) and is fed in
  // blocks of 4096 frames, its usual use: handed the whole programme in one call, it is
  // many times slower. Like ours it writes into a new result buffer every time (first
  // touches of fresh memory are a good part of the cost of either).
  const Channels& in = ten_minutes();
  std::vector<float> inter(2 * TEN_MIN_44K);
  for (std::size_t i = 0; i < TEN_MIN_44K; ++i) inter[2 * i] = in[0][i], inter[2 * i + 1] = in[1][i];
  const std::size_t olen = 600 * 48000;
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  const soxr_quality_spec_t q = soxr_quality_spec(state.range(0) == 0 ? SOXR_VHQ : SOXR_HQ, 0);
  state.SetLabel(state.range(0) == 0 ? "VHQ" : "HQ");
  const soxr_runtime_spec_t rt = soxr_runtime_spec(1);  // one thread, as ours
  for (auto _ : state) {
    std::vector<float> out(2 * olen + 65536);
    soxr_error_t err = nullptr;
    soxr_t s = soxr_create(44100, 48000, 2, &err, &io, &q, &rt);
    std::size_t pos = 0, opos = 0;
    for (;;) {
      const std::size_t take = pos < TEN_MIN_44K ? std::min<std::size_t>(4096, TEN_MIN_44K - pos) : 0;
      std::size_t idone = 0, odone = 0;
      soxr_process(s, take ? inter.data() + 2 * pos : nullptr, take, &idone, out.data() + 2 * opos,
                   std::min<std::size_t>(out.size() / 2 - opos, 16384), &odone);
      pos += idone, opos += odone;
      if (pos >= TEN_MIN_44K && odone == 0) break;
    }
    soxr_delete(s);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * 2 * TEN_MIN_44K);
}
BENCHMARK(BM_Resample_Soxr_10minStereo_44k1_to_48k)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_TimeStretch_5minStereo_48k_Ratio1_25(benchmark::State& state) {
  static const Channels in = programme(300 * 48000, 48000);
  for (auto _ : state) {
    Channels out = zadoziv::dsp::offline::time_stretch(in, 1.25, 48000);
    benchmark::DoNotOptimize(out[0].data());
  }
  state.SetItemsProcessed(state.iterations() * 2 * 300 * 48000);
}
BENCHMARK(BM_TimeStretch_5minStereo_48k_Ratio1_25)->Unit(benchmark::kMillisecond)->Iterations(2);

// The same through the stream, fed 4096 frames at a time with the output taken after each
// block, as a render that keeps its result in the cache drives it.
template <typename Stream>
void run_stream(Stream stream, const Channels& in) {
  std::size_t out = 0;
  for (std::size_t pos = 0; pos < in[0].size(); pos += 4096) {
    const float* block[2] = {in[0].data() + pos, in[1].data() + pos};
    stream.push(block, std::min<std::size_t>(4096, in[0].size() - pos));
    out += stream.take()[0].size();
  }
  out += stream.finish()[0].size();
  benchmark::DoNotOptimize(out);
}

void BM_TimeStretchStream_5minStereo_48k_Ratio1_25(benchmark::State& state) {
  static const Channels in = programme(300 * 48000, 48000);
  for (auto _ : state) run_stream(zadoziv::dsp::offline::StretchStream(2, in[0].size(), 1.25, 48000), in);
  state.SetItemsProcessed(state.iterations() * 2 * 300 * 48000);
}
BENCHMARK(BM_TimeStretchStream_5minStereo_48k_Ratio1_25)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_PitchShift_1minStereo_48k_Plus5(benchmark::State& state) {
  static const Channels in = programme(60 * 48000, 48000);
  for (auto _ : state) {
    Channels out = zadoziv::dsp::offline::pitch_shift(in, 5.0f, 48000);
    benchmark::DoNotOptimize(out[0].data());
  }
  state.SetItemsProcessed(state.iterations() * 2 * 60 * 48000);
}
BENCHMARK(BM_PitchShift_1minStereo_48k_Plus5)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_PitchShiftStream_1minStereo_48k_Plus5(benchmark::State& state) {
  static const Channels in = programme(60 * 48000, 48000);
  for (auto _ : state) run_stream(zadoziv::dsp::offline::PitchStream(2, in[0].size(), 5.0f, 48000), in);
  state.SetItemsProcessed(state.iterations() * 2 * 60 * 48000);
}
BENCHMARK(BM_PitchShiftStream_1minStereo_48k_Plus5)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_DetectTransients_10minStereo_44k1(benchmark::State& state) {
  const Channels& in = ten_minutes();
  for (auto _ : state) benchmark::DoNotOptimize(zadoziv::dsp::offline::detect_transients(in, 44100, 0.5f));
  state.SetItemsProcessed(state.iterations() * 2 * TEN_MIN_44K);
}
BENCHMARK(BM_DetectTransients_10minStereo_44k1)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_AudioToNotes_1minMono_48k(benchmark::State& state) {
  // A voiced signal throughout, so that every frame runs the pitch search.
  static const std::vector<float> in = programme(60 * 48000, 48000)[0];
  for (auto _ : state) benchmark::DoNotOptimize(zadoziv::dsp::pitch_detect::audio_to_notes(in, 48000));
  state.SetItemsProcessed(state.iterations() * 60 * 48000);
}
BENCHMARK(BM_AudioToNotes_1minMono_48k)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
