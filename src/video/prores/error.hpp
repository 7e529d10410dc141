#pragma once
// The ProRes decoder's error: one kind per way a frame can be refused.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace zadoziv::prores {

class Error {
 public:
  enum class Kind : std::uint8_t { Truncated, Invalid, Unsupported, CorruptSlice, EncoderInput };

  static Error truncated() { return Error(Kind::Truncated, {}, 0, 0, {}); }
  // `detail` must be a static text (a literal).
  static Error invalid(std::string_view detail) { return Error(Kind::Invalid, detail, 0, 0, {}); }
  static Error unsupported(std::string_view detail) { return Error(Kind::Unsupported, detail, 0, 0, {}); }
  static Error corrupt_slice(std::size_t slice, std::size_t picture) {
    return Error(Kind::CorruptSlice, {}, slice, picture, {});
  }
  static Error encoder_input(std::string message) { return Error(Kind::EncoderInput, {}, 0, 0, std::move(message)); }

  Kind kind() const { return kind_; }
  std::string_view detail() const { return detail_; }
  std::size_t slice() const { return slice_; }
  std::size_t picture() const { return picture_; }
  const std::string& message() const { return message_; }

  // The display text: "truncated ProRes data", "invalid ProRes data: {detail}", ...
  std::string to_string() const;

  friend bool operator==(const Error& a, const Error& b) {
    return a.kind_ == b.kind_ && a.detail_ == b.detail_ && a.slice_ == b.slice_ &&
           a.picture_ == b.picture_ && a.message_ == b.message_;
  }

 private:
  Error(Kind kind, std::string_view detail, std::size_t slice, std::size_t picture, std::string message)
      : kind_(kind), detail_(detail), slice_(slice), picture_(picture), message_(std::move(message)) {}
  Kind kind_;
  std::string_view detail_;
  std::size_t slice_;
  std::size_t picture_;
  std::string message_;
};

// The snake_case name of a kind ("truncated", "invalid", ...).
std::string_view kind_name(Error::Kind kind);

}  // namespace zadoziv::prores
