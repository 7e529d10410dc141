#pragma once
// Internal: reading syntax elements with failures reported as H.264 errors, shared by
// the parameter-set and slice-header parsers.

#include <cstdint>
#include <expected>
#include <string>
#include <utility>

#include "video/h264/error.hpp"
#include "video/bitstream/bit_reader.hpp"

namespace zadoziv::h264::syntax {

using bitstream::BitReader;
using error::Error;

inline std::unexpected<Error> fail(std::string message) { return std::unexpected(error::invalid(std::move(message))); }

inline std::expected<bool, Error> flag(BitReader& r) {
  auto v = r.read_flag();
  if (!v) return std::unexpected(Error(v.error()));
  return *v;
}
inline std::expected<std::uint32_t, Error> bits(BitReader& r, std::uint32_t n) {
  auto v = r.read_bits(n);
  if (!v) return std::unexpected(Error(v.error()));
  return *v;
}
inline std::expected<std::uint32_t, Error> ue(BitReader& r) {
  auto v = r.read_ue();
  if (!v) return std::unexpected(Error(v.error()));
  return *v;
}
inline std::expected<std::int32_t, Error> se(BitReader& r) {
  auto v = r.read_se();
  if (!v) return std::unexpected(Error(v.error()));
  return *v;
}

}  // namespace zadoziv::h264::syntax
