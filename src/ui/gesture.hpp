#pragma once
// The application's one pointer gesture: what a drag that began on a lane, a ruler or a
// fader is doing until the pointer button is let go. The lane code starts a gesture by
// putting a value into the slot (a new one replaces the old), the edit window drives it
// every frame and ends it on release with its command; a mix-window fader leaves a
// `Fader` there, which the application ends itself when no button is down and which the
// automation write pass reads as the touched track. GUI-free.

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/json.hpp"
#include "model/ids.hpp"

namespace zadoziv {

struct Gesture {
  // A range selection drag; `anchor` is where it began (snapped).
  struct SelectRange {
    std::vector<ids::TrackId> tracks;
    ids::TrackId anchor_track;
    std::int64_t anchor = 0;
    bool operator==(const SelectRange&) const = default;
  };
  // A clip drag: `grab` is the sample under the pointer at the press, `delta` the move so
  // far, `from_track` the grabbed clip's track, `to_track` the track under the pointer.
  struct MoveClips {
    std::vector<ids::ClipId> clips;
    std::int64_t grab = 0;
    std::int64_t delta = 0;
    ids::TrackId from_track;
    ids::TrackId to_track;
    bool operator==(const MoveClips&) const = default;
  };
  // A trim of one edge; `edge` is where the edge now stands.
  struct TrimStart {
    ids::ClipId clip;
    ids::TrackId track;
    std::int64_t edge = 0;
    bool operator==(const TrimStart&) const = default;
  };
  struct TrimEnd {
    ids::ClipId clip;
    ids::TrackId track;
    std::int64_t edge = 0;
    bool operator==(const TrimEnd&) const = default;
  };
  // A fade handle drag; `boundary` is the fade's inner edge.
  struct FadeLength {
    ids::ClipId clip;
    ids::TrackId track;
    std::int64_t boundary = 0;
    bool fade_in = true;
    bool operator==(const FadeLength&) const = default;
  };
  // A vertical drag bending a fade: the press y, the fade's midpoint gain then, the
  // curvature now, and the points per unit of gain.
  struct FadeCurve {
    ids::ClipId clip;
    float start_y = 0;
    float start_gain = 0.5f;
    float curvature = 0;
    float scale = 1;
    bool fade_in = true;
    bool operator==(const FadeCurve&) const = default;
  };
  struct Scrub {
    std::int64_t position = 0;
    bool operator==(const Scrub&) const = default;
  };
  // A mix-window fader drag: the track and its volume before the change.
  struct Fader {
    ids::TrackId track;
    float volume_before = 0;
    bool operator==(const Fader&) const = default;
  };
  // A drag of a clip's gain badge: the fader overlay's state.
  struct ClipGain {
    ids::ClipId clip;
    ids::TrackId track;
    float anchor_y = 0;         // pointer y where the current reference was taken
    float anchor_position = 0;  // fader position (0 to 1) at the anchor
    float overlay_x = 0;        // x of the fader slot's centre
    float overlay_y = 0;        // y of the fader slot's bottom
    float position = 0;         // fader position now
    bool fine = false;          // fine mode when the anchor was taken
    bool operator==(const ClipGain&) const = default;
  };
  // The pencil on an automation lane: the points drawn so far (position, value).
  struct DrawAutomation {
    std::vector<std::pair<std::int64_t, float>> points;
    ids::TrackId track;
    bool operator==(const DrawAutomation&) const = default;
  };
  // The pencil drawing a new MIDI clip from `anchor` to `current`.
  struct DrawMidiClip {
    ids::TrackId track;
    std::int64_t anchor = 0;
    std::int64_t current = 0;
    bool operator==(const DrawMidiClip&) const = default;
  };
  // A zoom-tool drag from `start_x` (points).
  struct ZoomRect {
    float start_x = 0;
    bool operator==(const ZoomRect&) const = default;
  };

  using Kind = std::variant<SelectRange, MoveClips, TrimStart, TrimEnd, FadeLength, FadeCurve, Scrub, Fader, ClipGain,
                            DrawAutomation, DrawMidiClip, ZoomRect>;
  Kind kind;

  template <class T>
  T* get() {
    return std::get_if<T>(&kind);
  }
  template <class T>
  const T* get() const {
    return std::get_if<T>(&kind);
  }
  bool operator==(const Gesture&) const = default;
};

// The variant's name: "SelectRange", "MoveClips", ... "ZoomRect".
std::string_view name_of(const Gesture& g);
// The gesture as the control channel reports it: {"kind": name, and the fields by name}.
json::Value to_json(const Gesture& g);

// The track the pointer holds a fader of, when the slot holds a fader drag.
std::optional<ids::TrackId> fader_track(const std::optional<Gesture>& slot);

}  // namespace zadoziv
