#pragma once
// Counter formats: the text of sample positions and lengths as bars and beats, minutes
// and seconds, timecode, feet and frames, or samples, and the reading of such text.

#include "base/json.hpp"
#include "time/error.hpp"
#include "time/tempo.hpp"
#include "time/timecode.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace zadoziv::format {

enum class TimeFormat : std::uint8_t { BarsBeats, MinSecs, Timecode, FeetFrames, Samples };

inline constexpr std::size_t kTimeFormatCount = 5;

struct TimeFormatInfo {
  TimeFormat format;
  std::string_view id;     // command form, "bars_beats"
  std::string_view label;  // display form and parse-error kind, "Bars|Beats"
  std::string_view name;   // JSON variant name, "BarsBeats"
};

const std::array<TimeFormatInfo, kTimeFormatCount>& time_formats();
const TimeFormatInfo& info(TimeFormat f);
inline std::string_view id(TimeFormat f) { return info(f).id; }
inline std::string_view label(TimeFormat f) { return info(f).label; }

// The format whose id equals the text exactly, or whose label equals it ignoring ASCII
// letter case.
std::optional<TimeFormat> from_id(std::string_view text);

// The counter text of a position. `tc_offset` (samples) is added before a position is
// shown as timecode; `ff_offset` (frames) is added to the frame count of feet+frames.
std::string format_position(std::int64_t position, TimeFormat format, std::uint32_t rate, const tempo::TempoMap& map,
                            timecode::FrameRate frame_rate, std::int64_t tc_offset, std::int64_t ff_offset);

// The counter text of a length starting at `start`. Bars and beats count from zero
// under the meter in force at the start.
std::string format_length(std::int64_t start, std::int64_t length, TimeFormat format, std::uint32_t rate,
                          const tempo::TempoMap& map, timecode::FrameRate frame_rate);

// Reads counter text in one format (the inverse of format_position up to rounding).
std::expected<std::int64_t, TimeError> parse_position(std::string_view text, TimeFormat format, std::uint32_t rate,
                                                      const tempo::TempoMap& map, timecode::FrameRate frame_rate,
                                                      std::int64_t tc_offset, std::int64_t ff_offset);

json::Status read(const json::Node& v, TimeFormat& out);
void write(json::Writer& w, TimeFormat x);

}  // namespace zadoziv::format
