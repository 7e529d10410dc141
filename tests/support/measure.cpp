/*
 * Measures frequency, amplitude and decay of sampled signals. power_spectrum windows the signal
 * and transforms it, and peak_frequency interpolates around the strongest bin. amplitude_at uses
 * the same cached window but correlates at one chosen frequency without an FFT, and fall_time
 * works on plain window energies. The window cache has no lock, so the spectral functions are for
 * one thread at a time.
 */
#include "support/measure.hpp"

#include <fftw3.h>

#include <cmath>
#include <map>
#include <complex>
#include <numbers>

namespace zadoziv::testing {

const std::vector<double>& blackman_harris(std::size_t n) {
  // Made once per length: the measurements of a test use a few lengths many times.
  static std::map<std::size_t, std::vector<double>> cache;
  // A new length gets an empty entry, which fails the size test and is filled. Map references
  // survive later insertions, so returned windows stay valid.
  std::vector<double>& w = cache[n];
  if (w.size() == n) return w;
  w.resize(n);
  const double a0 = 0.35875, a1 = 0.48829, a2 = 0.14128, a3 = 0.01168;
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

double peak_frequency(std::span<const float> x, double rate) {
  const auto p = power_spectrum(x);
  // Bin 0 and the last bin are left out so that the peak has a neighbour on both sides.
  std::size_t k = 1;
  for (std::size_t i = 1; i + 1 < p.size(); ++i)
    if (p[i] > p[k]) k = i;
  // A Gaussian through the log magnitudes of the three bins.
  const double a = std::log(p[k - 1]), b = std::log(p[k]), c = std::log(p[k + 1]);
  // The offset leans to the stronger neighbour: logs 1, 3, 2 give 0.5 * -1 / -3, about +0.17 bin.
  const double delta = 0.5 * (a - c) / (a - 2 * b + c);
  return (static_cast<double>(k) + delta) * rate / static_cast<double>(x.size());
}

double amplitude_at(std::span<const float> x, double freq, double rate) {
  const auto& w = blackman_harris(x.size());
  const double dphi = 2.0 * std::numbers::pi * freq / rate;
  std::complex<double> acc = 0.0, rot = std::polar(1.0, -dphi), e = 1.0;
  double wsum = 0.0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    acc += static_cast<double>(x[i]) * w[i] * e;
    wsum += w[i];
    e *= rot;
    if ((i & 1023) == 1023) e /= std::abs(e);  // keep the rotation on the unit circle
  }
  // A real sine splits its amplitude between the positive and negative frequency, hence the 2;
  // dividing by the window's sum undoes its gain.
  return 2.0 * std::abs(acc) / wsum;
}

double fall_time(std::span<const float> x, double rate, std::size_t window, double from_db, double to_db) {
  std::vector<double> t, db;
  double first = 0;
  for (std::size_t pos = 0; pos + window <= x.size(); pos += window) {
    double e = 0;
    for (std::size_t i = 0; i < window; ++i) e += static_cast<double>(x[pos + i]) * x[pos + i];
    const double level = 10 * std::log10(e / static_cast<double>(window) + 1e-300);
    if (pos == 0) first = level;
    // With the defaults, windows less than 3 dB below the first are skipped, and the first one
    // more than 50 dB below ends the scan, so a later noise floor cannot bend the line.
    if (level - first > from_db) continue;
    if (level - first < to_db) break;
    t.push_back((static_cast<double>(pos) + static_cast<double>(window) / 2.0) / rate);
    db.push_back(level);
  }
  // Least squares: slope = cov(t, db) / var(t).
  const double n = static_cast<double>(t.size());
  double st = 0, sd = 0, stt = 0, s_td = 0;
  for (std::size_t i = 0; i < t.size(); ++i) {
    st += t[i];
    sd += db[i];
    stt += t[i] * t[i];
    s_td += t[i] * db[i];
  }
  const double slope = (n * s_td - st * sd) / (n * stt - st * st);
  // The fit needs at least two windows in range. A slope of -30 dB per second gives 2 seconds.
  return -60.0 / slope;
}

}  // namespace zadoziv::testing
