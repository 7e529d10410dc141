#pragma once
// The built-in instrument "subtractive_synth": 16 voices, each with two band-limited
// oscillators, a resonant state-variable low-pass with its own envelope and an amplitude
// envelope; glide, velocity sensitivity, a sustain pedal and a pitch-bend wheel.

#include "dsp/plugins/instrument.hpp"
#include "dsp/plugins/osc.hpp"
#include "dsp/util.hpp"

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace zadoziv::dsp::plugins::synth {

extern const std::vector<ParamInfo> SYNTH_PARAMS;
extern const PluginInfo SYNTH_INFO;

inline constexpr std::size_t SYNTH_VOICES = 16;

// The resonant state-variable low-pass of a voice: two integrator states and the
// coefficients of the current design.
struct Svf {
  float s1 = 0.0f, s2 = 0.0f;
  float a1 = 0.0f, a2 = 0.0f, a3 = 0.0f;

  // The design for the cutoff q = frequency / rate (0 < q <= 0.45) and the damping k,
  // 2 (none) down to 0.05 (most resonant): with g = tan(pi q) = s / c,
  // a1 = 1 / (1 + g (g + k)) = c^2 / (c^2 + s^2 + k s c), a2 = g a1, a3 = g a2. Written
  // with the sine and cosine, it takes one division per design.
  void design(float q, float k) {
    const float x = 3.14159265f * q;
    const float s = sin_half_pi(x), c = sin_half_pi(1.57079633f - x);
    const float d = 1.0f / (c * c + s * (s + k * c));
    a1 = c * c * d;
    a2 = s * c * d;
    a3 = s * s * d;
  }
  // One sample of the low-pass output. A non-finite output clears both states and gives 0.
  float low(float x) {
    const float u = x - s2;
    const float b = a1 * s1 + a2 * u;
    const float y = s2 + a2 * s1 + a3 * u;
    if (!std::isfinite(y)) {
      s1 = s2 = 0.0f;
      return 0.0f;
    }
    s1 = flush(2.0f * b - s1);
    s2 = flush(2.0f * y - s2);
    return y;
  }
};

struct SynthVoice {
  Svf svf;
  Envelope amp;
  Envelope filter;
  float vel_gain = 0.0f;
  float freq = 440.0f;         // current, moving toward the target with glide
  float target_freq = 440.0f;
  osc::Osc osc1, osc2;
  std::uint8_t note = 0;
  bool key_down = false;
  bool pedal_held = false;

  // The inputs of the filter's current design, which stays while they do (a held note
  // with a settled cutoff designs its filter once).
  float design_cutoff = -1.0f, design_env = 0.0f, design_k = 0.0f;

  bool sounding() const { return amp.active(); }
};

class SubtractiveSynth final : public Instrument {
 public:
  SubtractiveSynth();

  void prepare(float sample_rate, std::uint32_t max_frames, std::uint32_t channels) override;
  void reset() override;
  std::uint32_t tail_samples() const override;
  void midi(std::uint32_t offset, MidiMessage message) override;

  std::span<const SynthVoice, SYNTH_VOICES> voices() const { return voices_; }
  float bend_ratio() const { return bend_; }
  bool pedal_down() const { return pedal_; }

 private:
  void update() override;
  void apply(const Event& e) override;
  void render(ChannelBuffers buffers, std::size_t channels, std::uint32_t begin, std::uint32_t end) override;
  void start_note(std::uint8_t note, std::uint8_t velocity);
  void release_note(std::uint8_t note);
  void pedal_up();

  std::optional<float> last_freq_;
  std::array<SynthVoice, SYNTH_VOICES> voices_{};
  AdsrRates amp_rates_, filter_rates_;
  float glide_ = 0.0f;
  Smoothed cutoff_{2000.0f, 2000.0f, 0.0f};
  float bend_ = 1.0f;
  bool pedal_ = false;
};

}  // namespace zadoziv::dsp::plugins::synth
