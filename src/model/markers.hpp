#pragma once
// Memory locations (markers and stored selections on the timeline) and track groups.

#include "base/json.hpp"
#include "model/ids.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zadoziv::markers {

using Color = std::array<std::uint8_t, 3>;  // red, green, blue

enum class MarkerKind : std::uint8_t { Marker, Selection, None };

struct MarkerKindInfo {
  MarkerKind kind;
  std::string_view id;    // the commands' form, "selection"
  std::string_view name;  // JSON variant name, "Selection"
};
inline constexpr std::array<MarkerKindInfo, 3> kMarkerKinds{{
    {MarkerKind::Marker, "marker", "Marker"},
    {MarkerKind::Selection, "selection", "Selection"},
    {MarkerKind::None, "none", "None"},
}};
std::string_view id(MarkerKind k);
std::string_view name(MarkerKind k);
// The kind whose id equals the text ignoring ASCII letter case.
std::optional<MarkerKind> marker_kind_from_id(std::string_view text);

struct MemoryLocation {
  ids::MarkerId id;
  std::uint32_t number = 0;  // by which the user recalls it
  std::string name;
  MarkerKind kind = MarkerKind::Marker;
  std::int64_t start = 0;
  std::int64_t end = 0;  // may lie before the start in a loaded file
  std::string comments;
  std::optional<Color> color;  // none: the default colour
  std::uint8_t ruler = 1;      // marker ruler lane; the commands use 1..5
  std::optional<ids::TrackId> track;

  friend bool operator==(const MemoryLocation&, const MemoryLocation&) = default;
};

struct Group {
  ids::MarkerId id;
  std::string name;
  char32_t letter = U'a';  // one Unicode scalar value
  std::vector<ids::TrackId> members;
  bool edit = true;
  bool mix = true;
  bool active = true;
  Color color{};
  std::vector<std::string> attributes;  // linked attributes: "volume", "mute"...

  friend bool operator==(const Group&, const Group&) = default;
};

// The UTF-8 text of one character (a value that is not a Unicode scalar value gives
// U+FFFD).
std::string letter_text(char32_t c);

json::Status read(const json::Node& v, MarkerKind& out);
void write(json::Writer& w, MarkerKind k);
json::Status read(const json::Node& v, MemoryLocation& out);
void write(json::Writer& w, const MemoryLocation& m);
json::Status read(const json::Node& v, Group& out);
void write(json::Writer& w, const Group& g);

}  // namespace zadoziv::markers
