#pragma once
// The code words of the CAVLC variable-length codes as text ("0" and "1" characters);
// cavlc.cpp turns them into lookup tables once per process. An empty text means the
// table has no code for that value.

#include <array>
#include <cstdint>

namespace zadoziv::h264::cavlc_tables {

struct CoeffTokenRow {
  std::uint8_t trailing_ones;
  std::uint8_t total_coeff;
  std::array<const char*, 6> codes;  // by nC class
};

extern const std::array<CoeffTokenRow, 62> COEFF_TOKEN;
extern const std::array<std::array<const char*, 16>, 15> TOTAL_ZEROS_4X4;
extern const std::array<std::array<const char*, 4>, 3> TOTAL_ZEROS_2X2;
extern const std::array<std::array<const char*, 8>, 7> TOTAL_ZEROS_2X4;
extern const std::array<std::array<const char*, 15>, 7> RUN_BEFORE;

}  // namespace zadoziv::h264::cavlc_tables
