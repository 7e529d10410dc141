// The CABAC state tables, context initialisation and engine start (clauses 9.3.1.1 and
// 9.3.1.2).
#include "video/h264/cabac.hpp"

#include <algorithm>

#include "video/h264/cabac_tables.hpp"

namespace zadoziv::h264::cabac {

// These tables and functions prepare what the bin operations of the engine use. RANGE_TAB_LPS is
// the source of the ranges, which LPS_BY_CONTEXT repacks into one word per context byte, while
// NEXT_STATE turns the transitions into a single lookup. Cabac::create fills the 1024 contexts
// through init_state and then calls restart, which loads the first bits. restart leaves the
// contexts alone, so it also serves to resume after raw bytes in the middle of a slice.
const std::array<std::array<std::uint8_t, 4>, 64> RANGE_TAB_LPS = {{
    {128, 176, 208, 240}, {128, 167, 197, 227}, {128, 158, 187, 216}, {123, 150, 178, 205}, {116, 142, 169, 195},
    {111, 135, 160, 185}, {105, 128, 152, 175}, {100, 122, 144, 166}, {95, 116, 137, 158},  {90, 110, 130, 150},
    {85, 104, 123, 142},  {81, 99, 117, 135},   {77, 94, 111, 128},   {73, 89, 105, 122},   {69, 85, 100, 116},
    {66, 80, 95, 110},    {62, 76, 90, 104},    {59, 72, 86, 99},     {56, 69, 81, 94},     {53, 65, 77, 89},
    {51, 62, 73, 85},     {48, 59, 69, 80},     {46, 56, 66, 76},     {43, 53, 63, 72},     {41, 50, 59, 69},
    {39, 48, 56, 65},     {37, 45, 54, 62},     {35, 43, 51, 59},     {33, 41, 48, 56},     {32, 39, 46, 53},
    {30, 37, 43, 50},     {29, 35, 41, 48},     {27, 33, 39, 45},     {26, 31, 37, 43},     {24, 30, 35, 41},
    {23, 28, 33, 39},     {22, 27, 32, 37},     {21, 26, 30, 35},     {20, 24, 29, 33},     {19, 23, 27, 31},
    {18, 22, 26, 30},     {17, 21, 25, 28},     {16, 20, 23, 27},     {15, 19, 22, 25},     {14, 18, 21, 24},
    {14, 17, 20, 23},     {13, 16, 19, 22},     {12, 15, 18, 21},     {12, 14, 17, 20},     {11, 14, 16, 19},
    {11, 13, 15, 18},     {10, 12, 15, 17},     {10, 12, 14, 16},     {9, 11, 13, 15},      {9, 11, 12, 14},
    {8, 10, 12, 14},      {8, 9, 11, 13},       {7, 9, 11, 12},       {7, 9, 10, 12},       {7, 8, 10, 11},
    {6, 8, 9, 11},        {6, 7, 9, 10},        {6, 7, 8, 9},         {2, 2, 2, 2},
}};

namespace {

// transIdxLPS of Table 9-45; transIdxMPS is pStateIdx + 1 up to 62.
constexpr std::uint8_t kTransLps[64] = {0,  0,  1,  2,  2,  4,  4,  5,  6,  7,  8,  9,  9,  11, 11, 12,
                                        13, 13, 15, 15, 16, 16, 18, 18, 19, 19, 21, 21, 22, 22, 23, 24,
                                        24, 25, 26, 26, 27, 27, 28, 29, 29, 30, 30, 30, 31, 32, 32, 33,
                                        33, 33, 34, 34, 35, 35, 35, 36, 36, 36, 37, 37, 37, 38, 38, 63};

}  // namespace

const std::array<std::uint8_t, 256> NEXT_STATE = [] {
  std::array<std::uint8_t, 256> t{};
  for (unsigned s = 0; s < 128; ++s) {
    const unsigned p = s >> 1, mps = s & 1;
    const unsigned next_mps = p < 62 ? p + 1 : p;
    const unsigned next_lps = kTransLps[p];
    // An MPS moves one state up and stops at 62; state 63 maps to itself.
    t[2 * s] = std::uint8_t(2 * next_mps + mps);
    // Only an LPS in state 0 flips valMPS: s = 0 goes to 1, which is state 0 with valMPS 1.
    t[2 * s + 1] = std::uint8_t(2 * next_lps + (p == 0 ? 1 - mps : mps));
  }
  return t;
}();

const std::array<std::uint32_t, 128> LPS_BY_CONTEXT = [] {
  std::array<std::uint32_t, 128> t{};
  for (unsigned s = 0; s < 128; ++s) {
    // Contexts 2p and 2p + 1 hold the same word, as the range does not depend on valMPS. State 0
    // gives 0xF0D0B080.
    for (unsigned q = 0; q < 4; ++q) t[s] |= std::uint32_t(RANGE_TAB_LPS[s >> 1][q]) << (8 * q);
  }
  return t;
}();

std::uint8_t init_state(std::int32_t m, std::int32_t n, std::int32_t slice_qp) {
  const std::int32_t qp = std::clamp(slice_qp, 0, 51);
  // The shift rounds towards minus infinity. With m = 20, n = -15 and QP 26 this is 32 - 15 = 17,
  // which packs to (63 - 17) * 2 = 92. The clamp to 1..126 keeps the state at 62 or below.
  const std::int32_t pre = std::clamp(((m * qp) >> 4) + n, 1, 126);
  return pre <= 63 ? std::uint8_t((63 - pre) * 2) : std::uint8_t((pre - 64) * 2 + 1);
}

std::expected<Cabac, error::Error> Cabac::create(std::span<const std::uint8_t> data, std::size_t bit_pos,
                                                 std::int32_t slice_qp, unsigned init_set) {
  error::ensure(init_set < 4, "CABAC initialisation set");
  Cabac c;
  // The engine borrows the payload, so the bytes must outlive the Cabac.
  c.e_.data = data.data();
  c.e_.size = data.size();
  const auto& table = cabac_tables::CABAC_INIT_MN[init_set];
  for (std::size_t i = 0; i < 1024; ++i) c.ctx_[i] = init_state(table[i][0], table[i][1], slice_qp);
  auto started = c.restart(bit_pos / 8);
  if (!started) return std::unexpected(std::move(started.error()));
  return c;
}

std::expected<void, error::Error> Cabac::restart(std::size_t byte) {
  e_.range = 510;
  e_.pos = byte;
  e_.value = e_.fetch();
  // Nine of the 32 fetched bits form the offset, which leaves 23 in the window.
  e_.bits = 23;
  // 0xFF000000 is 510 << 23: an offset must stay below the range of 510.
  if (e_.value >= 0xFF000000u) return std::unexpected(error::invalid("invalid CABAC offset at init"));
  return {};
}

}  // namespace zadoziv::h264::cabac
