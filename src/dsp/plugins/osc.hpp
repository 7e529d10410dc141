#pragma once
// The subtractive synthesizer's oscillator: a phase in [0, 1) and four waveforms, the saw
// and the square band-limited with a polynomial step correction (polyBLEP).

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>

namespace zadoziv::dsp::plugins::osc {

enum class Wave : std::uint8_t { Sine = 0, Square = 1, Saw = 2, Triangle = 3 };

// The correction of a unit step at phase 0 for a phase u and step dt: 2x - x^2 - 1 with
// x = u / dt just after the step, x^2 + 2x + 1 with x = (u - 1) / dt just before it, else 0.
inline float blep(float u, float dt) {
  if (dt <= 0.0f) return 0.0f;
  if (u < dt) {
    const float x = u / dt;
    return 2.0f * x - x * x - 1.0f;
  }
  if (u > 1.0f - dt) {
    const float x = (u - 1.0f) / dt;
    return x * x + 2.0f * x + 1.0f;
  }
  return 0.0f;
}

struct Osc {
  float phase = 0.0f;

  // One sample of the wave at the phase before the step, then the phase advances by the
  // increment (limited to 0 .. 0.49; 0 when not finite).
  float next(Wave wave, float increment) {
    const float dt = std::isfinite(increment) ? std::clamp(increment, 0.0f, 0.49f) : 0.0f;
    const float t = phase;
    float y;
    switch (wave) {
      case Wave::Sine:
        y = std::sin(2.0f * std::numbers::pi_v<float> * t);
        break;
      case Wave::Square: {
        float t2 = t + 0.5f;
        if (t2 >= 1.0f) t2 -= 1.0f;
        y = (t < 0.5f ? 1.0f : -1.0f) + blep(t, dt) - blep(t2, dt);
        break;
      }
      case Wave::Saw:
        y = 2.0f * t - 1.0f - blep(t, dt);
        break;
      case Wave::Triangle: {
        float u = t + 0.25f;
        u -= std::floor(u);
        y = 1.0f - 4.0f * std::fabs(u - 0.5f);
        break;
      }
      default:
        y = 0.0f;
        break;
    }
    float p = t + dt;
    if (p >= 1.0f) p -= 1.0f;
    phase = p;
    return y;
  }
};

}  // namespace zadoziv::dsp::plugins::osc
