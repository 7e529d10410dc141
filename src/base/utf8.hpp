#pragma once
// UTF-8 checking and decoding: the one reader of UTF-8 byte sequences, with the error
// texts shown when bytes that should be text are not ("invalid utf-8 sequence of {n}
// bytes from index {i}", "incomplete utf-8 byte sequence from index {i}").

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace zadoziv::utf8 {

class Utf8Error {
 public:
  // `length` bytes from `index` can start no character.
  static Utf8Error invalid(std::size_t index, std::size_t length) { return {index, length}; }
  // The text ends inside the character that starts at `index`.
  static Utf8Error incomplete(std::size_t index) { return {index, 0}; }

  std::size_t index() const { return index_; }
  // The bad sequence's length; 0 when the text ends inside it.
  std::size_t length() const { return length_; }
  std::string to_string() const;
  bool operator==(const Utf8Error&) const = default;

 private:
  Utf8Error(std::size_t index, std::size_t length) : index_(index), length_(length) {}
  std::size_t index_;
  std::size_t length_;
};

// One step of decoding: the character at the front and its byte count, or the error
// (index 0 relative to the bytes given).
struct Step {
  char32_t cp = 0;
  std::size_t size = 0;
};
std::expected<Step, Utf8Error> next(std::string_view bytes);

// The first fault of the bytes, or nothing when they are all valid UTF-8.
std::expected<void, Utf8Error> check(std::string_view bytes);

// Calls `f(char32_t)` for every character; each maximal bad sequence reads as U+FFFD.
template <class F>
void for_each_lossy(std::string_view bytes, F&& f) {
  while (!bytes.empty()) {
    auto s = next(bytes);
    if (s) {
      f(s->cp);
      bytes.remove_prefix(s->size);
    } else {
      f(char32_t{0xFFFD});
      bytes.remove_prefix(s.error().length() == 0 ? bytes.size() : s.error().length());
    }
  }
}

// Appends the UTF-8 form of a scalar value.
void append(std::string& out, char32_t cp);

}  // namespace zadoziv::utf8
