/*
 * Turns a parsed mb_type or sub_mb_type number into a fixed record of shape, kind and prediction
 * modes. The tables are built at compile time and ordered by syntax value, so the value itself is
 * the index and reordering a row changes how streams decode. Each public lookup passes its table
 * to one bounds-checked helper, which answers null past the end. The returned pointers refer to
 * static constants, so callers may keep them but do not own them.
 */
#include "video/h264/mbtypes.hpp"

namespace zadoziv::h264::mbtypes {

namespace {

// The two zeros are the Intra_16x16 mode and the implied coded block pattern, which have no
// meaning for an inter type.
constexpr MbType inter(std::uint8_t shape, std::uint8_t p0, std::uint8_t p1) {
  return MbType{shape, MbKind::Inter, 0, 0, {p0, p1}};
}

// Table 7-14, B_Direct_16x16 to B_8x8.
constexpr std::array<MbType, 23> kBTypes = {
    MbType{kShape16x16, MbKind::BDirect16x16, 0, 0, {kPredBi, kPredBi}},
    inter(kShape16x16, kPredL0, kPredL0),
    inter(kShape16x16, kPredL1, kPredL1),
    inter(kShape16x16, kPredBi, kPredBi),
    inter(kShape16x8, kPredL0, kPredL0),
    inter(kShape8x16, kPredL0, kPredL0),
    inter(kShape16x8, kPredL1, kPredL1),
    inter(kShape8x16, kPredL1, kPredL1),
    inter(kShape16x8, kPredL0, kPredL1),
    inter(kShape8x16, kPredL0, kPredL1),
    inter(kShape16x8, kPredL1, kPredL0),
    inter(kShape8x16, kPredL1, kPredL0),
    inter(kShape16x8, kPredL0, kPredBi),
    inter(kShape8x16, kPredL0, kPredBi),
    inter(kShape16x8, kPredL1, kPredBi),
    inter(kShape8x16, kPredL1, kPredBi),
    inter(kShape16x8, kPredBi, kPredL0),
    inter(kShape8x16, kPredBi, kPredL0),
    inter(kShape16x8, kPredBi, kPredL1),
    inter(kShape8x16, kPredBi, kPredL1),
    inter(kShape16x8, kPredBi, kPredBi),
    inter(kShape8x16, kPredBi, kPredBi),
    inter(kShape8x8, kPredNone, kPredNone),
};

// Table 7-13, P_L0_16x16 to P_8x8ref0.
constexpr std::array<MbType, 5> kPTypes = {
    inter(kShape16x16, kPredL0, kPredL0), inter(kShape16x8, kPredL0, kPredL0), inter(kShape8x16, kPredL0, kPredL0),
    inter(kShape8x8, kPredL0, kPredL0),   inter(kShape8x8, kPredL0, kPredL0),
};

// Table 7-17.
constexpr std::array<SubMbType, 4> kPSub = {{
    {false, kSub8x8, kPredL0},
    {false, kSub8x4, kPredL0},
    {false, kSub4x8, kPredL0},
    {false, kSub4x4, kPredL0},
}};

// Table 7-18.
constexpr std::array<SubMbType, 13> kBSub = {{
    {true, kSub8x8, kPredBi},
    {false, kSub8x8, kPredL0},
    {false, kSub8x8, kPredL1},
    {false, kSub8x8, kPredBi},
    {false, kSub8x4, kPredL0},
    {false, kSub4x8, kPredL0},
    {false, kSub8x4, kPredL1},
    {false, kSub4x8, kPredL1},
    {false, kSub8x4, kPredBi},
    {false, kSub4x8, kPredBi},
    {false, kSub4x4, kPredL0},
    {false, kSub4x4, kPredL1},
    {false, kSub4x4, kPredBi},
}};

// Table 7-11: I_NxN, the 24 I_16x16 types and I_PCM. I_16x16_<pred>_<chroma>_<luma>: the
// prediction mode cycles fastest, then the chroma pattern, then the luma pattern (0 for
// types 1 to 12, 15 for 13 to 24).
constexpr std::array<MbType, 26> kITypes = [] {
  std::array<MbType, 26> t{};
  t[0] = MbType{kShape16x16, MbKind::I4x4, 0, 0, {}};
  for (std::uint32_t v = 1; v <= 24; ++v) {
    // For v = 18, 17 / 4 is 4 and 4 % 3 is 1, giving chroma bits 16; v is at least 13, so luma
    // adds 15 and cbp is 31. The prediction mode is 17 % 4 = 1.
    const std::uint8_t cbp = std::uint8_t(((((v - 1) / 4) % 3) << 4) | (v >= 13 ? 15 : 0));
    t[v] = MbType{kShape16x16, MbKind::I16x16, std::uint8_t((v - 1) % 4), cbp, {}};
  }
  t[25] = MbType{kShape16x16, MbKind::IPcm, 0, 0, {}};
  return t;
}();

// The index is unsigned, so one comparison covers both ends: a value that wrapped below zero in a
// caller's subtraction becomes huge and also yields null.
template <class T, std::size_t N>
const T* at(const std::array<T, N>& table, std::uint32_t v) {
  return v < N ? &table[v] : nullptr;
}

}  // namespace

const MbType* intra_mb_type(std::uint32_t v) { return at(kITypes, v); }
const MbType* p_mb_type(std::uint32_t v) { return at(kPTypes, v); }
const MbType* b_mb_type(std::uint32_t v) { return at(kBTypes, v); }
const SubMbType* p_sub_mb_type(std::uint32_t v) { return at(kPSub, v); }
const SubMbType* b_sub_mb_type(std::uint32_t v) { return at(kBSub, v); }

}  // namespace zadoziv::h264::mbtypes
