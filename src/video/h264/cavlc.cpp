/*
 * Turns the bits of one CAVLC block into levels with positions. Code words given as text become
 * lookup tables, built once and then shared; a decode peeks 32 bits, finds an entry by the leading
 * zeros and the five bits after the first 1, and skips only the length stored there.
 * residual_levels reads its syntax in a fixed order (token, signs, levels, zero total, zero runs),
 * because the earlier parts decide how the later ones are read. residual_block spreads the
 * resulting list into an array.
 */
#include "video/h264/cavlc.hpp"

#include <bit>
#include <stdexcept>
#include <string>

#include "video/h264/cavlc_tables.hpp"

namespace zadoziv::h264::cavlc {

using bitstream::BitError;

// A code word fills each entry whose index bits begin with its suffix, so one lookup settles it.
// Example: "0001011" has 3 zeros and the suffix 011; 3 shifted left by 2 gives 12, and entries 3 *
// 32 + 12 to 3 * 32 + 15 receive 7 * 256 + value.
VlcTable VlcTable::build(std::span<const std::pair<std::string_view, std::uint8_t>> codes) {
  VlcTable t;
  for (const auto& [code, value] : codes) {
    if (code.empty()) continue;
    for (char ch : code) {
      if (ch != '0' && ch != '1') throw std::logic_error("bad character in " + std::string(code));
    }
    const std::size_t z = code.find('1');
    const std::uint16_t length = std::uint16_t(code.size());
    // An all-zero code word has no first 1 to index from. It matches whatever starts with at least
    // that many zeros, so "000" fills classes 3 to 16 completely.
    if (z == std::string_view::npos) {
      if (code.size() > 16) continue;
      for (std::size_t c = code.size(); c <= 16; ++c) {
        for (std::size_t i = 0; i < 32; ++i) t.entries_[c * 32 + i] = std::uint16_t(length * 256 + value);
      }
      continue;
    }
    const std::size_t s = code.size() - z - 1;
    if (s > 5 || z > 15) throw std::logic_error("suffix too long in " + std::string(code));
    std::uint32_t b = 0;
    for (std::size_t k = z + 1; k < code.size(); ++k) b = (b << 1) | std::uint32_t(code[k] - '0');
    const std::uint32_t first = b << (5 - s), count = 1u << (5 - s);
    for (std::uint32_t i = 0; i < count; ++i) t.entries_[z * 32 + first + i] = std::uint16_t(length * 256 + value);
  }
  return t;
}

namespace {

// The shift by z + 1 drops the zeros and the first 1; the shift by 27 leaves the next five bits.
// Class 16 holds one value throughout, so index 0 serves there and an all-zero word causes no
// shift beyond 31.
inline std::uint16_t lookup(const VlcTable& t, std::uint32_t bits32) {
  const int z = std::min(16, std::countl_zero(bits32));
  const std::uint32_t index = z < 16 ? ((bits32 << (z + 1)) >> 27) : 0;
  return t.entry(std::size_t(z) * 32 + index);
}

}  // namespace

std::expected<std::uint8_t, Error> VlcTable::decode(bitstream::BitReader& r) const {
  const std::uint16_t e = lookup(*this, r.peek(32));
  // A filled entry is non-zero even for value 0, since its length part is at least 1.
  if (e == 0) return std::unexpected(error::invalid("invalid VLC code"));
  const std::uint32_t length = e >> 8;
  // The lookup uses 32 peeked bits however few remain, so the length must be checked before the
  // value counts.
  if (r.bits_left() < length) return std::unexpected(Error(BitError(BitError::Kind::UnexpectedEnd)));
  r.skip_bits(length);
  return std::uint8_t(e & 0xFF);
}

namespace {

template <std::size_t N>
VlcTable from_texts(const std::array<const char*, N>& texts) {
  std::array<std::pair<std::string_view, std::uint8_t>, N> codes;
  // The value is the array index, so an empty text still uses up its number and later values do
  // not shift.
  for (std::size_t i = 0; i < N; ++i) codes[i] = {texts[i], std::uint8_t(i)};
  return VlcTable::build(codes);
}

Tables build_tables() {
  Tables t;
  for (int c = 0; c < 6; ++c) {
    std::vector<std::pair<std::string_view, std::uint8_t>> codes;
    for (const auto& row : cavlc_tables::COEFF_TOKEN) {
      // Packs both numbers into one byte: 2 trailing ones with 5 coefficients give 69, which
      // residual_levels splits again with >> 5 and & 31.
      codes.emplace_back(row.codes[c], std::uint8_t(row.trailing_ones * 32 + row.total_coeff));
    }
    t.coeff_token[c] = VlcTable::build(codes);
  }
  for (std::size_t i = 0; i < 15; ++i) t.total_zeros_4x4[i] = from_texts(cavlc_tables::TOTAL_ZEROS_4X4[i]);
  for (std::size_t i = 0; i < 3; ++i) t.total_zeros_2x2[i] = from_texts(cavlc_tables::TOTAL_ZEROS_2X2[i]);
  for (std::size_t i = 0; i < 7; ++i) t.total_zeros_2x4[i] = from_texts(cavlc_tables::TOTAL_ZEROS_2X4[i]);
  for (std::size_t i = 0; i < 7; ++i) t.run_before[i] = from_texts(cavlc_tables::RUN_BEFORE[i]);
  return t;
}

}  // namespace

const Tables& tables() {
  static const Tables t = build_tables();  // thread-safe one-time initialisation
  return t;
}

int nc_class(std::int32_t nc) {
  if (nc == -1) return 4;
  if (nc < -1) return 5;
  if (nc < 2) return 0;
  if (nc < 4) return 1;
  if (nc < 8) return 2;
  return 3;
}

namespace {

// The value of the code at the reader, or -1 for no code and -2 for too few bits.
inline int decode_inline(const VlcTable& t, bitstream::BitReader& r) {
  // Same steps as VlcTable::decode, with failures as negative numbers; values are 0 to 255, so the
  // sign alone tells them apart.
  const std::uint16_t e = lookup(t, r.peek(32));
  if (e == 0) return -1;
  const std::uint32_t length = e >> 8;
  if (r.bits_left() < length) return -2;
  r.skip_bits(length);
  return e & 0xFF;
}

std::unexpected<Error> code_error(int code) {
  if (code == -1) return std::unexpected(error::invalid("invalid VLC code"));
  return std::unexpected(Error(BitError(BitError::Kind::UnexpectedEnd)));
}

}  // namespace

std::expected<std::uint8_t, Error> residual_levels(bitstream::BitReader& r, std::uint32_t start_idx,
                                                   std::uint32_t end_idx, std::uint32_t max_num_coeff, std::int32_t nc,
                                                   CoeffList& out) {
  // Callers reuse one list for many blocks; an early return must not leave the previous block's
  // levels in it.
  out.count = 0;
  const Tables& t = tables();
  const int token = decode_inline(t.coeff_token[nc_class(nc)], r);
  if (token < 0) return code_error(token);
  const std::uint32_t trailing_ones = std::uint32_t(token) >> 5;
  const std::uint32_t total_coeff = std::uint32_t(token) & 31;
  if (total_coeff == 0) return std::uint8_t(0);
  if (total_coeff > max_num_coeff) return std::unexpected(error::invalid("TotalCoeff exceeds maxNumCoeff"));
  const std::uint32_t block_size = end_idx - start_idx + 1;
  // Keeps `levels` and the 16 entries of `out` in bounds, and every position at or below end_idx.
  if (total_coeff > block_size || end_idx > 15) {
    return std::unexpected(error::invalid("TotalCoeff exceeds maxNumCoeff"));
  }

  std::int32_t levels[16];
  // The trailing-one signs, one bit each, first level first.
  if (trailing_ones > 0) {
    if (r.bits_left() < trailing_ones) return std::unexpected(Error(BitError(BitError::Kind::UnexpectedEnd)));
    // The first sign read is the highest bit: bits 101 give -1, 1, -1.
    const std::uint32_t signs = r.peek(trailing_ones);
    r.skip_bits(trailing_ones);
    for (std::uint32_t i = 0; i < trailing_ones; ++i) levels[i] = 1 - 2 * std::int32_t((signs >> (trailing_ones - 1 - i)) & 1);
  }
  std::uint32_t suffix_length = (total_coeff > 10 && trailing_ones < 3) ? 1 : 0;
  for (std::uint32_t i = trailing_ones; i < total_coeff; ++i) {
    const std::uint32_t look = r.peek(32);
    // Refuses 26 or more leading zeros, so the prefix is at most 25 and the later suffix sizes and
    // shifts stay within 32 bits.
    if ((look >> 6) == 0) return std::unexpected(error::invalid("level_prefix too large"));
    const std::uint32_t prefix = std::uint32_t(std::countl_zero(look));
    std::uint32_t suffix_size = suffix_length;
    if (prefix == 14 && suffix_length == 0) suffix_size = 4;
    if (prefix >= 15) suffix_size = prefix - 3;
    if (r.bits_left() < prefix + 1 + suffix_size) return std::unexpected(Error(BitError(BitError::Kind::UnexpectedEnd)));
    r.skip_bits(prefix + 1);
    const std::int32_t suffix = suffix_size > 0 ? std::int32_t(r.peek(suffix_size)) : 0;
    r.skip_bits(suffix_size);
    // Example: suffix length 1, prefix 3 and suffix 1 give code 7, so magnitude 4 and, the code
    // being odd, level -4.
    std::int32_t code = std::int32_t((prefix < 15 ? prefix : 15) << suffix_length) + suffix;
    // Continues the numbering after prefix 14, whose 4-bit suffix reaches code 29: prefix 15
    // starts at 15 + 15 = 30.
    if (prefix >= 15 && suffix_length == 0) code += 15;
    // Prefix 15 covers 4096 codes with its 12-bit suffix; prefix 16 adds 8192 - 4096 = 4096 and so
    // starts right after them.
    if (prefix >= 16) code += (1 << (prefix - 3)) - 4096;
    // With fewer than three trailing ones this level cannot be 1 or -1, or it would have been
    // counted among them, so the codes start at magnitude 2.
    if (i == trailing_ones && trailing_ones < 3) code += 2;
    // (code + 2) >> 1 for an even code, (-code - 1) >> 1 for an odd one, without a
    // branch on the sign the stream picks at random.
    const std::int32_t magnitude = (code >> 1) + 1;
    const std::int32_t negative = code & 1;
    levels[i] = (magnitude ^ -negative) + negative;
    // Must come before the next line, which shifts by suffix_length - 1. A first level above 3
    // thus moves the length from 0 to 2 at once.
    suffix_length += suffix_length == 0;
    suffix_length += std::uint32_t(suffix_length < 6) & std::uint32_t(magnitude > (3 << (suffix_length - 1)));
  }

  std::uint32_t total_zeros = 0;
  if (total_coeff < block_size) {
    const VlcTable* table;
    if (max_num_coeff == 4) {
      table = total_coeff <= 3 ? &t.total_zeros_2x2[total_coeff - 1] : nullptr;
    } else if (max_num_coeff == 8) {
      table = total_coeff <= 7 ? &t.total_zeros_2x4[total_coeff - 1] : nullptr;
    } else {
      table = &t.total_zeros_4x4[total_coeff - 1];
    }
    if (!table) return std::unexpected(error::invalid("total_zeros out of range"));
    const int tz = decode_inline(*table, r);
    if (tz < 0) return code_error(tz);
    total_zeros = std::uint32_t(tz);
    // Bounds the first position below by end_idx.
    if (total_zeros > block_size - total_coeff) return std::unexpected(error::invalid("total_zeros out of range"));
  }

  // Example: 3 coefficients and 2 zeros from index 0 start at position 4; runs of 1 and 0 then
  // give positions 2 and 1.
  std::uint32_t pos = start_idx + total_zeros + total_coeff - 1;
  std::uint32_t zeros_left = total_zeros;
  for (std::uint32_t i = 0; i + 1 < total_coeff; ++i) {
    out.pos[i] = std::uint8_t(pos);
    out.level[i] = levels[i];
    out.count = std::uint8_t(i + 1);
    if (zeros_left > 0) {
      const int run = decode_inline(t.run_before[(zeros_left < 7 ? zeros_left : 7) - 1], r);
      if (run < 0) return code_error(run);
      if (std::uint32_t(run) > zeros_left) return std::unexpected(error::invalid("run_before out of range"));
      zeros_left -= std::uint32_t(run);
      pos -= std::uint32_t(run) + 1;
    } else {
      pos -= 1;
    }
  }
  // The lowest level has no run of its own: the zeros still left all lie below it.
  out.pos[total_coeff - 1] = std::uint8_t(pos);
  out.level[total_coeff - 1] = levels[total_coeff - 1];
  out.count = std::uint8_t(total_coeff);
  return std::uint8_t(total_coeff);
}

std::expected<std::uint8_t, Error> residual_block(bitstream::BitReader& r, std::span<std::int32_t> coeffs,
                                                  std::uint32_t start_idx, std::uint32_t end_idx,
                                                  std::uint32_t max_num_coeff, std::int32_t nc) {
  if (coeffs.size() <= end_idx) return std::unexpected(error::invalid("TotalCoeff exceeds maxNumCoeff"));
  CoeffList list;
  auto result = residual_levels(r, start_idx, end_idx, max_num_coeff, nc, list);
  // Runs after a failure too, so the levels placed before it reach `coeffs`. Other elements are
  // not written, which is why the array must come in zeroed.
  for (std::uint32_t i = 0; i < list.count; ++i) coeffs[list.pos[i]] = list.level[i];
  return result;
}

}  // namespace zadoziv::h264::cavlc
