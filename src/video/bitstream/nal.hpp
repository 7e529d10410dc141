#pragma once
// The framing of H.264 NAL units: Annex B start codes, length prefixes and emulation
// prevention.

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "video/bitstream/bit_reader.hpp"

namespace zadoziv::bitstream {

// NAL units between Annex B start codes, borrowing the input.
std::vector<std::span<const std::uint8_t>> annexb_nals(std::span<const std::uint8_t> data);
// NAL units of a length-prefixed sample; length_size is 1 to 4.
std::expected<std::vector<std::span<const std::uint8_t>>, BitError> length_prefixed_nals(
    std::span<const std::uint8_t> data, std::uint32_t length_size);
// The payload with every emulation-prevention byte (03 after two zero bytes) removed.
std::vector<std::uint8_t> unescape_rbsp(std::span<const std::uint8_t> payload);

}  // namespace zadoziv::bitstream
