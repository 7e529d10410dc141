#pragma once
// The H.264 decoder's error: every fallible operation of the decoder reports one. Also
// the one exception of the decoder: a failed internal check, raised where a value from
// the stream becomes an index and should have been refused before.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "video/bitstream/bit_reader.hpp"

namespace zadoziv::h264::error {

class Error {
 public:
  enum class Kind : std::uint8_t { Bitstream, Invalid, Unsupported, MissingParameterSet };

  // A bit-reading failure passed on.
  Error(bitstream::BitError e) : kind_(Kind::Bitstream), bit_(e) {}  // NOLINT: implicit on purpose
  static Error invalid(std::string message) { return Error(Kind::Invalid, std::move(message)); }
  static Error unsupported(std::string message) { return Error(Kind::Unsupported, std::move(message)); }
  static Error missing_parameter_set(std::string message) {
    return Error(Kind::MissingParameterSet, std::move(message));
  }

  Kind kind() const { return kind_; }
  // The bit reader's error of a Bitstream error.
  bitstream::BitError bit_error() const { return bit_; }
  // The message of the other kinds; empty for Bitstream.
  const std::string& message() const { return message_; }

  std::string to_string() const;
  friend bool operator==(const Error& a, const Error& b) {
    return a.kind_ == b.kind_ && a.bit_ == b.bit_ && a.message_ == b.message_;
  }

 private:
  Error(Kind kind, std::string message)
      : kind_(kind), bit_(bitstream::BitError::Kind::UnexpectedEnd), message_(std::move(message)) {}
  Kind kind_;
  bitstream::BitError bit_;
  std::string message_;
};

inline Error invalid(std::string message) { return Error::invalid(std::move(message)); }
inline Error unsupported(std::string message) { return Error::unsupported(std::move(message)); }

// The snake_case name of a kind ("bitstream", "invalid", ...).
std::string_view kind_name(Error::Kind kind);

// A failed internal check. C++ does not check indices, so the places where a value read
// from the stream becomes an index check it explicitly and raise this; the decoding of
// a picture contains it and conceals the picture.
class InternalFailure : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};
[[noreturn]] void internal_failure(const char* what);
inline void ensure(bool ok, const char* what) {
  if (!ok) [[unlikely]] internal_failure(what);
}

}  // namespace zadoziv::h264::error
