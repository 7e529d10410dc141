/*
 * Builds sine sweeps, measures the level and spectrum of sample vectors, and moves planar channels
 * to and from raw interleaved float files. No function keeps state between calls. Where a range is
 * taken it is half-open, from `from` up to but excluding `to`, and is cut at the end of the
 * signal. The files carry no header, so a reader must pass the channel count used in writing.
 */
#include "dsp/signals.hpp"

#include "dsp/fft.hpp"
#include "support/support.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <stdexcept>

namespace zadoziv::testing::signals {

// Follows the frequency law that sweep() integrates, so sample i of a sweep can be matched to its
// frequency. Halfway from 20 to 20000 Hz gives about 632 Hz exponential and 10010 Hz linear; f1
// belongs to i = n, one past the last sample.
double sweep_freq(std::size_t i, std::size_t n, double f0, double f1, bool exponential) {
  const double x = double(i) / double(n);
  return exponential ? f0 * std::pow(f1 / f0, x) : f0 + (f1 - f0) * x;
}

std::vector<float> sweep(std::size_t n, double f0, double f1, double rate, double amp, bool exponential) {
  // Phase: 2 pi f0 T / ln(k) (k^(t/T) - 1) with k = f1 / f0 (exponential), or
  // 2 pi (f0 t + (f1 - f0) t^2 / 2T) (linear).
  std::vector<float> v(n);
  // k is a divisor in the exponential form, which therefore needs positive, different f0 and f1.
  const double t_total = double(n) / rate, k = std::log(f1 / f0);
  for (std::size_t i = 0; i < n; ++i) {
    const double t = double(i) / rate;
    // The closed form gives each sample its phase directly, so no rounding error accumulates. One
    // second from 100 to 200 Hz linear ends at 150 cycles.
    const double cycles = exponential ? f0 * t_total / k * (std::exp(k * t / t_total) - 1)
                                      : f0 * t + (f1 - f0) * t * t / (2 * t_total);
    v[i] = static_cast<float>(amp * std::sin(2 * std::numbers::pi * cycles));
  }
  return v;
}

// A least-squares fit, so the range need not hold whole cycles. An empty range or a zero freq
// makes the first pivot zero and the result NaN.
double amplitude(const std::vector<float>& x, double freq, double rate, std::size_t from, std::size_t to) {
  // Normal equations of x ~ a sin + b cos + c.
  double m[3][3] = {}, r[3] = {};
  for (std::size_t i = from; i < to && i < x.size(); ++i) {
    const double w = 2 * std::numbers::pi * freq * double(i) / rate;
    const double basis[3] = {std::sin(w), std::cos(w), 1.0};
    for (int a = 0; a < 3; ++a) {
      r[a] += basis[a] * x[i];
      for (int b = 0; b < 3; ++b) m[a][b] += basis[a] * basis[b];
    }
  }
  // Gaussian elimination (the matrix is well conditioned for a few cycles or more).
  for (int c = 0; c < 3; ++c)
    for (int row = c + 1; row < 3; ++row) {
      const double f = m[row][c] / m[c][c];
      for (int k = c; k < 3; ++k) m[row][k] -= f * m[c][k];
      r[row] -= f * r[c];
    }
  double sol[3];
  for (int c = 2; c >= 0; --c) {
    double s = r[c];
    for (int k = c + 1; k < 3; ++k) s -= m[c][k] * sol[k];
    sol[c] = s / m[c][c];
  }
  // Combining the sine and cosine parts removes the phase: 3 and 4 give 5. The constant offset is
  // left out.
  return std::hypot(sol[0], sol[1]);
}

double rms(const std::vector<float>& x, std::size_t from, std::size_t to) {
  double s = 0;
  to = std::min(to, x.size());
  for (std::size_t i = from; i < to; ++i) s += double(x[i]) * x[i];
  return to > from ? std::sqrt(s / double(to - from)) : 0.0;
}

std::vector<double> average_spectrum_db(const std::vector<float>& x, std::size_t size) {
  std::vector<double> power(size / 2 + 1, 0.0);
  std::size_t frames = 0;
  // Skips a tenth at either end and overlaps frames by half: 10000 samples with size 2048 give six
  // frames, starting at 1000 to 6120. A size below 2 would never advance.
  for (std::size_t start = x.size() / 10; start + size <= x.size() - x.size() / 10; start += size / 2, ++frames) {
    const auto p = power_spectrum(std::span<const float>(x).subspan(start, size));
    for (std::size_t k = 0; k < power.size(); ++k) power[k] += p[k];
  }
  // With no complete frame the divisor is 1 and each bin reads the -300 dB floor.
  for (auto& p : power) p = 10 * std::log10(std::max(p / double(std::max<std::size_t>(frames, 1)), 1e-30));
  return power;
}

double max_level_db(const std::vector<float>& x, double rate, double f_lo, double f_hi, double amp,
                    std::size_t from, std::size_t to) {
  constexpr std::size_t N = 8192;
  std::vector<double> w(N);
  double wsum = 0;
  const double i0b = std::cyl_bessel_i(0.0, 20.0);
  for (std::size_t j = 0; j < N; ++j) {
    const double u = 2.0 * double(j) / double(N - 1) - 1.0;
    // Kaiser window with beta 20; the inner max keeps rounding at the ends from reaching the
    // square root as a negative.
    w[j] = std::cyl_bessel_i(0.0, 20.0 * std::sqrt(std::max(0.0, 1 - u * u))) / i0b;
    wsum += w[j];
  }
  dsp::fft::RealForward fft(N);
  double worst = 0;
  // Both limits round inward: at 48 kHz, 1000 to 2000 Hz covers bins 171 to 341.
  const auto k_lo = static_cast<std::size_t>(std::ceil(f_lo * N / rate));
  const auto k_hi = std::min<std::size_t>(N / 2, static_cast<std::size_t>(f_hi * N / rate));
  for (std::size_t start = from; start + N <= to && start + N <= x.size(); start += N / 4) {
    auto in = fft.input();
    for (std::size_t j = 0; j < N; ++j) in[j] = static_cast<float>(x[start + j] * w[j]);
    fft.execute();
    const auto out = fft.output();
    for (std::size_t k = k_lo; k <= k_hi; ++k) worst = std::max(worst, double(std::abs(out[k])));
  }
  // A sine of amplitude A peaks at A * sum(w) / 2.
  return db(worst / (amp * wsum / 2));
}

void write_f32(const std::filesystem::path& p, const Channels& channels) {
  std::size_t n = 0;
  for (const auto& c : channels) n = std::max(n, c.size());
  // Shorter channels end in zeros: {1, 2} and {3} are stored as 1, 3, 2, 0.
  std::vector<float> inter(n * channels.size(), 0.0f);
  for (std::size_t c = 0; c < channels.size(); ++c)
    for (std::size_t i = 0; i < channels[c].size(); ++i) inter[i * channels.size() + c] = channels[c][i];
  write_file(p, inter.data(), inter.size() * sizeof(float));
}

Channels read_f32(const std::filesystem::path& p, std::size_t channels) {
  const auto bytes = read_file(p);
  // Division drops an incomplete last frame: 20 bytes in two channels give 2 frames. The channel
  // count must not be zero.
  const std::size_t n = bytes.size() / sizeof(float) / channels;
  Channels out(channels, std::vector<float>(n));
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t c = 0; c < channels; ++c)
      std::memcpy(&out[c][i], bytes.data() + (i * channels + c) * sizeof(float), sizeof(float));
  return out;
}

}  // namespace zadoziv::testing::signals
