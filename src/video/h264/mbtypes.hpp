#pragma once
// Macroblock and sub-macroblock types: the records the macroblock layers keep for a
// decoded mb_type or sub_mb_type value (Tables 7-11, 7-13, 7-14, 7-17 and 7-18).

#include <array>
#include <cstdint>

#include "video/h264/picture.hpp"

namespace zadoziv::h264::mbtypes {

using picture::MbKind;

// Prediction modes of a partition.
enum Pred : std::uint8_t { kPredNone = 0, kPredL0 = 1, kPredL1 = 2, kPredBi = 3 };
// Whether a prediction mode uses list 0 or list 1.
constexpr bool uses_list(std::uint8_t pred, int list) { return (pred >> list) & 1; }

// Partition shapes of a macroblock.
enum Shape : std::uint8_t { kShape16x16 = 0, kShape16x8 = 1, kShape8x16 = 2, kShape8x8 = 3 };

struct MbType {
  std::uint8_t shape = kShape16x16;
  MbKind kind = MbKind::None;
  std::uint8_t pred16 = 0;                 // Intra16x16PredMode
  std::uint8_t cbp = 0;                    // coded_block_pattern implied by an I_16x16 type
  std::array<std::uint8_t, 2> part_pred{};  // prediction mode of partitions 0 and 1
  friend bool operator==(const MbType&, const MbType&) = default;
};

// Sub-macroblock shapes and records.
enum SubShape : std::uint8_t { kSub8x8 = 0, kSub8x4 = 1, kSub4x8 = 2, kSub4x4 = 3 };
struct SubMbType {
  bool direct = false;
  std::uint8_t shape = kSub8x8;
  std::uint8_t pred = kPredNone;
  friend bool operator==(const SubMbType&, const SubMbType&) = default;
};
// NumSubMbPart of a sub-macroblock shape.
constexpr std::uint8_t num_sub_parts(std::uint8_t shape) { return shape == kSub8x8 ? 1 : shape == kSub4x4 ? 4 : 2; }

// Sub-partition `part` of sub-macroblock `sub` as a rectangle of 4x4 blocks inside the
// macroblock.
struct BlockRect {
  int x, y, w, h;
};
constexpr BlockRect sub_part_rect(std::uint8_t shape, int sub, int part) {
  const int qx = 2 * (sub & 1), qy = 2 * (sub >> 1);
  const int w = shape == kSub8x8 || shape == kSub8x4 ? 2 : 1;
  const int h = shape == kSub8x8 || shape == kSub4x8 ? 2 : 1;
  return {qx + (w == 1 ? (part & 1) : 0), qy + (w == 1 ? (h == 1 ? part >> 1 : 0) : part), w, h};
}

// The lookups answer the record of a value, or null when the value is out of range.
// mb_type of an I slice (Table 7-11); P and B slices pass the value less 5 or 23.
const MbType* intra_mb_type(std::uint32_t v);
// mb_type 0 to 4 of a P slice (Table 7-13); 4 is P_8x8ref0.
const MbType* p_mb_type(std::uint32_t v);
// mb_type 0 to 22 of a B slice (Table 7-14).
const MbType* b_mb_type(std::uint32_t v);
// sub_mb_type of P slices (Table 7-17) and of B slices (Table 7-18).
const SubMbType* p_sub_mb_type(std::uint32_t v);
const SubMbType* b_sub_mb_type(std::uint32_t v);

}  // namespace zadoziv::h264::mbtypes
