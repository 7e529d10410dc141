#include "dsp/resample.hpp"

#include "base/numeric.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace zadoziv::dsp::offline {

namespace {

constexpr double BETA = 9.0;
constexpr double ZERO_CROSSINGS = 32.0;

// The kernel regrouped by phase: for phase p (0 .. 511) and step m, `base` holds entry
// p + 512 m and `slope` the difference to the next entry, so that the weights of one
// output sample on either side of its centre are contiguous runs that vectorise. Entries
// past the table read as 0, and the last entry has no slope (it is used as it is).
struct PhaseTable {
  std::size_t steps = 0;  // per phase
  std::vector<float> base;
  std::vector<float> slope;

  explicit PhaseTable(const SincTable& t) {
    const std::size_t e = t.entries.size();
    steps = e / SincTable::STEPS + 2;
    base.assign(steps * SincTable::STEPS, 0.0f);
    slope.assign(steps * SincTable::STEPS, 0.0f);
    for (std::size_t j = 0; j < e; ++j) {
      const std::size_t p = j % SincTable::STEPS, m = j / SincTable::STEPS;
      base[p * steps + m] = t.entries[j];
      slope[p * steps + m] = j + 1 < e ? t.entries[j + 1] - t.entries[j] : 0.0f;
    }
  }
  const float* base_at(std::size_t phase) const { return base.data() + phase * steps; }
  const float* slope_at(std::size_t phase) const { return slope.data() + phase * steps; }
};

// Weights of `count` taps at one phase: w[m] = base[m] + frac * slope[m].
void weights(const float* base, const float* slope, float frac, std::size_t count, float* w) {
#pragma omp simd
  for (std::size_t m = 0; m < count; ++m) w[m] = base[m] + frac * slope[m];
}

// Converts every input to its own output length with one kernel. The kernel weights of
// an output position are the same for every channel, so they are worked out once and
// applied to each channel whose span still holds taps.
void convert(std::span<const std::span<const float>> inputs, std::span<std::vector<float>> outputs,
             const SincTable& table, double ratio) {
  const PhaseTable phases(table);
  const double r_half = table.half_width;
  const std::size_t e = table.entries.size();
  std::size_t longest_in = 0, longest_out = 0;
  for (auto in : inputs) longest_in = std::max(longest_in, in.size());
  for (const auto& out : outputs) longest_out = std::max(longest_out, out.size());
  if (longest_in == 0 || e == 0) return;

  std::vector<float> wl(phases.steps + 1), wr(phases.steps + 1);
  const double steps = SincTable::STEPS;
  for (std::size_t i = 0; i < longest_out; ++i) {
    const double b = static_cast<double>(i) / ratio;
    // Past the input's end (or beyond any integer range): nothing left to read.
    if (!(b - r_half < static_cast<double>(longest_in))) break;
    const std::int64_t lo = std::max<std::int64_t>(static_cast<std::int64_t>(std::ceil(b - r_half)), 0);
    const std::int64_t hi = std::min<std::int64_t>(static_cast<std::int64_t>(std::floor(b + r_half)),
                                                   static_cast<std::int64_t>(longest_in) - 1);
    if (hi < lo) continue;
    const std::int64_t fb = static_cast<std::int64_t>(std::floor(b));
    const double phi = b - static_cast<double>(fb);

    // Left of the centre: taps fb - m at distance (phi + m) input samples.
    const double dl = phi * steps;
    const std::size_t pl = static_cast<std::size_t>(dl);
    const float fl = static_cast<float>(dl - static_cast<double>(pl));
    const std::int64_t left_top = std::min(fb, hi);
    const std::size_t nl = left_top >= lo ? static_cast<std::size_t>(fb - lo + 1) : 0;
    if (nl) weights(phases.base_at(pl), phases.slope_at(pl), fl, nl, wl.data());
    // Right of the centre: taps fb + 1 + m at distance (1 - phi + m) input samples.
    const double dr = (1.0 - phi) * steps;
    std::size_t pr = static_cast<std::size_t>(dr), off = 0;
    const float fr = static_cast<float>(dr - static_cast<double>(pr));
    if (pr >= SincTable::STEPS) pr -= SincTable::STEPS, off = 1;
    const std::size_t nr = hi > fb ? static_cast<std::size_t>(hi - fb) : 0;
    if (nr) weights(phases.base_at(pr) + off, phases.slope_at(pr) + off, fr, nr, wr.data());

    for (std::size_t c = 0; c < inputs.size(); ++c) {
      if (i >= outputs[c].size()) continue;
      const float* x = inputs[c].data();
      const std::int64_t top = std::min<std::int64_t>(hi, static_cast<std::int64_t>(inputs[c].size()) - 1);
      if (top < lo) continue;
      float acc = 0.0f;
      // Left taps that exist in this channel: m from fb - min(fb, top) to fb - lo.
      const std::int64_t first_k = std::min(fb, top);
      if (first_k >= lo) {
        const std::size_t m0 = static_cast<std::size_t>(fb - first_k), m1 = static_cast<std::size_t>(fb - lo);
        const float* xl = x + fb;
#pragma omp simd reduction(+ : acc)
        for (std::size_t m = m0; m <= m1; ++m) acc += wl[m] * xl[-static_cast<std::ptrdiff_t>(m)];
      }
      if (top > fb) {
        const std::size_t n = static_cast<std::size_t>(top - fb);
        const float* xr = x + fb + 1;
#pragma omp simd reduction(+ : acc)
        for (std::size_t m = 0; m < n; ++m) acc += wr[m] * xr[m];
      }
      outputs[c][i] = acc;
    }
  }
}

std::uint64_t rounded_length(std::size_t frames, double ratio) {
  const std::int64_t n = num::round_i64(static_cast<double>(frames) * ratio);
  return static_cast<std::uint64_t>(std::clamp<std::int64_t>(n, 0, static_cast<std::int64_t>(MAX_FRAMES)));
}

}  // namespace

double bessel_i0(double x) {
  const double q = (x / 2.0) * (x / 2.0);
  double sum = 1.0, term = 1.0;
  for (int k = 1; k <= 63; ++k) {
    term *= q / (static_cast<double>(k) * k);
    sum += term;
    if (term < 1e-12 * sum) break;
  }
  return sum;
}

SincTable SincTable::design(double ratio) {
  double fc = ratio < 1.0 ? 0.94 * ratio : 0.97;
  fc = std::clamp(fc, 0.01, 1.0);  // also catches NaN below
  if (std::isnan(fc)) fc = 0.97;
  SincTable t;
  t.half_width = ZERO_CROSSINGS / fc;
  const auto count = static_cast<std::size_t>(std::ceil(t.half_width * STEPS)) + 2;
  t.entries.resize(count);
  const double i0_beta = bessel_i0(BETA);
  for (std::size_t i = 0; i < count; ++i) {
    const double tt = static_cast<double>(i) / STEPS;
    const double u = tt / t.half_width;
    if (u >= 1.0) {
      t.entries[i] = 0.0f;
      continue;
    }
    const double a = std::numbers::pi * fc * tt;
    const double sinc = std::fabs(a) < 1e-12 ? 1.0 : std::sin(a) / a;
    const double window = bessel_i0(BETA * std::sqrt(std::max(1.0 - u * u, 0.0))) / i0_beta;
    t.entries[i] = static_cast<float>(fc * sinc * window);
  }
  return t;
}

std::vector<float> resample_channel(std::span<const float> samples, std::uint64_t frames, const SincTable& table,
                                    double ratio) {
  std::vector<std::vector<float>> out(1, std::vector<float>(frames, 0.0f));
  if (!(ratio > 0.0) || !std::isfinite(ratio)) return std::move(out[0]);
  const std::span<const float> in[1] = {samples};
  convert(in, out, table, ratio);
  return std::move(out[0]);
}

Channels resample_ratio(ChannelsView channels, std::uint64_t frames, double ratio) {
  Channels out(channels.size(), std::vector<float>(frames, 0.0f));
  if (!(ratio > 0.0) || !std::isfinite(ratio) || channels.empty()) return out;
  const SincTable table = SincTable::design(ratio);
  const std::vector<std::span<const float>> in(channels.begin(), channels.end());
  convert(in, out, table, ratio);
  return out;
}

Channels resample(ChannelsView channels, std::uint32_t from_rate, std::uint32_t to_rate) {
  if (from_rate == to_rate || from_rate == 0 || to_rate == 0) return Channels(channels.begin(), channels.end());
  const double ratio = static_cast<double>(to_rate) / static_cast<double>(from_rate);
  Channels out;
  out.reserve(channels.size());
  for (const auto& c : channels) out.emplace_back(rounded_length(c.size(), ratio), 0.0f);
  if (channels.empty()) return out;
  const SincTable table = SincTable::design(ratio);
  const std::vector<std::span<const float>> in(channels.begin(), channels.end());
  convert(in, out, table, ratio);
  return out;
}

}  // namespace zadoziv::dsp::offline
