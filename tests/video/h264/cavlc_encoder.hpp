#pragma once
// A CAVLC residual block encoder written from the standard's syntax, for round-trip
// tests and for benchmarks that need valid coded blocks.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "support/bit_writer.hpp"
#include "video/h264/cavlc.hpp"
#include "video/h264/cavlc_tables.hpp"

namespace zadoziv::h264::testing {

using zadoziv::testing::BitWriter;

inline const char* coeff_token_code(int nc, int trailing_ones, int total_coeff) {
  const int cls = cavlc::nc_class(nc);
  for (const auto& row : cavlc_tables::COEFF_TOKEN)
    if (row.trailing_ones == trailing_ones && row.total_coeff == total_coeff) return row.codes[cls];
  return "";
}

// Writes one level with the given suffix length; returns the updated suffix length.
inline int write_level(BitWriter& w, std::int32_t level, int suffix_length, bool first_after_few_ones) {
  std::int64_t code = level > 0 ? 2 * std::int64_t(level) - 2 : -2 * std::int64_t(level) - 1;
  if (first_after_few_ones) code -= 2;
  // Find the level_prefix whose range of levelCode holds the code.
  for (int prefix = 0; prefix < 26; ++prefix) {
    int size = suffix_length;
    if (prefix == 14 && suffix_length == 0) size = 4;
    if (prefix >= 15) size = prefix - 3;
    std::int64_t base = std::int64_t(std::min(15, prefix)) << suffix_length;
    if (prefix >= 15 && suffix_length == 0) base += 15;
    if (prefix >= 16) base += (std::int64_t(1) << (prefix - 3)) - 4096;
    if (code >= base && code < base + (std::int64_t(1) << size)) {
      w.u(prefix, 0).u(1, 1).u(size, std::uint64_t(code - base));
      break;
    }
  }
  if (suffix_length == 0) suffix_length = 1;
  if (std::abs(level) > (3 << (suffix_length - 1)) && suffix_length < 6) ++suffix_length;
  return suffix_length;
}

// coeff_token, trailing-one signs, levels, total_zeros and run_before of one block
// (coefficients in scan order; `max_num_coeff` 4 and 8 select the chroma DC tables).
inline void encode_block(BitWriter& w, const std::vector<std::int32_t>& coeffs, int nc, int max_num_coeff) {
  const int n = int(coeffs.size());
  std::vector<std::int32_t> levels;  // highest frequency first
  std::vector<int> runs;             // zeros below each level down to the next
  int last = -1;
  for (int i = n - 1; i >= 0; --i) {
    if (coeffs[i] == 0) continue;
    if (!levels.empty()) runs.push_back(last - i - 1);
    levels.push_back(coeffs[i]);
    last = i;
  }
  if (!levels.empty()) runs.push_back(last);  // zeros below the lowest: not coded
  const int total = int(levels.size());
  int trailing_ones = 0;
  while (trailing_ones < std::min(3, total) && std::abs(levels[trailing_ones]) == 1) ++trailing_ones;
  w.code(coeff_token_code(nc, trailing_ones, total));
  if (total == 0) return;
  for (int i = 0; i < trailing_ones; ++i) w.flag(levels[i] < 0);
  int suffix_length = (total > 10 && trailing_ones < 3) ? 1 : 0;
  for (int i = trailing_ones; i < total; ++i) {
    suffix_length = write_level(w, levels[i], suffix_length, i == trailing_ones && trailing_ones < 3);
  }
  int total_zeros = 0;
  for (int r : runs) total_zeros += r;
  if (total < n) {
    const char* code = max_num_coeff == 4   ? cavlc_tables::TOTAL_ZEROS_2X2[total - 1][total_zeros]
                       : max_num_coeff == 8 ? cavlc_tables::TOTAL_ZEROS_2X4[total - 1][total_zeros]
                                              : cavlc_tables::TOTAL_ZEROS_4X4[total - 1][total_zeros];
    w.code(code);
  }
  int zeros_left = total_zeros;
  for (int i = 0; i + 1 < total && zeros_left > 0; ++i) {
    w.code(cavlc_tables::RUN_BEFORE[std::min(zeros_left, 7) - 1][runs[i]]);
    zeros_left -= runs[i];
  }
}

}  // namespace zadoziv::h264::testing
