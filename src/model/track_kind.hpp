#pragma once
// The kinds of tracks and the row heights of tracks in the edit window. Kept apart from
// the track record so that the zoom records of the edit state can name a height without
// pulling in clips and strips.

#include "base/json.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace zadoziv::track {

enum class TrackKind : std::uint8_t { Audio, Aux, Master, Midi, Instrument, Vca, Folder, Video };

struct TrackKindInfo {
  TrackKind kind;
  std::string_view id;     // short form, "audio"
  std::string_view label;  // long name, "Audio Track"
  std::string_view name;   // JSON variant name, "Audio"
  std::string_view base;   // default name base of a new track, "Audio"
};
inline constexpr std::array<TrackKindInfo, 8> kTrackKinds{{
    {TrackKind::Audio, "audio", "Audio Track", "Audio", "Audio"},
    {TrackKind::Aux, "aux", "Aux Input", "Aux", "Aux"},
    {TrackKind::Master, "master", "Master Fader", "Master", "Master"},
    {TrackKind::Midi, "midi", "MIDI Track", "Midi", "MIDI"},
    {TrackKind::Instrument, "instrument", "Instrument Track", "Instrument", "Inst"},
    {TrackKind::Vca, "vca", "VCA Master", "Vca", "VCA"},
    {TrackKind::Folder, "folder", "Routing Folder Track", "Folder", "Folder"},
    {TrackKind::Video, "video", "Video Track", "Video", "Video"},
}};
inline const TrackKindInfo& info(TrackKind k) { return kTrackKinds[static_cast<std::size_t>(k)]; }
inline std::string_view id(TrackKind k) { return info(k).id; }
inline std::string_view label(TrackKind k) { return info(k).label; }
inline std::string_view name(TrackKind k) { return info(k).name; }
// The kind whose id equals the ASCII-lower-cased text, or whose label equals the text
// ignoring ASCII letter case; nothing is trimmed.
std::optional<TrackKind> track_kind_from_id(std::string_view text);

// The row height of a track: seven named sizes, or a number of points (Custom), or the
// height the zoom toggle gave the track when it fitted the tracks to the window (Fit).
class TrackHeight {
 public:
  enum class Kind : std::uint8_t { Custom, Micro, Mini, Small, Medium, Large, Jumbo, Extreme, Fit };

  constexpr TrackHeight() = default;  // Medium
  constexpr TrackHeight(Kind k) : kind_(k) {}  // NOLINT: a size without a number converts
  static constexpr TrackHeight custom(std::uint16_t n) { return TrackHeight(Kind::Custom, n); }
  static constexpr TrackHeight fit(std::uint16_t n) { return TrackHeight(Kind::Fit, n); }

  constexpr Kind kind() const { return kind_; }
  // The number of Custom and Fit; 0 for the named sizes.
  constexpr std::uint16_t value() const { return value_; }

  // The row height in points: Custom clamped to 16..440, Fit at least 16, the named
  // sizes 16, 24, 46, 88, 132, 220, 440.
  float points() const;
  // One of the seven named sizes by its id ("micro" ... "extreme"), ignoring ASCII case.
  static std::optional<TrackHeight> from_id(std::string_view text);

  friend constexpr bool operator==(const TrackHeight&, const TrackHeight&) = default;

 private:
  constexpr TrackHeight(Kind k, std::uint16_t n) : kind_(k), value_(n) {}
  Kind kind_ = Kind::Medium;
  std::uint16_t value_ = 0;
};

struct TrackHeightInfo {
  TrackHeight::Kind kind;
  std::string_view name;  // JSON variant name
  std::string_view id;    // empty for Custom and Fit
  float points;           // 0 for Custom and Fit
};
inline constexpr std::array<TrackHeightInfo, 9> kTrackHeights{{
    {TrackHeight::Kind::Custom, "Custom", "", 0.0f},
    {TrackHeight::Kind::Micro, "Micro", "micro", 16.0f},
    {TrackHeight::Kind::Mini, "Mini", "mini", 24.0f},
    {TrackHeight::Kind::Small, "Small", "small", 46.0f},
    {TrackHeight::Kind::Medium, "Medium", "medium", 88.0f},
    {TrackHeight::Kind::Large, "Large", "large", 132.0f},
    {TrackHeight::Kind::Jumbo, "Jumbo", "jumbo", 220.0f},
    {TrackHeight::Kind::Extreme, "Extreme", "extreme", 440.0f},
    {TrackHeight::Kind::Fit, "Fit", "", 0.0f},
}};

json::Status read(const json::Node& v, TrackKind& out);
void write(json::Writer& w, TrackKind k);
// "Medium", {"Custom": 120}, {"Fit": 300}; a named size also reads from {"Medium": null}.
json::Status read(const json::Node& v, TrackHeight& out);
void write(json::Writer& w, TrackHeight h);

}  // namespace zadoziv::track
