#pragma once
// A clip: one region of audio, MIDI or video on a playlist, with its gain, gain
// envelope, fades, flags, sync point, colour, stretch and group and loop membership;
// the fade record and its five shapes; the gain law the mix and the waveform apply.
// A MIDI clip's sequence is held copy-on-write, so copies of a clip share it until one
// of them changes.

#include "base/cow.hpp"
#include "base/json.hpp"
#include "midi/sequence.hpp"
#include "model/ids.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zadoziv::clip {

// ---------------------------------------------------------------------------
// Fades.

enum class FadeShape : std::uint8_t { Linear, EqualPower, SCurve, Exponential, Logarithmic };

struct FadeShapeInfo {
  FadeShape shape;
  std::string_view name;   // JSON variant name
  std::string_view label;  // display label
  float midpoint_gain;     // the shape's gain halfway through the fade
};
inline constexpr std::array<FadeShapeInfo, 5> kFadeShapes{{
    {FadeShape::Linear, "Linear", "Linear", 0.5f},
    {FadeShape::EqualPower, "EqualPower", "Equal Power", 0.70710677f},
    {FadeShape::SCurve, "SCurve", "S-Curve", 0.5f},
    {FadeShape::Exponential, "Exponential", "Exponential", 0.125f},
    {FadeShape::Logarithmic, "Logarithmic", "Logarithmic", 0.875f},
}};

std::string_view name(FadeShape s);
std::string_view label(FadeShape s);
// The shape whose label matches loosely: ASCII letter case, spaces, hyphens and
// underscores do not count ("equal_power", "S curve").
std::optional<FadeShape> fade_shape_from_id(std::string_view text);

// The shape's gain at `pos` samples into a fade of `len` samples, from 0 at the silent
// end to 1 at the full-level end, bent by `curvature` (-1..1; 0 leaves the shape).
float shape_gain(FadeShape shape, float curvature, std::int64_t pos, std::int64_t len);

struct Fade {
  std::int64_t len = 0;  // samples; 0 is no fade
  FadeShape shape = FadeShape::EqualPower;
  float curvature = 0.0f;

  // The curvature that gives this fade's shape the wanted gain at its midpoint (the
  // gain held within 0.001..0.999), within -1..1. A gain that is not finite answers the
  // fade's own curvature, clamped (0 when it is not finite).
  float curvature_for_midpoint_gain(float gain) const;

  friend bool operator==(const Fade&, const Fade&) = default;
};

// ---------------------------------------------------------------------------
// Content.

struct AudioContent {
  ids::SourceId source;
  std::int64_t offset = 0;  // position in the source heard at the clip's start
  friend bool operator==(const AudioContent&, const AudioContent&) = default;
};
struct MidiContent {
  Cow<sequence::Sequence> sequence;  // ticks from the clip's start
  friend bool operator==(const MidiContent&, const MidiContent&) = default;
};
struct VideoContent {
  ids::SourceId source;     // a video source of the session
  std::int64_t offset = 0;  // position in the movie shown at the clip's start
  friend bool operator==(const VideoContent&, const VideoContent&) = default;
};
using ClipContent = std::variant<AudioContent, MidiContent, VideoContent>;

// ---------------------------------------------------------------------------
// The clip.

struct GainPoint {
  std::int64_t at = 0;  // samples from the clip's start
  float db = 0.0f;      // added to the clip gain
  friend bool operator==(const GainPoint&, const GainPoint&) = default;
};

using Color = std::array<std::uint8_t, 3>;  // red, green, blue

struct Clip {
  ids::ClipId id;
  std::string name;
  std::int64_t start = 0;
  std::int64_t length = 1;
  ClipContent content;
  float gain_db = 0.0f;
  std::vector<GainPoint> gain_env;  // sorted by position
  Fade fade_in;
  Fade fade_out;
  bool muted = false;
  bool edit_locked = false;
  bool time_locked = false;
  std::uint8_t rating = 0;
  std::int64_t sync_point = 0;  // from the clip's start; 0 is none
  std::optional<Color> color;
  double stretch = 1.0;
  std::optional<std::uint64_t> group;
  std::optional<std::uint64_t> loop_id;

  // A MIDI clip with the default fades, 0 dB, stretch 1 and a length of at least 1; the
  // sequence is taken over.
  static Clip midi(ids::ClipId id, std::string_view name, std::int64_t start, std::int64_t length,
                   sequence::Sequence sequence);

  // The linear gain factor `offset` samples from the clip's start: clip gain plus
  // envelope (silence at -144 dB or NaN, at most +48 dB), times the two fades given.
  // Allocates nothing: safe on the audio thread.
  float gain_at_with_fades(std::int64_t offset, const Fade& fade_in, const Fade& fade_out) const;
  // The envelope's dB at an offset: flat outside its points, linear between; 0 when
  // the envelope is empty.
  float envelope_db_at(std::int64_t offset) const;

  // The speed the source plays at: `stretch` when it is a positive finite number, else 1.
  double stretch_factor() const;
  // The source distance that matches a start moved by `timeline` samples: floor(timeline /
  // stretch), rounded down so that a piece never reads past what the whole clip read.
  std::int64_t source_distance(std::int64_t timeline) const;

  // Moves the start, keeping the end (at most end - 1); audio and video offsets (by
  // source_distance) and the envelope follow so the same material stays at the same
  // timeline positions.
  void trim_start_to(std::int64_t new_start);
  // Moves the end, keeping the start (at least start + 1).
  void trim_end_to(std::int64_t new_end);
  // The repair of a loaded clip: positions within +-2^40, length 1..2^40, fades within
  // the length, curvature finite within -1..1, name at most 256 characters, gain finite,
  // stretch finite above 0, the envelope sorted stably by position.
  void sanitize();

  friend bool operator==(const Clip&, const Clip&) = default;
};

// ---------------------------------------------------------------------------
// JSON forms. Floats that are not finite have no JSON form: the writer puts the repair
// values (gain 0 dB, curvature 0, stretch 1) and writes an envelope gain beyond the
// float range as the largest finite one of its sign (NaN as the lowest, silence).

json::Status read(const json::Node& v, FadeShape& out);
void write(json::Writer& w, FadeShape s);
json::Status read(const json::Node& v, Fade& out);
void write(json::Writer& w, const Fade& f);
json::Status read(const json::Node& v, ClipContent& out);
void write(json::Writer& w, const ClipContent& c);
json::Status read(const json::Node& v, GainPoint& out);
void write(json::Writer& w, const GainPoint& p);
json::Status read(const json::Node& v, Clip& out);
void write(json::Writer& w, const Clip& c);

}  // namespace zadoziv::clip
