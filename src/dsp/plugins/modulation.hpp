#pragma once
// The modulation effects: chorus and flanger (one modulated delay line per channel with
// feedback), the phaser (2 to 12 first-order all-pass stages per channel around a
// sweeping break frequency, with feedback), and the modulated delay (up to 2 s, with a
// one-pole low-pass filter in the feedback loop). All share one sine LFO per processor,
// with odd channels reading it at a stereo offset.

#include "dsp/param_plugin.hpp"
#include "dsp/params.hpp"
#include "dsp/plugin.hpp"
#include "dsp/util.hpp"

#include <array>
#include <cstdint>
#include <vector>

namespace zadoziv::dsp::plugins::modulation {

extern const std::vector<ParamInfo> CHORUS_PARAMS, FLANGER_PARAMS, PHASER_PARAMS, DELAY_PARAMS;
extern const PluginInfo CHORUS_INFO, FLANGER_INFO, PHASER_INFO, DELAY_INFO;

// The tail of a delay of `ms` recirculating with a feedback of `percent`: enough passes
// for a 60 dB decay, plus one.
double passes_for_decay(float percent);

// Chorus (flanger flag false) and flanger (true).
class ModFx final : public ParamPlugin {
 public:
  static ModFx build(bool flanger);

  void prepare(float sample_rate, std::uint32_t max_frames, std::uint32_t channels) override;
  void reset() override;
  void process(ChannelBuffers buffers, std::uint32_t frames) override;
  std::uint32_t tail_samples() const override;

 private:
  void changed(std::size_t) override { targets(); }
  explicit ModFx(bool flanger);
  void targets();

  std::vector<util::DelayLine> lines_;
  std::vector<float> feedback_in_;
  float sample_rate_ = 48000.0f;
  Lfo lfo_;
  Smoothed delay_, depth_, feedback_, mix_;
  bool flanger_;
};

class Phaser final : public ParamPlugin {
 public:
  static constexpr std::size_t MAX_STAGES = 12;
  Phaser();
  void prepare(float sample_rate, std::uint32_t max_frames, std::uint32_t channels) override;
  void reset() override;
  void process(ChannelBuffers buffers, std::uint32_t frames) override;
  std::uint32_t tail_samples() const override;

  // The stage count of a "stages" value: index 0 .. 4 gives 2, 4, 6, 8 or 12; any other
  // value 6.
  static std::size_t stage_count(float value);

 private:
  void changed(std::size_t) override { targets(); }
  void targets();

  std::vector<std::array<float, MAX_STAGES>> states_;
  std::vector<float> feedback_in_;
  std::uint32_t channels_ = 0;
  float sample_rate_ = 48000.0f;
  Lfo lfo_;
  Smoothed depth_, feedback_, center_, mix_;
};

class ModDelay final : public ParamPlugin {
 public:
  ModDelay();
  void prepare(float sample_rate, std::uint32_t max_frames, std::uint32_t channels) override;
  void reset() override;
  void process(ChannelBuffers buffers, std::uint32_t frames) override;
  std::uint32_t tail_samples() const override;

  float lpf_coeff() const { return lpf_coeff_; }

 private:
  void changed(std::size_t) override { targets(); }
  void targets();

  std::vector<util::DelayLine> lines_;
  std::vector<float> lowpass_;
  float sample_rate_ = 48000.0f;
  Lfo lfo_;
  Smoothed time_, feedback_, mix_, depth_;
  float lpf_coeff_ = 0.0f;
};

}  // namespace zadoziv::dsp::plugins::modulation
