#pragma once
// Automation: which strip parameter a lane drives, the lane's breakpoints and the lane
// operations (value at a position, writing, clearing, shifting and thinning ranges), and
// a strip's automation mode. A lane's points are held copy-on-write: copying a lane (and
// so a track or a session) shares them until one copy changes.

#include "base/cow.hpp"
#include "base/json.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zadoziv::automation {

// ---------------------------------------------------------------------------
// Automation mode of a strip.

enum class AutomationMode : std::uint8_t { Off, Read, Touch, Latch, TouchLatch, Write, Trim };

struct AutomationModeInfo {
  AutomationMode mode;
  std::string_view id;    // command identifier, "touch/latch"
  std::string_view name;  // JSON variant name, "TouchLatch"
};
inline constexpr std::array<AutomationModeInfo, 7> kAutomationModes{{
    {AutomationMode::Off, "off", "Off"},
    {AutomationMode::Read, "read", "Read"},
    {AutomationMode::Touch, "touch", "Touch"},
    {AutomationMode::Latch, "latch", "Latch"},
    {AutomationMode::TouchLatch, "touch/latch", "TouchLatch"},
    {AutomationMode::Write, "write", "Write"},
    {AutomationMode::Trim, "trim", "Trim"},
}};

std::string_view id(AutomationMode m);
std::string_view name(AutomationMode m);
// Reads a mode from its id, its id with "_" for "/", or its variant name, ignoring ASCII
// letter case; nothing is trimmed.
std::optional<AutomationMode> mode_from_id(std::string_view text);

// ---------------------------------------------------------------------------
// The parameter a lane drives.

enum class ParamKind : std::uint8_t { Volume, Pan, Mute, SendLevel, SendPan, SendMute, Plugin };

struct ParamKindInfo {
  ParamKind kind;
  std::string_view name;  // JSON variant name
  float min;
  float max;
  bool stepped;
};
inline constexpr float kFloatMax = 3.40282347e38f;
inline constexpr std::array<ParamKindInfo, 7> kParamKinds{{
    {ParamKind::Volume, "Volume", -144.0f, 12.0f, false},
    {ParamKind::Pan, "Pan", -1.0f, 1.0f, false},
    {ParamKind::Mute, "Mute", 0.0f, 1.0f, true},
    {ParamKind::SendLevel, "SendLevel", -144.0f, 12.0f, false},
    {ParamKind::SendPan, "SendPan", -1.0f, 1.0f, false},
    {ParamKind::SendMute, "SendMute", 0.0f, 1.0f, true},
    {ParamKind::Plugin, "Plugin", -kFloatMax, kFloatMax, false},
}};

class AutoParam {
 public:
  AutoParam() = default;  // Volume
  static AutoParam volume() { return AutoParam(ParamKind::Volume, 0, {}); }
  static AutoParam pan(std::uint8_t knob) { return AutoParam(ParamKind::Pan, knob, {}); }
  static AutoParam mute() { return AutoParam(ParamKind::Mute, 0, {}); }
  static AutoParam send_level(std::uint8_t slot) { return AutoParam(ParamKind::SendLevel, slot, {}); }
  static AutoParam send_pan(std::uint8_t slot) { return AutoParam(ParamKind::SendPan, slot, {}); }
  static AutoParam send_mute(std::uint8_t slot) { return AutoParam(ParamKind::SendMute, slot, {}); }
  static AutoParam plugin(std::uint8_t slot, std::string param) {
    return AutoParam(ParamKind::Plugin, slot, std::move(param));
  }

  ParamKind kind() const { return kind_; }
  // The pan knob, send slot or insert slot; 0 for Volume and Mute.
  std::uint8_t slot() const { return slot_; }
  // The plug-in parameter identifier; empty for every kind but Plugin.
  const std::string& param() const { return param_; }

  // The value range in the parameter's unit, and whether it only takes steps.
  float min() const;
  float max() const;
  bool stepped() const;
  // NaN gives 0; anything else is clamped to the range (infinities to its ends).
  float clamp(float value) const;

  // Reads a textual parameter id: "volume", "pan2", "send_b_level", "plugin:a:cutoff"...
  static std::optional<AutoParam> parse(std::string_view text);
  // The display name: "volume", "pan 2", "send A level", "insert C cutoff".
  std::string label() const;

  friend bool operator==(const AutoParam&, const AutoParam&) = default;

 private:
  AutoParam(ParamKind k, std::uint8_t s, std::string p) : kind_(k), slot_(s), param_(std::move(p)) {}
  ParamKind kind_ = ParamKind::Volume;
  std::uint8_t slot_ = 0;
  std::string param_;
};

// Reads a slot given as a letter (a or A is 0, z is 25) or as a decimal number 0..255
// with an optional leading "+".
std::optional<std::uint8_t> letter_slot(std::string_view text);

// ---------------------------------------------------------------------------
// Breakpoints and lanes.

struct AutomationPoint {
  std::int64_t at = 0;  // samples from the session start
  float value = 0.0f;   // in the parameter's unit
  friend bool operator==(const AutomationPoint&, const AutomationPoint&) = default;
};

using Points = std::vector<AutomationPoint>;

struct AutomationLane {
  AutoParam param;
  Cow<Points> points;  // sorted by `at`
  bool enabled = true;

  AutomationLane() = default;
  explicit AutomationLane(AutoParam p) : param(std::move(p)) {}

  // Writes one breakpoint, the value clamped to the parameter's range (NaN gives 0); a
  // point at the same position has its value replaced.
  void set_point(std::int64_t at, float value);
  // The value at a position: flat before the first and after the last point, linear
  // between points (stepped parameters hold the earlier point's value); `fallback` when
  // the lane has no points. Does not allocate: safe on the audio thread.
  float value_at(std::int64_t at, float fallback) const;
  // Writes a constant over the closed range start..end, keeping the curve outside it
  // with guard points at start - 1 and end + 1. Nothing happens unless start < end.
  void write_range(std::int64_t start, std::int64_t end, float value, float fallback);
  // Removes the points with start <= at < end; answers how many.
  std::size_t clear_range(std::int64_t start, std::int64_t end);
  // Moves every point at or after `from` by `distance` (saturating, never below 0); of
  // points that then share a position the earlier in the list is kept.
  void shift_from(std::int64_t from, std::int64_t distance);
  // Removes the points that the line through their kept neighbours reproduces within
  // `tolerance`; the first and last are always kept. Answers how many were removed.
  std::size_t thin(float tolerance);
  // The repair of a loaded lane: points whose value is not finite are removed, positions
  // clamped to +-2^40 and the points sorted stably by position (equal positions kept).
  void sanitize();

  friend bool operator==(const AutomationLane&, const AutomationLane&) = default;
};

// ---------------------------------------------------------------------------
// JSON forms.

json::Status read(const json::Node& v, AutomationMode& out);
void write(json::Writer& w, AutomationMode m);
json::Status read(const json::Node& v, AutoParam& out);
void write(json::Writer& w, const AutoParam& p);
json::Status read(const json::Node& v, AutomationPoint& out);
// A value that is not finite is written as set_point would store it for the widest range.
void write(json::Writer& w, const AutomationPoint& p);
json::Status read(const json::Node& v, AutomationLane& out);
// A point whose value is not finite has no JSON form and is left out, as the repair of
// a loaded lane would drop it.
void write(json::Writer& w, const AutomationLane& lane);

}  // namespace zadoziv::automation
