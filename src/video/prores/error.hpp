#pragma once
// The ProRes decoder's error: one kind per way a frame can be refused.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zadoziv::prores {

class Error {
 public:
  enum class Kind : std::uint8_t { Truncated, Invalid, Unsupported, CorruptSlice, EncoderInput };

  static Error truncated() { return Error(Kind::Truncated); }
  // `detail` must be a static text (a literal).
  static Error invalid(std::string_view detail) { return Error(Kind::Invalid, detail); }
  static Error unsupported(std::string_view detail) { return Error(Kind::Unsupported, detail); }
  static Error corrupt_slice(std::size_t slice, std::size_t picture) {
    Error e(Kind::CorruptSlice);
    e.slice_ = slice;
    e.picture_ = picture;
    return e;
  }
  static Error encoder_input(std::string message) {
    Error e(Kind::EncoderInput);
    e.message_ = std::move(message);
    return e;
  }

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
  explicit Error(Kind kind, std::string_view detail = {}) : kind_(kind), detail_(detail) {}
  Kind kind_;
  std::string_view detail_;
  std::size_t slice_ = 0;
  std::size_t picture_ = 0;
  std::string message_;
};

// The snake_case name of a kind ("truncated", "invalid", ...).
std::string_view kind_name(Error::Kind kind);

}  // namespace zadoziv::prores
