/*
 * Translates Audio Unit identifiers between their text form and three 32-bit codes. parse_id moves
 * one position through the text: read_code consumes a field and advances it, and parse_id itself
 * steps over each separator. Formatting goes the other way through fourcc_string, which uses the
 * same printable test as read_code, so both directions agree on which bytes may stand as
 * characters.
 */
#include "au-host/id.hpp"

#include <fmt/core.h>

namespace zadoziv::au_host {

namespace {

// The unsigned char casts keep a byte above 0x7F from being sign-extended into the higher bytes.
constexpr std::uint32_t code_of(const char (&c)[5]) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(c[0])) << 24 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(c[1])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(c[2])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(c[3]));
}
constexpr std::uint32_t kTypes[] = {code_of("aufx"), code_of("aumf"), code_of("aumu")};

constexpr bool printable(unsigned char c) { return c >= 0x20 && c <= 0x7E; }

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads one code field at `pos`, advancing it; none when the field is not valid.
std::optional<std::uint32_t> read_code(std::string_view s, std::size_t& pos) {
  // Needs pos <= s.size(), or the unsigned subtraction would wrap; parse_id keeps to this by
  // checking for a separator before it steps on.
  const std::size_t left = s.size() - pos;
  if (left >= 9 && s[pos] == '#' && (left == 9 || s[pos + 9] == ':')) {
    std::uint32_t v = 0;
    bool ok = true;
    for (std::size_t i = 1; i <= 8 && ok; ++i) {
      const int d = hex_digit(s[pos + i]);
      ok = d >= 0;
      // A bad digit arrives here as -1 and spoils v, but ok is then false and v is dropped. Since
      // pos has not moved, the field is read again as four plain characters, as happens with
      // "#abc:defg", where the fifth byte is ':'.
      v = v << 4 | static_cast<std::uint32_t>(d);
    }
    if (ok) {
      pos += 9;
      return v;
    }
  }
  if (left < 4) return std::nullopt;
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    const auto c = static_cast<unsigned char>(s[pos + i]);
    if (!printable(c)) return std::nullopt;
    v = v << 8 | c;
  }
  pos += 4;
  return v;
}

}  // namespace

std::string fourcc_string(std::uint32_t code) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) {
    const auto c = static_cast<unsigned char>(code >> (24 - 8 * i));
    if (!printable(c)) return fmt::format("#{:08X}", code);
    s[static_cast<std::size_t>(i)] = static_cast<char>(c);
  }
  return s;
}

std::optional<AuId> parse_id(std::string_view text) {
  constexpr std::string_view kPrefix = "au:";
  if (!text.starts_with(kPrefix)) return std::nullopt;
  std::size_t pos = kPrefix.size();
  std::uint32_t codes[3];
  for (int i = 0; i < 3; ++i) {
    if (i > 0) {
      if (pos >= text.size() || text[pos] != ':') return std::nullopt;
      ++pos;
    }
    const auto c = read_code(text, pos);
    if (!c) return std::nullopt;
    codes[i] = *c;
  }
  // Leftover text after the third code makes the whole identifier invalid.
  if (pos != text.size()) return std::nullopt;
  for (std::uint32_t t : kTypes)
    if (codes[0] == t) return AuId{codes[0], codes[1], codes[2]};
  return std::nullopt;
}

std::string format_id(const AuId& id) {
  return fmt::format("au:{}:{}:{}", fourcc_string(id.type), fourcc_string(id.subtype), fourcc_string(id.manufacturer));
}

}  // namespace zadoziv::au_host
