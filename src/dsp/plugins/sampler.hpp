#pragma once
// The built-in instrument "sampler": a 32-voice player of one shared sample with pitch by
// key, an envelope, velocity sensitivity, key and velocity ranges, gate or one-shot play,
// a start offset, forward or ping-pong loops and four-point cubic interpolation. Notes are
// queued like the subtractive synthesizer's.

#include "dsp/plugins/instrument.hpp"
#include "dsp/util.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace zadoziv::dsp::plugins::sampler {

extern const std::vector<ParamInfo> SAMPLER_PARAMS;
extern const PluginInfo SAMPLER_INFO;

inline constexpr std::size_t SAMPLER_VOICES = 32;
// The fastest a voice moves through the sample, in frames per output sample.
inline constexpr double MAX_STEP = 256.0;

enum class LoopMode : std::uint8_t { Off = 0, Forward = 1, PingPong = 2 };

struct SamplerVoice {
  double pos = 0.0;   // read position in sample frames
  double step = 1.0;  // frames advanced per output sample
  synth::Envelope env;
  float vel_gain = 0.0f;
  std::uint8_t note = 0;
  bool key_held = false;  // false for one-shot voices
  bool forward = true;    // direction of play (ping-pong)
  bool looping = false;   // the voice obeys the loop

  bool active() const { return env.active(); }
};

// Four-point cubic interpolation of a channel at a position (i = floor(pos), t = pos - i):
// neighbours outside the channel read 0, the one before frame 0 reads frame 0; t = 0 gives
// the sample itself.
float interpolate(std::span<const float> x, double pos);

class Sampler final : public synth::Instrument {
 public:
  // Values derived from the parameters.
  struct Derived {
    std::uint8_t root = 60;
    float tune = 0.0f;  // semitones
    bool key_track = true;
    std::uint8_t key_low = 0, key_high = 127;
    std::uint8_t vel_low = 1, vel_high = 127;
    float sensitivity = 0.7f;
    bool one_shot = false;
    LoopMode loop = LoopMode::Off;
    double loop_start = 0.0, loop_end = 1.0;  // fractions of the sample
    double start = 0.0;                       // fraction of the sample
    synth::AdsrRates env;
  };

  Sampler();

  void prepare(float sample_rate, std::uint32_t max_frames, std::uint32_t channels) override;
  void reset() override;
  std::uint32_t tail_samples() const override;
  bool set_sample(std::shared_ptr<const SampleSource> sample) override;

  std::span<const SamplerVoice, SAMPLER_VOICES> voices() const { return voices_; }
  const Derived& derived() const { return derived_; }

 private:
  void update() override;
  void apply(const synth::Event& e) override;
  // Replaces the frames with the sum of the voices (an instrument replaces its input).
  void render(ChannelBuffers buffers, std::size_t channels, std::uint32_t begin, std::uint32_t end) override;
  void idle_all();
  void start(std::uint8_t note, std::uint8_t velocity);
  void release(std::optional<std::uint8_t> note);
  double source_rate() const { return sample_rate_known_ ? sample_rate_ : rate_; }

  std::array<SamplerVoice, SAMPLER_VOICES> voices_{};
  Derived derived_;
  std::shared_ptr<const SampleSource> sample_;
  std::uint64_t frames_ = 0;
  double sample_rate_ = DEFAULT_RATE;
  bool sample_rate_known_ = false;
  // The source's channels, read once when the sample is set.
  std::array<std::span<const float>, MAX_CHANNELS> source_{};
  std::uint32_t source_channels_ = 0;
};

}  // namespace zadoziv::dsp::plugins::sampler
