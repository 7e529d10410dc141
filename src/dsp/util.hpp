#pragma once
// Small building blocks shared by the built-in processors: rate sanitising, one-pole
// coefficients, level conversion, state flushing, the smoothed value and the ring
// delay line.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace zadoziv::dsp {

inline constexpr std::uint32_t MAX_CHANNELS = 64;
inline constexpr float MAX_RATE = 1536000.0f;
inline constexpr float DEFAULT_RATE = 48000.0f;

// NaN, infinite or below 1000 Hz gives 48000 Hz; above 1,536,000 Hz is limited to it.
inline float sanitize_rate(float rate) {
  if (!std::isfinite(rate) || rate < 1000.0f) return DEFAULT_RATE;
  return rate > MAX_RATE ? MAX_RATE : rate;
}

// Per-sample one-pole coefficient for a time constant of `seconds`: exp(-1 / (T * rate)),
// and 0 when T * rate is below 0.001 (the value follows its target at once).
inline float one_pole_coeff(double seconds, double rate) {
  const double t = seconds * rate;
  if (!(t >= 0.001)) return 0.0f;
  return static_cast<float>(std::exp(-1.0 / t));
}

// 10^(dB/20) with the dB value limited to 200; at or below `silence_db`, or NaN, gives 0.
inline float db_to_gain(float db, float silence_db) {
  if (std::isnan(db) || db <= silence_db) return 0.0f;
  if (db > 200.0f) db = 200.0f;
  return static_cast<float>(std::pow(10.0, static_cast<double>(db) / 20.0));
}

// Recirculating state becomes 0 unless it is finite with a magnitude above 1.0e-25.
inline constexpr float FLUSH_BOUND = 1.0e-25f;
inline float flush(float x) {
  const float a = std::fabs(x);
  return (a > FLUSH_BOUND && a <= 3.40282347e38f) ? x : 0.0f;
}

// Channels to process: min(number of buffers, prepared channels); frames: min(frame count,
// the shortest of those buffers).
inline std::size_t frames_in(std::span<const std::span<float>> buffers, std::size_t channels, std::size_t frames) {
  for (std::size_t c = 0; c < channels && c < buffers.size(); ++c)
    if (buffers[c].size() < frames) frames = buffers[c].size();
  return frames;
}

// A one-pole smoothed value.
struct Smoothed {
  float current = 0.0f;
  float target = 0.0f;
  float coeff = 0.0f;

  // One step toward the target, snapping when within (|target| + 1) * 1e-6, or when
  // rounding stops the step from making progress: in 32-bit arithmetic a slow one-pole
  // otherwise settles a few hundred ulps short of its target and never arrives.
  float step() {
    const float next = (current - target) * coeff + target;
    current = settle(next, current, target);
    return current;
  }
  void snap() { current = target; }

  static float settle(float next, float previous, float target) {
    if (next == previous || std::fabs(next - target) <= (std::fabs(target) + 1.0f) * 0.000001f) return target;
    return next;
  }
};

namespace util {

// A power-of-two ring buffer of samples.
struct DelayLine {
  std::vector<float> buffer;
  std::size_t mask = 0;
  std::size_t write = 0;

  // Length: the smallest power of two >= min(max_delay + 4, 67,108,864) (the addition
  // saturates); all zero, write position 0. Called from prepare only.
  void allocate(std::uint64_t max_delay);

  std::size_t length() const { return buffer.size(); }
  // Writes one sample at the write position and advances it.
  void push(float x) {
    buffer[write] = x;
    write = (write + 1) & mask;
  }
  // The sample `delay` positions behind the newest one (0: the newest).
  float read(std::size_t delay) const { return buffer[(write - 1 - delay) & mask]; }
  void clear();
};

}  // namespace util
}  // namespace zadoziv::dsp
