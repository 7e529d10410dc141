#pragma once
// The algorithmic reverb behind "room_reverb" and "plate_reverb": pre-delay, four
// all-pass diffusers per side, an eight-line feedback delay network mixed by an 8x8
// Hadamard matrix with one-pole damping in the loop, four lines modulated by a slow sine
// in quadrature, a stereo output tap with a low-cut filter, and width and wet/dry
// control. The two built-ins differ only in their voicing and parameter defaults.

#include "dsp/biquad.hpp"
#include "dsp/param_plugin.hpp"
#include "dsp/params.hpp"
#include "dsp/plugin.hpp"
#include "dsp/util.hpp"

#include <array>
#include <cstdint>
#include <vector>

namespace zadoziv::dsp::plugins::reverb {

// Line and diffuser lengths in ms and the modulation of one voicing.
struct ReverbVoicing {
  std::array<float, 8> lines_ms;
  std::array<float, 4> diffusers_ms;
  float mod_depth_ms;
  float mod_rate_hz;
};

extern const ReverbVoicing ROOM_VOICING, PLATE_VOICING;
extern const std::vector<ParamInfo> ROOM_PARAMS, PLATE_PARAMS;
extern const PluginInfo ROOM_INFO, PLATE_INFO;

class Reverb final : public ParamPlugin {
 public:
  static Reverb build(const PluginInfo& info, const ReverbVoicing& voicing);

  void prepare(float sample_rate, std::uint32_t max_frames, std::uint32_t channels) override;
  void reset() override;
  void process(ChannelBuffers buffers, std::uint32_t frames) override;
  std::uint32_t tail_samples() const override;

  // Derives targets, low-cut coefficients, damping and gains from the values.
  void update();
  // The feedback gains for the current (smoothed) size and the decay.
  void update_gains();
  const std::array<float, 8>& gains() const { return gains_; }

 private:
  void changed(std::size_t) override { update(); }
  Reverb(const PluginInfo& info, const ReverbVoicing& voicing);

  struct Diffuser {
    std::vector<float> buf;
    std::size_t index = 0;
  };

  std::array<util::DelayLine, 2> pre_;
  std::array<Diffuser, 8> diffusers_;  // four left, then four right
  std::array<util::DelayLine, 8> lines_;
  const ReverbVoicing* voicing_;
  std::uint32_t channels_ = 0;
  std::array<float, 8> damped_{};
  std::array<float, 8> gains_{};
  std::array<biquad::Biquad, 2> low_cut_{};
  float sample_rate_ = 48000.0f;
  float damping_coeff_ = 0.0f;
  Smoothed mix_, size_, pre_delay_, width_;
  Lfo lfo_;
};

}  // namespace zadoziv::dsp::plugins::reverb
