#pragma once
// The harmonic processors, each with wet/dry mix and working sample by sample at the
// host rate: a normalised tanh waveshaper with drive, asymmetry and a tone low-pass
// (DC-blocked when asymmetric); bit-depth and sample-rate reduction with optional noise
// before the quantiser; and half- or full-wave rectification followed by a DC blocker.

#include "dsp/param_plugin.hpp"
#include "dsp/params.hpp"
#include "dsp/plugin.hpp"
#include "dsp/util.hpp"

#include <cstdint>
#include <vector>

namespace zadoziv::dsp::plugins::harmonic {

extern const std::vector<ParamInfo> SAT_PARAMS, LOFI_PARAMS, RECT_PARAMS;
extern const PluginInfo SAT_INFO, LOFI_INFO, RECT_INFO;

class Saturator final : public ParamPlugin {
 public:
  Saturator();
  void prepare(float sample_rate, std::uint32_t max_frames, std::uint32_t channels) override;
  void reset() override;
  void process(ChannelBuffers buffers, std::uint32_t frames) override;

  void update();
  float tone_coeff() const { return tone_coeff_; }

 private:
  void changed(std::size_t) override { update(); }
  std::vector<DcBlocker> dc_;
  std::vector<float> tone_;
  float sample_rate_ = 48000.0f;
  Smoothed drive_{1.0f, 1.0f, 0.0f}, bias_, mix_{1.0f, 1.0f, 0.0f}, output_{1.0f, 1.0f, 0.0f};
  float tone_coeff_ = 0.0f;
};

class LoFi final : public ParamPlugin {
 public:
  LoFi();
  void prepare(float sample_rate, std::uint32_t max_frames, std::uint32_t channels) override;
  void reset() override;
  void process(ChannelBuffers buffers, std::uint32_t frames) override;

  std::uint32_t noise_state() const { return noise_; }

 private:
  void changed(std::size_t) override { targets(); }
  void targets();

  std::vector<float> held_;
  float sample_rate_ = 48000.0f;
  double hold_phase_ = 1.0;
  std::uint32_t noise_ = 77;
  Smoothed mix_{1.0f, 1.0f, 0.0f}, noise_amp_;
};

class Rectifier final : public ParamPlugin {
 public:
  Rectifier();
  void prepare(float sample_rate, std::uint32_t max_frames, std::uint32_t channels) override;
  void reset() override;
  void process(ChannelBuffers buffers, std::uint32_t frames) override;

 private:
  void changed(std::size_t) override { targets(); }
  void targets();

  std::vector<DcBlocker> dc_;
  float sample_rate_ = 48000.0f;
  Smoothed mix_{1.0f, 1.0f, 0.0f}, output_{1.0f, 1.0f, 0.0f};
};

}  // namespace zadoziv::dsp::plugins::harmonic
