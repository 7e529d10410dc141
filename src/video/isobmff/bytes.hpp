#pragma once
// Four-character codes, the big-endian cursor with which box bodies are read, box
// headers and the iteration over the boxes that lie one after another in a slice.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "base/bytes.hpp"
#include "video/isobmff/error.hpp"

namespace zadoziv::isobmff::bytes {

using error::Error;
using ByteSpan = std::span<const std::uint8_t>;

// A box or format type: four bytes in file order.
struct FourCc {
  std::array<std::uint8_t, 4> b{};

  constexpr FourCc() = default;
  constexpr explicit FourCc(std::array<std::uint8_t, 4> bytes) : b(bytes) {}
  // From a four-letter literal such as FourCc("moov").
  consteval FourCc(const char (&s)[5])
      : b{std::uint8_t(s[0]), std::uint8_t(s[1]), std::uint8_t(s[2]), std::uint8_t(s[3])} {}
  static constexpr FourCc from_u32(std::uint32_t v) {
    return FourCc(std::array<std::uint8_t, 4>{std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8),
                                              std::uint8_t(v)});
  }
  constexpr std::uint32_t value() const {
    return (std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16) | (std::uint32_t(b[2]) << 8) | b[3];
  }
  // One character per byte: printable ASCII as itself, 0xA9 as U+00A9, others as '?'.
  std::string to_string_lossy() const;
  friend constexpr bool operator==(const FourCc&, const FourCc&) = default;
};

// Reads big-endian fields from a borrowed slice, in two ways. The checked reads (u8()
// and the like) fail each on its own with Truncated carrying the context name and leave
// the position alone. The sticky reads (take_*) are for a run of fields read straight
// through: a read past the end gives zero (or an empty span), moves to the end so that
// every later read does the same, and is reported once by status() after the run.
class Cur {
 public:
  Cur(ByteSpan data, const char* context) : data_(data), context_(context) {}

  std::uint64_t position() const { return pos_; }
  std::uint64_t remaining() const { return pos_ >= data_.size() ? 0 : data_.size() - pos_; }
  const char* context() const { return context_; }
  ByteSpan data() const { return data_; }

  // Sticky reads.
  std::uint8_t take_u8() { return take<std::uint8_t, 1>(); }
  std::uint16_t take_u16() { return take<std::uint16_t, 2>(); }
  std::uint32_t take_u32() { return take<std::uint32_t, 4>(); }
  std::uint64_t take_u64() { return take<std::uint64_t, 8>(); }
  std::int32_t take_i32() { return std::int32_t(take_u32()); }
  ByteSpan take_bytes(std::uint64_t n);
  bool ok() const { return !failed_; }
  // Success, or Truncated with the context when a sticky read ran past the end.
  std::expected<void, Error> status() const;

  // Checked reads.
  std::expected<std::uint8_t, Error> u8() { return fixed<std::uint8_t, 1>(); }
  std::expected<std::uint16_t, Error> u16() { return fixed<std::uint16_t, 2>(); }
  std::expected<std::uint32_t, Error> u32() { return fixed<std::uint32_t, 4>(); }
  std::expected<std::uint64_t, Error> u64() { return fixed<std::uint64_t, 8>(); }
  std::expected<std::int8_t, Error> i8();
  std::expected<std::int16_t, Error> i16();
  std::expected<std::int32_t, Error> i32();
  std::expected<std::int64_t, Error> i64();
  std::expected<double, Error> f64();
  std::expected<FourCc, Error> fourcc();
  std::expected<ByteSpan, Error> bytes(std::uint64_t n);
  std::expected<void, Error> skip(std::uint64_t n);

 private:
  // The next N bytes, known to be there.
  template <class T, unsigned N>
  T load() {
    const std::uint8_t* p = data_.data() + pos_;
    pos_ += N;
    if constexpr (N == 1) return p[0];
    else if constexpr (N == 2) return zadoziv::bytes::be16(p);
    else if constexpr (N == 4) return zadoziv::bytes::be32(p);
    else return zadoziv::bytes::be64(p);
  }
  template <class T, unsigned N>
  std::expected<T, Error> fixed() {
    if (remaining() < N) return std::unexpected(Error::truncated(context_));
    return load<T, N>();
  }
  template <class T, unsigned N>
  T take() {
    if (remaining() < N) {
      fail();
      return 0;
    }
    return load<T, N>();
  }
  void fail() {
    failed_ = true;
    pos_ = data_.size();
  }

  ByteSpan data_;
  const char* context_;
  std::uint64_t pos_ = 0;
  bool failed_ = false;
};

using UserType = std::array<std::uint8_t, 16>;

struct BoxHeader {
  std::optional<std::uint64_t> size;  // absent: the box extends to the end of its container
  std::uint64_t header_len = 8;
  FourCc fourcc;
  std::optional<UserType> user_type;
};

std::expected<BoxHeader, Error> parse_box_header(ByteSpan data);

// A box met while iterating a slice; its payload borrows the slice.
struct BoxRef {
  FourCc fourcc;
  std::optional<UserType> user_type;
  ByteSpan payload;
};

class Boxes {
 public:
  explicit Boxes(ByteSpan data) : data_(data) {}
  // The next box, an error (which ends the iteration), or nothing at the end.
  std::optional<std::expected<BoxRef, Error>> next();

 private:
  ByteSpan data_;
  std::uint64_t pos_ = 0;
  bool finished_ = false;
};

// The payload of the first box of the slice with this type; errors end the search.
std::optional<ByteSpan> find(ByteSpan data, FourCc fourcc);

}  // namespace zadoziv::isobmff::bytes

template <>
struct std::hash<zadoziv::isobmff::bytes::FourCc> {
  std::size_t operator()(const zadoziv::isobmff::bytes::FourCc& f) const noexcept {
    return std::hash<std::uint32_t>()(f.value());
  }
};
