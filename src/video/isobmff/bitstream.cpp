/*
 * Reads bit fields and Exp-Golomb codes, most significant bit first, and cuts byte streams into
 * NAL units. The reads go through peek, which leaves the position alone; each caller checks the
 * bits left and then advances pos_ itself. The reader does not skip emulation prevention bytes, so
 * a payload has to pass through unescape_rbsp before it is read. The two splitting functions
 * return views into their input, which must outlive them, while unescape_rbsp returns a copy.
 */
#include "video/isobmff/bitstream.hpp"

namespace zadoziv::bitstream {

std::string_view BitError::text() const {
  switch (kind_) {
    case Kind::UnexpectedEnd: return "unexpected end of bitstream";
    case Kind::InvalidExpGolomb: return "invalid Exp-Golomb code";
  }
  return "unexpected end of bitstream";
}

std::uint32_t BitReader::peek(std::uint32_t n) const {
  if (n == 0) return 0;
  // A 40-bit window of the five bytes at pos / 8 holds at least 33 valid bits.
  const std::uint64_t byte = pos_ >> 3;
  const std::uint64_t len = data_.size();
  std::uint64_t window = 0;
  if (byte + 5 <= len) {
    const std::uint8_t* p = data_.data() + byte;
    window = (std::uint64_t(p[0]) << 32) | (std::uint64_t(p[1]) << 24) | (std::uint64_t(p[2]) << 16) |
             (std::uint64_t(p[3]) << 8) | std::uint64_t(p[4]);
  } else {
    // Near the end the bytes beyond the data count as zero, so the window keeps its 40-bit layout.
    // Testing byte < len first keeps len - byte from wrapping.
    for (std::uint64_t i = 0; i < 5; ++i) {
      window <<= 8;
      if (byte < len && i < len - byte) window |= data_[byte + i];
    }
  }
  const std::uint32_t drop = std::uint32_t(pos_ & 7);
  window <<= drop;  // drop the consumed bits at the top of the 40-bit window
  // The mask removes the consumed bits, which the shift moved above bit 39 of the 64-bit window.
  // At bit position 3 of the byte 0xB6 (10110110), n = 5 yields 10110, which is 22.
  return std::uint32_t((window >> (40 - n)) & ((std::uint64_t(1) << n) - 1));
}

std::expected<std::uint32_t, BitError> BitReader::read_bits(std::uint32_t n) {
  // Checked before anything moves, so a failed read leaves the position where it was.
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

// Counts the leading zeros, then reads as many suffix bits: 00101 has two zeros and suffix 01,
// giving 4 - 1 + 1 = 4. On failure the bits already read stay consumed.
std::expected<std::uint32_t, BitError> BitReader::read_ue() {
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
  // With 32 leading zeros the base alone is 2^32 - 1, so only an all-zero suffix still fits 32
  // bits.
  if (value > 0xFFFFFFFFull) return std::unexpected(BitError(BitError::Kind::InvalidExpGolomb));
  return std::uint32_t(value);
}

std::expected<std::int32_t, BitError> BitReader::read_se() {
  auto k = read_ue();
  if (!k) return std::unexpected(k.error());
  const std::uint64_t v = *k;
  // Odd codes are positive and even ones zero or negative: 1, 2, 3, 4 become 1, -1, 2, -2.
  if (v & 1) return std::int32_t((v + 1) / 2);
  return std::int32_t(-std::int64_t(v / 2));
}

bool BitReader::more_rbsp_data() const {
  const std::uint64_t len = data_.size();
  if (len == 0 || pos_ >= len * 8) return false;
  // The stop bit is the last set bit of the data, so trailing zero bytes are passed over to find
  // it.
  std::uint64_t last = len;
  while (last > 0 && data_[last - 1] == 0) --last;
  // All-zero data has no stop bit; leaving here also guarantees that the search for the lowest set
  // bit ends.
  if (last == 0) return false;
  const std::uint8_t b = data_[last - 1];
  std::uint32_t lowest = 0;
  while (((b >> lowest) & 1) == 0) ++lowest;
  // Bits are numbered from the top of each byte. For a single byte 0xA0 the lowest set bit is 5,
  // so the stop bit is at position 2 and only positions 0 and 1 have data left.
  const std::uint64_t stop_bit = (last - 1) * 8 + (7 - lowest);
  return pos_ < stop_bit;
}

std::vector<std::span<const std::uint8_t>> annexb_nals(std::span<const std::uint8_t> data) {
  std::vector<std::span<const std::uint8_t>> units;
  const std::size_t len = data.size();
  if (len < 3) return units;
  std::vector<std::size_t> starts;
  std::size_t i = 0;
  while (i + 3 <= len) {
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
      starts.push_back(i + 3);
      i += 3;
    } else {
      ++i;
    }
  }
  std::size_t count = 0;
  auto unit_at = [&](std::size_t k) {
    std::size_t begin = starts[k];
    // A unit ends where the next three-byte start code begins. Trimming zeros then also removes
    // the extra zero of a four-byte start code: in 00 00 01 65 88 00 00 00 01 41 the first unit is
    // 65 88.
    std::size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : len;
    while (end > begin && data[end - 1] == 0) --end;
    return std::pair{begin, end};
  };
  for (std::size_t k = 0; k < starts.size(); ++k) {
    auto [b, e] = unit_at(k);
    // Start codes with nothing but zeros after them yield no unit; the count uses the same test as
    // the filling loop, so the reservation is exact.
    if (e > b) ++count;
  }
  units.reserve(count);
  for (std::size_t k = 0; k < starts.size(); ++k) {
    auto [b, e] = unit_at(k);
    if (e > b) units.push_back(data.subspan(b, e - b));
  }
  return units;
}

std::expected<std::vector<std::span<const std::uint8_t>>, BitError> length_prefixed_nals(
    std::span<const std::uint8_t> data, std::uint32_t length_size) {
  std::vector<std::span<const std::uint8_t>> units;
  const std::uint64_t len = data.size();
  if (len == 0) return units;
  if (length_size < 1 || length_size > 4) return std::unexpected(BitError(BitError::Kind::UnexpectedEnd));
  std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
  std::uint64_t off = 0;
  while (off < len) {
    if (len - off < length_size) return std::unexpected(BitError(BitError::Kind::UnexpectedEnd));
    std::uint64_t n = 0;
    for (std::uint32_t k = 0; k < length_size; ++k) n = (n << 8) | data[off + k];
    off += length_size;
    // Comparing with the bytes left avoids a sum that could wrap. A length of zero passes and
    // gives an empty unit, unlike in annexb_nals.
    if (n > len - off) return std::unexpected(BitError(BitError::Kind::UnexpectedEnd));
    ranges.emplace_back(off, n);
    off += n;
  }
  units.reserve(ranges.size());
  // Views are made only after the whole input has been walked, so a bad length anywhere gives an
  // error and no partial list.
  for (auto [o, n] : ranges) units.push_back(data.subspan(o, n));
  return units;
}

std::vector<std::uint8_t> unescape_rbsp(std::span<const std::uint8_t> payload) {
  std::vector<std::uint8_t> out;
  out.reserve(payload.size());
  unsigned zeros = 0;
  for (std::uint8_t b : payload) {
    // Drops a 03 after two or more zeros, whatever follows it: 00 00 03 01 becomes 00 00 01. The
    // count restarts, so another pair of zeros is needed before the next 03 is dropped.
    if (b == 0x03 && zeros >= 2) {
      zeros = 0;
      continue;
    }
    out.push_back(b);
    zeros = b == 0 ? zeros + 1 : 0;
  }
  return out;
}

}  // namespace zadoziv::bitstream
