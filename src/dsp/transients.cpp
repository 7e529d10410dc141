/*
 * Turns planar audio into an increasing list of sample positions where sounds start. A first pass
 * transforms overlapping Hann frames, averages their power over the channels, and stores one
 * spectral flux and one energy value per frame. Peak picking runs afterwards on the stored values,
 * since its tests need later frames too. A frame that passes goes to Refiner, which returns to the
 * samples for a position finer than the hop; the rise it measures can also decide whether the
 * frame is kept.
 */
#include "dsp/transients.hpp"

#include "base/numeric.hpp"
#include "dsp/fft.hpp"
#include "dsp/util.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>
#include <optional>

namespace zadoziv::dsp::offline {

namespace {

// The analysed channels, read with NaN and infinite samples as 0 and 0 past their ends.
struct Source {
  ChannelsView channels;

  float at(std::size_t c, std::int64_t t) const {
    const auto& ch = channels[c];
    if (t < 0 || static_cast<std::uint64_t>(t) >= ch.size()) return 0.0f;
    const float v = ch[static_cast<std::size_t>(t)];
    return std::isfinite(v) ? v : 0.0f;
  }
};

// Places an onset frame on a sample: the position where the energy of the first
// difference over the next 3 ms rises most against the 6 ms before it, moved back to
// where that rise starts.
class Refiner {
 public:
  Refiner(const Source& src, std::size_t fft, std::size_t hop, std::int64_t before, std::int64_t after,
          std::int64_t settle)
      : src_(src), fft_(static_cast<std::int64_t>(fft)), hop_(static_cast<std::int64_t>(hop)), b6_(before),
        w3_(after), h05_(settle) {}

  // (position, log of the rise at the position before moving back).
  std::pair<std::int64_t, double> refine(std::size_t frame) {
    const std::int64_t start = static_cast<std::int64_t>(frame) * hop_;
    r0_ = std::max<std::int64_t>(start - b6_, 0);
    // The search spans one and a half frames from the frame's start, and the extra w3_ lets the
    // last candidate still read its full window ahead.
    r1_ = start + fft_ + fft_ / 2 + w3_;
    prefix_.assign(static_cast<std::size_t>(r1_ - r0_) + 1, 0.0);
    for (std::int64_t t = r0_; t < r1_; ++t) {
      double e = 0.0;
      for (std::size_t c = 0; c < src_.channels.size(); ++c) {
        const double d = double(src_.at(c, t)) - double(src_.at(c, t - 1));
        e += d * d;
      }
      prefix_[static_cast<std::size_t>(t - r0_) + 1] = prefix_[static_cast<std::size_t>(t - r0_)] + e;
    }
    std::int64_t best = start;
    double best_log = std::log(ratio(start));
    for (std::int64_t t = start + 1; t < start + fft_ + fft_ / 2; ++t) {
      const double l = std::log(ratio(t));
      // On equal rises the later position wins; in digital silence every ratio is 1, so the search
      // ends on its last sample.
      if (best_log <= l) best = t, best_log = l;
    }
    std::int64_t pos = best;
    if (best > 0) {
      // The threshold is the geometric mean of the energies after and before the jump: 0.01 after
      // and 0.0001 before give 0.001. Scanning forward from at most w3_ samples earlier, the first
      // short window above it marks the start; if none is, best stays.
      const double theta = std::sqrt(mean(best, best + w3_) * mean(best - b6_, best));
      const std::int64_t span = std::min(w3_, best);
      for (std::int64_t u = best - span; u < best; ++u)
        if (mean(u, u + h05_) > theta) {
          pos = u;
          break;
        }
    }
    return {pos, best_log};
  }

 private:
  // Mean energy over [a, b) clipped to the range refine has summed. Dividing by the clipped length
  // keeps averages near the buffer's start undiluted, and an empty range gives 0 instead of
  // dividing by zero.
  double mean(std::int64_t a, std::int64_t b) const {
    a = std::clamp(a, r0_, r1_);
    b = std::clamp(b, a, r1_);
    const double sum = prefix_[static_cast<std::size_t>(b - r0_)] - prefix_[static_cast<std::size_t>(a - r0_)];
    return sum / static_cast<double>(std::max<std::int64_t>(b - a, 1));
  }
  double ratio(std::int64_t t) const { return (mean(t, t + w3_) + 1e-12) / (mean(t - b6_, t) + 1e-12); }

  const Source& src_;
  std::int64_t fft_, hop_, b6_, w3_, h05_;
  std::int64_t r0_ = 0, r1_ = 0;
  // Entry i holds the summed energy of the i samples from r0_ on, so a window's sum is one
  // subtraction; refine rebuilds it on each call.
  std::vector<double> prefix_;
};

// x samples -> frames (integer division by the hop), at least 1.
std::size_t frames_of(double seconds, double sr, std::size_t hop) {
  return std::max<std::size_t>(static_cast<std::size_t>(std::trunc(seconds * sr)) / hop, 1);
}
std::int64_t samples_of(double seconds, double sr) {
  return std::max<std::int64_t>(static_cast<std::int64_t>(std::trunc(seconds * sr)), 1);
}

}  // namespace

std::vector<Band> log_bands(std::size_t fft_size, float sample_rate) {
  const float sr = sanitize_rate(sample_rate);
  const float fmax = std::min(0.45f * sr, 20000.0f);
  std::vector<Band> bands;
  if (fmax < 30.0f || fft_size == 0) return bands;
  const double bin_hz = double(sr) / double(fft_size);
  std::vector<std::int64_t> bins;
  for (float f = 30.0f; f <= fmax; f *= 1.0293022f) {
    const std::int64_t bin = num::round_i64(double(f) / bin_hz);
    // Neighbouring low frequencies round to the same bin, so only growth is kept. At 48000 Hz and
    // 1024 points a bin is 46.875 Hz wide: 30 Hz gives bin 1, and bins 1, 2, 3 then form a band
    // holding bin 2 alone with weight 1.
    if (bins.empty() || bin > bins.back()) bins.push_back(bin);
  }
  for (std::size_t i = 0; i + 2 < bins.size(); ++i) {
    const std::int64_t lo = bins[i], centre = bins[i + 1], hi = bins[i + 2];
    Band band;
    float sum = 0.0f;
    for (std::int64_t k = lo; k <= hi; ++k) {
      const float w = k <= centre ? float(k - lo) / float(std::max<std::int64_t>(centre - lo, 1))
                                  : float(hi - k) / float(std::max<std::int64_t>(hi - centre, 1));
      if (w <= 0.0f) continue;
      band.emplace_back(static_cast<std::size_t>(k), w);
      sum += w;
    }
    if (!(sum > 0.0f)) continue;
    for (auto& [k, w] : band) w /= sum;
    bands.push_back(std::move(band));
  }
  return bands;
}

std::vector<std::uint64_t> detect_transients(ChannelsView channels, float sample_rate, float sensitivity) {
  const Source src{channels.first(std::min<std::size_t>(channels.size(), MAX_CHANNELS))};
  const std::size_t count = src.channels.size();
  const std::size_t length = longest(src.channels);
  const double sr = sanitize_rate(sample_rate);
  const double s = std::isfinite(sensitivity) ? std::clamp(sensitivity, 0.0f, 1.0f) : 0.5;
  // At 48000 Hz, 12 ms is about 576 samples, which rounds up to a 1024-point frame and a hop of
  // 256.
  const std::size_t n = std::bit_ceil(std::clamp<std::size_t>(static_cast<std::size_t>(std::trunc(0.012 * sr)), 64, 8192));
  const std::size_t hop = n / 4;
  // Must precede the frame count, whose unsigned subtraction would wrap for a buffer shorter than
  // one frame.
  if (count == 0 || length < n) return {};
  const std::size_t frames = (length - n) / hop + 1;

  const std::vector<float> window = hann(n);
  const std::vector<Band> bands = log_bands(n, static_cast<float>(sr));

  // Spectral flux and energy of every frame.
  fft::RealForward fft(n);
  std::vector<float> power(n / 2 + 1);
  std::vector<double> energy(frames), flux(frames, 0.0), values(bands.size()), previous(bands.size());
  const float per_channel = 1.0f / static_cast<float>(count);
  // A full-scale sine under a Hann window peaks near n / 4 in magnitude, so this division keeps
  // the compression independent of the frame size.
  const double compress = 10000.0 / double(n / 4);
  for (std::size_t f = 0; f < frames; ++f) {
    std::fill(power.begin(), power.end(), 0.0f);
    for (std::size_t c = 0; c < count; ++c) {
      const auto& ch = src.channels[c];
      auto in = fft.input();
      const std::size_t from = f * hop;
      const std::size_t avail = from < ch.size() ? std::min(n, ch.size() - from) : 0;
      for (std::size_t j = 0; j < avail; ++j) {
        const float v = ch[from + j];
        in[j] = std::isfinite(v) ? v * window[j] : 0.0f;
      }
      std::fill(in.begin() + static_cast<std::ptrdiff_t>(avail), in.end(), 0.0f);
      fft.execute();
      const auto out = fft.output();
      for (std::size_t k = 0; k < power.size(); ++k) power[k] += std::norm(out[k]) * per_channel;
    }
    double e = 0.0;
    for (float p : power) e += p;
    energy[f] = e;
    for (std::size_t b = 0; b < bands.size(); ++b) {
      double sum = 0.0;
      for (auto [k, w] : bands[b])
        if (k < power.size()) sum += double(w) * std::sqrt(double(power[k]));
      values[b] = std::log10(1.0 + compress * sum);
    }
    if (f > 0) {
      double x = 0.0;
      for (std::size_t b = 0; b < bands.size(); ++b) {
        // The reference is the largest of the same and adjacent bands one frame earlier, so a tone
        // gliding into the next band adds little or no flux.
        double ref = std::max(0.0, previous[b]);
        if (b > 0) ref = std::max(ref, previous[b - 1]);
        if (b + 1 < bands.size()) ref = std::max(ref, previous[b + 1]);
        x += std::max(0.0, values[b] - ref);
      }
      flux[f] = x;
    }
    std::swap(values, previous);
  }

  // Peak picking.
  const std::size_t m30 = frames_of(0.03, sr, hop), b100 = frames_of(0.1, sr, hop), a70 = 1 + frames_of(0.07, sr, hop);
  // Margin over the local mean: 10 at sensitivity 0, 2.5 at 0.5 and 0.625 at 1.
  const double delta = 2.5 * std::exp2((0.5 - s) * 4.0);
  std::vector<double> sums(frames + 1, 0.0);
  for (std::size_t f = 0; f < frames; ++f) sums[f + 1] = sums[f] + flux[f];
  Refiner refiner(src, n, hop, samples_of(0.006, sr), samples_of(0.003, sr), samples_of(0.0005, sr));
  std::vector<std::uint64_t> positions;
  std::optional<std::size_t> last;
  for (std::size_t i = 0; i < frames; ++i) {
    const double x = flux[i];
    if (!(x > 0.0)) continue;
    const std::size_t lo = i >= m30 ? i - m30 : 0, hi = std::min(i + m30, frames - 1);
    if (*std::max_element(flux.begin() + static_cast<std::ptrdiff_t>(lo), flux.begin() + static_cast<std::ptrdiff_t>(hi) + 1) > x)
      continue;
    const std::size_t mlo = i >= b100 ? i - b100 : 0, mhi = std::min(i + a70, frames);
    const double mu = (sums[mhi] - sums[mlo]) / double(std::max<std::size_t>(mhi - mlo, 1));
    if (x < mu + delta) continue;
    // Equal peaks pass the maximum test together; this keeps the earlier one. Only accepted frames
    // set last, so a rejected candidate does not block its neighbours.
    if (last && i - *last < m30) continue;
    const auto [pos, rise] = refiner.refine(i);
    const double before = energy[i > 0 ? i - 1 : 0];
    const bool louder = energy[i] > before || (i + 1 < frames && energy[i + 1] > before);
    // Flux also grows when the spectrum changes without getting louder. Such a frame stays only if
    // the difference energy at least doubles at the refined position, as the rise is a natural
    // logarithm.
    if (!louder && !(rise >= std::numbers::ln2)) continue;
    last = i;
    const auto p = static_cast<std::uint64_t>(std::max<std::int64_t>(pos, 0));
    // Search ranges of nearby frames can overlap and yield the same or an earlier sample; dropping
    // it keeps the result strictly increasing.
    if (positions.empty() || p > positions.back()) positions.push_back(p);
  }
  return positions;
}

}  // namespace zadoziv::dsp::offline
