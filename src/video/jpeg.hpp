#pragma once
// One JPEG picture held in memory to 8-bit RGBA (libjpeg-turbo).

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace zadoziv::movie::jpeg {

struct Picture {
  std::vector<std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

enum class FailureKind : std::uint8_t { Decoder, TooLarge };
struct Failure {
  FailureKind kind = FailureKind::Decoder;
  std::string text;  // the decoder's own text
};

// Decodes within `memory_limit` bytes for the decoded picture and `max_pixels` pixels
// (checked from the header, before the picture is allocated).
std::expected<Picture, Failure> decode_rgba(std::span<const std::uint8_t> bytes, std::uint64_t memory_limit,
                                            std::uint64_t max_pixels);

}  // namespace zadoziv::movie::jpeg
