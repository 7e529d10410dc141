/*
 * Makes file names from free text and takes paths apart as plain strings, without touching the
 * file system. sanitize_name filters characters, trims and then cuts; file_stem and extension both
 * start from the component that file_name finds.
 */
#include "files/name.hpp"

#include "base/utf8.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

namespace zadoziv::io {

namespace {

// Both ends are inclusive.
struct Range {
  std::uint32_t lo, hi;
};
// The binary search in is_name_char needs these ranges in ascending order and without overlap.
constexpr Range kNameChars[] = {
#include "files/name_chars.inc"
};

constexpr std::size_t kMaxChars = 100;
// The byte limit wins for wide characters: at three bytes each, only 40 fit.
constexpr std::size_t kMaxBytes = 120;

}  // namespace

bool is_name_char(char32_t cp) {
  // Finds the first range that starts above cp, so only the one before it can hold cp. With ranges
  // 10-20 and 30-40, 25 leads back to 10-20 and fails on its upper end.
  auto it = std::upper_bound(std::begin(kNameChars), std::end(kNameChars), std::uint32_t(cp),
                             [](std::uint32_t v, const Range& r) { return v < r.lo; });
  return it != std::begin(kNameChars) && cp <= std::prev(it)->hi;
}

std::string sanitize_name(std::string_view name) {
  std::string mapped;
  mapped.reserve(name.size());
  utf8::for_each_lossy(name, [&](char32_t cp) {
    const bool keep = cp < 0x80 ? (cp == ' ' || cp == '-' || cp == '.' || cp == '_' || (cp >= '0' && cp <= '9') ||
                                   (cp >= 'A' && cp <= 'Z') || (cp >= 'a' && cp <= 'z'))
                                : is_name_char(cp);
    if (keep)
      utf8::append(mapped, cp);
    else
      mapped += '_';
  });
  // Spaces go before dots, so that a dot behind leading spaces is reached too: " .a" becomes "a".
  std::string_view rest = mapped;
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  while (!rest.empty() && rest.back() == ' ') rest.remove_suffix(1);
  while (!rest.empty() && rest.front() == '.') rest.remove_prefix(1);
  if (rest.empty()) return "untitled";
  // Cut after 100 characters or 120 bytes, whichever comes first, never inside a character.
  std::size_t end = 0, chars = 0;
  while (end < rest.size() && chars < kMaxChars) {
    const auto s = utf8::next(rest.substr(end));  // valid: built above
    if (end + s->size > kMaxBytes) break;
    end += s->size;
    ++chars;
  }
  return std::string(rest.substr(0, end));
}

// The last component of a path, skipping empty and "." components; none when there is
// none or it is "..".
std::optional<std::string_view> file_name(std::string_view path) {
  // Works from the end: "a/b/./" drops the empty component, then ".", and gives "b". The result is
  // a view into `path`.
  while (!path.empty()) {
    const auto slash = path.rfind('/');
    const std::string_view comp = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (!comp.empty() && comp != ".") {
      if (comp == "..") return std::nullopt;
      return comp;
    }
    if (slash == std::string_view::npos) break;
    path = path.substr(0, slash);
  }
  return std::nullopt;
}

std::string file_stem(std::string_view name) {
  const auto comp = file_name(name);
  if (!comp) return std::string(name);
  const auto dot = comp->rfind('.');
  const std::string_view stem = dot == std::string_view::npos || dot == 0 ? *comp : comp->substr(0, dot);
  // On failure the whole name comes back, folders included, not just its last component.
  if (!utf8::check(stem)) return std::string(name);
  return std::string(stem);
}

std::string_view extension(std::string_view name) {
  const auto comp = file_name(name);
  if (!comp) return {};
  // "take.01.aif" gives "aif", while "take." and ".wav" give nothing.
  const auto dot = comp->rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return comp->substr(dot + 1);
}

}  // namespace zadoziv::io
