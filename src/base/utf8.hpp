#pragma once
// UTF-8 checking and decoding: the one reader of UTF-8 byte sequences, with the error
// texts shown when bytes that should be text are not ("invalid utf-8 sequence of {n}
// bytes from index {i}", "incomplete utf-8 byte sequence from index {i}"); lossy decoding
// (each invalid sequence becomes U+FFFD), counting scalar values and full Unicode
// lower-casing for sort keys.
//
// `lossy`, `Lossy` and `for_each_lossy` replace the longest prefix of a valid sequence, or one byte when no
// valid sequence starts there, by one U+FFFD, so "\xF0\x9F\x98" gives one replacement
// character and "\xFF\xFF" two.

#include <fmt/core.h>

#include <cstddef>
#include <cstdint>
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

// Calls `f(char32_t)` for every character; each bad sequence reads as U+FFFD.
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

inline constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The length of the valid sequence that starts at s[i] (1 to 4), or 0 when none does;
// then `skip` is the number of bytes one replacement character stands for (at least 1).
std::size_t sequence_at(std::string_view s, std::size_t i, std::size_t& skip) noexcept;

bool valid(std::string_view s) noexcept;

// The text with each invalid sequence replaced by U+FFFD.
std::string lossy(std::string_view s);

// The number of bytes taken by the first `count` scalar values of valid UTF-8 text (the
// whole text when it has fewer).
std::size_t scalar_prefix(std::string_view s, std::size_t count) noexcept;

// Full Unicode lower-casing of valid UTF-8 text (invalid sequences are replaced first),
// as python3's str.lower() does it: the simple mappings, U+0130 to "i" with a combining
// dot above, and a capital sigma at the end of a word (after a letter with case, before
// none, looking past apostrophes, combining marks and other case-ignorable characters)
// to the final form.
std::string lower(std::string_view s);

// Formats as the lossy form of the text without allocating, so that it can be logged
// from the audio thread: log::warn(t, "{}", utf8::Lossy{text}).
struct Lossy {
  std::string_view text;
};

}  // namespace zadoziv::utf8

template <>
struct fmt::formatter<zadoziv::utf8::Lossy> {
  constexpr auto parse(fmt::format_parse_context& ctx) { return ctx.begin(); }
  template <class Context>
  auto format(const zadoziv::utf8::Lossy& l, Context& ctx) const {
    auto out = ctx.out();
    const std::string_view s = l.text;
    std::size_t i = 0;
    while (i < s.size()) {
      std::size_t skip = 1;
      const std::size_t n = zadoziv::utf8::sequence_at(s, i, skip);
      const std::string_view piece = n > 0 ? s.substr(i, n) : zadoziv::utf8::kReplacement;
      for (char c : piece) *out++ = c;
      i += n > 0 ? n : skip;
    }
    return out;
  }
};
