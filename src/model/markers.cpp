/*
 * Converts memory locations and track groups to JSON and back, along with the marker kinds and
 * group letters inside them. The record readers collect fields through a RecordReader and return
 * its status, and the writers emit the same keys in the same order. A group letter is a number in
 * memory but a one-character UTF-8 string in JSON, so it passes through a decoder when read and an
 * encoder when written.
 */
#include "model/markers.hpp"

#include "base/enum_table.hpp"

namespace zadoziv::markers {

namespace {

// Used for reading only, while writing takes the name from kMarkerKinds. Both tables must spell
// the names alike and follow the enum's order, or a written kind would not read back as itself.
constexpr std::array<std::string_view, 3> kKindNames{"Marker", "Selection", "None"};

// Decodes a UTF-8 text that holds exactly one character.
std::optional<char32_t> single_char(std::string_view s) {
  if (s.empty()) return std::nullopt;
  const auto b0 = static_cast<unsigned char>(s[0]);
  std::size_t len = 0;
  char32_t c = 0;
  // The high bits of the first byte give the length, and its remaining bits start the value. For
  // the bytes C3 A9, len is 2 and c starts as 3; the loop makes it (3 << 6) | 0x29 = 0xE9. A
  // continuation byte in first place is refused.
  if (b0 < 0x80) len = 1, c = b0;
  else if ((b0 & 0xE0) == 0xC0) len = 2, c = b0 & 0x1F;
  else if ((b0 & 0xF0) == 0xE0) len = 3, c = b0 & 0x0F;
  else if ((b0 & 0xF8) == 0xF0) len = 4, c = b0 & 0x07;
  else return std::nullopt;
  // Refuses both cut-off characters and longer texts such as "ab", and keeps the indexing in the
  // loop within the text.
  if (s.size() != len) return std::nullopt;
  for (std::size_t i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0) != 0x80) return std::nullopt;
    c = (c << 6) | (b & 0x3F);
  }
  return c;
}

// Changes out only on success; an empty string or one of several characters is an invalid value.
json::Status read_letter(const json::Node& v, char32_t& out) {
  std::string s;
  if (auto st = json::read(v, s); !st) return st;
  auto c = single_char(s);
  if (!c) return std::unexpected(json::Error::invalid_value(v, "a character"));
  out = *c;
  return {};
}

}  // namespace

// Both lookups index without a check, so k must be a declared enumerator.
std::string_view id(MarkerKind k) { return kMarkerKinds[static_cast<std::size_t>(k)].id; }
std::string_view name(MarkerKind k) { return kMarkerKinds[static_cast<std::size_t>(k)].name; }

std::optional<MarkerKind> marker_kind_from_id(std::string_view text) {
  if (const auto* k = enum_table::find_icase(kMarkerKinds, &MarkerKindInfo::id, text)) return k->kind;
  return std::nullopt;
}

std::string letter_text(char32_t c) {
  // Replaced before the length is chosen, so the three-byte branch never encodes a surrogate and
  // the four-byte branch never exceeds U+10FFFF.
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
  std::string s;
  if (c < 0x80) {
    s.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    s.push_back(static_cast<char>(0xC0 | (c >> 6)));
    s.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    // U+20AC, for example, splits into 2, 2 and 0x2C, giving the bytes E2 82 AC.
    s.push_back(static_cast<char>(0xE0 | (c >> 12)));
    s.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    s.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    s.push_back(static_cast<char>(0xF0 | (c >> 18)));
    s.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    s.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    s.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
  return s;
}

json::Status read(const json::Node& v, MarkerKind& out) {
  std::size_t i = 0;
  if (auto s = json::read_unit_variant(v, kKindNames, i); !s) return s;
  out = static_cast<MarkerKind>(i);
  return {};
}

void write(json::Writer& w, MarkerKind k) { w.string(name(k)); }

json::Status read(const json::Node& v, MemoryLocation& out) {
  json::RecordReader r(v, "MemoryLocation", 10);
  r.req("id", out.id)
      .req("number", out.number)
      .req("name", out.name)
      .req("kind", out.kind)
      .req("start", out.start)
      .req("end", out.end)
      .opt("comments", out.comments, std::string{})
      .req("color", out.color)
      .opt("ruler", out.ruler, std::uint8_t{1})
      .req("track", out.track);
  return r.status();
}

void write(json::Writer& w, const MemoryLocation& m) {
  w.begin_object();
  w.field("id", m.id.value);
  w.field("number", m.number);
  w.field("name", m.name);
  w.field("kind", m.kind);
  w.field("start", m.start);
  w.field("end", m.end);
  w.field("comments", m.comments);
  w.field("color", m.color);
  w.field("ruler", m.ruler);
  w.field("track", m.track);
  w.end_object();
}

json::Status read(const json::Node& v, Group& out) {
  // The count covers "letter" too, which needs its own callback because its JSON form is text.
  json::RecordReader r(v, "Group", 9);
  r.req("id", out.id)
      .req("name", out.name)
      .with("letter", true, [&](const json::Node& x) { return read_letter(x, out.letter); })
      .req("members", out.members)
      .req("edit", out.edit)
      .req("mix", out.mix)
      .req("active", out.active)
      .req("color", out.color)
      .opt("attributes", out.attributes, std::vector<std::string>{});
  return r.status();
}

void write(json::Writer& w, const Group& g) {
  w.begin_object();
  w.field("id", g.id.value);
  w.field("name", g.name);
  // The result is one encoded character, even for a replaced value, so read_letter accepts it.
  w.field("letter", letter_text(g.letter));
  w.field("members", g.members);
  w.field("edit", g.edit);
  w.field("mix", g.mix);
  w.field("active", g.active);
  w.field("color", g.color);
  w.field("attributes", g.attributes);
  w.end_object();
}

}  // namespace zadoziv::markers
