#include "dsp/stretch.hpp"

#include "base/numeric.hpp"
#include "dsp/resample.hpp"
#include "dsp/util.hpp"
#include "dsp/vec.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace zadoziv::dsp::offline {

namespace {

// The mono guide that the similarity search runs on (the mean of the channels), split
// into its even and odd samples: the search correlates every second sample of a hop, so
// that a candidate's samples are one contiguous run of one half. Both halves are padded
// with zeros past the input.
class Guide {
 public:
  Guide(ChannelsView channels, std::size_t length, std::size_t padded) {
    const float count = static_cast<float>(channels.size());
    for (int parity = 0; parity < 2; ++parity) halves_[parity].assign(padded / 2 + 1, 0.0f);
    for (std::size_t l = 0; l < length; ++l) {
      float sum = 0.0f;
      for (const auto& c : channels)
        if (l < c.size()) sum += c[l];
      halves_[l & 1][l / 2] = sum / count;
    }
  }

  // The samples q, q + 2, q + 4, ... of the guide.
  const float* run(std::size_t q) const { return halves_[q & 1].data() + q / 2; }

 private:
  std::vector<float> halves_[2];
};

// The input position of the next window: the candidate near the nominal position whose
// samples best continue the previous window (normalised correlation, searched in steps
// of 4, then refined to single samples around the winner; the earliest wins ties).
// `sums` is scratch for the candidates' energies, from prefix sums of squares over the
// searched span of each half.
std::size_t best_match(const Guide& g, std::size_t continuation, std::int64_t nominal, std::size_t search,
                       std::size_t half_hop, std::vector<double>& sums) {
  const std::int64_t lo = std::max<std::int64_t>(nominal - static_cast<std::int64_t>(search), 0);
  const std::int64_t hi = nominal + static_cast<std::int64_t>(search);
  const auto base = static_cast<std::size_t>(lo) & ~std::size_t{1};
  const std::size_t span = static_cast<std::size_t>(hi - lo) / 2 + half_hop + 2;
  sums.resize(2 * (span + 1));
  for (int parity = 0; parity < 2; ++parity) {
    const float* h = g.run(base + static_cast<std::size_t>(parity));
    double* ps = sums.data() + parity * (span + 1);
    ps[0] = 0.0;
    for (std::size_t m = 0; m < span; ++m) ps[m + 1] = ps[m] + double(h[m]) * h[m];
  }
  const auto energy = [&](std::size_t q) {
    const double* ps = sums.data() + (q & 1) * (span + 1);
    const std::size_t m = (q - base) / 2;
    return std::max(ps[m + half_hop] - ps[m], 0.0);
  };

  const float* c = g.run(continuation);
  double best = -std::numeric_limits<double>::infinity();
  std::int64_t at = -1;
  const auto score = [&](std::int64_t q) {
    const auto uq = static_cast<std::size_t>(q);
    const double s = vec::dot(c, g.run(uq), half_hop) / std::sqrt(1e-9 + energy(uq));
    if (s > best) best = s, at = q;
  };
  for (std::int64_t q = lo; q <= hi; q += 4) score(q);
  if (at < 0) return static_cast<std::size_t>(std::max<std::int64_t>(nominal, 0));
  const std::int64_t coarse = at;
  for (std::int64_t q = std::max(coarse - 3, lo); q <= std::min(coarse + 3, hi); ++q) score(q);
  return static_cast<std::size_t>(at);
}

Channels padded_copy(ChannelsView channels, std::size_t frames) {
  Channels out(channels.begin(), channels.end());
  for (auto& c : out) c.resize(frames, 0.0f);
  return out;
}

}  // namespace

StretchSizes stretch_sizes(float sample_rate) {
  const double sr = sanitize_rate(sample_rate);
  auto window = static_cast<std::size_t>(std::trunc(0.04 * sr)) & ~std::size_t{1};
  window = std::clamp<std::size_t>(window, 64, 8192);
  const auto search = std::clamp<std::size_t>(static_cast<std::size_t>(std::trunc(0.01 * sr)), 8, 2048);
  return {window, window / 2, search};
}

Channels time_stretch(ChannelsView channels, double ratio, float sample_rate) {
  ratio = std::isfinite(ratio) ? std::clamp(ratio, 0.1, 10.0) : 1.0;
  const std::size_t length = longest(channels);
  const auto frames = static_cast<std::size_t>(
      std::clamp<std::int64_t>(num::round_i64(static_cast<double>(length) * ratio), 0, MAX_FRAMES));
  if (channels.empty() || length == 0) return Channels(channels.size(), std::vector<float>(frames, 0.0f));
  if (std::fabs(ratio - 1.0) < 1e-9) return padded_copy(channels, frames);

  const auto [n, hop, search] = stretch_sizes(sample_rate);
  const std::vector<float> window = hann(n);

  // Reads reach at most one search radius and two hops past the nominal end.
  const Guide guide(channels, length, length + search + 2 * hop + n + 16);
  const std::size_t half_hop = (hop + 1) / 2;
  // Each frame adds its first hop onto the second hop of the frame before and appends its
  // second hop, so the result is written in order without being zero-filled first.
  Channels out(channels.size());
  for (auto& c : out) c.reserve(frames + n);
  std::vector<double> sums;

  std::size_t source = 0;
  for (std::size_t p = 0, k = 0; p < frames; p += hop, ++k) {
    if (k > 0) source = best_match(guide, source + hop, num::round_i64(double(p) / ratio), search, half_hop, sums);
    for (std::size_t c = 0; c < channels.size(); ++c) {
      const auto& in = channels[c];
      const std::size_t count = source < in.size() ? std::min(n, in.size() - source) : 0;
      const float* x = in.data() + source;
      auto& o = out[c];
      const std::size_t added = k > 0 ? hop : 0;  // samples already present from p on
      for (std::size_t j = 0; j < added; ++j) o[p + j] += j < count ? x[j] * window[j] : 0.0f;
      for (std::size_t j = added; j < n; ++j) o.push_back(j < count ? x[j] * window[j] : 0.0f);
    }
  }
  // The window sum at output i: the windows of the frame that starts in i's hop and of the
  // one before it (the window is two hops long, and every frame up to i was laid).
  for (auto& c : out) {
    for (std::size_t i = 0; i < frames; ++i) {
      const std::size_t r = i % hop;
      const float wsum = i >= hop ? window[r + hop] + window[r] : window[r];
      if (wsum > 0.001f) c[i] /= wsum;
    }
    c.resize(frames);
  }
  return out;
}

Channels pitch_shift(ChannelsView channels, float semitones, float sample_rate) {
  if (!std::isfinite(semitones)) semitones = 0.0f;
  semitones = std::clamp(semitones, -48.0f, 48.0f);
  if (std::fabs(semitones) < 1e-4f) return Channels(channels.begin(), channels.end());

  const double r = std::exp2(static_cast<double>(semitones) / 12.0);
  Channels stretched;
  if (r >= 0.1 && r <= 10.0) {
    stretched = time_stretch(channels, r, sample_rate);
  } else {
    const Channels half = time_stretch(channels, std::sqrt(r), sample_rate);
    stretched = time_stretch(half, std::sqrt(r), sample_rate);
  }
  const std::size_t length = longest(channels), stretched_length = longest(stretched);
  Channels out;
  if (length == 0 || stretched_length == 0) {
    for (const auto& c : channels) out.emplace_back(c.size(), 0.0f);
    return out;
  }
  out = resample_ratio(stretched, length, static_cast<double>(length) / static_cast<double>(stretched_length));
  for (std::size_t c = 0; c < out.size(); ++c) out[c].resize(channels[c].size());
  return out;
}

}  // namespace zadoziv::dsp::offline
