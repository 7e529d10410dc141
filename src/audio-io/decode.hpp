#pragma once
// Decoding a whole audio file from memory into planar 32-bit float audio. WAV and AIFF
// files that the own readers understand take the own road; everything else goes to the
// decoding facility (after the container pre-flight checks), within fixed limits on the
// samples declared and decoded. `decode_into` hands the audio to a target block by block
// as it is decoded instead of keeping it, so that a caller that converts it on the way
// never holds the whole decoded file.

#include "audio-io/audio.hpp"
#include "audio-io/buffer.hpp"

#include <cstdint>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zadoziv {

struct Decoded {
  AudioInfo info;
  buffer::AudioBuffer buffer;
};

// The format is detected from the bytes first, then from `extension`. Keeps no state;
// may run on any thread.
AudioResult<Decoded> decode(std::span<const std::uint8_t> bytes, std::optional<std::string_view> extension = std::nullopt);

// Where `decode_into` delivers the audio.
class DecodeTarget {
 public:
  virtual ~DecodeTarget() = default;
  // Once, before the first block: the channel count, the sample rate and the frames
  // expected (0 when unknown; a header may lie, but never beyond what the file's size
  // can plausibly hold).
  virtual void start(std::uint16_t channels, std::uint32_t rate, std::uint64_t expected_frames) = 0;
  // `frames` frames of each of the first block.size() channels (at most the channel
  // count: a stream can lose channels on the way, and those left out do not grow).
  // Returning false stops the decode, which then ends as if the file ended there.
  virtual bool push(std::span<const float* const> block, std::size_t frames) = 0;
};

// A target that keeps every block: the channel lists `decode` returns.
// Room for the frames expected is reserved at the start, and faulted in a few megabytes
// ahead of the blocks as they arrive (a header may promise more than the file holds).
class CollectTarget final : public DecodeTarget {
 public:
  void start(std::uint16_t channels, std::uint32_t rate, std::uint64_t expected_frames) override;
  bool push(std::span<const float* const> block, std::size_t frames) override;

  std::vector<std::vector<float>> lists;
  std::uint32_t rate = 0;

 private:
  struct Faulted {
    const float* data = nullptr;
    std::size_t upto = 0;  // elements of the list's room faulted in
  };
  std::vector<Faulted> faulted_;
};

// Decodes as `decode` does, the audio going to `target` rather than into the result;
// the info's frames are those of the shortest channel. Without an error, `start` was
// called unless the stream had no audio (then the info tells the channels and rate).
AudioResult<AudioInfo> decode_into(std::span<const std::uint8_t> bytes, std::optional<std::string_view> extension,
                                   DecodeTarget& target);
// The most bytes at a file's start that decide whether it is audio at all (as much as
// the decoding facility looks at to recognise a container).
inline constexpr std::size_t kHeadBytes = std::size_t{1} << 20;
// Whether a file whose first bytes (up to kHeadBytes) are `head` is audio some road
// reads: known by its magic, or recognised by the facility. Otherwise the facility's
// own refusal (Malformed), as decoding the whole file would end.
AudioStatus check_head(std::span<const std::uint8_t> head);

// As decode_into, for the open regular file `fd`. Its first bytes are checked
// (check_head) before anything else is read, so that a large file that is no audio is
// refused at once. A WAV or AIFF file the own readers handle has its chunk headers read
// where they lie and its sample data a megabyte at a time through read() into `buffer`;
// any other file (or one that changes while its header is read) is mapped whole (read
// into `buffer` where it cannot be), so that no copy of the whole file is made. `buffer`
// is reused from file to file. A failed read, and a file cut short while it is read,
// are Io errors. With `checksum`, a decode that succeeds sets it to the checksum
// (base/checksum.hpp) of every byte of the file, summed as the decode reads them (the
// bytes it does not need, around the sample data, read to be summed); none otherwise.
AudioResult<AudioInfo> decode_into(int fd, std::optional<std::string_view> extension, DecodeTarget& target,
                                   std::vector<std::uint8_t>& buffer,
                                   std::optional<std::uint64_t>* checksum = nullptr);

namespace facility {

// The most frames a packet may declare.
inline constexpr std::uint64_t kMaxPacketFrames = 1ull << 20;
// Packets that may fail to decode before the first decoded audio.
inline constexpr std::uint32_t kCorruptBudget = 1000;

// An error of the decoding facility, by kind, with its own text.
struct Error {
  enum class Kind : std::uint8_t { Io, Malformed, Unsupported, LimitExceeded, ResetRequired, Seek, Other };
  Kind kind = Kind::Other;
  std::string text;
};

// Unsupported and LimitExceeded keep their text as Unsupported and TooLarge; every
// other kind is Malformed with the text.
AudioError map_err(const Error& e);

// Whether the facility recognises a container in a file's first bytes.
bool recognises(std::span<const std::uint8_t> head);
// The facility's refusal of bytes it recognises no container in.
AudioError unrecognised();

// Decodes through the facility with its limits; `format` is the detected format.
AudioResult<Decoded> decode(std::span<const std::uint8_t> bytes, FileFormat format);
AudioResult<AudioInfo> decode_into(std::span<const std::uint8_t> bytes, FileFormat format, DecodeTarget& target);

}  // namespace facility
}  // namespace zadoziv
