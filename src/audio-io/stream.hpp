#pragma once
// The part that the streaming WAV and AIFF writers share: the output, the header's
// start position, the per-channel quantizers and scratch bytes, the frame count, and
// the poisoned state. Once an output write, flush or seek has failed, the file may
// hold stray bytes, so every later write and finish returns that first error instead
// of adding audio after them or writing a header that claims fewer frames than the
// file holds. A refusal that wrote nothing (a size check) leaves the writer usable.
//
// `StreamWriter` is the public face both streaming writers share; a format adds its
// `create` and its header builder.

#include "audio-io/audio.hpp"
#include "audio-io/pcm.hpp"
#include "base/numeric.hpp"
#include "io/out.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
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
  // The samples written so far that were clipped to full scale (integer samples only).
  std::uint64_t samples_clipped() const {
    std::uint64_t n = 0;
    for (const auto& q : quantizers_) n += q.clipped;
    return n;
  }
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

// A streaming writer of one format. `Format` derives from it and supplies
// `AudioStatus build(std::vector<std::uint8_t>& out, std::uint64_t frames) const`, the
// header for a frame count (refusing one the header cannot describe); `kBigEndian` is
// the byte order of the samples.
template <class Format, bool kBigEndian>
class StreamWriter {
 public:
  // Appends `frames` frames (missing or short channels are silence). A total the
  // header cannot describe is refused before anything is written.
  AudioStatus write(pcm::Channels channels, std::uint64_t frames) {
    return core_.write_with(channels, frames, builder(), bits_per_sample(depth_), is_float(depth_), kBigEndian);
  }
  AudioStatus write(std::span<const std::vector<float>> channels, std::uint64_t frames) {
    const auto v = pcm::views(channels);
    return write(pcm::Channels(v), frames);
  }
  // Rewrites the header for the frames written and returns the output at its end,
  // flushed. Consumes the writer.
  AudioResult<io::Out> finish() && { return core_.finish_with(builder(), channels_ * bytes_per_sample(depth_)); }

  // Whether the header can describe the frames written plus `more`; changes nothing.
  AudioStatus check_room(std::uint64_t more) const { return core_.check_room_with(more, builder()); }

  std::uint64_t frames_written() const { return core_.frames_written(); }
  std::uint64_t samples_clipped() const { return core_.samples_clipped(); }
  std::uint64_t channels() const { return channels_; }
  std::uint32_t sample_rate() const { return rate_; }
  EncodeDepth depth() const { return depth_; }

 protected:
  StreamWriter(io::Out out, std::uint64_t channels, std::uint32_t rate, EncodeDepth depth, bool dither)
      : core_(std::move(out), bits_per_sample(depth), dither, static_cast<std::size_t>(channels)),
        channels_(channels),
        rate_(rate),
        depth_(depth) {}

  // Writes the header for 0 frames at the output's current position.
  AudioStatus begin() {
    std::vector<std::uint8_t> h;
    if (auto s = builder()(h, 0); !s) return s;
    return core_.begin(h);
  }

 private:
  auto builder() const {
    return [this](std::vector<std::uint8_t>& h, std::uint64_t n) { return static_cast<const Format*>(this)->build(h, n); };
  }

  StreamCore core_;
  std::uint64_t channels_;
  std::uint32_t rate_;
  EncodeDepth depth_;
};

// A whole file in memory through a streaming writer made over a memory output:
// the buffer's frames written, the header finished, the bytes taken.
template <class Writer>
AudioResult<std::vector<std::uint8_t>> encode_whole(AudioResult<Writer> w, std::span<const std::vector<float>> channels,
                                                    std::uint64_t frames) {
  if (!w) return std::unexpected(w.error());
  if (auto s = w->write(channels, frames); !s) return std::unexpected(s.error());
  auto done = std::move(*w).finish();
  if (!done) return std::unexpected(done.error());
  return done->take_bytes();
}

}  // namespace zadoziv::audio_io
