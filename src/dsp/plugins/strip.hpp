#pragma once
// The console-style channel strip: input gain, expander/gate, compressor, four-band
// equaliser with high-pass filter, and output gain, in that order. It is built from a
// complete gate, compressor and seven-band equaliser whose own parameters it sets from
// its 22 values through the forwarding table.

#include "dsp/param_plugin.hpp"
#include "dsp/params.hpp"
#include "dsp/plugin.hpp"
#include "dsp/plugins/dynamics.hpp"
#include "dsp/plugins/eq.hpp"
#include "dsp/util.hpp"

#include <array>
#include <cstddef>
#include <string_view>
#include <vector>

namespace zadoziv::dsp::strip {

extern const std::vector<ParamInfo> STRIP_PARAMS;
extern const PluginInfo STRIP_INFO;

enum class Stage : unsigned char { Gate, Compressor, Eq };

// A strip parameter that sets a parameter of an inner stage.
struct Forward {
  std::size_t index;
  Stage stage;
  std::string_view target;
};
extern const std::array<Forward, 17> FORWARD;

class ChannelStrip final : public ParamPlugin {
 public:
  ChannelStrip();
  void prepare(float sample_rate, std::uint32_t max_frames, std::uint32_t channels) override;
  void reset() override;
  void process(ChannelBuffers buffers, std::uint32_t frames) override;
  float gain_reduction_db() const override;

  // Sends the strip's value at `index` to every target of the forwarding table.
  void forward(std::size_t index);

  const dynamics::ExpanderGate& gate() const { return gate_; }
  const dynamics::Compressor& compressor() const { return comp_; }
  const plugins::eq::Eq& equaliser() const { return eq_; }

 private:
  void changed(std::size_t index) override {
    forward(index);
    gain_targets();
  }
  void gain_targets();

  dynamics::ExpanderGate gate_;
  dynamics::Compressor comp_;
  plugins::eq::Eq eq_;
  std::uint32_t channels_ = 0;
  Smoothed input_{1.0f, 1.0f, 0.0f};
  Smoothed output_{1.0f, 1.0f, 0.0f};
};

}  // namespace zadoziv::dsp::strip
