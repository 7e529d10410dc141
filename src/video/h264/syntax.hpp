#pragma once
// Internal: what the parameter-set and slice-header parsers share around the sticky bit
// reader. They read a structure straight through and look at the reader once at its
// end; a check on the values in between reports the reader's failure when a read failed
// before it, since the zeros a failed reader gives may be what tripped the check. So
// every error is the first one in reading order.

#include <cstdint>
#include <expected>
#include <string>
#include <utility>

#include "video/bitstream/bit_reader.hpp"
#include "video/h264/error.hpp"

namespace zadoziv::h264::syntax {

using bitstream::BitReader;
using error::Error;

// The reader's first failure; call only when !r.ok().
inline std::unexpected<Error> read_error(const BitReader& r) { return std::unexpected(Error(*r.error())); }

// A failed check: the reader's failure if a read failed, else Invalid with the message.
inline std::unexpected<Error> fail(const BitReader& r, std::string message) {
  if (!r.ok()) return read_error(r);
  return std::unexpected(error::invalid(std::move(message)));
}

// value + addend into `out`; false when the sum does not fit 32 bits.
inline bool add(std::uint32_t value, std::uint32_t addend, std::uint32_t& out) {
  return !__builtin_add_overflow(value, addend, &out);
}

}  // namespace zadoziv::h264::syntax
