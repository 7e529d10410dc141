#pragma once
// AIFF and AIFF-C files: the reader, the one header builder, the whole-file writer and
// the streaming writer that patches its header at the end. Big-endian throughout;
// limited to 4 GiB.

#include "audio-io/audio.hpp"
#include "audio-io/byte_source.hpp"
#include "audio-io/pcm.hpp"
#include "audio-io/stream.hpp"
#include "io/out.hpp"

#include <array>
#include <cstdint>
#include <span>
#include <variant>
#include <vector>

namespace zadoziv::aiff {

struct Parsed {
  AudioInfo info;
  pcm::SampleEncoding encoding;
  std::uint64_t data_offset = 0;
  std::uint64_t data_length = 0;      // cut to the bytes the file holds
  std::uint64_t declared_frames = 0;  // as the COMM chunk declares them
};
// A compression type this reader leaves to the decoding facility.
struct NotHandled {
  std::array<std::uint8_t, 4> compression{};
};
using Outcome = std::variant<Parsed, NotHandled>;

AudioResult<Outcome> parse(std::span<const std::uint8_t> bytes);
// The same from a source that may read the file as it goes; a failed or short read is an
// Io error (and the source's failed()).
AudioResult<Outcome> parse(audio_io::ByteSource& bytes);

// The 80-bit extended form of an integer rate (ten zero bytes for 0).
std::array<std::uint8_t, 10> extended_rate(std::uint32_t rate);
// The value of an 80-bit extended number (0 when the mantissa is 0); none when the
// exponent is all ones.
std::optional<double> read_extended(const std::uint8_t* p);

// The one builder of every AIFF header: appends it to `out` (cleared first). Float32
// gives AIFC "fl32", the integer depths plain AIFF.
AudioStatus header_into(std::vector<std::uint8_t>& out, std::uint64_t channels, std::uint32_t sample_rate,
                        EncodeDepth depth, std::uint64_t frames);
AudioResult<std::vector<std::uint8_t>> header(std::uint64_t channels, std::uint32_t sample_rate, EncodeDepth depth,
                                              std::uint64_t frames);

AudioResult<std::vector<std::uint8_t>> encode(const buffer::AudioBuffer& buffer, EncodeDepth depth, bool dither);

// The streaming writer (see audio_io::StreamWriter): the header for 0 frames at the
// output's current position first, patched at finish.
class Writer : public audio_io::StreamWriter<Writer, true> {
 public:
  static AudioResult<Writer> create(io::Out out, std::uint64_t channels, std::uint32_t sample_rate, EncodeDepth depth,
                                    bool dither);

 private:
  friend class audio_io::StreamWriter<Writer, true>;
  Writer(io::Out out, std::uint64_t channels, std::uint32_t rate, EncodeDepth depth, bool dither);
  AudioStatus build(std::vector<std::uint8_t>& out, std::uint64_t frames) const;
};

}  // namespace zadoziv::aiff
