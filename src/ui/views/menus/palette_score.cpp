// The palette's scores and ranking, apart from the tables and the window so that the
// fuzz target builds them alone.

#include <algorithm>
#include <limits>

#include "base/utf8.hpp"
#include "ui/views/menus/palette.hpp"

namespace zadoziv::palette {

namespace {

// Lower-cases into `out`: ASCII byte by byte, anything else in full Unicode.
void lower_into(std::string_view s, std::string& out) {
  if (std::ranges::all_of(s, [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    out.assign(s);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  } else {
    out = utf8::lower(s);
  }
}

// `text` becomes "label menu id" lower-cased, in one pass while it is ASCII.
void lower_joined(const Entry& e, std::string& text) {
  text.clear();
  bool ascii = true;
  for (const std::string* part : {&e.label, &e.menu, &e.id}) {
    if (part != &e.label) text.push_back(' ');
    for (const char c : *part) {
      ascii = ascii && static_cast<unsigned char>(c) < 0x80;
      text.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c);
    }
  }
  if (!ascii) text = utf8::lower(e.label + " " + e.menu + " " + e.id);
}

// The byte count of the UTF-8 character a valid lead byte starts.
std::size_t char_size(char lead) {
  const auto b = static_cast<unsigned char>(lead);
  return b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
}

bool comes_before(std::span<const Entry> entries, const Ranked& a, const Ranked& b) {
  if (a.score != b.score) return a.score > b.score;
  const int c = entries[a.entry].label.compare(entries[b.entry].label);
  if (c != 0) return c < 0;
  return a.entry < b.entry;
}

}  // namespace

std::optional<std::int32_t> score_lowered(std::string_view query, std::string_view text) {
  if (query.empty()) return 0;
  if (const auto at = text.find(query); at != std::string_view::npos) {
    if (at > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) return 1;
    return static_cast<std::int32_t>(1000 - static_cast<std::int64_t>(at));
  }
  std::size_t t = 0;
  std::int64_t skipped = 0;
  if (std::ranges::all_of(query, [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    // An ASCII character equals no byte of a longer character; of those, only the first
    // byte counts as a character passed over.
    for (const char wanted : query) {
      for (;;) {
        if (t >= text.size()) return std::nullopt;
        const char c = text[t++];
        if (c == wanted) break;
        skipped += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
      }
    }
    return static_cast<std::int32_t>(std::max<std::int64_t>(500 - skipped, std::numeric_limits<std::int32_t>::min()));
  }
  for (std::size_t q = 0; q < query.size();) {
    const std::string_view wanted = query.substr(q, char_size(query[q]));
    for (;;) {
      if (t >= text.size()) return std::nullopt;
      const std::size_t n = char_size(text[t]);
      const bool same = text.substr(t, n) == wanted;
      t += n;
      if (same) break;
      ++skipped;
    }
    q += wanted.size();
  }
  return static_cast<std::int32_t>(std::max<std::int64_t>(500 - skipped, std::numeric_limits<std::int32_t>::min()));
}

std::optional<std::int32_t> score(std::string_view query, const Entry& entry) {
  if (query.empty()) return 0;
  std::string q, text;
  lower_into(query, q);
  lower_into(entry.label + " " + entry.menu + " " + entry.id, text);
  return score_lowered(q, text);
}

std::vector<Ranked> rank(std::string_view query, std::span<const Entry> entries, std::size_t limit) {
  std::vector<Ranked> out;
  std::string q, text;
  lower_into(query, q);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    std::optional<std::int32_t> s = 0;
    if (!q.empty()) {
      lower_joined(entries[i], text);
      s = score_lowered(q, text);
    }
    if (s) out.push_back({*s, i});
  }
  const auto before = [&](const Ranked& a, const Ranked& b) { return comes_before(entries, a, b); };
  if (limit < out.size()) {
    std::partial_sort(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(limit), out.end(), before);
    out.resize(limit);
  } else {
    std::ranges::sort(out, before);
  }
  return out;
}

std::string_view trimmed(std::string_view query) {
  constexpr std::string_view kBlanks = " \t\n\r\f\v";
  const auto a = query.find_first_not_of(kBlanks);
  if (a == std::string_view::npos) return {};
  return query.substr(a, query.find_last_not_of(kBlanks) - a + 1);
}

}  // namespace zadoziv::palette
