#pragma once
// The initial (m, n) values of the 1024 CABAC context variables (ITU-T H.264 Tables
// 9-12 to 9-33): four sets, one per cabac_init_idc 0, 1 and 2 for P and B slices and a
// fourth for I slices, each indexed by ctxIdx; and the context increments of the
// significance map of 8x8 frame blocks (Table 9-43).

#include <array>
#include <cstdint>

namespace zadoziv::h264::cabac_tables {

// (m, n) of one context variable.
using InitPair = std::array<std::int8_t, 2>;
// Set 0 to 2: P and B slices with cabac_init_idc 0 to 2; set 3: I slices. Indices the
// standard gives no value for in a set (11 to 59 for I slices, 276 everywhere) hold (0, 0).
extern const std::array<std::array<InitPair, 1024>, 4> CABAC_INIT_MN;

// ctxIdxInc of significant_coeff_flag and last_significant_coeff_flag by scanning
// position in 8x8 frame blocks.
extern const std::array<std::uint8_t, 63> SIG_8X8_INC;
extern const std::array<std::uint8_t, 63> LAST_8X8_INC;

}  // namespace zadoziv::h264::cabac_tables
