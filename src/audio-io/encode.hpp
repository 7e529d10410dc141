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

#include <functional>
#include <optional>
#include <variant>

namespace zadoziv {

// The bytes of a complete file (Wav: no explicit mask, never forced to RF64).
AudioResult<std::vector<std::uint8_t>> encode(const buffer::AudioBuffer& buffer, const EncodeOptions& options);

// The bytes of the 32-bit float WAV file that `encode` makes of planar audio (no dither,
// no broadcast-wave data), made a piece at a time into buffers that are used again for
// every piece and file: writing it touches no fresh memory in proportion to its audio
// (on virtual machines first-touch page faults cost more than the copying), and a piece
// stays in the processor's cache between being made and being written.
class FloatWavPieces {
 public:
  static constexpr std::size_t kPieceBytes = std::size_t{512} << 10;

  // The buffers a piece is made in.
  struct Buffers {
    io::Out out = io::Out::memory();
    std::vector<std::uint8_t> scratch;
  };

  // Checks what encode checks first; its failures are encode's. The channels (their
  // shortest length is the file's) must outlive the pieces.
  static AudioResult<FloatWavPieces> make(pcm::Channels channels, std::uint32_t sample_rate);

  std::uint64_t size() const { return header_.size() + frames_ * channels_.size() * 4; }
  // Calls `use` with every piece in order (spans valid during the call) until it returns
  // false; returns whether every call returned true.
  bool each(Buffers& buffers, const std::function<bool(std::span<const std::uint8_t>)>& use) const;
  // Hands every piece to `put` (io::sys::write_synced's sink, say); its first failure,
  // or ENOMEM when a piece could not be made.
  io::Status write(Buffers& buffers, const std::function<io::Status(std::span<const std::uint8_t>)>& put) const;

 private:
  FloatWavPieces(pcm::Channels channels, std::uint64_t frames, std::vector<std::uint8_t> header)
      : channels_(channels), frames_(frames), header_(std::move(header)) {}

  pcm::Channels channels_;
  std::uint64_t frames_;
  std::vector<std::uint8_t> header_;
};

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
  // The samples written so far that lay beyond full scale and were clipped to it (none in
  // a float file, which keeps them).
  std::uint64_t samples_clipped() const;
  FileFormat format() const;
  Writer& writer() { return writer_; }
  const Writer& writer() const { return writer_; }

 private:
  explicit FileEncoder(Writer w) : writer_(std::move(w)) {}
  Writer writer_;
};

}  // namespace zadoziv
