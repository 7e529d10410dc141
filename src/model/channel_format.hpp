#pragma once
// Channel layouts: 27 loudspeaker layouts from mono to 9.1.6, and Ambisonics of an
// order; the 21 loudspeaker positions with their labels, WAV speaker-mask bits and
// directions.

#include "base/json.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zadoziv::mixer {

// ---------------------------------------------------------------------------
// Loudspeaker positions.

enum class Speaker : std::uint8_t {
  L, R, C, Lfe, Ls, Rs, Lc, Rc, Cs, Lss, Rss, Lrs, Rrs, Lw, Rw, Ltf, Rtf, Ltm, Rtm, Ltr, Rtr
};

struct SpeakerInfo {
  Speaker speaker;
  std::string_view label;  // what channel_label shows; Lfe reads "LFE"
  std::uint32_t mask_bit;  // its flag in the WAV channel mask (Ltm/Rtm: see channel_mask)
  float azimuth;           // degrees, 0 ahead, negative to the left, 180 behind
  float elevation;         // degrees, 45 for the height positions
};

inline constexpr std::array<SpeakerInfo, 21> kSpeakers{{
    {Speaker::L, "L", 0x1, -30.0f, 0.0f},
    {Speaker::R, "R", 0x2, 30.0f, 0.0f},
    {Speaker::C, "C", 0x4, 0.0f, 0.0f},
    {Speaker::Lfe, "LFE", 0x8, 0.0f, 0.0f},
    {Speaker::Ls, "Ls", 0x10, -110.0f, 0.0f},
    {Speaker::Rs, "Rs", 0x20, 110.0f, 0.0f},
    {Speaker::Lc, "Lc", 0x40, -15.0f, 0.0f},
    {Speaker::Rc, "Rc", 0x80, 15.0f, 0.0f},
    {Speaker::Cs, "Cs", 0x100, 180.0f, 0.0f},
    {Speaker::Lss, "Lss", 0x200, -90.0f, 0.0f},
    {Speaker::Rss, "Rss", 0x400, 90.0f, 0.0f},
    {Speaker::Lrs, "Lrs", 0x10, -150.0f, 0.0f},
    {Speaker::Rrs, "Rrs", 0x20, 150.0f, 0.0f},
    {Speaker::Lw, "Lw", 0x40, -60.0f, 0.0f},
    {Speaker::Rw, "Rw", 0x80, 60.0f, 0.0f},
    {Speaker::Ltf, "Ltf", 0x1000, -45.0f, 45.0f},
    {Speaker::Rtf, "Rtf", 0x4000, 45.0f, 45.0f},
    {Speaker::Ltm, "Ltm", 0x1000, -90.0f, 45.0f},
    {Speaker::Rtm, "Rtm", 0x4000, 90.0f, 45.0f},
    {Speaker::Ltr, "Ltr", 0x8000, -135.0f, 45.0f},
    {Speaker::Rtr, "Rtr", 0x20000, 135.0f, 45.0f},
}};

inline const SpeakerInfo& info(Speaker s) { return kSpeakers[static_cast<std::size_t>(s)]; }
inline std::string_view label(Speaker s) { return info(s).label; }
inline float azimuth(Speaker s) { return info(s).azimuth; }
inline float elevation(Speaker s) { return info(s).elevation; }

// ---------------------------------------------------------------------------
// Channel layouts.

class ChannelFormat {
 public:
  enum class Kind : std::uint8_t {
    Mono, Stereo, Lcr, Quad, Lcrs, Surround50, Surround51, Surround60, Surround61, Sdds70, Sdds71,
    Surround70, Surround71, Atmos702, Atmos712, Atmos502, Atmos512, Atmos504, Atmos514, Atmos704,
    Atmos714, Atmos706, Atmos716, Atmos904, Atmos914, Atmos906, Atmos916, Ambisonics
  };
  static constexpr std::size_t kKindCount = 28;

  constexpr ChannelFormat() = default;  // Mono
  constexpr ChannelFormat(Kind k) : kind_(k) {}  // NOLINT: a layout without data converts
  static constexpr ChannelFormat ambisonics(std::uint8_t order) { return ChannelFormat(Kind::Ambisonics, order); }

  constexpr Kind kind() const { return kind_; }
  // The Ambisonics order; 0 for every other layout.
  constexpr std::uint8_t order() const { return order_; }

  // The JSON variant name: "Surround51", "Ambisonics".
  std::string_view identifier() const;
  // The display label: "5.1", "7.0 SDDS", "3rd Order Ambisonics".
  std::string label() const;
  // The speakers in channel order; empty for Ambisonics.
  std::span<const Speaker> speakers() const;
  // The channel count; Ambisonics counts its order clamped to 1..7, (order + 1) squared.
  std::uint32_t channel_count() const;
  // The label of a channel counted from 0: the speaker's label; W Y Z X for the first
  // four Ambisonics channels; the index + 1 in decimal otherwise.
  std::string channel_label(std::size_t index) const;
  // The WAV speaker mask: the OR of the speakers' bits, where Ltm and Rtm add nothing
  // when the layout also has Ltf; 0 for Ambisonics.
  std::uint32_t channel_mask() const;

  // The layout whose display label equals the text (white space trimmed, ASCII letter
  // case ignored), tried in the order of kAll.
  static std::optional<ChannelFormat> from_id(std::string_view text);
  // The default layout for a channel count: 0 or 1 Mono, 2 Stereo, 3 Lcr, 4 Quad,
  // 5 Surround50, 6 Surround51, 7 Surround70, 8 Surround71, more Stereo.
  static ChannelFormat for_channels(std::uint32_t channels);

  friend constexpr bool operator==(const ChannelFormat&, const ChannelFormat&) = default;

 private:
  constexpr ChannelFormat(Kind k, std::uint8_t order) : kind_(k), order_(order) {}
  Kind kind_ = Kind::Mono;
  std::uint8_t order_ = 0;
};

struct ChannelFormatInfo {
  ChannelFormat::Kind kind;
  std::string_view identifier;
  std::string_view label;  // Ambisonics: see ChannelFormat::label
};
extern const std::array<ChannelFormatInfo, ChannelFormat::kKindCount> kChannelFormats;

// The 34 layouts offered to the user, in the order the dialogs list them and from_id
// tries them: the fixed layouts up to 7.1.2, Ambisonics of orders 1 to 7, then 5.0.2 on.
extern const std::array<ChannelFormat, 34> kAllChannelFormats;

json::Status read(const json::Node& v, ChannelFormat& out);
void write(json::Writer& w, ChannelFormat f);

}  // namespace zadoziv::mixer
