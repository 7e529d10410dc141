#pragma once
// Fixed tables of the decoder that are not CAVLC code words: default scaling lists,
// zig-zag scans, sample aspect ratios, the dequantisation factors, the chroma QP
// mapping, the coded_block_pattern mapping and the deblocking thresholds.

#include <array>
#include <cstdint>

namespace zadoziv::h264::tables {

// Default scaling lists in zig-zag order (Default_4x4_Intra, Default_4x4_Inter,
// Default_8x8_Intra, Default_8x8_Inter).
extern const std::array<std::uint8_t, 16> kDefault4x4Intra;
extern const std::array<std::uint8_t, 16> kDefault4x4Inter;
extern const std::array<std::uint8_t, 64> kDefault8x8Intra;
extern const std::array<std::uint8_t, 64> kDefault8x8Inter;

// Frame zig-zag scans: the raster index (4 * row + column, or 8 * row + column) of each
// position in scan order.
extern const std::array<std::uint8_t, 16> kZigzag4x4;
extern const std::array<std::uint8_t, 64> kZigzag8x8;

// Sample aspect ratios of aspect_ratio_idc 0 to 16 (0 is unspecified: 0:0).
struct Sar {
  std::uint16_t width;
  std::uint16_t height;
};
extern const std::array<Sar, 17> kSampleAspect;

// The v factors of the level scale: by qP mod 6, three columns for 4x4 positions and six
// for 8x8 positions.
extern const std::array<std::array<std::int32_t, 3>, 6> kNormAdjust4x4;
extern const std::array<std::array<std::int32_t, 6>, 6> kNormAdjust8x8;

// QPC by qPI 0 to 51 (Table 8-15).
extern const std::array<std::uint8_t, 52> kChromaQp;

// coded_block_pattern by codeNum 0 to 47 for ChromaArrayType 1 and 2 (Table 9-4): the
// column of Intra_4x4 and Intra_8x8 macroblocks and the column of inter macroblocks.
extern const std::array<std::uint8_t, 48> kCbpIntra;
extern const std::array<std::uint8_t, 48> kCbpInter;

// The deblocking thresholds: alpha' by indexA and beta' by indexB (Table 8-16), and tC0
// by indexA for bS 1, 2 and 3 (Table 8-17).
extern const std::array<std::uint8_t, 52> kAlpha;
extern const std::array<std::uint8_t, 52> kBeta;
extern const std::array<std::array<std::uint8_t, 3>, 52> kTc0;

// The 4x4 luma blocks of a macroblock in decoding order (clause 6.4.3): the raster
// index (4 * row + column) of each decoding index.
extern const std::array<std::uint8_t, 16> kBlockDecodingOrder;

}  // namespace zadoziv::h264::tables
