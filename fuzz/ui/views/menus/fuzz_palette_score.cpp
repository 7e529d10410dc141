// The palette's scorer on arbitrary bytes against a slow reference. The input is split at
// zero bytes into a query, an id, a label and a menu; the reference lower-cases with
// utf8::lower (which replaces invalid sequences first), searches byte by byte and walks
// code point by code point, counting what the walk passes over.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.hpp"
#include "ui/views/menus/palette.hpp"

namespace {

namespace palette = zadoziv::palette;
namespace utf8 = zadoziv::utf8;

std::u32string chars(std::string_view s) {
  std::u32string out;
  utf8::for_each_lossy(s, [&](char32_t c) { out.push_back(c); });
  return out;
}

std::optional<std::int32_t> reference(std::string_view query, std::string_view text) {
  if (query.empty()) return 0;
  const std::string q = utf8::lower(query), t = utf8::lower(text);
  // The first byte offset at which every byte of the query follows.
  for (std::size_t i = 0; i + q.size() <= t.size(); ++i) {
    bool all = true;
    for (std::size_t k = 0; k < q.size() && all; ++k) all = t[i + k] == q[k];
    if (all) return static_cast<std::int32_t>(1000 - static_cast<std::int64_t>(i));
  }
  const std::u32string qc = chars(q), tc = chars(t);
  std::size_t at = 0;
  std::int64_t skipped = 0;
  for (char32_t c : qc) {
    while (at < tc.size() && tc[at] != c) ++at, ++skipped;
    if (at == tc.size()) return std::nullopt;
    ++at;
  }
  return static_cast<std::int32_t>(500 - skipped);
}

std::string_view cut(std::string_view& s) {
  const auto zero = s.find('\0');
  const std::string_view piece = s.substr(0, zero);
  s = zero == std::string_view::npos ? std::string_view() : s.substr(zero + 1);
  return piece;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  const std::string_view query = cut(in);
  const palette::Entry entry{std::string(cut(in)), std::string(cut(in)), std::string(in), ""};
  const std::string text = entry.label + " " + entry.menu + " " + entry.id;
  if (palette::score(query, entry) != reference(query, text)) std::abort();
  if (palette::score_lowered(utf8::lower(query), utf8::lower(text)) != reference(query, text)) std::abort();
  const std::vector<palette::Entry> one{entry};
  const auto rows = palette::rank(query, one);
  if (rows.size() != (reference(query, text) ? 1u : 0u)) std::abort();
  return 0;
}
