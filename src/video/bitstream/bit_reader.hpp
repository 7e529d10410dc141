#pragma once
// Most-significant-bit-first bit reader with the Exp-Golomb codes of H.264, shared by
// every parser of the video code, and its error.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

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
  std::uint32_t peek(std::uint32_t n) const;
  std::expected<std::uint32_t, BitError> read_bits(std::uint32_t n);
  std::expected<std::uint64_t, BitError> read_bits_u64(std::uint32_t n);
  std::expected<bool, BitError> read_flag();
  std::expected<std::uint32_t, BitError> read_ue();
  std::expected<std::int32_t, BitError> read_se();
  bool more_rbsp_data() const;

 private:
  std::span<const std::uint8_t> data_;
  std::uint64_t pos_ = 0;
};

}  // namespace zadoziv::bitstream
