#pragma once
// Helpers of the processor tests: running a processor over planar channels, test
// signals, spectral measurements (a Hann-windowed DTFT evaluated at any frequency, so
// peaks are located far more finely than an FFT bin) and decay times.

#include "dsp/plugin.hpp"

#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <random>
#include <span>
#include <vector>

namespace zadoziv::dsp::test {

using Channels = std::vector<std::vector<float>>;

// Runs the processor over the channels in blocks of `block` frames.
inline void run(Plugin& p, Channels& d, std::size_t block = 256) {
  const std::size_t n = d.empty() ? 0 : d[0].size();
  std::vector<std::span<float>> b(d.size());
  for (std::size_t pos = 0; pos < n; pos += block) {
    const std::size_t k = std::min(block, n - pos);
    for (std::size_t c = 0; c < d.size(); ++c) b[c] = std::span<float>(d[c].data() + pos, k);
    p.process(b, static_cast<std::uint32_t>(k));
  }
}

// The output of an instrument over `frames` frames of `channels` zeroed channels.
inline Channels render(Plugin& p, std::size_t frames, std::size_t channels = 1, std::size_t block = 256) {
  Channels d(channels, std::vector<float>(frames, 0.0f));
  run(p, d, block);
  return d;
}

inline std::vector<float> sine(std::size_t n, double freq, double rate, double amp = 1.0, double phase = 0.0) {
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<float>(amp * std::sin(2 * std::numbers::pi * freq * i / rate + phase));
  return v;
}

inline std::vector<float> noise(std::size_t n, double amp = 0.5, unsigned seed = 1) {
  std::mt19937 g(seed);
  std::uniform_real_distribution<double> u(-amp, amp);
  std::vector<float> v(n);
  for (auto& x : v) x = static_cast<float>(u(g));
  return v;
}

// Amplitude of the component at `freq` (a Hann-windowed DTFT, scaled so that a sine of
// amplitude A reads A).
inline double amplitude_at(std::span<const float> x, double freq, double rate) {
  const std::size_t n = x.size();
  if (n < 2) return 0;
  // Two rotating phasors (the probe and the window's cosine), renormalised now and then.
  std::complex<double> probe = 1, window = 1;
  const auto probe_step = std::polar(1.0, -2 * std::numbers::pi * freq / rate);
  const auto window_step = std::polar(1.0, 2 * std::numbers::pi / static_cast<double>(n - 1));
  std::complex<double> sum = 0;
  double wsum = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double win = 0.5 - 0.5 * window.real();
    sum += win * static_cast<double>(x[i]) * probe;
    wsum += win;
    probe *= probe_step;
    window *= window_step;
    if ((i & 1023) == 1023) {
      probe /= std::abs(probe);
      window /= std::abs(window);
    }
  }
  return 2 * std::abs(sum) / wsum;
}

inline double db(double x) { return 20 * std::log10(std::max(x, 1e-30)); }

// The frequency of the strongest component between lo and hi: a scan in `step` Hz, then
// golden-section refinement of the peak.
inline double peak_frequency(std::span<const float> x, double rate, double lo, double hi, double step) {
  double best = lo, best_a = -1;
  for (double f = lo; f <= hi; f += step) {
    const double a = amplitude_at(x, f, rate);
    if (a > best_a) best_a = a, best = f;
  }
  double a = best - step, b = best + step;
  const double g = (std::sqrt(5.0) - 1) / 2;
  for (int k = 0; k < 40; ++k) {
    const double c = b - g * (b - a), d = a + g * (b - a);
    if (amplitude_at(x, c, rate) > amplitude_at(x, d, rate)) b = d;
    else a = c;
  }
  return (a + b) / 2;
}

// Seconds for a decaying level to fall by 60 dB: a straight line fitted to the level in dB
// of successive windows of `window` samples, over the windows between `from_db` and
// `to_db` relative to the first one.
inline double fall_time(std::span<const float> x, double rate, std::size_t window, double from_db = -3,
                        double to_db = -50) {
  std::vector<double> t, level;
  double first = 0;
  for (std::size_t pos = 0; pos + window <= x.size(); pos += window) {
    double e = 0;
    for (std::size_t i = 0; i < window; ++i) e += static_cast<double>(x[pos + i]) * x[pos + i];
    const double l = 10 * std::log10(e / static_cast<double>(window) + 1e-300);
    if (pos == 0) first = l;
    if (l - first > from_db) continue;
    if (l - first < to_db) break;
    t.push_back((static_cast<double>(pos) + static_cast<double>(window) / 2.0) / rate);
    level.push_back(l);
  }
  // Least squares: slope = cov(t, level) / var(t).
  const double n = static_cast<double>(t.size());
  double st = 0, sl = 0, stt = 0, stl = 0;
  for (std::size_t i = 0; i < t.size(); ++i) {
    st += t[i];
    sl += level[i];
    stt += t[i] * t[i];
    stl += t[i] * level[i];
  }
  return -60.0 / ((n * stl - st * sl) / (n * stt - st * st));
}

inline bool all_finite(std::span<const float> x) {
  for (float v : x)
    if (!std::isfinite(v)) return false;
  return true;
}

}  // namespace zadoziv::dsp::test
