#pragma once
// Video frame rates and hours:minutes:seconds:frames timecode, with SMPTE drop-frame
// numbering at 29.97 and 59.94 drop. Positions, rates and frame counts are multiplied
// and divided exactly in 128 bits.

#include "base/json.hpp"
#include "time/error.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace zadoziv::timecode {

enum class FrameRate : std::uint8_t {
  Fps23_976,
  Fps24,
  Fps25,
  Fps29_97,
  Fps29_97Drop,
  Fps30,
  Fps47_952,
  Fps48,
  Fps50,
  Fps59_94,
  Fps59_94Drop,
  Fps60,
  Fps100,
  Fps119_88,
  Fps120,
};

inline constexpr std::size_t kFrameRateCount = 15;

struct FrameRateInfo {
  FrameRate rate;
  std::string_view name;   // JSON variant name, "Fps29_97Drop"
  std::string_view label;  // display text, "29.97 Drop"
  std::uint32_t numerator;
  std::uint16_t denominator;
  std::int64_t nominal_fps;  // (numerator + denominator / 2) / denominator
  std::int64_t dropped;      // frame numbers skipped per minute (0, 2 or 4)
};

// All rates in their order (the index is the variant's position).
const std::array<FrameRateInfo, kFrameRateCount>& frame_rates();
const FrameRateInfo& info(FrameRate r);
inline std::uint32_t numerator(FrameRate r) { return info(r).numerator; }
inline std::uint16_t denominator(FrameRate r) { return info(r).denominator; }
inline std::int64_t nominal_fps(FrameRate r) { return info(r).nominal_fps; }
inline bool is_drop(FrameRate r) { return info(r).dropped != 0; }
inline std::string_view label(FrameRate r) { return info(r).label; }
inline std::string_view name(FrameRate r) { return info(r).name; }
// The rate whose label equals the text, ignoring ASCII letter case.
std::optional<FrameRate> from_label(std::string_view text);

// Whole frames elapsed at a sample position: floor(p * num / (rate * den)); 0 at sample
// rate 0 and when the count does not fit in 64 bits.
std::int64_t frames_at(FrameRate r, std::int64_t position, std::uint32_t sample_rate);

struct Timecode {
  std::int64_t hours = 0;
  std::int64_t minutes = 0;
  std::int64_t seconds = 0;
  std::int64_t frames = 0;
  bool negative = false;

  bool operator==(const Timecode&) const = default;

  // The timecode of the frame at a sample position (drop-frame numbering at the drop
  // rates; hours are not folded at 24).
  static Timecode from_samples(std::int64_t position, FrameRate r, std::uint32_t sample_rate);
  // The timecode of a signed frame count.
  static Timecode from_frames(std::int64_t frames, FrameRate r);
  // The signed frame count of this timecode (saturating); skipped drop-frame numbers
  // land the dropped count later.
  std::int64_t to_frames(FrameRate r) const;
  // The first sample of the frame, rounded half up to the nearest sample; saturating.
  std::int64_t to_samples(FrameRate r, std::uint32_t sample_rate) const;
  // "[-]HH:MM:SS:FF" with ";" before the frames at the drop-frame rates; each field at
  // least two digits.
  std::string to_string(FrameRate r) const;
  // The same text written into a buffer of at least kMaxTextSize bytes; returns its
  // length. Allocates nothing.
  static constexpr std::size_t kMaxTextSize = 96;
  std::size_t write(char* out, FrameRate r) const;

  // "[-]h:m:s:f" with ":", ";" or "." between 1 to 4 fields filled from the right.
  static std::expected<Timecode, TimeError> parse(std::string_view text);
};

json::Status read(const json::Node& v, FrameRate& out);
void write(json::Writer& w, FrameRate x);

}  // namespace zadoziv::timecode
