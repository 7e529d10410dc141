#pragma once
// Most-significant-bit-first bit reader with the Exp-Golomb codes of H.264, shared by
// every parser of the video code, and its error.
//
// Two ways to read. Syntax structures (parameter sets, headers) use the sticky reads
// u(n), flag(), ue() and se(): they never fail on the spot; the first failure is kept,
// the reader moves to its end so that every later read gives 0, and the parser reads a
// structure straight through and looks at ok() / error() once at its end (and before
// any check that such a zero could trip). The checked reads read_*() report each their
// own failure and leave the sticky state alone, for code that decides bit by bit.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/bytes.hpp"

namespace zadoziv::bitstream {

class BitError {
 public:
  enum class Kind : std::uint8_t { UnexpectedEnd, InvalidExpGolomb };
  constexpr explicit BitError(Kind kind) : kind_(kind) {}
  constexpr Kind kind() const { return kind_; }
  std::string_view text() const;
  std::string to_string() const { return std::string(text()); }
  friend constexpr bool operator==(BitError a, BitError b) { return a.kind_ == b.kind_; }

 private:
  Kind kind_;
};

// A reader over a borrowed byte slice. The bit position may lie anywhere, also beyond
// the end; bits there read as zero where an operation does not fail.
class BitReader {
 public:
  constexpr explicit BitReader(std::span<const std::uint8_t> data) : data_(data) {}

  std::uint64_t position() const { return pos_; }
  void set_position(std::uint64_t pos) { pos_ = pos; }
  std::uint64_t bits_left() const {
    const std::uint64_t total = std::uint64_t(data_.size()) * 8;
    return pos_ >= total ? 0 : total - pos_;
  }
  void skip_bits(std::uint32_t n) { pos_ += n; }
  void byte_align() { pos_ = (pos_ + 7) & ~std::uint64_t(7); }

  // The next n bits (0 to 32), first bit most significant; never fails.
  std::uint32_t peek(std::uint32_t n) const {
    if (n == 0) return 0;
    // A 64-bit window of the eight bytes at pos / 8 holds at least 57 valid bits.
    const std::uint64_t byte = pos_ >> 3;
    const std::uint64_t len = data_.size();
    const std::uint64_t window = (byte < len && len - byte >= 8) ? bytes::be64(data_.data() + byte) : tail_window(byte);
    return std::uint32_t((window << (pos_ & 7)) >> (64 - n));
  }

  // Sticky reads.
  std::uint32_t u(std::uint32_t n) {
    if (bits_left() < n) return fail(BitError::Kind::UnexpectedEnd);
    const std::uint32_t v = peek(n);
    pos_ += n;
    return v;
  }
  bool flag() { return u(1) != 0; }
  std::uint32_t ue() {
    // Codes of up to 15 leading zeros lie within the next 32 bits.
    const std::uint32_t window = peek(32);
    if (window >= 0x10000) {
      const std::uint32_t len = 2 * std::uint32_t(__builtin_clz(window)) + 1;
      if (bits_left() >= len) {
        pos_ += len;
        return (window >> (32 - len)) - 1;
      }
    }
    auto v = read_ue();
    return v ? *v : fail(v.error().kind());
  }
  std::int32_t se() {
    auto v = read_se();
    return v ? *v : std::int32_t(fail(v.error().kind()));
  }
  // Passes over n bits, failing like a read when fewer are left.
  void skip(std::uint64_t n) {
    if (bits_left() < n) fail(BitError::Kind::UnexpectedEnd);
    else pos_ += n;
  }
  // Whether every sticky read so far succeeded, and the first failure when not.
  bool ok() const { return !error_; }
  std::optional<BitError> error() const { return error_; }

  // Checked reads.
  std::expected<std::uint32_t, BitError> read_bits(std::uint32_t n);
  std::expected<std::uint64_t, BitError> read_bits_u64(std::uint32_t n);
  std::expected<bool, BitError> read_flag();
  std::expected<std::uint32_t, BitError> read_ue();
  std::expected<std::int32_t, BitError> read_se();
  // more_rbsp_data() of clause 7.2: the position lies before the rbsp_stop_one_bit.
  bool more_rbsp_data() const { return pos_ < rbsp_stop_bit(); }
  // The position of the rbsp_stop_one_bit (the last 1 bit of the data), or 0 when the
  // data holds no 1 bit.
  std::uint64_t rbsp_stop_bit() const;

 private:
  // The up to eight bytes at `byte` near the end of the data, zeros beyond it.
  std::uint64_t tail_window(std::uint64_t byte) const;
  std::uint32_t fail(BitError::Kind kind) {
    if (!error_) error_ = BitError(kind);
    pos_ = std::uint64_t(data_.size()) * 8;
    return 0;
  }

  std::span<const std::uint8_t> data_;
  std::uint64_t pos_ = 0;
  std::optional<BitError> error_;
};

}  // namespace zadoziv::bitstream
