#pragma once
// Standard Base64 (alphabet A-Z a-z 0-9 + /, "=" padding, no line breaks), the text form
// in which inserts keep binary plug-in states. Decoding skips white space and is strict
// about everything else.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zadoziv::b64 {

// The longest text (white space and padding removed) that decode accepts; it decodes to
// at most 67,108,865 bytes.
inline constexpr std::size_t kMaxDecodeChars = 89'478'487;

// Four characters for every three bytes, the last group padded with "=".
std::string encode(std::span<const std::uint8_t> bytes);
inline std::string encode(std::string_view bytes) {
  return encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// The bytes of a Base64 text, or none when the text is not acceptable: a character
// outside the alphabet, "=" anywhere but at the end, a length that no encoding has, or
// a text longer than kMaxDecodeChars. Space, tab, line feed, form feed and carriage
// return are skipped anywhere; missing padding is accepted.
std::optional<std::vector<std::uint8_t>> decode(std::string_view text);

}  // namespace zadoziv::b64
