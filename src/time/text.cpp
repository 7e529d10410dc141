/*
 * Trims and parses the text fields that the time parsers work on. trim decodes UTF-8 from both
 * ends and returns a view into the caller's text, so that text must outlive the result. The number
 * parsers do no trimming and reject any leftover character, so callers trim first. Failure is
 * reported as an empty optional.
 */
#include "time/text.hpp"

#include "base/ascii.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <system_error>

namespace zadoziv::time_text {
namespace {

// Takes decoded code points, not bytes: U+0085 and U+00A0 each occupy two bytes in UTF-8.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Decodes the character starting at s[i]; returns its length, 0 for malformed bytes.
std::size_t decode_at(std::string_view s, std::size_t i, char32_t& c) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    c = b0;
    return 1;
  }
  std::size_t n = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC0 ? 2 : 0;
  if (n == 0 || i + n > s.size()) return 0;
  // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4.
  // The bytes C2 A0 give 2, then (2 << 6) | 0x20 = 0xA0.
  char32_t v = b0 & (0x7F >> n);
  for (std::size_t k = 1; k < n; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    v = (v << 6) | (b & 0x3F);
  }
  c = v;
  return n;
}

// The start of the UTF-8 character that ends at s[end - 1].
std::size_t char_start_before(std::string_view s, std::size_t end) {
  // Needs end > 0. The step back is limited to three bytes, the most continuation bytes a
  // character can have.
  std::size_t i = end - 1;
  std::size_t back = 0;
  while (i > 0 && back < 3 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) {
    --i;
    ++back;
  }
  return i;
}

}  // namespace

std::string_view trim(std::string_view s) {
  std::size_t b = 0;
  while (b < s.size()) {
    char32_t c = 0;
    std::size_t n = decode_at(s, b, c);
    if (n == 0 || !is_white_space(c)) break;
    b += n;
  }
  std::size_t e = s.size();
  while (e > b) {
    std::size_t i = char_start_before(s, e);
    if (i < b) break;
    char32_t c = 0;
    std::size_t n = decode_at(s, i, c);
    // The decoded character must end exactly at e; otherwise the tail is malformed and stays in
    // the result.
    if (n == 0 || i + n != e || !is_white_space(c)) break;
    e = i;
  }
  return s.substr(b, e - b);
}

std::optional<std::int64_t> parse_i64(std::string_view s) {
  if (s.empty()) return std::nullopt;
  bool neg = false;
  if (s[0] == '+' || s[0] == '-') {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  // Accumulate negatively so that the smallest value is reachable.
  std::int64_t v = 0;
  for (char ch : s) {
    if (ch < '0' || ch > '9') return std::nullopt;
    const int d = ch - '0';
    // Truncation toward zero makes this the smallest v for which v * 10 - d still fits. For d = 8
    // the limit is -922337203685477580, which just reaches the minimum; for d = 9 it is one
    // higher.
    if (v < (std::numeric_limits<std::int64_t>::min() + d) / 10) return std::nullopt;
    v = v * 10 - d;
  }
  if (!neg) {
    // The magnitude of the minimum has no positive counterpart, so without a minus sign it is out
    // of range.
    if (v == std::numeric_limits<std::int64_t>::min()) return std::nullopt;
    v = -v;
  }
  return v;
}


std::optional<double> parse_f64(std::string_view s) {
  if (s.empty()) return std::nullopt;
  bool neg = false;
  std::string_view body = s;
  if (body[0] == '+' || body[0] == '-') {
    neg = body[0] == '-';
    // std::from_chars does not accept a leading plus, so the sign is removed here and applied to
    // the result at the end.
    body.remove_prefix(1);
  }
  if (ascii::iequals(body, "inf") || ascii::iequals(body, "infinity"))
    return neg ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  if (ascii::iequals(body, "nan")) return std::numeric_limits<double>::quiet_NaN();

  // digits [. digits] [e [sign] digits], with at least one digit in the mantissa.
  std::size_t i = 0;
  std::size_t int_digits = 0, frac_digits = 0;
  // Decimal position of the first non-zero digit relative to the point, for deciding
  // whether an out-of-range value is huge or tiny.
  long long first_nonzero = 0;
  bool seen_nonzero = false;
  while (i < body.size() && body[i] >= '0' && body[i] <= '9') {
    if (!seen_nonzero && body[i] != '0') seen_nonzero = true;
    // The value without its exponent lies below 10^first_nonzero and at or above a tenth of that:
    // "0012.5" gives 2 and "0.005" gives -2.
    if (seen_nonzero) ++first_nonzero;
    ++i;
    ++int_digits;
  }
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') {
      if (!seen_nonzero) {
        if (body[i] != '0') seen_nonzero = true;
        else --first_nonzero;
      }
      ++i;
      ++frac_digits;
    }
  }
  if (int_digits + frac_digits == 0) return std::nullopt;
  long long exp = 0;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    bool eneg = false;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) {
      eneg = body[i] == '-';
      ++i;
    }
    std::size_t exp_digits = 0;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') {
      // Digits beyond this cap are still consumed but not accumulated, so a very long exponent
      // cannot overflow.
      if (exp < 100000000) exp = exp * 10 + (body[i] - '0');
      ++i;
      ++exp_digits;
    }
    if (exp_digits == 0) return std::nullopt;
    if (eneg) exp = -exp;
  }
  if (i != body.size()) return std::nullopt;

  double v = 0.0;
  auto r = std::from_chars(body.data(), body.data() + body.size(), v, std::chars_format::general);
  if (r.ec == std::errc::result_out_of_range) {
    // std::from_chars reports both extremes with the same error. "1e400" gives 1 + 400 > 0 and
    // reads as infinity; "0.001e-400" gives -2 - 400 and reads as zero.
    v = (seen_nonzero && first_nonzero + exp > 0) ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (r.ec != std::errc() || r.ptr != body.data() + body.size()) {
    return std::nullopt;
  }
  return neg ? -v : v;
}

}  // namespace zadoziv::time_text
