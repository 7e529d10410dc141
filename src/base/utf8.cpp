/*
 * Checks, decodes and lower-cases UTF-8 text. The strict decoder next takes one sequence at a
 * time; check walks a whole text with it, and valid, lossy and sequence_at build on the two. lower
 * maps the text in one pass and starts over on a repaired copy when it meets a bad sequence. Both
 * of its paths use sorted tables searched by bisection, with a directly indexed table below U+0800
 * built on first use. They treat U+0130 and capital sigma apart, because a fixed difference per
 * character can't describe those.
 */
#include "base/utf8.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>


namespace zadoziv::utf8 {

std::string Utf8Error::to_string() const {
  // A length of 0 marks a sequence cut off by the end of the text; invalid sequences carry a
  // length of at least 1.
  if (length_ == 0) return fmt::format("incomplete utf-8 byte sequence from index {}", index_);
  return fmt::format("invalid utf-8 sequence of {} bytes from index {}", length_, index_);
}

// Reads the first byte unconditionally, so `bytes` must not be empty. Error indexes are relative
// to the start of `bytes`, and callers shift them.
std::expected<Step, Utf8Error> next(std::string_view bytes) {
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned c0 = b(0);
  if (c0 < 0x80) return Step{c0, 1};
  std::size_t need;
  unsigned lo = 0x80, hi = 0xBF;  // the range of the second byte
  char32_t cp;
  // 0xC0 and 0xC1 are left out: they could only encode values below 0x80, which have a one-byte
  // form.
  if (c0 >= 0xC2 && c0 <= 0xDF) {
    need = 2;
    cp = c0 & 0x1F;
  } else if (c0 >= 0xE0 && c0 <= 0xEF) {
    need = 3;
    cp = c0 & 0x0F;
    // The narrower second byte rejects overlong forms: below 0xA0 the value would be under 0x800
    // and fit in two bytes.
    if (c0 == 0xE0) lo = 0xA0;
    if (c0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (c0 >= 0xF0 && c0 <= 0xF4) {
    need = 4;
    cp = c0 & 0x07;
    // The same for four bytes: below 0x90 the value would fit in three.
    if (c0 == 0xF0) lo = 0x90;
    // A second byte above 0x8F would pass U+10FFFF, the last code point.
    if (c0 == 0xF4) hi = 0x8F;
  } else {
    return std::unexpected(Utf8Error::invalid(0, 1));
  }
  for (std::size_t i = 1; i < need; ++i) {
    // Tested byte by byte, so a wrong byte before the end counts as invalid: E2 82 alone is
    // incomplete, while E2 41 is invalid with length 1.
    if (i >= bytes.size()) return std::unexpected(Utf8Error::incomplete(0));
    const unsigned c = b(i);
    const bool ok = i == 1 ? (c >= lo && c <= hi) : (c >= 0x80 && c <= 0xBF);
    // The length covers the bytes before the wrong one, which may itself start a good sequence and
    // is decoded again by the caller.
    if (!ok) return std::unexpected(Utf8Error::invalid(0, i));
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    cp = (cp << 6) | (c & 0x3F);
  }
  return Step{cp, need};
}

std::expected<void, Utf8Error> check(std::string_view bytes) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    // ASCII runs are the common case.
    if (static_cast<unsigned char>(bytes[at]) < 0x80) {
      ++at;
      continue;
    }
    auto s = next(bytes.substr(at));
    if (!s) {
      // next saw only the tail, so the error is rebuilt with the index in the whole text.
      if (s.error().length() == 0) return std::unexpected(Utf8Error::incomplete(at));
      return std::unexpected(Utf8Error::invalid(at, s.error().length()));
    }
    at += s->size;
  }
  return {};
}

// Does not check cp: a surrogate or a value above U+10FFFF would be written as bytes that next
// rejects.
void append(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace zadoziv::utf8

namespace zadoziv::utf8 {

// Gives the length of the valid sequence at i, or 0 with `skip` set to the number of bad bytes to
// step over. i must be inside the text.
std::size_t sequence_at(std::string_view s, std::size_t i, std::size_t& skip) noexcept {
  skip = 1;
  const auto step = next(s.substr(i));
  if (step) return step->size;
  // A sequence cut short by the end of the text is one bad sequence, as in `check`.
  skip = step.error().length() == 0 ? s.size() - i : step.error().length();
  return 0;
}

bool valid(std::string_view s) noexcept { return check(s).has_value(); }

std::string lossy(std::string_view s) {
  if (valid(s)) return std::string(s);
  return fmt::format("{}", Lossy{s});
}

// Gives the byte length of the first `count` scalars, or of the whole text if it has fewer. It
// counts by skipping continuation bytes without validating: for "a\xC3\xA9z" and 2 the result is
// 3.
std::size_t scalar_prefix(std::string_view s, std::size_t count) noexcept {
  std::size_t i = 0;
  for (std::size_t k = 0; k < count && i < s.size(); ++k) {
    ++i;
    while (i < s.size() && (static_cast<std::uint8_t>(s[i]) & 0xC0) == 0x80) ++i;
  }
  return i;
}

namespace {

// Decodes the valid sequence at s[i] of length n.
char32_t decode(std::string_view s, std::size_t i, std::size_t n) {
  // Goes through uint8_t first, so that a byte above 0x7F is not sign-extended.
  const auto b = [&](std::size_t k) { return static_cast<char32_t>(static_cast<std::uint8_t>(s[i + k])); };
  switch (n) {
    case 1: return b(0);
    case 2: return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    case 3: return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    default: return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
  }
}

void encode(char32_t c, std::string& out) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// The lower-casing tables (scripts/gen-lower-case.py).
struct LowerRun {
  char32_t first, last;
  // Counting from `first`, code points a multiple of `stride` away map by adding `delta`; those
  // between stay as they are.
  std::uint32_t stride;
  std::int32_t delta;
};
// An inclusive range. The bisection in `in` needs the tables sorted by `first`, without overlaps.
struct CodeRange {
  char32_t first, last;
};
constexpr LowerRun kLowerRuns[] = {
#define ZADOZIV_LOWER_RUNS
#include "base/lower_case.inc"
#undef ZADOZIV_LOWER_RUNS
};
constexpr CodeRange kCaseIgnorable[] = {
#define ZADOZIV_CASE_IGNORABLE
#include "base/lower_case.inc"
#undef ZADOZIV_CASE_IGNORABLE
};
constexpr CodeRange kCased[] = {
#define ZADOZIV_CASED
#include "base/lower_case.inc"
#undef ZADOZIV_CASED
};

template <std::size_t N>
bool in(const CodeRange (&table)[N], char32_t c) {
  // Finds the first range that starts after c, so the one before it is the only range that can
  // hold c.
  const auto it = std::upper_bound(std::begin(table), std::end(table), c,
                                   [](char32_t x, const CodeRange& r) { return x < r.first; });
  return it != std::begin(table) && c <= std::prev(it)->last;
}

// The mappings below U+0800 (Latin, Greek, Cyrillic, ...) looked up directly.
constexpr char32_t kDirect = 0x800;
char32_t lower_by_runs(char32_t c);
// Holds lower(c) - c for each code point below kDirect, filled once, on the first call. The
// differences must fit in 16 bits.
const std::array<std::int16_t, kDirect>& direct_deltas() {
  static const auto table = [] {
    std::array<std::int16_t, kDirect> t{};
    for (char32_t c = 0; c < kDirect; ++c)
      t[c] = static_cast<std::int16_t>(static_cast<std::int32_t>(lower_by_runs(c)) - static_cast<std::int32_t>(c));
    return t;
  }();
  return table;
}

// Maps one scalar to one scalar without looking at its neighbours; lower handles the exceptions
// before calling it.
char32_t simple_lower(char32_t c) {
  if (c < 0x80) return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c;
  if (c < kDirect) return static_cast<char32_t>(static_cast<std::int32_t>(c) + direct_deltas()[c]);
  return lower_by_runs(c);
}

char32_t lower_by_runs(char32_t c) {
  const auto it = std::upper_bound(std::begin(kLowerRuns), std::end(kLowerRuns), c,
                                   [](char32_t x, const LowerRun& r) { return x < r.first; });
  if (it == std::begin(kLowerRuns)) return c;
  const LowerRun& r = *std::prev(it);
  // In a run from 0x100 with stride 2, 0x102 is mapped, but 0x101 leaves a remainder of 1 and is
  // returned unchanged.
  if (c > r.last || (c - r.first) % r.stride != 0) return c;
  return static_cast<char32_t>(static_cast<std::int64_t>(c) + r.delta);
}

// A capital sigma takes its final form after a letter with case and before none, looking
// past case-ignorable characters (apostrophes, combining marks, ...) both ways.
bool final_sigma(const std::u32string& chars, std::size_t k) {
  std::size_t j = k;
  while (j > 0 && in(kCaseIgnorable, chars[j - 1])) --j;
  // A sigma with no letter before it, such as one standing alone, is not final.
  if (j == 0 || !in(kCased, chars[j - 1])) return false;
  j = k + 1;
  while (j < chars.size() && in(kCaseIgnorable, chars[j])) ++j;
  return j == chars.size() || !in(kCased, chars[j]);
}

// The same rule on valid UTF-8 text, for the sigma of `size` bytes at `at`: the
// neighbours decoded from the bytes around it.
bool final_sigma_at(std::string_view text, std::size_t at, std::size_t size) {
  auto before = [&](std::size_t& j) {  // the scalar ending at j, moving j to its start
    std::size_t k = j - 1;
    while (k > 0 && (static_cast<unsigned char>(text[k]) & 0xC0) == 0x80) --k;
    const auto step = next(text.substr(k));
    j = k;
    return step ? step->cp : char32_t{0xFFFD};
  };
  std::size_t j = at;
  char32_t c = 0;
  bool found = false;
  while (j > 0) {
    c = before(j);
    if (!in(kCaseIgnorable, c)) {
      found = true;
      break;
    }
  }
  // `found` is needed because a loop that runs out at the start leaves an ignorable character in
  // c, which must not count as the letter before.
  if (!found || !in(kCased, c)) return false;
  for (std::size_t k = at + size; k < text.size();) {
    const auto step = next(text.substr(k));
    // The answer has no effect on the result here: lower's pass later reaches the same bad bytes
    // and discards its output.
    if (!step) return true;
    if (!in(kCaseIgnorable, step->cp)) return !in(kCased, step->cp);
    k += step->size;
  }
  return true;
}

}  // namespace

std::string lower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // One pass that decodes and maps; an invalid sequence sends the text to the path below,
  // which repairs it first.
  bool slow = false;
  for (std::size_t i = 0; i < text.size() && !slow;) {
    const auto c0 = static_cast<unsigned char>(text[i]);
    if (c0 < 0x80) {
      out.push_back(c0 >= 'A' && c0 <= 'Z' ? static_cast<char>(c0 - 'A' + 'a') : static_cast<char>(c0));
      ++i;
      continue;
    }
    const auto step = next(text.substr(i));
    if (!step) {
      slow = true;
      break;
    }
    // Lowers to two scalars, i and the combining dot U+0307.
    if (step->cp == 0x130) out += "i\xCC\x87";  // capital I with dot above
    else if (step->cp == 0x3A3) encode(final_sigma_at(text, i, step->size) ? 0x3C2 : 0x3C3, out);
    else encode(simple_lower(step->cp), out);
    i += step->size;
  }
  if (!slow) return out;

  // Drops what the first pass wrote; the repaired text is mapped from its beginning.
  out.clear();
  const std::string repaired = lossy(text);
  // The scalars of the text, in a buffer each thread keeps.
  thread_local std::u32string chars;
  chars.clear();
  std::size_t skip = 0;
  for (std::size_t i = 0; i < repaired.size();) {
    // Needs valid text: for a bad sequence n would be 0 and the loop would not advance.
    const std::size_t n = sequence_at(repaired, i, skip);
    chars.push_back(decode(repaired, i, n));
    i += n;
  }
  for (std::size_t k = 0; k < chars.size(); ++k) {
    const char32_t c = chars[k];
    if (c == 0x130) {
      out += "i\xCC\x87";
    } else if (c == 0x3A3) {
      // Decoding everything first lets final_sigma step both ways by index instead of searching
      // for sequence starts.
      encode(final_sigma(chars, k) ? 0x3C2 : 0x3C3, out);
    } else {
      encode(simple_lower(c), out);
    }
  }
  return out;
}

}  // namespace zadoziv::utf8
