/*
 * Splits a stream into NAL units by start code or by length prefix, and strips emulation
 * prevention from a payload. The two splitters return views into the caller's buffer, which must
 * outlive them, and leave the escape bytes in place; unescape_rbsp makes the copy that a bit
 * reader can parse.
 */
#include "video/bitstream/nal.hpp"

namespace zadoziv::bitstream {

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
    // Trimming zeros also removes the first byte of a four-byte start code: in 00 00 01 67 42 00
    // 00 00 01 68 the first unit ends at 6, then shrinks to 5, leaving 67 42.
    std::size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : len;
    while (end > begin && data[end - 1] == 0) --end;
    return std::pair{begin, end};
  };
  for (std::size_t k = 0; k < starts.size(); ++k) {
    auto [b, e] = unit_at(k);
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
    // Comparing with the remainder avoids overflow in off + n. A length of 0 passes and yields an
    // empty unit, whereas annexb_nals drops empty ones.
    if (n > len - off) return std::unexpected(BitError(BitError::Kind::UnexpectedEnd));
    ranges.emplace_back(off, n);
    off += n;
  }
  units.reserve(ranges.size());
  for (auto [o, n] : ranges) units.push_back(data.subspan(o, n));
  return units;
}

std::vector<std::uint8_t> unescape_rbsp(std::span<const std::uint8_t> payload) {
  std::vector<std::uint8_t> out;
  out.reserve(payload.size());
  unsigned zeros = 0;
  for (std::uint8_t b : payload) {
    if (b == 0x03 && zeros >= 2) {
      // The count restarts after a removed byte, so in 00 00 03 03 only the first 03 goes.
      zeros = 0;
      continue;
    }
    out.push_back(b);
    zeros = b == 0 ? zeros + 1 : 0;
  }
  return out;
}

}  // namespace zadoziv::bitstream
