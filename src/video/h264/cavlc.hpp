#pragma once
// CAVLC residual blocks: the variable-length code tables and the decoding of one block
// of coefficients.

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "video/h264/error.hpp"
#include "video/bitstream/bit_reader.hpp"

namespace zadoziv::h264::cavlc {

using error::Error;

// Lookup structure of one code: 17 classes (number of leading zeros, 16 meaning 16 or
// more) of 32 entries (the 5 bits after the first 1). An entry is code length * 256 +
// value; 0 means no code starts with those bits.
class VlcTable {
 public:
  static constexpr std::size_t kEntries = 17 * 32;

  // Builds the table from (code word text, value) pairs; empty code words are skipped.
  // A code word that cannot be represented is a programming error (std::logic_error).
  static VlcTable build(std::span<const std::pair<std::string_view, std::uint8_t>> codes);

  std::expected<std::uint8_t, Error> decode(bitstream::BitReader& r) const;
  std::uint16_t entry(std::size_t i) const { return entries_[i]; }

 private:
  std::array<std::uint16_t, kEntries> entries_{};
};

struct Tables {
  std::array<VlcTable, 6> coeff_token;       // by nC class; value TrailingOnes * 32 + TotalCoeff
  std::array<VlcTable, 15> total_zeros_4x4;  // by TotalCoeff - 1
  std::array<VlcTable, 3> total_zeros_2x2;
  std::array<VlcTable, 7> total_zeros_2x4;
  std::array<VlcTable, 7> run_before;  // by min(zerosLeft, 7) - 1
};

// The process-wide tables, built once on first use (safe from any thread).
const Tables& tables();

// The coeff_token table index of nC: 0 for 0..1, 1 for 2..3, 2 for 4..7, 3 for 8 and
// more, 4 for -1, 5 for -2.
int nc_class(std::int32_t nc);

// The levels of one block with their positions (startIdx to endIdx), in the order they
// are placed, highest position first.
struct CoeffList {
  std::uint8_t count = 0;
  std::array<std::uint8_t, 16> pos;
  std::array<std::int32_t, 16> level;
};

// Decodes one residual block (end_idx at most 15) into `out` and returns TotalCoeff. On
// failure `out` holds the levels placed before it.
std::expected<std::uint8_t, Error> residual_levels(bitstream::BitReader& r, std::uint32_t start_idx,
                                                   std::uint32_t end_idx, std::uint32_t max_num_coeff, std::int32_t nc,
                                                   CoeffList& out);

// Decodes one residual block into `coeffs` (zero on entry; at least end_idx + 1 long);
// returns TotalCoeff.
std::expected<std::uint8_t, Error> residual_block(bitstream::BitReader& r, std::span<std::int32_t> coeffs,
                                                  std::uint32_t start_idx, std::uint32_t end_idx,
                                                  std::uint32_t max_num_coeff, std::int32_t nc);

}  // namespace zadoziv::h264::cavlc
