#pragma once
// A SampleSource over decoded audio (a buffer::AudioBuffer), for handing samples to the
// sampler in tests. Link zadoziv_dsp.

#include "audio-io/buffer.hpp"
#include "dsp/plugin.hpp"

#include <memory>
#include <optional>
#include <span>
#include <utility>

namespace zadoziv::testing {

class BufferSource final : public dsp::SampleSource {
 public:
  // The rate is the buffer's own unless one is given (tests of unusable rates).
  explicit BufferSource(buffer::AudioBuffer audio)
      : audio_(std::move(audio)), rate_(static_cast<float>(audio_.sample_rate)) {}
  BufferSource(buffer::AudioBuffer audio, float rate) : audio_(std::move(audio)), rate_(rate) {}

  static std::shared_ptr<const BufferSource> make(buffer::AudioBuffer audio) {
    return std::make_shared<const BufferSource>(std::move(audio));
  }

  float sample_rate() const override { return rate_; }
  std::uint32_t num_channels() const override { return static_cast<std::uint32_t>(audio_.channels.size()); }
  std::optional<std::span<const float>> channel(std::uint32_t index) const override {
    if (index >= audio_.channels.size()) return std::nullopt;
    return std::span<const float>(audio_.channels[index]);
  }

 private:
  buffer::AudioBuffer audio_;
  float rate_;
};

}  // namespace zadoziv::testing
