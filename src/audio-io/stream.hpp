#pragma once
// The part that the streaming WAV and AIFF writers share: the output, the header's
// start position, the per-channel quantizers and scratch bytes, the frame count, and
// the poisoned state. Once an output write, flush or seek has failed, the file may
// hold stray bytes, so every later write and finish returns that first error instead
// of adding audio after them or writing a header that claims fewer frames than the
// file holds. A refusal that wrote nothing (a size check) leaves the writer usable.

#include "audio-io/audio.hpp"
#include "audio-io/pcm.hpp"
#include "base/numeric.hpp"
#include "io/out.hpp"

#include <optional>
#include <vector>

namespace zadoziv::audio_io {

class StreamCore {
 public:
  StreamCore(io::Out out, std::uint32_t bits, bool dither, std::size_t channels)
      : out_(std::move(out)), quantizers_(pcm::Quantizer::per_channel(bits, dither, channels)) {}

  // Takes the start position and writes the placeholder header there.
  AudioStatus begin(std::span<const std::uint8_t> header);
  // Appends `frames` frames; `checked_total` is the new frame count, already accepted
  // by the format's header builder.
  AudioStatus write_samples(pcm::Channels channels, std::uint64_t frames, std::uint64_t checked_total,
                            std::uint32_t bits, bool is_float, bool big_endian);
  // Pads an odd data length, writes the final header over the placeholder, moves to
  // the end and flushes.
  AudioResult<io::Out> finish(std::span<const std::uint8_t> header, bool pad);

  // The three operations of a streaming writer, over its format's header builder
  // `AudioStatus build(std::vector<std::uint8_t>& out, std::uint64_t frames)`, which
  // refuses a frame count the header cannot describe.
  template <class Build>
  AudioStatus check_room_with(std::uint64_t more, Build&& build) const {
    if (poisoned_) return std::unexpected(*poisoned_);
    std::vector<std::uint8_t> h;
    return build(h, num::sat_add_u64(frames_, more));
  }
  template <class Build>
  AudioStatus write_with(pcm::Channels channels, std::uint64_t frames, Build&& build, std::uint32_t bits,
                         bool is_float, bool big_endian) {
    if (poisoned_) return std::unexpected(*poisoned_);
    const std::uint64_t total = num::sat_add_u64(frames_, frames);
    if (auto s = build(header_, total); !s) return s;
    return write_samples(channels, frames, total, bits, is_float, big_endian);
  }
  template <class Build>
  AudioResult<io::Out> finish_with(Build&& build, std::uint64_t bytes_per_frame) {
    if (auto s = build(header_, frames_); !s) return std::unexpected(s.error());
    return finish(header_, ((bytes_per_frame * frames_) & 1) != 0);
  }

  const std::optional<AudioError>& poisoned() const { return poisoned_; }
  std::uint64_t frames_written() const { return frames_; }
  std::vector<std::uint8_t>& header_scratch() { return header_; }
  io::Out& out() { return out_; }

 private:
  AudioError poison(io::Error e);

  io::Out out_;
  std::vector<pcm::Quantizer> quantizers_;
  std::vector<std::uint8_t> scratch_;
  std::vector<std::uint8_t> header_;
  std::uint64_t start_ = 0;
  std::uint64_t frames_ = 0;
  std::optional<AudioError> poisoned_;
};

}  // namespace zadoziv::audio_io
