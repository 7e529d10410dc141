#pragma once
// Small building blocks shared by the built-in processors: rate sanitising, one-pole
// coefficients, level conversion, state flushing, the smoothed value, the DC blocker,
// the sine LFO, the ring delay line with its plain, linear and cubic reads, and the scope
// that flushes subnormal floats to zero.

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
// A product that is not finite gives 0 as well.
inline float one_pole_coeff(double seconds, double rate) {
  const double t = seconds * rate;
  if (!(t >= 0.001) || t == HUGE_VAL) return 0.0f;
  return static_cast<float>(std::exp(-1.0 / t));
}

// Per-sample multiplier that brings a level down by 60 dB in `seconds`:
// exp(ln(0.001) / max(T * rate, 1)); 0.001 when T * rate is not finite.
inline float decay_coeff(double seconds, double rate) {
  const double n = seconds * rate;
  if (!std::isfinite(n)) return 0.001f;
  return static_cast<float>(std::exp(-6.907755278982137 / (n > 1.0 ? n : 1.0)));
}

// Per-sample step of a linear rise from 0 to 1 in `seconds`: 1 / max(T * rate, 1); 1 when
// T * rate is not finite.
inline float rise_increment(double seconds, double rate) {
  const double n = seconds * rate;
  if (!std::isfinite(n)) return 1.0f;
  return static_cast<float>(1.0 / (n > 1.0 ? n : 1.0));
}

// sin(y) for |y| <= pi/2 by its Taylor series to the 11th power (error below 1e-7).
inline float sin_half_pi(float y) {
  const float y2 = y * y;
  return y * (1.0f + y2 * (-1.6666667e-1f + y2 * (8.3333333e-3f + y2 * (-1.9841270e-4f + y2 * (2.7557319e-6f - y2 * 2.5052108e-8f)))));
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

// While alive, the calling thread's float arithmetic treats subnormal inputs and results
// as zero (the x86 control word's flush-to-zero and denormals-are-zero bits), so a
// decaying recursion costs no more than any other; the previous mode returns at the end.
// Elsewhere it does nothing.
class FlushDenormals {
 public:
  FlushDenormals();
  ~FlushDenormals();
  FlushDenormals(const FlushDenormals&) = delete;
  FlushDenormals& operator=(const FlushDenormals&) = delete;

 private:
  unsigned saved_ = 0;
};

// A non-finite input sample reads as 0.
inline float finite_or_zero(float x) { return std::isfinite(x) ? x : 0.0f; }

// A count of samples from a non-negative amount: truncated, 0 when negative or not
// finite, saturating at the largest 32-bit count.
inline std::uint32_t sample_count(double samples) {
  if (!(samples > 0.0) || samples != samples) return 0;
  return samples >= 4294967295.0 ? UINT32_MAX : static_cast<std::uint32_t>(samples);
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
  bool moving() const { return current != target; }
  // This frame's value: one step while the value moves, else the settled value.
  float next() { return current != target ? step() : current; }
  // `frames` steps at once: current = target + (current - target) * coeff^frames, the
  // exponent capped at 2^31 - 1, with the same snapping.
  void step_block(std::size_t frames) {
    if (current == target || frames == 0) return;
    const double n = static_cast<double>(frames < 2147483647u ? frames : 2147483647u);
    const float p = static_cast<float>(std::pow(static_cast<double>(coeff), n));
    current = settle(target + (current - target) * p, current, target);
  }
  // Stores a new target only when it is finite.
  void set_target(float t) {
    if (std::isfinite(t)) target = t;
  }

  static float settle(float next, float previous, float target) {
    if (next == previous || std::fabs(next - target) <= (std::fabs(target) + 1.0f) * 0.000001f) return target;
    return next;
  }
};

// A first-order DC blocker: y = R * y1 + (x - x1), the output flushed. The input
// difference comes first: adding a constant input before subtracting it would round the
// decaying output to the input's grid and stall it short of 0.
struct DcBlocker {
  float r = 0.0f, x1 = 0.0f, y1 = 0.0f;

  // R for a 10 Hz corner: exp(-2 pi 10 / rate).
  static float ten_hz(float rate) { return std::exp(-62.831856f / rate); }
  float tick(float x) {
    const float y = flush(r * y1 + (x - x1));
    x1 = x;
    y1 = y;
    return y;
  }
  void clear() { x1 = y1 = 0.0f; }
};

// sin(2 pi p) for a phase in cycles, by an odd polynomial after folding the phase into a
// quarter cycle (its Taylor series to the 11th power, error below 1e-7): the LFOs call it once per frame and channel.
inline float sin_cycles(float p) {
  // p minus the nearest whole number (conversions, not library rounding calls, which
  // the baseline x86-64 instruction set lacks).
  float x = p - static_cast<float>(static_cast<int>(p + (p >= 0.0f ? 0.5f : -0.5f)));  // -0.5 .. 0.5
  if (x > 0.25f) x = 0.5f - x;
  else if (x < -0.25f) x = -0.5f - x;
  return sin_half_pi(x * 6.2831855f);  // -pi/2 .. pi/2
}

// Four-point Catmull-Rom interpolation at a fraction f between y0 and y1 (ym before y0,
// y2 after y1).
inline float catmull_rom(float ym, float y0, float y1, float y2, float f) {
  const float c1 = 0.5f * (y1 - ym);
  const float c2 = ym - 2.5f * y0 + 2.0f * y1 - 0.5f * y2;
  const float c3 = 1.5f * (y0 - y1) + 0.5f * (y2 - ym);
  return ((c3 * f + c2) * f + c1) * f + y0;
}

// The sine LFO of the modulation effects: one phase in cycles, advanced once per frame
// by min(max(rate / fs, 0), 0.5) (0 when not finite) and wrapped by subtracting 1 when
// it reaches 1. The phase is kept in 64 bits so that slow rates do not drift.
struct Lfo {
  double phase = 0.0;

  static double increment(double rate_hz, double fs) {
    const double inc = rate_hz / fs;
    if (!std::isfinite(inc)) return 0.0;
    return inc < 0.0 ? 0.0 : inc > 0.5 ? 0.5 : inc;
  }
  void advance(double inc) {
    phase += inc;
    if (phase >= 1.0) phase -= 1.0;
  }
  // sin(2 pi (phase + offset)), the offset in cycles.
  float value(double offset = 0.0) const {
    double p = phase + offset;
    if (p >= 1.0) p -= 1.0;
    return sin_cycles(static_cast<float>(p));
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
  // Writes n samples as n pushes would; only the last length() of them can still be read.
  void push_block(const float* x, std::size_t n);
  // The sample `delay` positions behind the newest one (0: the newest).
  float read(std::size_t delay) const { return buffer[(write - 1 - delay) & mask]; }
  // The reads at a fractional delay t >= 1 counted from the next write position w, so a
  // read before writing delays by t samples and one after writing by t - 1.
  // Linear: a = buf[w - I], b = buf[w - I - 1], a + (b - a) * frac (I = floor(t)).
  // (t is positive, so truncation is the floor.)
  float read_linear(float t) const {
    const auto whole = static_cast<std::size_t>(t);
    const std::size_t at = write - whole;
    const float a = buffer[at & mask], b = buffer[(at - 1) & mask];
    return a + (b - a) * (t - static_cast<float>(whole));
  }
  // Four-point Catmull-Rom through buf[w - I + 1] (newest), buf[w - I], buf[w - I - 1]
  // and buf[w - I - 2].
  float read_cubic(float t) const {
    const auto whole = static_cast<std::size_t>(t);
    const std::size_t at = write - whole;
    const float ym = buffer[(at + 1) & mask], y0 = buffer[at & mask];
    const float y1 = buffer[(at - 1) & mask], y2 = buffer[(at - 2) & mask];
    return catmull_rom(ym, y0, y1, y2, t - static_cast<float>(whole));
  }
  void clear();
};

}  // namespace util
}  // namespace zadoziv::dsp
