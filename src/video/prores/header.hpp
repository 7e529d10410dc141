#pragma once
// The ProRes frame header and the slice layout of a macroblock row.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "video/prores/error.hpp"

namespace zadoziv::prores::header {

struct FrameHeader {
  std::size_t picture_offset = 0;             // 8 + frame_header_size
  std::array<std::uint8_t, 64> luma_matrix{};    // raster order
  std::array<std::uint8_t, 64> chroma_matrix{};  // raster order
  std::array<std::uint8_t, 4> encoder_identifier{};
  std::uint16_t frame_header_size = 0;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  std::uint8_t bitstream_version = 0;
  std::uint8_t aspect_ratio = 0;
  std::uint8_t frame_rate_code = 0;
  std::uint8_t colour_primaries = 0;
  std::uint8_t transfer_characteristic = 0;
  std::uint8_t matrix_coefficients = 0;
  std::uint8_t interlace_mode = 0;  // 0 progressive, 1 top field first, 2 bottom field first
  std::uint8_t alpha_type = 0;      // 0 none, 1 eight bits, 2 sixteen bits
  bool chroma_444 = false;
  bool luma_matrix_loaded = false;
  bool chroma_matrix_loaded = false;
  std::uint32_t frame_size = 0;

  // Reads and checks the frame header at the start of one sample.
  static std::expected<FrameHeader, Error> parse(std::span<const std::uint8_t> bytes);
};

// Slice widths (in macroblocks) of one macroblock row: floor(n / s) slices of s = 2^log2
// macroblocks, then the remainder in decreasing powers of two.
std::vector<std::uint32_t> row_slice_widths(std::size_t mbs_across, std::uint32_t log2_slice_mbs);

}  // namespace zadoziv::prores::header
