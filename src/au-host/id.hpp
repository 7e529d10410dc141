#pragma once
// Audio Unit plug-in identifiers: "au:" followed by the type, subtype and manufacturer
// codes separated by ":", e.g. "au:aufx:dely:appl". Each code is a 32-bit number whose
// four bytes, most significant first, are written as characters when all are printable
// ASCII (0x20 to 0x7E), else as "#" and 8 upper-case hexadecimal digits. Only the types
// "aufx" (effect), "aumf" (music effect) and "aumu" (instrument) are valid.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zadoziv::au_host {

struct AuId {
  std::uint32_t type = 0;
  std::uint32_t subtype = 0;
  std::uint32_t manufacturer = 0;
  bool operator==(const AuId&) const = default;
};

// The code as written in an identifier: "aufx", or "#00000001".
std::string fourcc_string(std::uint32_t code);

// The three codes of a valid identifier, or none. A printable field takes exactly four
// bytes, so a code may itself hold ":" or begin with "#"; a "#" form takes 9 bytes when
// 8 hexadecimal digits (either case) follow and the field ends there.
std::optional<AuId> parse_id(std::string_view text);

// "au:" and the three codes as fourcc_string writes them; parse_id gives them back.
std::string format_id(const AuId& id);

}  // namespace zadoziv::au_host
