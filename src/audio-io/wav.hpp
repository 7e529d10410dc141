#pragma once
// WAV, RF64 and broadcast-wave files: the reader, the pre-flight check of RIFF INFO
// lists, the one header builder, the whole-file writer and the streaming writer that
// patches its header at the end (switching to RF64 past 4 GiB).

#include "audio-io/audio.hpp"
#include "audio-io/byte_source.hpp"
#include "audio-io/pcm.hpp"
#include "audio-io/stream.hpp"
#include "io/out.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

namespace zadoziv::wav {

// A file the reader understands: its metadata (frames = data length / frame size),
// how its samples are stored, and where they are.
struct Parsed {
  AudioInfo info;
  pcm::SampleEncoding encoding;
  std::uint64_t data_offset = 0;
  std::uint64_t data_length = 0;     // cut to the bytes the file holds
  std::uint64_t declared_frames = 0;  // as the data chunk's size declares them (a streamed file's placeholder declares none)
};
// A sample coding other than PCM and IEEE float: left to the decoding facility, with
// the broadcast-wave data read so far.
struct NotHandled {
  std::uint16_t format_tag = 0;
  std::optional<BwfInfo> bwf;
};
using Outcome = std::variant<Parsed, NotHandled>;

AudioResult<Outcome> parse(std::span<const std::uint8_t> bytes);
// The same from a source that may read the file as it goes; a failed or short read is an
// Io error (and the source's failed()).
AudioResult<Outcome> parse(audio_io::ByteSource& bytes);

// Checks that no entry of a LIST/INFO chunk claims more bytes than the file holds
// (run before a RIFF file goes to the decoding facility). `start` is the offset of
// "RIFF".
AudioStatus check_info(std::span<const std::uint8_t> bytes, std::uint64_t start);

// One fixed-width bext text field: the bytes up to the first zero byte, as UTF-8 with
// invalid sequences replaced by U+FFFD, trailing white space removed.
std::string fixed_str(std::span<const std::uint8_t> field);

// The mask written when none is given.
std::uint32_t default_channel_mask(std::uint64_t channels);

// The one builder of every WAV header: appends it to `out` (cleared first). `bits` is
// a multiple of 8.
AudioStatus header_into(std::vector<std::uint8_t>& out, std::uint64_t channels, std::uint32_t sample_rate,
                        std::uint16_t bits, bool is_float, const std::optional<BwfInfo>& bwf,
                        std::optional<std::uint32_t> mask, std::uint64_t frames, bool force_rf64);
AudioResult<std::vector<std::uint8_t>> header(std::uint64_t channels, std::uint32_t sample_rate, std::uint16_t bits,
                                              bool is_float, const std::optional<BwfInfo>& bwf,
                                              std::optional<std::uint32_t> mask, std::uint64_t frames,
                                              bool force_rf64);

// A whole file in memory.
AudioResult<std::vector<std::uint8_t>> encode(const buffer::AudioBuffer& buffer, EncodeDepth depth, bool dither,
                                              const std::optional<BwfInfo>& bwf,
                                              std::optional<std::uint32_t> mask = std::nullopt,
                                              bool force_rf64 = false);

// The streaming writer (see audio_io::StreamWriter).
class Writer : public audio_io::StreamWriter<Writer, false> {
 public:
  // Writes the header for 0 frames at the output's current position. On failure the
  // output is dropped (a file is closed).
  static AudioResult<Writer> create(io::Out out, std::uint64_t channels, std::uint32_t sample_rate, EncodeDepth depth,
                                    bool dither, std::optional<BwfInfo> bwf = std::nullopt,
                                    std::optional<std::uint32_t> mask = std::nullopt, bool force_rf64 = false);

 private:
  friend class audio_io::StreamWriter<Writer, false>;
  Writer(io::Out out, std::uint64_t channels, std::uint32_t rate, EncodeDepth depth, bool dither,
         std::optional<BwfInfo> bwf, std::optional<std::uint32_t> mask, bool force_rf64);
  AudioStatus build(std::vector<std::uint8_t>& out, std::uint64_t frames) const;

  std::optional<BwfInfo> bwf_;
  std::optional<std::uint32_t> mask_;
  bool force_rf64_;
};

}  // namespace zadoziv::wav

namespace zadoziv {
// The header of a 32-bit float file of known length (no bext, default mask, RF64 only
// when needed); Encode "a WAV needs channels and a sample rate" when either is 0.
AudioResult<std::vector<std::uint8_t>> wav_float_header(std::uint64_t channels, std::uint32_t sample_rate,
                                                        std::uint64_t frames);
}  // namespace zadoziv
