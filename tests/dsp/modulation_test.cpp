// Chorus, flanger, phaser and modulated delay: LFO rates measured from the output's
// spectrum, the flanger's comb and the phaser's all-pass chain at depth 0 against their
// analytic responses, stereo offsets, sweep limits and tails.
#include "dsp/plugins/modulation.hpp"

#include "signal.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>

namespace zadoziv::dsp::plugins::modulation {
namespace {

using test::Channels;
using test::run;
using cplx = std::complex<double>;

constexpr double RATE = 48000;

// The read delay of each frame when a ramp x[n] = n runs through a 100 % wet, feedback-
// free delay effect: the cubic read of a straight line is exact, so delay = n - y[n].
std::vector<std::vector<double>> delay_traces(Plugin& p, std::size_t channels, std::size_t frames) {
  Channels d(channels, std::vector<float>(frames));
  for (auto& c : d)
    for (std::size_t i = 0; i < frames; ++i) c[i] = static_cast<float>(i);
  run(p, d);
  std::vector<std::vector<double>> t(channels, std::vector<double>(frames));
  for (std::size_t c = 0; c < channels; ++c)
    for (std::size_t i = 0; i < frames; ++i) t[c][i] = static_cast<double>(i) - d[c][i];
  return t;
}

// The strongest periodicity of a control trace between 0.01 and 12 Hz, measured on block
// averages of 10 ms.
double modulation_rate(const std::vector<double>& trace, std::size_t skip) {
  std::vector<float> blocks;
  double mean = 0;
  for (std::size_t i = skip; i + 480 <= trace.size(); i += 480) {
    double s = 0;
    for (std::size_t k = 0; k < 480; ++k) s += trace[i + k];
    blocks.push_back(static_cast<float>(s / 480));
    mean += s / 480;
  }
  mean /= static_cast<double>(blocks.size());
  for (float& b : blocks) b -= static_cast<float>(mean);
  return test::peak_frequency(blocks, 100.0, 0.05, 12, 0.02);
}

TEST(Modulation, LfoRatesMeasuredFromTheSpectrum) {
  struct Case {
    const char* name;
    float rate;
  };
  for (Case c : {Case{"chorus", 0.8f}, Case{"chorus", 3.7f}, Case{"flanger", 0.25f}, Case{"flanger", 4.5f},
                 Case{"mod_delay", 0.5f}, Case{"mod_delay", 9.0f}}) {
    const std::string name = c.name;
    std::unique_ptr<Plugin> p;
    if (name == "mod_delay") p = std::make_unique<ModDelay>();
    else p = std::make_unique<ModFx>(ModFx::build(name == "flanger"));
    p->set_param("rate", c.rate);
    p->set_param("mod_rate", c.rate);
    p->set_param("mod_depth", 100);
    p->set_param("feedback", 0);
    p->set_param("mix", 100);
    p->set_param("lpf", 20000);
    p->prepare(48000, 256, 1);
    const auto frames = static_cast<std::size_t>(RATE * std::max(8.0, 6.0 / c.rate));
    const auto trace = delay_traces(*p, 1, frames);
    EXPECT_NEAR(modulation_rate(trace[0], 24000), c.rate, c.rate * 0.005) << name;
  }
  // The phaser's sweep shows in the level of a tone mixed with its phase-shifted copy. Two
  // stages sweeping 200 .. 3200 Hz keep a 100 Hz tone below every break frequency, so
  // the level follows the LFO once per cycle.
  for (float rate : {0.5f, 2.0f}) {
    Phaser ph;
    ph.set_param("rate", rate);
    ph.set_param("stages", 0);
    ph.set_param("depth", 100);
    ph.set_param("feedback", 0);
    ph.prepare(48000, 256, 1);
    Channels d = {test::sine(static_cast<std::size_t>(RATE * 10), 100, RATE, 0.5)};
    run(ph, d);
    std::vector<double> env(d[0].size());
    for (std::size_t i = 0; i < env.size(); ++i) env[i] = d[0][i] * d[0][i];
    EXPECT_NEAR(modulation_rate(env, 4800), rate, rate * 0.005);
  }
}

// The complex response of an impulse response at a frequency.
cplx response(const std::vector<float>& h, double freq) {
  cplx s = 0;
  const double w = 2 * M_PI * freq / RATE;
  for (std::size_t n = 0; n < h.size(); ++n) s += static_cast<double>(h[n]) * std::polar(1.0, -w * n);
  return s;
}

std::vector<float> impulse_response(Plugin& p, std::size_t n) {
  Channels d = {std::vector<float>(n)};
  d[0][0] = 1.0f;
  run(p, d);
  return d[0];
}

TEST(Flanger, CombAtDepthZeroMatchesTheAnalyticResponse) {
  for (float fb : {0.0f, 50.0f, -70.0f}) {
    ModFx fl = ModFx::build(true);
    fl.set_param("depth", 0);
    fl.set_param("delay", 2);  // 96 samples read after writing: an audible delay of 95
    fl.set_param("feedback", fb);
    fl.prepare(48000, 256, 1);
    const auto h = impulse_response(fl, 16384);
    const double g = fb / 100.0, mix = 0.5;
    for (double f = 50; f < 20000; f *= 1.07) {
      // The wet path delays by 95; the loop by one more, as the recirculated sample is the
      // previous frame's read.
      const cplx z = std::polar(1.0, -2 * M_PI * f / RATE * 95), z1 = std::polar(1.0, -2 * M_PI * f / RATE);
      const cplx want = (1 - mix) + mix * z / (1.0 - g * z * z1);
      const double got_db = test::db(std::abs(response(h, f))), want_db = test::db(std::abs(want));
      if (want_db > -40) {
        EXPECT_NEAR(got_db, want_db, 0.01) << f << " Hz, feedback " << fb;
      } else {
        EXPECT_LT(got_db, -35) << f;
      }
    }
    // Without feedback the notches at odd multiples of 48000 / 190 Hz are exact zeros.
    if (fb != 0.0f) continue;
    for (int k = 0; k < 5; ++k) EXPECT_LT(std::abs(response(h, RATE / 190.0 * (2 * k + 1))), 1e-5);
  }
}

TEST(Phaser, AllPassChainAtDepthZeroMatchesTheAnalyticResponse) {
  for (int stages_index : {0, 2, 4}) {
    for (float fb : {0.0f, 40.0f, -80.0f}) {
      Phaser ph;
      ph.set_param("depth", 0);
      ph.set_param("stages", static_cast<float>(stages_index));
      ph.set_param("feedback", fb);
      ph.set_param("center", 1200);
      ph.prepare(48000, 256, 1);
      const auto h = impulse_response(ph, 16384);
      const int n = static_cast<int>(Phaser::stage_count(static_cast<float>(stages_index)));
      const double t = std::tan(M_PI * 1200 / RATE), a = (t - 1) / (t + 1);
      for (double f = 30; f < 22000; f *= 1.08) {
        const cplx z1 = std::polar(1.0, -2 * M_PI * f / RATE);
        const cplx chain = std::pow((a + z1) / (1.0 + a * z1), n);
        const cplx want = 0.5 + 0.5 * chain / (1.0 - fb / 100.0 * z1 * chain);
        const double want_db = test::db(std::abs(want));
        if (want_db < -40) continue;
        EXPECT_NEAR(test::db(std::abs(response(h, f))), want_db, 0.01) << f << " Hz, " << n << " stages";
      }
    }
  }
  EXPECT_EQ(Phaser::stage_count(4), 12u);
  EXPECT_EQ(Phaser::stage_count(7), 6u);
}

TEST(Chorus, SpreadOffsetsOddChannelsByAQuarterCycle) {
  for (float spread : {0.0f, 100.0f}) {
    ModFx ch = ModFx::build(false);
    ch.set_param("spread", spread);
    ch.set_param("mix", 100);
    ch.set_param("rate", 1);
    ch.prepare(48000, 256, 2);
    const auto t = delay_traces(ch, 2, 96000);
    // A quarter cycle at 1 Hz is 12000 frames: the odd channel now shows what the even
    // one shows 12000 frames later.
    const std::size_t shift = spread == 0.0f ? 0 : 12000;
    for (std::size_t i = 1000; i + shift < t[0].size(); i += 997) EXPECT_NEAR(t[1][i], t[0][i + shift], 0.05) << i;
  }
}

TEST(Modulation, SweepLimitsMixAndTails) {
  // The mod delay at 2000 ms and full depth reads up to 2005 ms back.
  ModDelay md;
  md.set_param("time", 2000);
  md.set_param("mod_depth", 100);
  md.set_param("feedback", 0);
  md.set_param("mix", 100);
  md.set_param("lpf", 20000);
  md.set_param("mod_rate", 2);
  md.prepare(48000, 256, 1);
  const auto t = delay_traces(md, 1, 240000);
  const auto [lo, hi] = std::minmax_element(t[0].begin() + 100000, t[0].end());
  EXPECT_NEAR(*hi, 2005 * 48.0, 0.2);
  EXPECT_NEAR(*lo, 2000 * 48.0, 0.2);
  // The flanger at full depth never reads closer than 2 samples (an audible delay of 1).
  ModFx fl = ModFx::build(true);
  fl.set_param("delay", 0.1f);
  fl.set_param("depth", 100);
  fl.set_param("feedback", 0);
  fl.set_param("mix", 100);
  fl.set_param("rate", 5);
  fl.prepare(8000, 256, 1);
  const auto tf = delay_traces(fl, 1, 16000);
  EXPECT_NEAR(*std::min_element(tf[0].begin() + 10, tf[0].end()), 1.0, 1e-3);
  // Mix 0 returns the dry input, non-finite samples as 0.
  Phaser ph;
  ph.set_param("mix", 0);
  ph.prepare(48000, 256, 1);
  Channels d = {test::noise(1000)};
  d[0][5] = INFINITY;
  auto want = d[0];
  want[5] = 0;
  run(ph, d);
  EXPECT_EQ(d[0], want);
  // Tails at the defaults.
  ModFx chorus = ModFx::build(false), flanger = ModFx::build(true);
  ModDelay delay;
  Phaser phaser;
  for (Plugin* p : {static_cast<Plugin*>(&chorus), static_cast<Plugin*>(&flanger), static_cast<Plugin*>(&delay),
                    static_cast<Plugin*>(&phaser)})
    p->prepare(48000, 256, 2);
  EXPECT_EQ(chorus.tail_samples(), 9600u);
  EXPECT_EQ(flanger.tail_samples(), 9600u);
  EXPECT_EQ(delay.tail_samples(), 80849u);
  EXPECT_EQ(phaser.tail_samples(), 4800u);
  EXPECT_NEAR(delay.lpf_coeff(), 0.20787957f, 1e-7f);
  EXPECT_EQ(flanger.info().id, "flanger");
  EXPECT_EQ(chorus.info().params.size(), 6u);
}

}  // namespace
}  // namespace zadoziv::dsp::plugins::modulation
