/*
 * Finds the frequency of the strongest component of a signal. spectrum_peak takes the power
 * spectrum of the windowed samples and refines the highest bin by interpolation. Windows are kept
 * per length in an unlocked static map, so calls must not overlap across threads.
 */
#include "support/spectrum.hpp"

#include <fftw3.h>

#include <cmath>
#include <map>
#include <numbers>

namespace zadoziv::testing {

const std::vector<double>& blackman_harris(std::size_t n) {
  // Made once per length: the measurements of a test use a few lengths many times.
  static std::map<std::size_t, std::vector<double>> cache;
  std::vector<double>& w = cache[n];
  if (w.size() == n) return w;
  w.resize(n);
  const double a0 = 0.35875, a1 = 0.48829, a2 = 0.14128, a3 = 0.01168;
  // Dividing by n, not n - 1, makes the window periodic, as suits a transform of n points.
  const double step = 2.0 * std::numbers::pi / static_cast<double>(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double t = step * static_cast<double>(i);
    w[i] = a0 - a1 * std::cos(t) + a2 * std::cos(2 * t) - a3 * std::cos(3 * t);
  }
  return w;
}

std::vector<double> power_spectrum(std::span<const float> x) {
  const std::size_t n = x.size();
  const auto& w = blackman_harris(n);
  double* in = fftw_alloc_real(n);
  fftw_complex* out = fftw_alloc_complex(n / 2 + 1);
  fftw_plan plan = fftw_plan_dft_r2c_1d(static_cast<int>(n), in, out, FFTW_ESTIMATE);
  for (std::size_t i = 0; i < n; ++i) in[i] = static_cast<double>(x[i]) * w[i];
  fftw_execute(plan);
  std::vector<double> p(n / 2 + 1);
  for (std::size_t k = 0; k < p.size(); ++k) p[k] = out[k][0] * out[k][0] + out[k][1] * out[k][1];
  fftw_destroy_plan(plan);
  fftw_free(out);
  fftw_free(in);
  return p;
}

double spectrum_peak(std::span<const float> x, double rate) {
  const auto p = power_spectrum(x);
  // The search keeps off both end bins, since the fit below reads k - 1 and k + 1.
  std::size_t k = 1;
  for (std::size_t i = 1; i + 1 < p.size(); ++i)
    if (p[i] > p[k]) k = i;
  // A Gaussian through the log magnitudes of the three bins.
  const double a = std::log(p[k - 1]), b = std::log(p[k]), c = std::log(p[k + 1]);
  const double delta = 0.5 * (a - c) / (a - 2 * b + c);
  // At 48000 Hz and 4096 samples a bin is 11.72 Hz wide, so k = 85 with delta 0.25 gives about 999
  // Hz.
  return (static_cast<double>(k) + delta) * rate / static_cast<double>(x.size());
}

}  // namespace zadoziv::testing
