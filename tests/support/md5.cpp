/*
 * Computes an MD5 digest over data that may arrive in pieces of any size. update gathers bytes
 * into 64-byte blocks, and block folds each full one into the four state words. hex sends the
 * padding and the length through update as well, so it changes the state and belongs after the
 * last piece of data.
 */
#include "support/md5.hpp"

#include <bit>
#include <cmath>
#include <cstring>

namespace zadoziv::testing {

namespace {

// Per-step shift amounts of the four rounds.
constexpr std::uint32_t kShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                      5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                      4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                      6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

// K[i] = floor(abs(sin(i + 1)) * 2^32).
const std::array<std::uint32_t, 64> kSine = [] {
  std::array<std::uint32_t, 64> k{};
  for (int i = 0; i < 64; ++i) k[i] = std::uint32_t(std::floor(std::fabs(std::sin(double(i + 1))) * 4294967296.0));
  return k;
}();

}  // namespace

Md5::Md5() : state_{0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u} {}

void Md5::block(const std::uint8_t* p) {
  std::uint32_t m[16];
  for (int i = 0; i < 16; ++i) {
    // Words are read little-endian whatever the host's byte order: bytes 01 02 03 04 give
    // 0x04030201.
    m[i] = std::uint32_t(p[4 * i]) | std::uint32_t(p[4 * i + 1]) << 8 | std::uint32_t(p[4 * i + 2]) << 16 |
           std::uint32_t(p[4 * i + 3]) << 24;
  }
  std::uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
  for (int i = 0; i < 64; ++i) {
    std::uint32_t f;
    int g;
    if (i < 16) {
      f = (b & c) | (~b & d);
      g = i;
    } else if (i < 32) {
      f = (d & b) | (~d & c);
      // Each round visits the 16 words in its own order; here step 16 takes word 1 (81 % 16) and
      // step 17 word 6.
      g = (5 * i + 1) % 16;
    } else if (i < 48) {
      f = b ^ c ^ d;
      g = (3 * i + 5) % 16;
    } else {
      f = c ^ (b | ~d);
      g = (7 * i) % 16;
    }
    const std::uint32_t rotated = std::rotl(a + f + kSine[i] + m[g], int(kShift[i]));
    a = d;
    d = c;
    c = b;
    b = b + rotated;
  }
  state_[0] += a;
  state_[1] += b;
  state_[2] += c;
  state_[3] += d;
}

void Md5::update(std::span<const std::uint8_t> data) {
  std::size_t used = length_ % 64;
  length_ += data.size();
  std::size_t i = 0;
  // Tops up a block begun earlier. With 60 bytes held and 100 new ones, 4 complete it, the loop
  // hashes the next 64, and 32 stay in the buffer.
  if (used) {
    const std::size_t take = std::min(64 - used, data.size());
    std::memcpy(buffer_.data() + used, data.data(), take);
    i = take;
    if (used + take < 64) return;
    block(buffer_.data());
  }
  for (; i + 64 <= data.size(); i += 64) block(data.data() + i);
  std::memcpy(buffer_.data(), data.data() + i, data.size() - i);
}

std::string Md5::hex() {
  // Taken before padding, because update advances length_ and the digest must cover the message's
  // own length.
  const std::uint64_t bits = length_ * 8;
  std::uint8_t pad[72] = {0x80};
  const std::size_t used = length_ % 64;
  // Pads to 56 bytes modulo 64, leaving 8 for the length. 3 bytes used need 53; 60 used need 60,
  // which spills into another block. The largest case, 56 used, needs 64 and fits in pad.
  const std::size_t pad_len = used < 56 ? 56 - used : 120 - used;
  update(std::span<const std::uint8_t>(pad, pad_len));
  std::uint8_t len[8];
  for (int i = 0; i < 8; ++i) len[i] = std::uint8_t(bits >> (8 * i));
  update(len);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::uint32_t w : state_) {
    for (int i = 0; i < 4; ++i) {
      const std::uint8_t byte = std::uint8_t(w >> (8 * i));
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    }
  }
  return out;
}

std::string md5_hex(std::span<const std::uint8_t> data) {
  Md5 m;
  m.update(data);
  return m.hex();
}

}  // namespace zadoziv::testing
