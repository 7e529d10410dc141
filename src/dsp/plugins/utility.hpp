/*
 * Holds what a set of small audio processors must carry from one block to the next, on top of the
 * parameter handling of their shared base. prepare fits that state to the sample rate and channel
 * count, the changed hooks update targets or coefficients, and process works on the buffers in
 * place. Until prepare has run, channel counts are zero and per-channel lists empty, so process
 * alters no samples.
 */
#pragma once
// The small built-in processors: gain, trim, polarity invert, time shift, DC removal,
// signal generator and dither.

#include "dsp/param_plugin.hpp"
#include "dsp/params.hpp"
#include "dsp/plugin.hpp"
#include "dsp/util.hpp"

#include <cstdint>
#include <vector>

namespace zadoziv::dsp::utility {

extern const std::vector<ParamInfo> GAIN_PARAMS, TRIM_PARAMS, SHIFT_PARAMS, DC_PARAMS, GEN_PARAMS, DITHER_PARAMS;
extern const PluginInfo GAIN_INFO, TRIM_INFO, INVERT_INFO, SHIFT_INFO, DC_INFO, GEN_INFO, DITHER_INFO;

// Applies a smoothed gain in place over min(buffers, channels) channels: while the value
// moves it steps once per frame (also with no channels); a settled gain other than
// exactly 1.0 is a plain multiply; unity leaves the samples untouched.
void apply_gain(ChannelBuffers buffers, std::uint32_t frames, std::uint32_t channels, Smoothed& gain);

// The 32-bit xorshift step of the noise sources, and its mapping to -1 .. 1.
inline std::uint32_t xorshift(std::uint32_t& s) {
  // Each line can be undone, so a non-zero state never becomes 0, whereas 0 would stay 0 for good.
  // Seeds must therefore not be zero.
  s ^= s << 13;
  s ^= s >> 17;
  s ^= s << 5;
  return s;
}
// The top 24 bits, scaled by 2^-23, fit a float exactly: 0x80000000 gives 0, and the largest
// result is 1 - 2^-23.
inline float noise_value(std::uint32_t s) { return static_cast<float>(static_cast<double>(s >> 8) * (1.0 / 8388608.0) - 1.0); }

class Gain : public ParamPlugin {
 public:
  Gain();
  void prepare(float sample_rate, std::uint32_t max_frames, std::uint32_t channels) override;
  void reset() override { gain_.snap(); }
  void process(ChannelBuffers buffers, std::uint32_t frames) override;
  const Smoothed& smoothed() const { return gain_; }

 protected:
  Gain(const PluginInfo& info, double seconds);
  void changed(std::size_t) override;
  // The hook a subclass overrides to change the gain law; prepare and changed both go through it,
  // so smoothing and processing are inherited as they are.
  virtual float target_gain() const;

  std::uint32_t channels_ = 0;
  Smoothed gain_{1.0f, 1.0f, 0.0f};
  double seconds_;
};

class Trim final : public Gain {
 public:
  Trim();

 protected:
  float target_gain() const override;
};

class Invert final : public ParamPlugin {
 public:
  Invert() : ParamPlugin(INVERT_INFO) {}
  void prepare(float sample_rate, std::uint32_t max_frames, std::uint32_t channels) override;
  void process(ChannelBuffers buffers, std::uint32_t frames) override;

 private:
  std::uint32_t channels_ = 0;
};

class TimeShift final : public ParamPlugin {
 public:
  static constexpr std::uint32_t FADE = 256;
  TimeShift();
  void prepare(float sample_rate, std::uint32_t max_frames, std::uint32_t channels) override;
  void reset() override;
  void process(ChannelBuffers buffers, std::uint32_t frames) override;
  // Input goes on emerging for the length of the delay after it stops, so the tail follows the
  // target delay.
  std::uint32_t tail_samples() const override { return static_cast<std::uint32_t>(target_delay_); }

  std::size_t max_delay() const;
  std::size_t current_delay() const { return current_delay_; }
  std::size_t target_delay() const { return target_delay_; }

 private:
  void changed(std::size_t) override;
  std::size_t wanted_delay() const;

  std::vector<util::DelayLine> lines_;
  // Differs from target_delay_ only while fade_left_ is above zero; process relies on this once a
  // fade is over.
  std::size_t current_delay_ = 0;
  std::size_t target_delay_ = 0;
  std::uint32_t fade_left_ = 0;
  float sample_rate_ = 48000.0f;
};

class DcRemoval final : public ParamPlugin {
 public:
  DcRemoval();
  void prepare(float sample_rate, std::uint32_t max_frames, std::uint32_t channels) override;
  void reset() override;
  void process(ChannelBuffers buffers, std::uint32_t frames) override;
  float coefficient() const;

 private:
  void changed(std::size_t) override;
  float compute_r() const;

  std::vector<DcBlocker> ch_;
  float sample_rate_ = 48000.0f;
};

class SignalGenerator final : public ParamPlugin {
 public:
  // The values match the choice order in GEN_PARAMS and the plain integers that next_sample
  // switches on, so all three change together.
  enum class Waveform : std::uint8_t { Sine = 0, Square, Saw, Triangle, WhiteNoise, PinkNoise };
  SignalGenerator();
  void prepare(float sample_rate, std::uint32_t max_frames, std::uint32_t channels) override;
  void reset() override;
  void process(ChannelBuffers buffers, std::uint32_t frames) override;

 private:
  void changed(std::size_t) override { targets(); }
  void targets();
  float next_sample(int waveform, double dt);

  std::uint32_t channels_ = 0;
  float sample_rate_ = 48000.0f;
  double phase_ = 0.0;
  std::uint32_t noise_ = 0xC0FFEE;
  // Pink noise memory: 0 to 5 are the one-pole filters, 6 is the scaled white sample of the frame
  // before.
  float b_[7] = {};
  Smoothed level_{0.1f, 0.1f, 0.0f};
  Smoothed freq_{1000.0f, 1000.0f, 0.0f};
};

class Dither final : public ParamPlugin {
 public:
  Dither();
  void prepare(float sample_rate, std::uint32_t max_frames, std::uint32_t channels) override;
  void reset() override;
  void process(ChannelBuffers buffers, std::uint32_t frames) override;

 private:
  // The last quantisation error of each channel; its size also sets how many channels process
  // handles.
  std::vector<float> error_;
  std::uint32_t noise_ = 0xD17E;
};

}  // namespace zadoziv::dsp::utility
