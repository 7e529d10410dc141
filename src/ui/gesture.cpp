// The gesture slot's names and its JSON form for the control channel.

#include "ui/gesture.hpp"

#include <array>
#include <cmath>
#include <nlohmann/json.hpp>

namespace zadoziv {

namespace {

// Turns the current pointer gesture into a name, a JSON object and, for a fader drag, the track
// being held. name_of indexes kNames with the variant's index, so the names must stand in the same
// order as the alternatives of Gesture::Kind. to_json writes that name as "kind" and then visits
// the variant to add the fields of whichever gesture it holds. The array's size comes from the
// variant, so one name too many does not compile, while a missing one would leave an empty name at
// the end.
constexpr std::array<std::string_view, std::variant_size_v<Gesture::Kind>> kNames{
    "SelectRange", "MoveClips", "TrimStart", "TrimEnd", "FadeLength", "FadeCurve",
    "Scrub",       "Fader",     "ClipGain",  "DrawAutomation", "DrawMidiClip", "ZoomRect"};

// JSON has no NaN or infinity. Such a float becomes null, so the field is still present for the
// reader.
json::Value num(float v) { return std::isfinite(v) ? json::Value(v) : json::Value(nullptr); }

template <class Tag>
json::Value ids_of(const std::vector<ids::Id<Tag>>& list) {
  json::Value a = json::Value::array();
  for (const auto& id : list) a.push_back(id.value);
  return a;
}

}  // namespace

std::string_view name_of(const Gesture& g) { return kNames[g.kind.index()]; }

json::Value to_json(const Gesture& g) {
  json::Value v = json::Value::object();
  v["kind"] = std::string(name_of(g));
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        // The branches are chosen at compile time for each alternative, so a branch may name
        // fields that other gestures lack.
        if constexpr (std::is_same_v<T, Gesture::SelectRange>) {
          v["tracks"] = ids_of(x.tracks);
          v["anchor_track"] = x.anchor_track.value;
          v["anchor"] = x.anchor;
        } else if constexpr (std::is_same_v<T, Gesture::MoveClips>) {
          v["clips"] = ids_of(x.clips);
          v["grab"] = x.grab;
          v["delta"] = x.delta;
          v["from_track"] = x.from_track.value;
          v["to_track"] = x.to_track.value;
        } else if constexpr (std::is_same_v<T, Gesture::TrimStart> || std::is_same_v<T, Gesture::TrimEnd>) {
          v["clip"] = x.clip.value;
          v["track"] = x.track.value;
          v["edge"] = x.edge;
        } else if constexpr (std::is_same_v<T, Gesture::FadeLength>) {
          v["clip"] = x.clip.value;
          v["track"] = x.track.value;
          v["boundary"] = x.boundary;
          v["fade_in"] = x.fade_in;
        } else if constexpr (std::is_same_v<T, Gesture::FadeCurve>) {
          v["clip"] = x.clip.value;
          v["start_y"] = num(x.start_y);
          v["start_gain"] = num(x.start_gain);
          v["curvature"] = num(x.curvature);
          v["scale"] = num(x.scale);
          v["fade_in"] = x.fade_in;
        } else if constexpr (std::is_same_v<T, Gesture::Scrub>) {
          v["position"] = x.position;
        } else if constexpr (std::is_same_v<T, Gesture::Fader>) {
          v["track"] = x.track.value;
          v["volume_before"] = num(x.volume_before);
        } else if constexpr (std::is_same_v<T, Gesture::ClipGain>) {
          v["clip"] = x.clip.value;
          v["track"] = x.track.value;
          v["anchor_y"] = num(x.anchor_y);
          v["anchor_position"] = num(x.anchor_position);
          v["overlay_x"] = num(x.overlay_x);
          v["overlay_y"] = num(x.overlay_y);
          v["position"] = num(x.position);
          v["fine"] = x.fine;
        } else if constexpr (std::is_same_v<T, Gesture::DrawAutomation>) {
          json::Value pts = json::Value::array();
          // Each point becomes a two-element array: a point at 48000 with value 0.5 is written as
          // [48000, 0.5].
          for (const auto& [at, value] : x.points) pts.push_back(json::Value::array({at, num(value)}));
          v["points"] = std::move(pts);
          v["track"] = x.track.value;
        } else if constexpr (std::is_same_v<T, Gesture::DrawMidiClip>) {
          v["track"] = x.track.value;
          v["anchor"] = x.anchor;
          v["current"] = x.current;
        } else {
          // What is left here is ZoomRect. A new alternative without its own branch would land
          // here too, and compiles only if it has a start_x.
          v["start_x"] = num(x.start_x);
        }
      },
      g.kind);
  return v;
}

std::optional<ids::TrackId> fader_track(const std::optional<Gesture>& slot) {
  if (!slot) return std::nullopt;
  // get returns null for the other kinds, so an empty slot and a different gesture both give
  // nullopt. The frame logic relies on this to end fader drags alone when the button is up.
  if (const auto* f = slot->get<Gesture::Fader>()) return f->track;
  return std::nullopt;
}

}  // namespace zadoziv
