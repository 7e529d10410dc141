#pragma once
// Writing a file in a chosen format: the whole-file `encode` and the streaming
// `FileEncoder` behind bounces.
//
// FileEncoder holds one writer per format in a variant. Every writer offers the same
// members (write, finish, check_room, frames_written), so a new format joins by adding
// its writer to `FileEncoder::Writer`, a case to `FileEncoder::create`, and a case to
// `encode`; the members that dispatch need no change.

#include "audio-io/aiff.hpp"
#include "audio-io/audio.hpp"
#include "audio-io/flac.hpp"
#include "audio-io/wav.hpp"
#include "io/out.hpp"

#include <optional>
#include <variant>

namespace zadoziv {

// The bytes of a complete file (Wav: no explicit mask, never forced to RF64).
AudioResult<std::vector<std::uint8_t>> encode(const buffer::AudioBuffer& buffer, const EncodeOptions& options);

class FileEncoder {
 public:
  using Writer = std::variant<wav::Writer, aiff::Writer, flac::Writer>;

  // Chooses the writer from options.format. On failure the output is dropped.
  static AudioResult<FileEncoder> create(io::Out out, const EncodeOptions& options, std::uint64_t channels,
                                         std::uint32_t sample_rate, std::optional<std::uint32_t> wav_mask = std::nullopt);

  // Whether the format can hold the frames written plus `more`; the refusal that
  // writing them would end in otherwise. Changes nothing.
  AudioStatus check_room(std::uint64_t more) const;

  AudioStatus write(pcm::Channels channels, std::uint64_t frames);
  AudioStatus write(std::span<const std::vector<float>> channels, std::uint64_t frames);
  AudioResult<io::Out> finish() &&;

  std::uint64_t frames_written() const;
  FileFormat format() const;
  Writer& writer() { return writer_; }
  const Writer& writer() const { return writer_; }

 private:
  explicit FileEncoder(Writer w) : writer_(std::move(w)) {}
  Writer writer_;
};

}  // namespace zadoziv
