#pragma once
// Writes bit fields most significant bit first, Exp-Golomb codes and code words given as
// text, for building the payloads of bitstream tests and benchmarks.
#include <cstdint>
#include <string_view>
#include <vector>

namespace zadoziv::testing {

class BitWriter {
 public:
  // The low n bits of v (n up to 64).
  BitWriter& u(std::uint32_t n, std::uint64_t v) {
    for (std::uint32_t i = n; i-- > 0;) bit((v >> i) & 1);
    return *this;
  }
  BitWriter& flag(bool b) { return u(1, b); }
  BitWriter& ue(std::uint64_t v) {
    const std::uint64_t x = v + 1;
    int len = 0;
    while ((x >> len) > 1) ++len;
    u(len, 0);
    return u(len + 1, x);
  }
  BitWriter& se(std::int64_t v) { return ue(v > 0 ? 2 * std::uint64_t(v) - 1 : 2 * std::uint64_t(-v)); }
  // A code word written as text of "0" and "1".
  BitWriter& code(std::string_view s) {
    for (char c : s) bit(c == '1');
    return *this;
  }
  // rbsp_stop_one_bit and alignment.
  BitWriter& trailing() {
    bit(1);
    while (bits_ % 8) bit(0);
    return *this;
  }
  std::uint64_t bits() const { return bits_; }
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }

 private:
  void bit(bool b) {
    if (bits_ % 8 == 0) bytes_.push_back(0);
    if (b) bytes_.back() |= std::uint8_t(0x80 >> (bits_ % 8));
    ++bits_;
  }
  std::vector<std::uint8_t> bytes_;
  std::uint64_t bits_ = 0;
};

}  // namespace zadoziv::testing
