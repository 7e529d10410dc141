#pragma once
// The initial (m, n) values of the 1024 CABAC context variables (ITU-T H.264 Tables
// 9-12 to 9-33): four sets, one per cabac_init_idc 0, 1 and 2 for P and B slices and a
// fourth for I slices, each indexed by ctxIdx.

#include <array>
#include <cstdint>

namespace zadoziv::h264::cabac_tables {

// (m, n) of one context variable.
using InitPair = std::array<std::int8_t, 2>;
// Set 0 to 2: P and B slices with cabac_init_idc 0 to 2; set 3: I slices. Indices the
// standard gives no value for in a set (11 to 59 for I slices, 276 everywhere) hold (0, 0).
extern const std::array<std::array<InitPair, 1024>, 4> CABAC_INIT_MN;

}  // namespace zadoziv::h264::cabac_tables
