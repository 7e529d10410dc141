#include "video/h264/cavlc.hpp"

#include <bit>
#include <stdexcept>
#include <string>

#include "video/h264/cavlc_tables.hpp"

namespace zadoziv::h264::cavlc {

using bitstream::BitError;

VlcTable VlcTable::build(std::span<const std::pair<std::string_view, std::uint8_t>> codes) {
  VlcTable t;
  for (const auto& [code, value] : codes) {
    if (code.empty()) continue;
    for (char ch : code) {
      if (ch != '0' && ch != '1') throw std::logic_error("bad character in " + std::string(code));
    }
    const std::size_t z = code.find('1');
    const std::uint16_t length = std::uint16_t(code.size());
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

inline std::uint16_t lookup(const VlcTable& t, std::uint32_t bits32) {
  const int z = std::min(16, std::countl_zero(bits32));
  const std::uint32_t index = z < 16 ? ((bits32 << (z + 1)) >> 27) : 0;
  return t.entry(std::size_t(z) * 32 + index);
}

}  // namespace

std::expected<std::uint8_t, Error> VlcTable::decode(bitstream::BitReader& r) const {
  const std::uint16_t e = lookup(*this, r.peek(32));
  if (e == 0) return std::unexpected(error::invalid("invalid VLC code"));
  const std::uint32_t length = e >> 8;
  if (r.bits_left() < length) return std::unexpected(Error(BitError(BitError::Kind::UnexpectedEnd)));
  r.skip_bits(length);
  return std::uint8_t(e & 0xFF);
}

namespace {

template <std::size_t N>
VlcTable from_texts(const std::array<const char*, N>& texts) {
  std::array<std::pair<std::string_view, std::uint8_t>, N> codes;
  for (std::size_t i = 0; i < N; ++i) codes[i] = {texts[i], std::uint8_t(i)};
  return VlcTable::build(codes);
}

Tables build_tables() {
  Tables t;
  for (int c = 0; c < 6; ++c) {
    std::vector<std::pair<std::string_view, std::uint8_t>> codes;
    for (const auto& row : cavlc_tables::COEFF_TOKEN) {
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

std::expected<std::uint8_t, Error> residual_block(bitstream::BitReader& r, std::span<std::int32_t> coeffs,
                                                  std::uint32_t start_idx, std::uint32_t end_idx,
                                                  std::uint32_t max_num_coeff, std::int32_t nc) {
  const Tables& t = tables();
  const std::uint16_t token = lookup(t.coeff_token[nc_class(nc)], r.peek(32));
  if (token == 0) return std::unexpected(error::invalid("invalid VLC code"));
  if (r.bits_left() < std::uint32_t(token >> 8)) return std::unexpected(Error(BitError(BitError::Kind::UnexpectedEnd)));
  r.skip_bits(token >> 8);
  const std::uint32_t trailing_ones = (token & 0xFF) >> 5;
  const std::uint32_t total_coeff = token & 31;
  if (total_coeff == 0) return std::uint8_t(0);
  if (total_coeff > max_num_coeff) return std::unexpected(error::invalid("TotalCoeff exceeds maxNumCoeff"));
  const std::uint32_t block_size = end_idx - start_idx + 1;
  if (total_coeff > block_size || coeffs.size() <= end_idx) {
    return std::unexpected(error::invalid("TotalCoeff exceeds maxNumCoeff"));
  }

  std::int32_t levels[16];
  std::uint32_t suffix_length = (total_coeff > 10 && trailing_ones < 3) ? 1 : 0;
  for (std::uint32_t i = 0; i < total_coeff; ++i) {
    if (i < trailing_ones) {
      auto sign = r.read_flag();
      if (!sign) return std::unexpected(Error(sign.error()));
      levels[i] = *sign ? -1 : 1;
      continue;
    }
    const std::uint32_t look = r.peek(32);
    if ((look >> 6) == 0) return std::unexpected(error::invalid("level_prefix too large"));
    const std::uint32_t prefix = std::uint32_t(std::countl_zero(look));
    if (r.bits_left() < prefix + 1) return std::unexpected(Error(BitError(BitError::Kind::UnexpectedEnd)));
    r.skip_bits(prefix + 1);
    std::uint32_t suffix_size = suffix_length;
    if (prefix == 14 && suffix_length == 0) suffix_size = 4;
    if (prefix >= 15) suffix_size = prefix - 3;
    std::int32_t suffix = 0;
    if (suffix_size > 0) {
      auto s = r.read_bits(suffix_size);
      if (!s) return std::unexpected(Error(s.error()));
      suffix = std::int32_t(*s);
    }
    std::int32_t code = std::int32_t(std::min<std::uint32_t>(15, prefix) << suffix_length) + suffix;
    if (prefix >= 15 && suffix_length == 0) code += 15;
    if (prefix >= 16) code += (1 << (prefix - 3)) - 4096;
    if (i == trailing_ones && trailing_ones < 3) code += 2;
    const std::int32_t level = (code % 2 == 0) ? (code + 2) >> 1 : (-code - 1) >> 1;
    levels[i] = level;
    if (suffix_length == 0) suffix_length = 1;
    const std::int32_t magnitude = level < 0 ? -level : level;
    if (suffix_length < 6 && magnitude > (3 << (suffix_length - 1))) ++suffix_length;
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
    auto tz = table->decode(r);
    if (!tz) return std::unexpected(tz.error());
    total_zeros = *tz;
    if (total_zeros > block_size - total_coeff) return std::unexpected(error::invalid("total_zeros out of range"));
  }

  std::uint32_t pos = start_idx + total_zeros + total_coeff - 1;
  std::uint32_t zeros_left = total_zeros;
  for (std::uint32_t i = 0; i < total_coeff; ++i) {
    coeffs[pos] = levels[i];
    if (i + 1 == total_coeff) break;
    if (zeros_left > 0) {
      auto run = t.run_before[std::min<std::uint32_t>(zeros_left, 7) - 1].decode(r);
      if (!run) return std::unexpected(run.error());
      if (*run > zeros_left) return std::unexpected(error::invalid("run_before out of range"));
      zeros_left -= *run;
      pos -= *run + 1;
    } else {
      pos -= 1;
    }
  }
  return std::uint8_t(total_coeff);
}

}  // namespace zadoziv::h264::cavlc
