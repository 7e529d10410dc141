#pragma once
// Intra prediction of clause 8.3 for 8-bit 4:2:0 frames: Intra_4x4 and Intra_8x8 with
// nine modes, Intra_16x16 and chroma with four. The predictors read the reconstructed,
// not yet deblocked neighbours from the picture under decoding and write the prediction
// in place; which neighbours may be used is decided by the caller through the
// availability flags.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace zadoziv::h264::intra {

// Availability flags, one byte each: left column, top row, top-left corner, top-right
// row (Intra_4x4 and Intra_8x8 only).
inline constexpr std::uint32_t kLeft = 1u;
inline constexpr std::uint32_t kTop = 1u << 8;
inline constexpr std::uint32_t kTopLeft = 1u << 16;
inline constexpr std::uint32_t kTopRight = 1u << 24;

// Neighbour samples of a 4x4 or 8x8 block: positions 0 to 15 the row above (p[x, -1]),
// 16 to 23 the column to the left (p[-1, y]), 24 the corner; 128 where not available.
using Edge = std::array<std::int32_t, 25>;
inline constexpr int kEdgeLeft = 16;
inline constexpr int kEdgeCorner = 24;

// Intra_4x4 and Intra_8x8 modes (Tables 8-2 and 8-3).
enum Mode4 : std::uint8_t {
  kVertical = 0,
  kHorizontal = 1,
  kDc = 2,
  kDiagonalDownLeft = 3,
  kDiagonalDownRight = 4,
  kVerticalRight = 5,
  kHorizontalDown = 6,
  kVerticalLeft = 7,
  kHorizontalUp = 8,
};
// Intra_16x16 modes (Table 8-4); chroma modes (Table 8-5) are numbered DC 0,
// Horizontal 1, Vertical 2, Plane 3.
enum Mode16 : std::uint8_t { k16Vertical = 0, k16Horizontal = 1, k16Dc = 2, k16Plane = 3 };
enum ModeChroma : std::uint8_t { kChromaDc = 0, kChromaHorizontal = 1, kChromaVertical = 2, kChromaPlane = 3 };

// Gathers the neighbours of the n x n block (n 4 or 8) whose top-left sample is (x, y).
void load_edge(Edge& edge, std::span<const std::uint8_t> plane, std::size_t stride, std::size_t x, std::size_t y,
               int n, std::uint32_t flags);
// Writes the n x n prediction of a mode 0 to 8 from an edge record; `dst` starts at the
// block's top-left sample.
void pred_nxn(int mode, const Edge& edge, int n, std::uint32_t flags, std::span<std::uint8_t> dst,
              std::size_t stride);
// Intra_8x8 prediction with the reference sample filtering of clause 8.3.2.2.1.
void pred8x8(std::span<std::uint8_t> plane, std::size_t stride, std::size_t x, std::size_t y, int mode,
             std::uint32_t flags);
// Intra_16x16 prediction of a macroblock (flags: left, top, top-left).
void pred16x16(std::span<std::uint8_t> plane, std::size_t stride, std::size_t x, std::size_t y, int mode,
               std::uint32_t flags);
// Prediction of one 8x8 chroma block (flags: left, top, top-left).
void pred_chroma(std::span<std::uint8_t> plane, std::size_t stride, std::size_t x, std::size_t y, int mode,
                 std::uint32_t flags);

}  // namespace zadoziv::h264::intra
