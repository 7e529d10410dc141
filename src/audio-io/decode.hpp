#pragma once
// Decoding a whole audio file from memory into planar 32-bit float audio. WAV and AIFF
// files that the own readers understand take the own road; everything else goes to the
// decoding facility (after the container pre-flight checks), within fixed limits on the
// samples declared and decoded.

#include "audio-io/audio.hpp"
#include "audio-io/buffer.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zadoziv {

struct Decoded {
  AudioInfo info;
  buffer::AudioBuffer buffer;
};

// The format is detected from the bytes first, then from `extension`. Keeps no state;
// may run on any thread.
AudioResult<Decoded> decode(std::span<const std::uint8_t> bytes, std::optional<std::string_view> extension = std::nullopt);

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

// Decodes through the facility with its limits; `format` is the detected format.
AudioResult<Decoded> decode(std::span<const std::uint8_t> bytes, FileFormat format);

}  // namespace facility
}  // namespace zadoziv
