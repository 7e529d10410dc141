#pragma once
// The real-time pitch shifter: each channel writes a short circular delay line and reads
// it back through two heads whose delays sweep across a 50 ms window at a rate set by
// the pitch ratio, half a window apart, cross-faded with complementary sine-squared
// weights. The dry signal comes from the same line at the processor's latency, so dry
// and wet stay aligned whatever the mix.

#include "dsp/param_plugin.hpp"
#include "dsp/params.hpp"
#include "dsp/plugin.hpp"
#include "dsp/util.hpp"

#include <cstdint>
#include <limits>
#include <vector>

namespace zadoziv::dsp::plugins::pitch {

extern const std::vector<ParamInfo> PITCH_PARAMS;
extern const PluginInfo PITCH_INFO;

class PitchShifter final : public ParamPlugin {
 public:
  PitchShifter();
  void prepare(float sample_rate, std::uint32_t max_frames, std::uint32_t channels) override;
  void reset() override;
  void process(ChannelBuffers buffers, std::uint32_t frames) override;
  // round(W / 2 + 1): the delay of the dry tap, and of both heads at ratio 1.
  std::uint32_t latency() const override;

  float window() const { return window_; }

 private:
  void changed(std::size_t) override { targets(); }
  void targets();

  std::vector<util::DelayLine> lines_;
  float sample_rate_ = 48000.0f;
  float window_ = 2400.0f;
  double phase_ = 0.0;
  Smoothed pitch_, mix_{1.0f, 1.0f, 0.0f};
  float ratio_ = 1.0f;  // 2^(pitch / 12), kept while the pitch stays where it was
  float ratio_of_ = std::numeric_limits<float>::quiet_NaN();
};

}  // namespace zadoziv::dsp::plugins::pitch
