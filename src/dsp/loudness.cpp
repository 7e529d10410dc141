/*
 * Measures loudness and true peak of a stream in small steps. process_any cuts the input into
 * chunks that never cross the end of a 100 ms sub-block; run_chunk filters each chunk, adds up
 * squared output per channel and updates the true peak. When a sub-block is full, close_sub_block
 * turns the sums into one weighted power, stores it in a ring and files the overlapping 400 ms and
 * 3 s windows in histograms. The readout methods only read the ring, histograms and peak, so they
 * can be called between process calls without disturbing the measurement.
 */
#include "dsp/loudness.hpp"

#include "dsp/util.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace zadoziv::dsp::meter {

namespace {
// Four lanes of 32-bit floats (SSE2 registers on the baseline x86-64 target).
typedef float v4f __attribute__((vector_size(16)));
// Also serves as the mask type: comparing two v4f gives -1 (all bits set) in lanes where the test
// holds and 0 elsewhere, which is what select and the & operators rely on.
typedef std::int32_t v4i __attribute__((vector_size(16)));
typedef double v2d __attribute__((vector_size(16)));

constexpr std::uint32_t CHUNK = 64;        // frames handled per pass
constexpr std::uint32_t HIST = LoudnessMeter::TP_TAPS - 1;  // true-peak history kept between chunks
// 11 + 64 = 75, rounded up to 80. It must not fall below HIST + CHUNK, or one channel's chunk
// would overwrite the next channel's history.
constexpr std::uint32_t TP_STRIDE = 80;     // HIST + CHUNK rounded up
constexpr float MAX_FINITE = 3.40282347e38f;
// Input for lanes without a channel; it needs CHUNK entries because the lane loop reads it like a
// real buffer.
alignas(16) const float ZEROS[CHUNK] = {};

inline v4f splat(float x) { return v4f{x, x, x, x}; }
inline v4i splat_i(std::int32_t x) { return v4i{x, x, x, x}; }
// Clears the sign bit of each lane.
inline v4f vabs(v4f x) { return (v4f)((v4i)x & splat_i(0x7fffffff)); }
inline v4f select(v4i mask, v4f a) { return (v4f)((v4i)a & mask); }
inline v4f vmax(v4f a, v4f b) { return a > b ? a : b; }

// One transposed-direct-form-II stage over four lanes, with the state flushing and
// the non-finite reset of the scalar stage.
inline v4f stage(v4f x, v4f& z1, v4f& z2, v4f b0, v4f b1, v4f b2, v4f a1, v4f a2) {
  const v4f y = b0 * x + z1;
  // False for NaN and infinity. Such a lane outputs 0 and clears both its states; otherwise the
  // feedback terms would carry the bad value into all later output.
  const v4i fin = vabs(y) <= splat(MAX_FINITE);
  const v4f n1 = b1 * x - a1 * y + z2;
  const v4f n2 = b2 * x - a2 * y;
  const v4f m1 = vabs(n1), m2 = vabs(n2);
  // States at or below FLUSH_BOUND become exactly 0, so a decaying tail ends instead of lingering
  // in ever smaller numbers.
  z1 = select(fin & (m1 > splat(FLUSH_BOUND)) & (m1 <= splat(MAX_FINITE)), n1);
  z2 = select(fin & (m2 > splat(FLUSH_BOUND)) & (m2 <= splat(MAX_FINITE)), n2);
  return select(fin, y);
}

// Needs a positive power; a power of 1.0 gives -0.691 LUFS.
double block_lufs(double power) { return 10.0 * std::log10(power) - 0.691; }
}  // namespace

float bs1770_weight(const pan::SpeakerPos& s) {
  if (s.is_lfe) return 0.0f;
  const float az = std::fabs(s.azimuth);
  if (std::fabs(s.elevation) < 30.0f && az >= 60.0f && az <= 120.0f) return 1.41f;
  return 1.0f;
}

std::array<biquad::Coeffs, 2> k_weighting(float rate_in) {
  const double f = sanitize_rate(rate_in);
  std::array<biquad::Coeffs, 2> out{};
  {
    // The corner stays below half the rate, where the tangent would run off to infinity. The limit
    // takes effect only at rates under about 3433 Hz (1681.97 / 0.49).
    const double K = std::tan(std::numbers::pi * std::min(0.49 * f, 1681.974450955533) / f);
    const double Q = 0.7071752369554196, Vh = 1.5848647011308556, Vb = 1.2587209302325617;
    const double a0 = 1.0 + K / Q + K * K;
    out[0].b0 = static_cast<float>((Vh + Vb * K / Q + K * K) / a0);
    out[0].b1 = static_cast<float>(2.0 * (K * K - Vh) / a0);
    out[0].b2 = static_cast<float>((Vh - Vb * K / Q + K * K) / a0);
    out[0].a1 = static_cast<float>(2.0 * (K * K - 1.0) / a0);
    out[0].a2 = static_cast<float>((1.0 - K / Q + K * K) / a0);
  }
  {
    const double K = std::tan(std::numbers::pi * std::min(0.49 * f, 38.13547087602444) / f);
    const double Q = 0.5003270373238773;
    const double d = 1.0 + K / Q + K * K;
    // The numerator is not divided by d, following the BS.1770 filter. The gain at the top of the
    // band is therefore d, about 1.005 at 48 kHz, instead of 1.
    out[1].b0 = 1.0f;
    out[1].b1 = -2.0f;
    out[1].b2 = 1.0f;
    out[1].a1 = static_cast<float>(2.0 * (K * K - 1.0) / d);
    out[1].a2 = static_cast<float>((1.0 - K / Q + K * K) / d);
  }
  return out;
}

LoudnessMeter::LoudnessMeter(std::uint32_t channels, float sample_rate) {
  channels_ = std::clamp<std::uint32_t>(channels, 1, MAX_CHANNELS);
  if (channels_ == 6) weights_ = {1.0f, 1.0f, 1.0f, 0.0f, 1.41f, 1.41f};
  else weights_.assign(channels_, 1.0f);
  init(sample_rate);
}

LoudnessMeter::LoudnessMeter(std::span<const float> weights, float sample_rate) {
  // The size is limited before the cast to 32 bits, so a huge span cannot wrap round to a small
  // count.
  channels_ = std::clamp<std::uint32_t>(static_cast<std::uint32_t>(std::min<std::size_t>(weights.size(), MAX_CHANNELS)), 1,
                                        MAX_CHANNELS);
  weights_.assign(channels_, 1.0f);
  // Negative, NaN and infinite weights become 0. A channel of weight 0 adds nothing to the
  // loudness but still takes part in the true peak.
  for (std::uint32_t c = 0; c < channels_ && c < weights.size(); ++c)
    weights_[c] = std::isfinite(weights[c]) && weights[c] > 0.0f ? weights[c] : 0.0f;
  init(sample_rate);
}

LoudnessMeter LoudnessMeter::for_speakers(std::span<const pan::SpeakerPos> speakers, float sample_rate) {
  std::vector<float> w;
  w.reserve(speakers.size());
  for (const auto& s : speakers) w.push_back(bs1770_weight(s));
  return LoudnessMeter(std::span<const float>(w), sample_rate);
}

// Both constructors set channels_ first, because the group count and buffer sizes follow from it.
void LoudnessMeter::init(float sample_rate) {
  rate_ = sanitize_rate(sample_rate);
  // Rounded up: 6 channels take 2 groups, the second with two idle lanes.
  groups_ = (channels_ + 3) / 4;
  k_ = k_weighting(rate_);
  state_.assign(static_cast<std::size_t>(groups_) * 16, 0.0f);
  sums_.assign(static_cast<std::size_t>(groups_) * 4, 0.0);
  hist_count_.assign(BINS, 0);
  hist_energy_.assign(BINS, 0.0);
  st_count_.assign(BINS, 0);
  st_energy_.assign(BINS, 0.0);
  tp_buf_.assign(static_cast<std::size_t>(channels_) * TP_STRIDE, 0.0f);
  // Frames in 100 ms, 4410 at 44.1 kHz. At least 1, so that process_any always has a chunk to
  // take.
  sub_len_ = static_cast<std::uint32_t>(std::max<double>(std::round(0.1 * rate_), 1.0));

  // Prototype of the 4x interpolator: a sinc of 48 points under a Blackman window, split below
  // into 4 phases of 12 taps.
  std::array<double, 48> h{};
  for (int i = 0; i < 48; ++i) {
    // Steps of a quarter sample around a centre between two points, so x is -0.125 at i = 23 and
    // 0.125 at i = 24. No phase falls exactly on an input sample, which is why run_chunk also
    // compares the samples themselves.
    const double x = (i - 23.5) * 0.25;
    const double sinc = std::fabs(x) < 1e-12 ? 1.0 : std::sin(std::numbers::pi * x) / (std::numbers::pi * x);
    const double w = 0.42 - 0.5 * std::cos(2.0 * std::numbers::pi * i / 47.0) + 0.08 * std::cos(4.0 * std::numbers::pi * i / 47.0);
    h[i] = sinc * w;
  }
  // Phase p takes every fourth point starting at p. Dividing by the phase's own sum gives it unity
  // gain for a constant signal, so the four phases agree on level.
  for (int p = 0; p < 4; ++p) {
    double sum = 0.0;
    for (int m = 0; m < 12; ++m) sum += h[4 * m + p];
    for (int m = 0; m < 12; ++m)
      tp_phases_[p][m] = static_cast<float>(std::fabs(sum) > 0.000001 ? h[4 * m + p] / sum : h[4 * m + p]);
  }
}

void LoudnessMeter::process(std::span<const std::span<const float>> buffers, std::uint32_t frames) {
  process_any(buffers, frames);
}
void LoudnessMeter::process(std::span<const std::span<float>> buffers, std::uint32_t frames) {
  process_any(buffers, frames);
}

template <class Buffers>
void LoudnessMeter::process_any(Buffers buffers, std::uint32_t frames) {
  const std::uint32_t measured = static_cast<std::uint32_t>(std::min<std::size_t>(buffers.size(), channels_));
  // Without buffers this stays at frames, and the meter advances by that much silence.
  std::size_t total = frames;
  for (std::uint32_t c = 0; c < measured; ++c) total = std::min(total, buffers[c].size());
  const float* ptr[MAX_CHANNELS];
  std::size_t pos = 0;
  while (pos < total) {
    // run_chunk closes a full sub-block itself, so sub_pos_ is below sub_len_ here and n is at
    // least 1. From the start of a 4410-frame sub-block, long input gives 68 chunks of 64 and one
    // of 58.
    const std::uint32_t n = static_cast<std::uint32_t>(
        std::min<std::size_t>({static_cast<std::size_t>(CHUNK), total - pos, static_cast<std::size_t>(sub_len_ - sub_pos_)}));
    for (std::uint32_t c = 0; c < measured; ++c) ptr[c] = buffers[c].data() + pos;
    run_chunk(ptr, measured, n);
    pos += n;
  }
}

// n must not exceed CHUNK or the frames left in the sub-block, and each of the measured pointers
// must hold n samples.
void LoudnessMeter::run_chunk(const float* const* in, std::uint32_t measured, std::uint32_t n) {
  // K-weighting and energy, four channels per lane group.
  const v4f b0a = splat(k_[0].b0), b1a = splat(k_[0].b1), b2a = splat(k_[0].b2), a1a = splat(k_[0].a1),
            a2a = splat(k_[0].a2);
  const v4f b0b = splat(k_[1].b0), b1b = splat(k_[1].b1), b2b = splat(k_[1].b2), a1b = splat(k_[1].a1),
            a2b = splat(k_[1].a2);
  for (std::uint32_t g = 0; g < groups_; ++g) {
    const float* p[4];
    v4i live;
    for (int j = 0; j < 4; ++j) {
      const std::uint32_t c = g * 4 + static_cast<std::uint32_t>(j);
      const bool on = c < measured;
      p[j] = on ? in[c] : ZEROS;
      live[j] = on ? -1 : 0;
    }
    float* st = state_.data() + g * 16;
    v4f z1a, z2a, z1b, z2b;
    // Copied with memcpy because the vectors' storage is not assumed to have 16-byte alignment.
    std::memcpy(&z1a, st, 16);
    std::memcpy(&z2a, st + 4, 16);
    std::memcpy(&z1b, st + 8, 16);
    std::memcpy(&z2b, st + 12, 16);
    // Kept so that lanes without input, which the loop runs on zeros, can be put back afterwards.
    const v4f o1a = z1a, o2a = z2a, o1b = z1b, o2b = z2b;
    v2d s_lo, s_hi;
    std::memcpy(&s_lo, sums_.data() + g * 4, 16);
    std::memcpy(&s_hi, sums_.data() + g * 4 + 2, 16);
    for (std::uint32_t i = 0; i < n; ++i) {
      v4f x = {p[0][i], p[1][i], p[2][i], p[3][i]};
      // Non-finite input becomes 0 before the filter, so one bad sample does not wipe the filter
      // state.
      x = select(vabs(x) <= splat(MAX_FINITE), x);
      v4f y = stage(x, z1a, z2a, b0a, b1a, b2a, a1a, a2a);
      y = stage(y, z1b, z2b, b0b, b1b, b2b, a1b, a2b);
      // An idle lane may still ring from earlier input; the mask keeps that out of its sum.
      y = select(live, y);
      const v2d lo = {static_cast<double>(y[0]), static_cast<double>(y[1])};
      const v2d hi = {static_cast<double>(y[2]), static_cast<double>(y[3])};
      s_lo += lo * lo;
      s_hi += hi * hi;
    }
    // Lanes that were not measured keep their state.
    z1a = (v4f)(((v4i)z1a & live) | ((v4i)o1a & ~live));
    z2a = (v4f)(((v4i)z2a & live) | ((v4i)o2a & ~live));
    z1b = (v4f)(((v4i)z1b & live) | ((v4i)o1b & ~live));
    z2b = (v4f)(((v4i)z2b & live) | ((v4i)o2b & ~live));
    std::memcpy(st, &z1a, 16);
    std::memcpy(st + 4, &z2a, 16);
    std::memcpy(st + 8, &z1b, 16);
    std::memcpy(st + 12, &z2b, 16);
    std::memcpy(sums_.data() + g * 4, &s_lo, 16);
    std::memcpy(sums_.data() + g * 4 + 2, &s_hi, 16);
  }

  // True peak: four interpolation phases of the 12 newest samples, per channel.
  v4f taps[4][TP_TAPS];
  for (int ph = 0; ph < 4; ++ph)
    for (std::size_t m = 0; m < TP_TAPS; ++m) taps[ph][m] = splat(tp_phases_[ph][m]);
  float peak = true_peak_;
  for (std::uint32_t c = 0; c < measured; ++c) {
    float* b = tp_buf_.data() + static_cast<std::size_t>(c) * TP_STRIDE;
    for (std::uint32_t i = 0; i < n; ++i) {
      const float v = in[c][i];
      // The history has to stay finite, since each stored sample enters the next 11 positions as
      // well.
      b[HIST + i] = std::fabs(v) <= MAX_FINITE ? v : 0.0f;
    }
    v4f mx = splat(0.0f);
    std::uint32_t i = 0;
    // Handles four successive positions at once: lane j of each accumulator belongs to sample i +
    // j.
    for (; i + 4 <= n; i += 4) {
      v4f acc0 = splat(0.0f), acc1 = acc0, acc2 = acc0, acc3 = acc0;
      v4f newest;
      std::memcpy(&newest, b + HIST + i, 16);
      for (std::size_t m = 0; m < TP_TAPS; ++m) {
        v4f h;
        // Tap m reads the samples m frames earlier. At i = 0 and m = 11 this is b itself, the
        // oldest history sample, so HIST must equal TP_TAPS - 1.
        std::memcpy(&h, b + HIST + i - m, 16);
        acc0 += taps[0][m] * h;
        acc1 += taps[1][m] * h;
        acc2 += taps[2][m] * h;
        acc3 += taps[3][m] * h;
      }
      mx = vmax(mx, vabs(newest));
      mx = vmax(mx, vmax(vmax(vabs(acc0), vabs(acc1)), vmax(vabs(acc2), vabs(acc3))));
    }
    for (int j = 0; j < 4; ++j) peak = std::max(peak, mx[j]);
    // The positions left over from groups of four, with the same arithmetic: a chunk of 58 leaves
    // 2.
    for (; i < n; ++i) {
      const float* x = b + HIST + i;
      float q = std::fabs(x[0]);
      for (int ph = 0; ph < 4; ++ph) {
        float acc = 0.0f;
        for (std::size_t m = 0; m < TP_TAPS; ++m) acc += tp_phases_[ph][m] * x[-static_cast<std::ptrdiff_t>(m)];
        q = std::max(q, std::fabs(acc));
      }
      peak = std::max(peak, q);
    }
    // Moves the newest 11 samples to the front for the next chunk. The ranges overlap when n is
    // below 11, hence memmove.
    std::memmove(b, b + n, HIST * sizeof(float));
  }
  true_peak_ = peak;

  sub_pos_ += n;
  if (sub_pos_ >= sub_len_) close_sub_block();
}

void LoudnessMeter::close_sub_block() {
  double power = 0.0;
  // Divides by the frames counted, so this must come before sub_pos_ is reset. Lanes follow
  // channel order, so c indexes sums_ directly.
  for (std::uint32_t c = 0; c < channels_; ++c) power += static_cast<double>(weights_[c]) * sums_[c] / sub_pos_;
  std::fill(sums_.begin(), sums_.end(), 0.0);
  sub_pos_ = 0;
  ring_[ring_pos_] = power;
  // ring_pos_ is the next slot to write; the entry k sub-blocks back is at ring_pos_ - k, with
  // RING added to keep the unsigned index from wrapping.
  ring_pos_ = (ring_pos_ + 1) % RING;
  ring_filled_ = std::min<std::uint32_t>(ring_filled_ + 1, RING);

  auto add = [](std::vector<std::uint64_t>& count, std::vector<double>& energy, double b) {
    if (b <= 1e-20) return;
    const double l = block_lufs(b);
    // The absolute gate, which also keeps the bin index from going negative.
    if (!(l > -70.0)) return;
    // Bins are 0.05 LU wide from -70: -23.01 LUFS falls in bin 939. Anything from 20 LUFS up
    // shares the last bin.
    const std::size_t bin = std::min<std::size_t>(static_cast<std::size_t>(std::floor((l + 70.0) / 0.05)), BINS - 1);
    count[bin] += 1;
    // The unrounded power is summed, so bin width affects only which blocks pass a gate, not their
    // mean.
    energy[bin] += b;
  };
  // Four sub-blocks make a 400 ms block, and a new one ends every 100 ms, so neighbours overlap by
  // 75 percent.
  if (ring_filled_ >= 4) {
    double b = 0.0;
    for (std::uint32_t k = 4; k >= 1; --k) b += ring_[(ring_pos_ + RING - k) % RING];
    add(hist_count_, hist_energy_, b / 4.0);
  }
  if (ring_filled_ == RING) {
    double b = 0.0;
    for (std::uint32_t k = RING; k >= 1; --k) b += ring_[(ring_pos_ + RING - k) % RING];
    add(st_count_, st_energy_, b / RING);
  }
}

float LoudnessMeter::integrated_lufs() const {
  std::uint64_t n = 0;
  double e = 0.0;
  for (std::size_t b = 0; b < BINS; ++b) {
    n += hist_count_[b];
    e += hist_energy_[b];
  }
  if (n == 0) return -144.0f;
  const double mean = e / static_cast<double>(n);
  // The relative gate sits 10 LU below the mean of the blocks that passed the absolute gate: a
  // mean of -20 LUFS gates at -30.
  const double gate = mean <= 1e-20 ? -154.0 : block_lufs(mean) - 10.0;
  std::uint64_t gn = 0;
  double ge = 0.0;
  for (std::size_t b = 0; b < BINS; ++b) {
    // A bin passes or fails as a whole, judged by its centre.
    if (-70.0 + (static_cast<double>(b) + 0.5) * 0.05 > gate) {
      gn += hist_count_[b];
      ge += hist_energy_[b];
    }
  }
  if (gn == 0) return -144.0f;
  const double m = ge / static_cast<double>(gn);
  if (!(m > 1e-20)) return -144.0f;
  return static_cast<float>(block_lufs(m));
}

namespace {
float mean_lufs(const std::array<double, LoudnessMeter::RING>& ring, std::uint32_t pos, std::uint32_t filled,
                std::uint32_t span) {
  double b = 0.0;
  for (std::uint32_t k = std::min(span, filled); k >= 1; --k) b += ring[(pos + LoudnessMeter::RING - k) % LoudnessMeter::RING];
  // Divides by the full span even while the ring is filling: 200 ms into a steady signal, the
  // momentary value reads about 3 dB low.
  b /= span;
  if (!(b > 1e-20)) return -144.0f;
  return static_cast<float>(std::max(block_lufs(b), -144.0));
}
}  // namespace

float LoudnessMeter::momentary_lufs() const { return mean_lufs(ring_, ring_pos_, ring_filled_, 4); }
float LoudnessMeter::short_term_lufs() const { return mean_lufs(ring_, ring_pos_, ring_filled_, RING); }

float LoudnessMeter::loudness_range_lu() const {
  std::uint64_t n = 0;
  double e = 0.0;
  for (std::size_t b = 0; b < BINS; ++b) {
    n += st_count_[b];
    e += st_energy_[b];
  }
  if (n == 0) return 0.0f;
  const double gate = block_lufs(e / static_cast<double>(n)) - 20.0;
  auto centre = [](std::size_t b) { return -70.0 + (static_cast<double>(b) + 0.5) * 0.05; };
  std::uint64_t kept = 0;
  for (std::size_t b = 0; b < BINS; ++b)
    if (centre(b) > gate) kept += st_count_[b];
  if (kept == 0) return 0.0f;
  // Zero-based ranks rounded to nearest: 101 kept windows give ranks 10 and 95.
  const auto lo_rank = static_cast<std::uint64_t>(static_cast<double>(kept - 1) * 0.10 + 0.5);
  const auto hi_rank = static_cast<std::uint64_t>(static_cast<double>(kept - 1) * 0.95 + 0.5);
  double lo = 0.0, hi = 0.0;
  std::uint64_t seen = 0;
  bool have_lo = false;
  for (std::size_t b = 0; b < BINS; ++b) {
    if (!(centre(b) > gate) || st_count_[b] == 0) continue;
    // A rank lies in the first bin where the running count exceeds it. Both ranks may land in one
    // bin, which gives a range of 0.
    seen += st_count_[b];
    if (!have_lo && seen > lo_rank) {
      lo = centre(b);
      have_lo = true;
    }
    if (seen > hi_rank) {
      hi = centre(b);
      break;
    }
  }
  return static_cast<float>(std::max(hi - lo, 0.0));
}

float LoudnessMeter::true_peak_db() const {
  // Tested first because the logarithm of 0 is minus infinity.
  if (!(true_peak_ > 0.0f)) return -144.0f;
  return static_cast<float>(std::max(20.0 * std::log10(static_cast<double>(true_peak_)), -144.0));
}

}  // namespace zadoziv::dsp::meter
