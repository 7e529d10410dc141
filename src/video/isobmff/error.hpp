#pragma once
// The demuxer's error (every operation of the movie file reader returns it) and the
// I/O error of a byte source that it can carry.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace zadoziv::isobmff::source {

// A failed read of a byte source.
struct IoError {
  enum class Kind : std::uint8_t { UnexpectedEof, Os };
  Kind kind = Kind::Os;
  int os_code = 0;   // errno for Kind::Os
  std::string text;  // the display text
  std::string to_string() const { return text; }
};

}  // namespace zadoziv::isobmff::source

namespace zadoziv::isobmff::error {

class Error {
 public:
  enum class Kind : std::uint8_t { Io, Truncated, Invalid, Unsupported, LimitExceeded, NoMoov, TrackIndex, SampleIndex };

  static Error io(source::IoError e) { return Error(Kind::Io, nullptr, e.text, 0, std::move(e)); }
  // Context names are static texts naming what was being read.
  static Error truncated(const char* context) { return Error(Kind::Truncated, context, {}, 0, {}); }
  static Error invalid(std::string message) { return Error(Kind::Invalid, nullptr, std::move(message), 0, {}); }
  static Error unsupported(std::string message) {
    return Error(Kind::Unsupported, nullptr, std::move(message), 0, {});
  }
  static Error limit_exceeded(const char* context) { return Error(Kind::LimitExceeded, context, {}, 0, {}); }
  static Error no_moov() { return Error(Kind::NoMoov, nullptr, {}, 0, {}); }
  static Error track_index(std::size_t index) { return Error(Kind::TrackIndex, nullptr, {}, index, {}); }
  static Error sample_index(std::size_t index) { return Error(Kind::SampleIndex, nullptr, {}, index, {}); }

  Kind kind() const { return kind_; }
  // The context of Truncated and LimitExceeded; empty otherwise.
  std::string_view context() const { return context_ ? context_ : ""; }
  // The message of Invalid and Unsupported, or the I/O error's text.
  const std::string& message() const { return message_; }
  std::size_t index() const { return index_; }
  const source::IoError& io_error() const { return io_; }

  std::string to_string() const;
  friend bool operator==(const Error& a, const Error& b) { return a.to_string() == b.to_string() && a.kind_ == b.kind_; }

 private:
  Error(Kind kind, const char* context, std::string message, std::size_t index, source::IoError io)
      : kind_(kind), context_(context), message_(std::move(message)), index_(index), io_(std::move(io)) {}
  Kind kind_;
  const char* context_;
  std::string message_;
  std::size_t index_;
  source::IoError io_;
};

// The snake_case name of a kind ("io", "truncated", ...).
std::string_view kind_name(Error::Kind kind);

}  // namespace zadoziv::isobmff::error
