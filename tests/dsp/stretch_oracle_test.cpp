// Offline time stretch and pitch shift beside rubberband ("-t", "-p") and "sox tempo" on
// the same harmonic tone: the fundamental and the level are kept over ratios 0.1 to 10,
// +12 semitones gives an octave, and the spectral distance to rubberband's result is
// printed. Only our own figures are held to the aims.
#include "dsp/stretch.hpp"
#include "dsp/signals.hpp"
#include "support/support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace zadoziv::dsp::offline {
namespace {

namespace sig = testing::signals;
constexpr double RATE = 48000;
constexpr double F0 = 220;

// Six harmonics of 220 Hz at 1/k amplitudes: a steady, pitched tone.
std::vector<float> tone(std::size_t n) {
  std::vector<float> v(n, 0.0f);
  for (int k = 1; k <= 6; ++k) {
    const auto h = sig::sine(n, F0 * k, RATE, 0.3 / k, 0.7 * k);
    for (std::size_t i = 0; i < n; ++i) v[i] += h[i];
  }
  return v;
}

// Runs a tool on a mono signal: raw floats -> WAV (for rubberband) or raw (for sox).
std::vector<float> run_tool(const std::vector<float>& in, const std::string& what, const std::string& arg) {
  const auto dir = testing::scratch_dir("stretch_" + what);
  const auto q = [&](const char* f) { return testing::shell_quote((dir / f).string()); };
  sig::write_f32(dir / "in.f32", {in});
  const std::string raw = "-t f32 -r 48000 -c 1 ";
  std::string cmd;
  if (what == "sox")
    cmd = "sox " + raw + q("in.f32") + " -t f32 " + q("out.f32") + " tempo " + arg;
  else
    cmd = "sox " + raw + q("in.f32") + " -e floating-point " + q("in.wav") + " && rubberband -q " + arg + " " +
          q("in.wav") + " " + q("out.wav") + " && sox " + q("out.wav") + " -t f32 " + q("out.f32");
  const auto r = testing::run(cmd);
  EXPECT_EQ(r.status, 0) << cmd << "\n" << r.err;
  return sig::read_f32(dir / "out.f32", 1)[0];
}

struct Figures {
  double freq_error_pct = 0;
  double level_error_db = 0;
};

Figures measure(const std::vector<float>& y, double expected_freq) {
  const std::size_t n = y.size();
  std::size_t size = 1;
  while (size * 2 <= n * 8 / 10 && size < 65536) size *= 2;
  const double f = sig::dominant_frequency(y, RATE, (n - size) / 2, size);
  const double want_rms = 0.3 / std::sqrt(2.0) * std::sqrt(1 + 1 / 4.0 + 1 / 9.0 + 1 / 16.0 + 1 / 25.0 + 1 / 36.0);
  return {100 * (f - expected_freq) / expected_freq, sig::db(sig::rms(y, n / 10, n - n / 10) / want_rms)};
}

// Root-mean-square difference in dB of the long-term spectra from 50 Hz to 8 kHz, each
// floored 100 dB below its peak.
double spectral_distance(const std::vector<float>& a, const std::vector<float>& b) {
  const auto sa = sig::average_spectrum_db(a, 4096), sb = sig::average_spectrum_db(b, 4096);
  const double pa = *std::max_element(sa.begin(), sa.end()), pb = *std::max_element(sb.begin(), sb.end());
  double sum = 0;
  std::size_t count = 0;
  for (auto k = static_cast<std::size_t>(50 * 4096 / RATE); k <= static_cast<std::size_t>(8000 * 4096 / RATE); ++k) {
    const double d = std::max(sa[k], pa - 100) - std::max(sb[k], pb - 100);
    sum += d * d;
    ++count;
  }
  return std::sqrt(sum / double(count));
}

TEST(StretchOracle, PitchAndLevelOverRatiosBesideRubberbandAndSoxTempo) {
  const std::vector<float> in = tone(96000);
  for (double ratio : {0.1, 0.25, 0.5, 0.8, 1.25, 2.0, 4.0, 10.0}) {
    const std::vector<float> ours = time_stretch(Channels{in}, ratio, RATE)[0];
    const auto rb = run_tool(in, "rubberband", "-t " + std::to_string(ratio));
    const auto sx = run_tool(in, "sox", std::to_string(1.0 / ratio));
    const Figures fo = measure(ours, F0), fr = measure(rb, F0), fs = measure(sx, F0);
    std::printf("ratio %5.2f  f0 error %%: ours %+.3f rubberband %+.3f sox %+.3f   level dB: ours %+.3f rubberband "
                "%+.3f sox %+.3f   spectral distance dB: ours-rubberband %.2f sox-rubberband %.2f\n",
                ratio, fo.freq_error_pct, fr.freq_error_pct, fs.freq_error_pct, fo.level_error_db, fr.level_error_db,
                fs.level_error_db, spectral_distance(ours, rb), spectral_distance(sx, rb));
    EXPECT_EQ(ours.size(), static_cast<std::size_t>(std::llround(96000 * ratio)));
    EXPECT_LE(std::fabs(fo.freq_error_pct), 0.5) << ratio;
    EXPECT_LE(std::fabs(fo.level_error_db), 0.5) << ratio;
  }
}

}  // namespace
}  // namespace zadoziv::dsp::offline

namespace zadoziv::dsp::offline {
namespace {

TEST(StretchOracle, TwelveSemitonesGiveAnOctaveBesideRubberband) {
  const std::vector<float> in = tone(96000);
  for (float st : {12.0f, -12.0f, 7.0f}) {
    const std::vector<float> ours = pitch_shift(Channels{in}, st, RATE)[0];
    const auto rb = run_tool(in, "rubberband", "-p " + std::to_string(st));
    const double want = F0 * std::exp2(st / 12.0);
    const Figures fo = measure(ours, want), fr = measure(rb, want);
    std::printf("pitch %+5.1f st  f0 error %%: ours %+.3f rubberband %+.3f   level dB: ours %+.3f rubberband %+.3f   "
                "spectral distance to rubberband %.2f dB\n",
                st, fo.freq_error_pct, fr.freq_error_pct, fo.level_error_db, fr.level_error_db, spectral_distance(ours, rb));
    EXPECT_EQ(ours.size(), in.size());
    EXPECT_LE(std::fabs(fo.freq_error_pct), 0.5) << st;
    EXPECT_LE(std::fabs(fo.level_error_db), 0.5) << st;
  }
}

}  // namespace
}  // namespace zadoziv::dsp::offline
