#pragma once
// How much audio a file decodes to, told before it is decoded: from a WAV or AIFF
// header, or from the duration the decoding facility finds in a container's header
// (estimated from the bit rate where the container states none), so that a caller can
// judge how long a decode will take by what it makes, not by the bytes on disk (half an
// hour of MP3 fits in 27 MiB).

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace zadoziv {

// The samples (frames x channels, at the file's own rate) the open regular file `fd`
// decodes to, as its header or container tells; none when it tells nothing or is no
// audio. Reads the header alone (a compressed file is mapped, not read).
std::optional<std::uint64_t> decoded_samples(int fd, std::optional<std::string_view> extension);

namespace facility {
// The samples the facility finds declared in a container: the first audio stream's
// duration x rate x channels; none without a duration.
std::optional<std::uint64_t> declared_samples(std::span<const std::uint8_t> bytes);
}  // namespace facility

}  // namespace zadoziv
