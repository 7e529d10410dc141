/*
 * Estimates the pitch of a frame by finding the shortest lag at which the signal closely repeats,
 * then groups equal pitches of successive frames into notes. audio_to_notes measures each frame's
 * level first and calls yin on those loud enough, so silence costs no lag search. Frames are
 * analysed independently; the second loop alone looks across them.
 */
#include "dsp/pitch_detect.hpp"

#include "dsp/vec.hpp"

#include <algorithm>
#include <cmath>

namespace zadoziv::dsp::pitch_detect {

namespace {

// trunc(x) as a lag, saturating; negative or NaN gives 0.
std::size_t lag_of(double x) {
  if (!(x > 0.0)) return 0;
  if (x >= 9.0e18) return static_cast<std::size_t>(9.0e18);
  return static_cast<std::size_t>(x);
}

// d(tau) = sum over j < span of (x[j] - x[j + tau])^2 for tau = 1 .. d.size() - 1: the
// bulk of the work, also built for AVX2 processors and picked at load time.
ZADOZIV_AVX2_CLONES void difference(const float* x, std::size_t span, std::span<float> d) {
  for (std::size_t tau = 1; tau < d.size(); ++tau) d[tau] = vec::distance(x, x + tau, span);
}

// The analysis of one frame.
struct Frame {
  std::uint64_t start = 0;
  bool voiced = false;
  std::uint8_t note = 0;
  float rms = 0.0f;
};

}  // namespace

std::optional<float> yin(std::span<const float> x, float sample_rate, float min_freq, float max_freq, float threshold) {
  const std::size_t n = x.size();
  if (n < 64 || !(sample_rate > 0.0f) || !std::isfinite(sample_rate)) return std::nullopt;
  const double sr = sample_rate;
  const double lowest = min_freq > 20.0f ? double(min_freq) : 20.0;
  const double highest = max_freq > min_freq + 1.0f ? double(max_freq) : double(min_freq) + 1.0;
  // Low frequencies mean long lags: at 48000 Hz, 50 to 1600 Hz searches lags 960 down to 30. The
  // half-frame cap leaves at least half the samples to compare, and the minimum of 2 keeps tau - 1
  // valid below.
  const std::size_t tau_max = std::min(lag_of(sr / lowest), n / 2);
  const std::size_t tau_min = std::max<std::size_t>(lag_of(sr / highest), 2);
  if (tau_max <= tau_min + 2) return std::nullopt;

  // Difference over the same n - tau_max samples for every lag, then its cumulative mean
  // normalised form.
  const std::size_t span = n - tau_max;
  std::vector<float> d(tau_max + 1, 0.0f), dn(tau_max + 1, 1.0f);
  difference(x.data(), span, d);
  double sum = 0.0;
  for (std::size_t tau = 1; tau <= tau_max; ++tau) {
    sum += d[tau];
    // Divides the difference by its mean over the lags so far. A frame with no difference at all
    // stays at 1 instead of dividing by zero.
    dn[tau] = sum > 0.0 ? static_cast<float>(double(d[tau]) * double(tau) / sum) : 1.0f;
  }

  // Taking the first dip under the threshold, not the deepest one, avoids settling on a multiple
  // of the period, which would read an octave or more too low.
  std::size_t tau = tau_min;
  while (tau < tau_max && !(dn[tau] < threshold)) ++tau;
  if (tau >= tau_max) return std::nullopt;
  while (tau + 1 < tau_max && dn[tau + 1] < dn[tau]) ++tau;

  const double a = dn[tau - 1], b = dn[tau], c = tau + 1 <= tau_max ? dn[tau + 1] : 1.0;
  // Fits a parabola through three neighbouring lags. Values 0.2, 0.1, 0.15 around lag 100 shift it
  // by about 0.167, giving 479.2 Hz at 48000 Hz; a nearly flat curve is left unshifted.
  const double q = a - 2 * b + c;
  const double shift = std::fabs(q) > 1e-9 ? std::clamp(0.5 * (a - c) / q, -1.0, 1.0) : 0.0;
  const double period = double(tau) + shift;
  if (!(period > 0.0)) return std::nullopt;
  return static_cast<float>(sr / period);
}

std::vector<DetectedNote> audio_to_notes(std::span<const float> samples, float sample_rate) {
  const float sr = (std::isfinite(sample_rate) && sample_rate > 0.0f) ? sample_rate : 48000.0f;
  const std::size_t n = std::clamp<std::size_t>(lag_of(std::trunc(0.046 * double(sr))), 256, 8192);
  const std::size_t hop = n / 4;
  const std::size_t length = samples.size();
  if (length < n) return {};
  const std::size_t count = std::min<std::size_t>((length - n) / hop + 1, 2'000'000);

  std::vector<Frame> frames(count);
  for (std::size_t f = 0; f < count; ++f) {
    Frame& fr = frames[f];
    fr.start = f * hop;
    const auto frame = samples.subspan(f * hop, n);
    double energy = 0.0;
    for (float v : frame) energy += double(v) * v;
    fr.rms = static_cast<float>(std::sqrt(energy / double(n)));
    // Written as a negation so that a NaN level also counts as unvoiced.
    if (!(fr.rms > 0.01f)) continue;
    if (const auto freq = yin(frame, sr, 50.0f, 1600.0f, 0.15f)) {
      const double note = std::round(12.0 * std::log2(double(*freq) / 440.0) + 69.0);
      fr.voiced = true;
      fr.note = static_cast<std::uint8_t>(std::clamp(note, 0.0, 127.0));
    }
  }

  std::vector<DetectedNote> notes;
  for (std::size_t g = 0; g < count;) {
    if (!frames[g].voiced) {
      ++g;
      continue;
    }
    std::size_t e = g + 1;
    float level = frames[g].rms;
    while (e < count && frames[e].voiced && frames[e].note == frames[g].note) level = std::max(level, frames[e++].rms);
    // Shorter runs are dropped, and the scan resumes at the frame that ended the run.
    if (e - g >= 3) {
      // Level 0.25 gives 0.5 * 87 + 40 = 83.5, hence velocity 83; levels from 0.5 up give 127.
      const double v = std::trunc(std::clamp(std::min(2.0 * level, 1.0) * 87.0 + 40.0, 0.0, 255.0));
      const auto velocity = static_cast<std::uint8_t>(std::clamp(v, 1.0, 127.0));
      notes.push_back({frames[g].start, e < count ? frames[e].start : length, frames[g].note, velocity});
    }
    g = e;
  }
  return notes;
}

}  // namespace zadoziv::dsp::pitch_detect
