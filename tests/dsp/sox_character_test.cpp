// The built-ins beside the matching sox effects at matched settings. The compressor's
// static levels must agree with sox compand at a hard knee; the other comparisons (decay
// times, modulation rates, harmonic spectra, echo decay) print their figures and check
// only that both sides show the same kind of behaviour, since the algorithms differ.
#include "dsp/biquad.hpp"
#include "dsp/plugins/builtins.hpp"

#include "signal.hpp"
#include "support/support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>

namespace zadoziv::dsp::plugins {
namespace {

using test::Channels;
constexpr double RATE = 48000;

// Runs sox over mono 32-bit float samples with the given effect.
std::vector<float> sox(const std::vector<float>& in, const std::string& effect, const std::string& name) {
  const auto dir = zadoziv::testing::scratch_dir("sox_" + name);
  const auto src = dir / "in.f32", dst = dir / "out.f32";
  zadoziv::testing::write_file(src, in.data(), in.size() * sizeof(float));
  const auto r = zadoziv::testing::run("sox -q -t f32 -r 48000 -c 1 " + zadoziv::testing::shell_quote(src.string()) +
                                       " -t f32 " + zadoziv::testing::shell_quote(dst.string()) + " " + effect);
  EXPECT_EQ(r.status, 0) << r.err;
  const auto bytes = zadoziv::testing::read_file(dst);
  std::vector<float> out(bytes.size() / sizeof(float));
  std::memcpy(out.data(), bytes.data(), out.size() * sizeof(float));
  return out;
}

std::vector<float> ours(const std::string& id, std::vector<std::pair<const char*, float>> settings, std::vector<float> in) {
  auto p = instantiate(id);
  for (auto [k, v] : settings) p->set_param(k, v);
  p->prepare(static_cast<float>(RATE), 256, 1);
  Channels d = {std::move(in)};
  test::run(*p, d);
  return d[0];
}

double rms_db(const std::vector<float>& x, std::size_t from, std::size_t to) {
  double s = 0;
  for (std::size_t i = from; i < to && i < x.size(); ++i) s += static_cast<double>(x[i]) * x[i];
  return 10 * std::log10(std::max(s / static_cast<double>(to - from), 1e-30));
}

TEST(SoxCharacter, CompressorStaticLevelsMatchCompandAtAHardKnee) {
  // One-second sine steps from -40 to -1 dB; the last half second of each is compared.
  const double levels[] = {-40, -30, -25, -20, -15, -10, -5, -1};
  std::vector<float> in;
  for (double l : levels) {
    const auto s = test::sine(48000, 1000, RATE, std::pow(10.0, l / 20));
    in.insert(in.end(), s.begin(), s.end());
  }
  const auto a = ours("compressor", {{"threshold", -20}, {"ratio", 4}, {"knee", 0}, {"attack", 10}, {"release", 100}}, in);
  const auto b = sox(in, "compand 0.01,0.1 -70,-70,-20,-20,0,-15 0 -90 0", "compand");
  ASSERT_GE(b.size(), in.size());
  for (std::size_t k = 0; k < std::size(levels); ++k) {
    const std::size_t from = k * 48000 + 24000, to = (k + 1) * 48000;
    const double ours_db = rms_db(a, from, to), sox_db = rms_db(b, from, to);
    std::printf("[figure] compand step %+.0f dB: ours %.2f dB, sox %.2f dB\n", levels[k], ours_db, sox_db);
    EXPECT_NEAR(ours_db, sox_db, 0.5) << levels[k];
  }
}

// Reverberation time of a mono impulse response by Schroeder integration (-5 to -25 dB,
// extended to 60 dB) in the octave band around 1 kHz.
double rt60(std::vector<float> h) {
  biquad::Biquad band{biquad::Coeffs::design(biquad::Kind::BandPass, 1000, 1.41f, 0, static_cast<float>(RATE))};
  for (float& x : h) x = band.tick(x);
  std::vector<double> edc(h.size());
  double acc = 0;
  for (std::size_t i = h.size(); i-- > 0;) edc[i] = acc += static_cast<double>(h[i]) * h[i];
  double t5 = -1, t25 = -1;
  for (std::size_t i = 0; i < h.size(); ++i) {
    const double l = 10 * std::log10(edc[i] / edc[0]);
    if (t5 < 0 && l <= -5) t5 = i / RATE;
    if (t25 < 0 && l <= -25) t25 = i / RATE;
  }
  return (t25 - t5) * 3;
}

TEST(SoxCharacter, ReverbDecayTimes) {
  std::vector<float> impulse(48000 * 6);
  impulse[0] = 0.5f;
  for (double decay : {1.2, 2.5}) {
    const auto a = ours("room_reverb", {{"mix", 100}, {"decay", static_cast<float>(decay)}, {"pre_delay", 0}}, impulse);
    std::printf("[figure] reverb: ours room at decay %.1f s: RT60 %.2f s\n", decay, rt60(a));
    EXPECT_NEAR(rt60(a), decay, decay * 0.15);
  }
  for (int reverberance : {50, 100}) {
    const auto b = sox(impulse, "reverb -w " + std::to_string(reverberance) + " 50 100", "reverb");
    const double t = rt60(b);
    std::printf("[figure] reverb: sox reverberance %d%%: RT60 %.2f s\n", reverberance, t);
    EXPECT_GT(t, 0.1);
  }
}

// The strongest periodicity between 0.05 and 12 Hz of a signal's 10 ms energy.
double level_rate(const std::vector<float>& x) {
  std::vector<float> e;
  for (std::size_t i = 24000; i + 480 <= x.size(); i += 480) {
    double s = 0;
    for (std::size_t k = 0; k < 480; ++k) s += static_cast<double>(x[i + k]) * x[i + k];
    e.push_back(static_cast<float>(s));
  }
  double mean = 0;
  for (float v : e) mean += v;
  mean /= static_cast<double>(e.size());
  for (float& v : e) v -= static_cast<float>(mean);
  return test::peak_frequency(e, 100, 0.05, 12, 0.02);
}

TEST(SoxCharacter, ModulationRates) {
  // A 100 Hz tone under each effect: the level swings as the sweep moves the comb or the
  // notches across it. Figures only: a sweep may cross the tone twice per cycle.
  const auto tone = test::sine(48000 * 12, 100, RATE, 0.5);
  struct Case {
    const char* id;
    std::vector<std::pair<const char*, float>> settings;
    const char* sox_effect;
    double rate;
  };
  const Case cases[] = {
      {"chorus", {{"rate", 0.8f}, {"delay", 25}}, "chorus 0.7 0.9 25 0.5 0.8 3 -s", 0.8},
      {"flanger", {{"rate", 0.5f}}, "flanger 2 1.4 0 71 0.5 sine 25 lin", 0.5},
      {"phaser", {{"rate", 0.5f}, {"stages", 0}}, "phaser 0.8 0.74 3 0.4 0.5 -s", 0.5},
  };
  for (const Case& c : cases) {
    const double a = level_rate(ours(c.id, c.settings, tone)), b = level_rate(sox(tone, c.sox_effect, c.id));
    std::printf("[figure] %s at %.2f Hz: ours %.3f Hz, sox %.3f Hz\n", c.id, c.rate, a, b);
    // Each shows the set rate or its second harmonic.
    for (double r : {a, b}) EXPECT_TRUE(std::fabs(r - c.rate) < 0.02 * c.rate || std::fabs(r - 2 * c.rate) < 0.04 * c.rate) << c.id << " " << r;
  }
}

TEST(SoxCharacter, SaturatorAndOverdriveSpectra) {
  const auto tone = test::sine(96000, 500, RATE, 0.5);
  const auto a = ours("saturator", {{"drive", 6}}, tone);
  const auto b = sox(tone, "overdrive 6 0", "overdrive");
  const std::span<const float> ta(a.data() + 48000, 48000), tb(b.data() + 48000, 48000);
  const double fa = test::amplitude_at(ta, 500, RATE), fb = test::amplitude_at(tb, 500, RATE);
  for (int h = 2; h <= 7; ++h) {
    const double ha = test::db(test::amplitude_at(ta, 500.0 * h, RATE) / fa), hb = test::db(test::amplitude_at(tb, 500.0 * h, RATE) / fb);
    std::printf("[figure] harmonic %d relative to the fundamental: saturator %.1f dB, overdrive %.1f dB\n", h, ha, hb);
    // Both symmetric curves: the third harmonic is strong, the second far below it.
    if (h == 3) {
      EXPECT_TRUE(ha > -40 && hb > -40);
    }
    if (h == 2) {
      EXPECT_TRUE(ha < -80 && hb < -60);
    }
  }
}

TEST(SoxCharacter, EchoDecay) {
  // Our echo recirculates through the feedback path; sox's echo effect has fixed taps, so
  // it gets three of them at the same geometric series (0.3, 0.09, 0.027).
  std::vector<float> impulse(48000 * 2);
  impulse[0] = 0.5f;
  const auto a = ours("mod_delay", {{"mix", 100}, {"lpf", 20000}}, impulse);
  const auto b = sox(impulse, "echo 0.8 0.88 250 0.3 500 0.09 750 0.027", "echo");
  auto peak = [](const std::vector<float>& x, std::size_t at) {
    float m = 0;
    for (std::size_t i = at - 20; i < at + 20; ++i) m = std::max(m, std::fabs(x[i]));
    return m;
  };
  for (std::size_t k = 1; k <= 2; ++k) {
    const double ra = peak(a, 12000 * (k + 1)) / peak(a, 12000 * k), rb = peak(b, 12000 * (k + 1)) / peak(b, 12000 * k);
    std::printf("[figure] echo %zu to %zu: mod_delay %.3f, sox echo %.3f\n", k, k + 1, ra, rb);
    // The loop's 20 kHz one-pole low-pass lowers each pass's peak by its coefficient's
    // complement, 1 - exp(-2 pi 20000 / 48000).
    EXPECT_NEAR(ra, 0.3 * (1 - std::exp(-2 * M_PI * 20000 / 48000)), 0.005);
    EXPECT_NEAR(rb, 0.3, 0.005);
  }
}

}  // namespace
}  // namespace zadoziv::dsp::plugins
