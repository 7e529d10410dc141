#pragma once
// The dynamics processors: compressor/limiter with soft knee, side-chain high-pass,
// lookahead and wet/dry mix; expander/gate with hold and range; split-band de-esser with
// a dynamic high shelf; lookahead brickwall maximizer. Each detects one level over all
// processed channels and applies the same gain to every channel, and reports the current
// gain reduction for the meters.

#include "dsp/biquad.hpp"
#include "dsp/param_plugin.hpp"
#include "dsp/params.hpp"
#include "dsp/plugin.hpp"
#include "dsp/util.hpp"

#include <cstdint>
#include <vector>

namespace zadoziv::dsp::dynamics {

extern const std::vector<ParamInfo> COMP_PARAMS, GATE_PARAMS, DEESS_PARAMS, MAX_PARAMS;
extern const PluginInfo COMP_INFO, GATE_INFO, DEESS_INFO, MAX_INFO;

// 20 log10 |x|, at least -144; NaN gives -144 and an infinity the largest float.
float level_db(float x);
// The linear gain of a reduction of r dB: 10^(-r/20) with -r capped at 200; NaN or
// r >= 144 gives 0.
float reduction_gain(float r);

class Compressor final : public ParamPlugin {
 public:
  Compressor();
  void prepare(float sample_rate, std::uint32_t max_frames, std::uint32_t channels) override;
  void reset() override;
  void process(ChannelBuffers buffers, std::uint32_t frames) override;
  std::uint32_t latency() const override { return lookahead_; }
  float gain_reduction_db() const override { return block_gr_; }

  // Derives coefficients, targets, side-chain filters and lookahead from the values.
  void update();
  // The static reduction in dB for a detector level over the threshold by `over` dB.
  static float reduction(float over, float ratio, float knee);

 private:
  void changed(std::size_t) override { update(); }
  std::vector<biquad::Biquad> sidechain_;
  std::vector<util::DelayLine> delay_;
  std::uint32_t lookahead_ = 0;
  float sample_rate_ = 48000.0f;
  float env_ = 0.0f;
  float attack_ = 0.0f, release_ = 0.0f;
  Smoothed makeup_{1.0f, 1.0f, 0.0f};
  Smoothed mix_{1.0f, 1.0f, 0.0f};
  float block_gr_ = 0.0f;
};

class ExpanderGate final : public ParamPlugin {
 public:
  ExpanderGate();
  void prepare(float sample_rate, std::uint32_t max_frames, std::uint32_t channels) override;
  void reset() override;
  void process(ChannelBuffers buffers, std::uint32_t frames) override;
  float gain_reduction_db() const override { return block_gr_; }

  std::uint32_t hold_samples() const { return hold_samples_; }

 private:
  void changed(std::size_t) override { update(); }
  void update();

  std::uint32_t channels_ = 0;
  std::uint32_t hold_samples_ = 2400;
  std::uint32_t hold_left_ = 0;
  float sample_rate_ = 48000.0f;
  float peak_ = 0.0f;
  float peak_decay_ = 0.0f;
  float env_ = 0.0f;
  float attack_ = 0.0f, release_ = 0.0f;
  float block_gr_ = 0.0f;
};

class DeEsser final : public ParamPlugin {
 public:
  static constexpr std::uint32_t SUB_BLOCK = 16;
  DeEsser();
  void prepare(float sample_rate, std::uint32_t max_frames, std::uint32_t channels) override;
  void reset() override;
  void process(ChannelBuffers buffers, std::uint32_t frames) override;
  float gain_reduction_db() const override { return block_gr_; }

  void update();
  // The reduction shelf for r dB: the identity below 0.01 dB, else a high shelf at
  // 0.8 x freq, Q 0.8, gain -r dB.
  static biquad::Coeffs shelf(float r, float freq, float rate);
  // The reduction the shelves were last designed for.
  float reduction() const { return reduction_; }

 private:
  void changed(std::size_t) override { update(); }
  std::vector<biquad::Biquad> detect_;
  std::vector<biquad::Biquad> reduce_;
  float sample_rate_ = 48000.0f;
  float env_ = 0.0f;
  float attack_ = 0.0f, release_ = 0.0f;
  float reduction_ = 0.0f;
  float block_gr_ = 0.0f;
};

class Maximizer final : public ParamPlugin {
 public:
  Maximizer();
  void prepare(float sample_rate, std::uint32_t max_frames, std::uint32_t channels) override;
  void reset() override;
  void process(ChannelBuffers buffers, std::uint32_t frames) override;
  std::uint32_t latency() const override { return window_len_ - 1; }
  float gain_reduction_db() const override { return block_gr_; }

  // The largest magnitude of the last block before the final clip, relative to the
  // ceiling (at most 1 when the lookahead gain alone kept the block within it).
  float last_unclipped_ratio() const { return unclipped_; }

 private:
  void changed(std::size_t) override { update(); }
  void update();
  // The sliding minimum of the required gains over the window, kept as a monotonic
  // queue of (time, gain) pairs in a ring allocated in prepare.
  struct Entry {
    std::int64_t time;
    float gain;
  };
  float window_min(float need);

  std::vector<util::DelayLine> delay_;
  std::vector<Entry> queue_;  // ring of window_len + 1 entries
  std::size_t q_head_ = 0, q_size_ = 0;
  std::int64_t now_ = 0;
  std::vector<float> smooth_;
  std::uint32_t window_len_ = 1;
  std::uint32_t pos_ = 0;
  double sum_ = 1.0;
  float sample_rate_ = 48000.0f;
  float held_ = 1.0f;
  float release_ = 0.0f;
  Smoothed drive_{1.0f, 1.0f, 0.0f};
  float ceiling_ = 0.96605062f;
  float block_gr_ = 0.0f;
  float unclipped_ = 0.0f;
};

}  // namespace zadoziv::dsp::dynamics
