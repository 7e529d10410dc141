#pragma once
// Splits an Annex B H.264 stream into access units by the rules of clause 7.4.1.2.3: an
// access unit delimiter, SPS, PPS, SEI or NAL unit of types 14 to 18 after a coded
// picture, or the first slice of the next primary coded picture, starts a new one.
#include <cstdint>
#include <span>
#include <vector>

namespace zadoziv::h264::testing {

// The byte ranges of the access units, each with its start codes.
std::vector<std::span<const std::uint8_t>> split_access_units(std::span<const std::uint8_t> stream);

}  // namespace zadoziv::h264::testing
