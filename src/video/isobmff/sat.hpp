/*
 * Keeps results at the nearest limit of their type where plain arithmetic would wrap, so an
 * oversized value stays at its end of the range.
 */
#pragma once
// Internal: saturating arithmetic on the 64-bit times and offsets of file tables.

#include <cstdint>
#include <limits>

namespace zadoziv::isobmff::sat {

inline std::uint64_t add_u64(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r;
  return __builtin_add_overflow(a, b, &r) ? std::numeric_limits<std::uint64_t>::max() : r;
}
inline std::int64_t add_i64(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  if (!__builtin_add_overflow(a, b, &r)) return r;
  // Signed addition overflows only when both operands share a sign, so b alone tells which limit
  // was passed.
  return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}
inline std::int64_t sub_i64(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  if (!__builtin_sub_overflow(a, b, &r)) return r;
  // A negative b can only push the difference past the top.
  return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}
inline std::int64_t from_i128(__int128 v) {
  if (v > std::numeric_limits<std::int64_t>::max()) return std::numeric_limits<std::int64_t>::max();
  if (v < std::numeric_limits<std::int64_t>::min()) return std::numeric_limits<std::int64_t>::min();
  return std::int64_t(v);
}

}  // namespace zadoziv::isobmff::sat
