/*
 * Converts bytes to Base64 text and back, three bytes to four characters, each group passing
 * through one 24-bit number. Encoding always pads its output; decoding skips white space and
 * accepts text with or without padding. It answers nullopt for malformed or overlong input, never
 * a partial result.
 */
#include "model/b64.hpp"

#include <array>

namespace zadoziv::b64 {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Real values stop at 63, so this marker is the only table entry with its top two bits set; decode
// can test four characters at once with 0xC0.
constexpr std::uint8_t kInvalid = 0xFF;

constexpr std::array<std::uint8_t, 256> make_table() {
  std::array<std::uint8_t, 256> t{};
  for (auto& x : t) x = kInvalid;
  for (std::uint8_t i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = i;
  return t;
}
constexpr auto kTable = make_table();

bool is_skipped_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

}  // namespace

std::string encode(std::span<const std::uint8_t> bytes) {
  const std::size_t n = bytes.size();
  std::string out;
  // Rounds up to whole groups: 4 bytes give 6 / 3 * 4 = 8 characters.
  out.resize((n + 2) / 3 * 4);
  char* o = out.data();
  std::size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    const std::uint32_t v = (std::uint32_t(bytes[i]) << 16) | (std::uint32_t(bytes[i + 1]) << 8) | bytes[i + 2];
    *o++ = kAlphabet[(v >> 18) & 63];
    *o++ = kAlphabet[(v >> 12) & 63];
    *o++ = kAlphabet[(v >> 6) & 63];
    *o++ = kAlphabet[v & 63];
  }
  // One leftover byte gives two characters and "==", two give three and "=": the byte 0x41 becomes
  // "QQ==".
  if (const std::size_t rest = n - i; rest > 0) {
    std::uint32_t v = std::uint32_t(bytes[i]) << 16;
    if (rest == 2) v |= std::uint32_t(bytes[i + 1]) << 8;
    *o++ = kAlphabet[(v >> 18) & 63];
    *o++ = kAlphabet[(v >> 12) & 63];
    *o++ = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    *o++ = '=';
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> decode(std::string_view text) {
  // Length without white space, and whether any is there at all (the usual case is a
  // text we wrote ourselves, which has none and needs no copy).
  std::size_t spaces = 0;
  for (char c : text)
    if (is_skipped_space(c)) ++spaces;
  std::string compact;
  std::string_view s = text;
  if (spaces > 0) {
    compact.reserve(text.size() - spaces);
    for (char c : text)
      if (!is_skipped_space(c)) compact.push_back(c);
    // s now points into compact, which therefore must outlive the decoding.
    s = compact;
  }

  const std::size_t padded_len = s.size();
  std::size_t padding = 0;
  if (s.ends_with("==")) padding = 2;
  else if (s.ends_with('=')) padding = 1;
  s.remove_suffix(padding);
  // Any "=" left after the ending is stripped is misplaced, as in "ABC===".
  if (s.find('=') != std::string_view::npos) return std::nullopt;

  const std::size_t len = s.size();
  // A single leftover character holds 6 bits, too few for a byte.
  if (len % 4 == 1) return std::nullopt;
  // Padding may be missing but not incomplete: "QQ" and "QQ==" decode, "QQ=" does not.
  if (padding > 0 && padded_len % 4 != 0) return std::nullopt;
  if (len > kMaxDecodeChars) return std::nullopt;

  std::vector<std::uint8_t> out;
  // Two leftover characters add one byte and three add two, so 6 characters give 3 + 1 = 4.
  out.resize(len / 4 * 3 + (len % 4 == 0 ? 0 : len % 4 - 1));
  std::uint8_t* o = out.data();
  std::size_t i = 0;
  for (; i + 4 <= len; i += 4) {
    const std::uint8_t a = kTable[static_cast<unsigned char>(s[i])];
    const std::uint8_t b = kTable[static_cast<unsigned char>(s[i + 1])];
    const std::uint8_t c = kTable[static_cast<unsigned char>(s[i + 2])];
    const std::uint8_t d = kTable[static_cast<unsigned char>(s[i + 3])];
    if (((a | b | c | d) & 0xC0) != 0) return std::nullopt;  // a character outside the alphabet
    const std::uint32_t v = (std::uint32_t(a) << 18) | (std::uint32_t(b) << 12) | (std::uint32_t(c) << 6) | d;
    *o++ = static_cast<std::uint8_t>(v >> 16);
    *o++ = static_cast<std::uint8_t>(v >> 8);
    *o++ = static_cast<std::uint8_t>(v);
  }
  if (const std::size_t rest = len - i; rest > 0) {
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < rest; ++k) {
      const std::uint8_t x = kTable[static_cast<unsigned char>(s[i + k])];
      if (x == kInvalid) return std::nullopt;
      v |= std::uint32_t(x) << (18 - 6 * k);
    }
    // The unused low bits of the last character are ignored.
    *o++ = static_cast<std::uint8_t>(v >> 16);
    if (rest == 3) *o++ = static_cast<std::uint8_t>(v >> 8);
  }
  return out;
}

}  // namespace zadoziv::b64
