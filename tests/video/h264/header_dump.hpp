#pragma once
// Prints every field of the SPS, PPS and slice headers of an Annex B stream, one
// "name = value" line each under a title line per NAL unit, with the names of the H.264
// syntax elements. Parse failures print "error = <display text>".

#include <cstdint>
#include <span>
#include <string>

namespace zadoziv::h264::testing {

std::string dump_headers(std::span<const std::uint8_t> annexb);

}  // namespace zadoziv::h264::testing
