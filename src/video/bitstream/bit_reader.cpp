/*
 * Moves a bit position through borrowed bytes, checking the remaining length before it advances
 * and handing each failure to the caller without touching the sticky error. The longer reads are
 * built from the shorter ones: read_se maps the result of read_ue, which falls back on single bits
 * and then read_bits_u64. A composite read that fails midway leaves the position where it stopped,
 * so a caller that wants to retry must save position() first.
 */
#include "video/bitstream/bit_reader.hpp"

#include <bit>

namespace zadoziv::bitstream {

std::string_view BitError::text() const {
  switch (kind_) {
    case Kind::UnexpectedEnd: return "unexpected end of bitstream";
    case Kind::InvalidExpGolomb: return "invalid Exp-Golomb code";
  }
  return "unexpected end of bitstream";
}

std::uint64_t BitReader::tail_window(std::uint64_t byte) const {
  const std::uint64_t len = data_.size();
  std::uint64_t window = 0;
  for (std::uint64_t i = 0; i < 8; ++i) {
    window <<= 8;
    // Testing byte < len first keeps len - byte from wrapping when the position lies past the end.
    if (byte < len && i < len - byte) window |= data_[byte + i];
  }
  return window;
}

std::expected<std::uint32_t, BitError> BitReader::read_bits(std::uint32_t n) {
  if (bits_left() < n) return std::unexpected(BitError(BitError::Kind::UnexpectedEnd));
  const std::uint32_t v = peek(n);
  pos_ += n;
  return v;
}

std::expected<std::uint64_t, BitError> BitReader::read_bits_u64(std::uint32_t n) {
  if (n <= 32) {
    auto v = read_bits(n);
    if (!v) return std::unexpected(v.error());
    return std::uint64_t(*v);
  }
  auto hi = read_bits(n - 32);
  if (!hi) return std::unexpected(hi.error());
  auto lo = read_bits(32);  // a failure here keeps the high part consumed
  if (!lo) return std::unexpected(lo.error());
  return (std::uint64_t(*hi) << 32) | *lo;
}

std::expected<bool, BitError> BitReader::read_flag() {
  if (bits_left() == 0) return std::unexpected(BitError(BitError::Kind::UnexpectedEnd));
  const bool bit = peek(1) != 0;
  ++pos_;
  return bit;
}

std::expected<std::uint32_t, BitError> BitReader::read_ue() {
  // Codes of up to 15 leading zeros (values below 65535) lie within the next 32 bits.
  const std::uint32_t window = peek(32);
  // At most 15 leading zeros keep len at 31 or less. For 00101 there are 2 zeros, len is 5, and
  // the top five bits give 5 - 1 = 4.
  if (window >= 0x10000) {
    const std::uint32_t len = 2 * std::uint32_t(std::countl_zero(window)) + 1;
    if (bits_left() >= len) {
      pos_ += len;
      return (window >> (32 - len)) - 1;
    }
  }
  std::uint32_t zeros = 0;
  for (;;) {
    if (bits_left() == 0) return std::unexpected(BitError(BitError::Kind::UnexpectedEnd));
    const bool bit = peek(1) != 0;
    ++pos_;
    if (bit) break;
    if (++zeros > 32) return std::unexpected(BitError(BitError::Kind::InvalidExpGolomb));
  }
  if (zeros == 0) return 0u;
  auto suffix = read_bits_u64(zeros);
  if (!suffix) return std::unexpected(suffix.error());
  const std::uint64_t value = (std::uint64_t(1) << zeros) - 1 + *suffix;
  // After 32 zeros only an all-zero suffix still fits in 32 bits.
  if (value > 0xFFFFFFFFull) return std::unexpected(BitError(BitError::Kind::InvalidExpGolomb));
  return std::uint32_t(value);
}

std::expected<std::int32_t, BitError> BitReader::read_se() {
  auto k = read_ue();
  if (!k) return std::unexpected(k.error());
  const std::uint64_t v = *k;
  // Odd codes are positive, even ones zero or negative: 3 gives 2, 4 gives -2.
  if (v & 1) return std::int32_t((v + 1) / 2);
  return std::int32_t(-std::int64_t(v / 2));
}

std::uint64_t BitReader::rbsp_stop_bit() const {
  std::uint64_t last = data_.size();
  while (last > 0 && data_[last - 1] == 0) --last;
  if (last == 0) return 0;
  const std::uint8_t b = data_[last - 1];
  // Bit 0 of a byte is read last, hence the 7 - n: bytes 65 80 00 give 1 * 8 + (7 - 7) = 8.
  return (last - 1) * 8 + (7 - std::uint32_t(std::countr_zero(b)));
}

}  // namespace zadoziv::bitstream
