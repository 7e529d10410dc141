#pragma once
// The ProRes frame decoder: one frame (the bytes of one sample) to planar 16-bit samples.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "video/prores/error.hpp"

namespace zadoziv::prores {

// A decoded frame. Interlaced frames are whole frames with the field lines interleaved,
// the top field on the even lines.
struct Frame {
  std::vector<std::uint16_t> y;   // width x height
  std::vector<std::uint16_t> cb;  // chroma width x height (width for 4:4:4, ceil(width / 2) for 4:2:2)
  std::vector<std::uint16_t> cr;
  std::optional<std::vector<std::uint16_t>> alpha;  // width x height, when the frame has alpha
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool chroma_444 = false;
  std::uint8_t interlace_mode = 0;
  std::uint8_t bit_depth = 10;
  std::uint8_t colour_primaries = 1;
  std::uint8_t transfer_characteristic = 1;
  std::uint8_t matrix_coefficients = 1;
  std::uint8_t aspect_ratio = 0;
  std::uint8_t frame_rate_code = 0;

  std::size_t chroma_width() const { return chroma_444 ? width : (std::size_t{width} + 1) / 2; }
};

namespace decode {

// One picture of a frame: the byte range (offset, length) of every slice within the frame,
// in slice order, and whether it is the bottom field.
struct Picture {
  std::vector<std::pair<std::size_t, std::size_t>> slices;
  bool bottom_field = false;
};

// The output scaling of one frame, fixed by the output bit depth E.
struct OutputScale {
  float scale = 0;         // 2^(E - 12)
  float offset = 0;        // 2^(E - 1) + 0.5
  std::int32_t minimum = 0;  // 1 below 10 bits, else 4
  std::int32_t maximum = 0;  // 2^E - 1 - minimum
  static OutputScale for_depth(std::uint32_t bit_depth);
};

// Working memory of one frame: the coefficient blocks of one component of one slice and
// the alpha samples of one slice.
struct Scratch {
  alignas(32) std::array<float, 32 * 64> blocks{};
  std::array<std::uint16_t, 2048> alpha{};
};

// The scan orders: position i names the raster index of the i-th coefficient.
extern const std::array<std::uint8_t, 64> kProgressiveScan;
extern const std::array<std::uint8_t, 64> kInterlacedScan;

// Decodes a frame. `bit_depth` is the output depth, 8 to 16; absent means 12 for 4:4:4 and
// 10 for 4:2:2.
std::expected<Frame, Error> decode_frame_with(std::span<const std::uint8_t> bytes,
                                              std::optional<std::uint8_t> bit_depth);

// The same into a frame whose plane allocations are reused. On a header or picture-table
// error the frame is untouched; on a slice error its planes are emptied.
std::expected<void, Error> decode_frame_into(std::span<const std::uint8_t> bytes,
                                             std::optional<std::uint8_t> bit_depth, Frame& frame);

// Entropy-decodes one component of one slice into `block_count` = 2^log2_blocks blocks of
// dequantised coefficients (raster order within each block). False when the data is bad.
bool decode_component(std::span<const std::uint8_t> bytes, std::uint32_t log2_blocks,
                      const std::uint8_t* scan, const float* factors, float* blocks,
                      std::size_t block_count);

// Writes one transformed block into a band's part of a plane (`plane` points at the band's
// first line, `width` samples per line) at block position (x, y) of the picture's band;
// block row i goes to band line (y + i) * step + line_offset, below `lines`.
void put_block(const float* block, std::uint16_t* plane, std::size_t width, std::size_t x,
               std::size_t y, std::size_t lines, std::size_t step, std::size_t line_offset,
               const OutputScale& out);

}  // namespace decode
}  // namespace zadoziv::prores
