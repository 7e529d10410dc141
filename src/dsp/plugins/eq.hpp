#pragma once
// The equalisers: "eq_1band" (one stage) and "eq_7band" (nine stages: high-pass, low
// shelf, three peaks, high shelf, low-pass), their designs and the display response.

#include "dsp/biquad.hpp"
#include "dsp/param_plugin.hpp"
#include "dsp/params.hpp"
#include "dsp/plugin.hpp"

#include <array>
#include <cstddef>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace zadoziv::dsp::plugins::eq {

inline constexpr std::size_t MAX_STAGES = 9;

// A design callable: parameter values and a sample rate to stage coefficients, written
// into `out`; returns the number of stages.
using DesignFn = std::size_t (*)(std::span<const float> values, float rate, std::span<biquad::Coeffs, MAX_STAGES> out);

extern const std::vector<ParamInfo> EQ1_PARAMS;
extern const std::vector<ParamInfo> EQ7_PARAMS;
extern const PluginInfo EQ1_INFO;
extern const PluginInfo EQ7_INFO;

biquad::Coeffs design_eq1(std::span<const float> values, float rate);
std::array<biquad::Coeffs, MAX_STAGES> design_eq7(std::span<const float> values, float rate);
// Fills two stages of a pass filter of the slope index (0: 6, 1: 12, 2: 18, 3: 24 dB/oct).
void pass_filter(std::span<biquad::Coeffs, 2> out, float slope, bool high_pass, float freq, float rate);

std::size_t eq1_response(std::span<const float> values, float rate, std::span<biquad::Coeffs, MAX_STAGES> out);
std::size_t eq7_response(std::span<const float> values, float rate, std::span<biquad::Coeffs, MAX_STAGES> out);

// The magnitude curve in dB that the EQ displays draw, from stored parameter values.
std::vector<float> response_from(std::span<const ParamInfo> params, DesignFn design, std::span<const std::size_t> gain_params,
                                 float rate, std::span<const std::pair<std::string_view, float>> settings,
                                 std::span<const float> freqs);

class Eq final : public ParamPlugin {
 public:
  static Eq one_band();
  static Eq seven_band();

  void prepare(float sample_rate, std::uint32_t max_frames, std::uint32_t channels) override;
  void reset() override;
  void process(ChannelBuffers buffers, std::uint32_t frames) override;

  // Moves smoother targets to the stored values (discrete ones at once, redesigning when
  // one changed) and recomputes the overall gain target.
  void update();
  // Designs from the smoothers' current values and copies the coefficients into every chain.
  void redesign();

  std::span<const biquad::Coeffs> coeffs() const { return {coeffs_.data(), stages_}; }
  float gain() const { return gain_; }
  // The values the current coefficients were designed from.
  std::span<const float> designed() const { return designed_; }
  std::size_t chain_count() const { return stages_ ? chains_.size() / stages_ : 0; }

 private:
  void changed(std::size_t) override { update(); }
  Eq(const PluginInfo& info, std::size_t stages, DesignFn design, std::vector<std::size_t> gain_params);

  std::vector<Smoothed> smoothers_;
  std::vector<float> designed_;
  std::vector<biquad::Biquad> chains_;  // channel-major: stages_ per channel
  std::size_t stages_;
  DesignFn design_;
  std::vector<std::size_t> gain_params_;
  std::array<biquad::Coeffs, MAX_STAGES> coeffs_{};
  float gain_ = 1.0f, gain_target_ = 1.0f, gain_coeff_ = 0.0f;
  float sample_rate_ = 48000.0f;
};

}  // namespace zadoziv::dsp::plugins::eq
