#include "base/utf8.hpp"

#include <fmt/format.h>

namespace zadoziv::utf8 {

std::string Utf8Error::to_string() const {
  if (length_ == 0) return fmt::format("incomplete utf-8 byte sequence from index {}", index_);
  return fmt::format("invalid utf-8 sequence of {} bytes from index {}", length_, index_);
}

std::expected<Step, Utf8Error> next(std::string_view bytes) {
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned c0 = b(0);
  if (c0 < 0x80) return Step{c0, 1};
  std::size_t need;
  unsigned lo = 0x80, hi = 0xBF;  // the range of the second byte
  char32_t cp;
  if (c0 >= 0xC2 && c0 <= 0xDF) {
    need = 2;
    cp = c0 & 0x1F;
  } else if (c0 >= 0xE0 && c0 <= 0xEF) {
    need = 3;
    cp = c0 & 0x0F;
    if (c0 == 0xE0) lo = 0xA0;
    if (c0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (c0 >= 0xF0 && c0 <= 0xF4) {
    need = 4;
    cp = c0 & 0x07;
    if (c0 == 0xF0) lo = 0x90;
    if (c0 == 0xF4) hi = 0x8F;
  } else {
    return std::unexpected(Utf8Error::invalid(0, 1));
  }
  for (std::size_t i = 1; i < need; ++i) {
    if (i >= bytes.size()) return std::unexpected(Utf8Error::incomplete(0));
    const unsigned c = b(i);
    const bool ok = i == 1 ? (c >= lo && c <= hi) : (c >= 0x80 && c <= 0xBF);
    if (!ok) return std::unexpected(Utf8Error::invalid(0, i));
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
      if (s.error().length() == 0) return std::unexpected(Utf8Error::incomplete(at));
      return std::unexpected(Utf8Error::invalid(at, s.error().length()));
    }
    at += s->size;
  }
  return {};
}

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
