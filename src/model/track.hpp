#pragma once
// A track of the session: its kind, layout, colour and row height, its playlists of
// clips with the one that plays, its channel strip, its automation lanes and its
// switches.

#include "base/json.hpp"
#include "model/automation.hpp"
#include "model/channel_format.hpp"
#include "model/clip.hpp"
#include "model/ids.hpp"
#include "model/mixer.hpp"
#include "model/track_kind.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zadoziv::track {

using Color = std::array<std::uint8_t, 3>;  // red, green, blue

// A named list of clips, kept in (start, id) order after edits that move clips.
struct Playlist {
  std::string name;
  std::vector<clip::Clip> clips;

  // Sorts the clips by start, then id, stably.
  void sort();

  friend bool operator==(const Playlist&, const Playlist&) = default;
};

struct Track {
  ids::TrackId id;
  std::string name;
  TrackKind kind = TrackKind::Audio;
  mixer::ChannelFormat format;
  Color color{};
  TrackHeight height;
  std::vector<Playlist> playlists;  // never empty in a repaired session
  std::uint64_t active_playlist = 0;
  mixer::Mixer mixer;
  std::vector<automation::AutomationLane> automation;  // in creation order
  std::string view;  // "waveform", "notes", "volume", or an automation parameter id
  bool hidden = false;
  bool inactive = false;
  bool frozen = false;
  std::string comments;
  std::optional<ids::TrackId> folder;  // the routing folder track holding this track
  bool folder_open = true;
  std::optional<mixer::Insert> instrument;
  bool ticks_timebase = false;
  std::optional<std::string> elastic;  // elastic-audio algorithm; none when off
  bool pinned = false;

  // A new track: one empty playlist named like the track, a new strip for the layout
  // (a Midi track is always Mono), height Medium, the view of its kind, ticks timebase
  // for Midi and Instrument tracks, every other switch off.
  static Track make(ids::TrackId id, std::string name, TrackKind kind, mixer::ChannelFormat format, Color color);

  // The active playlist, or null when "active_playlist" indexes none.
  const Playlist* active() const;
  Playlist* active_mut();
  // Appends an empty playlist named "{track}.{n:02}", n being the playlist count before
  // the append plus one, and makes it the active one; answers it. Recording passes, takes
  // and imports onto a track whose active playlist indexes none all use this.
  Playlist& add_pass_playlist();

  // The first lane for a parameter, or null.
  const automation::AutomationLane* lane(const automation::AutoParam& param) const;
  // The first lane for a parameter, appended (no points, enabled) when there is none.
  automation::AutomationLane& lane_mut(const automation::AutoParam& param);

  friend bool operator==(const Track&, const Track&) = default;
};

json::Status read(const json::Node& v, Playlist& out);
void write(json::Writer& w, const Playlist& p);
json::Status read(const json::Node& v, Track& out);
void write(json::Writer& w, const Track& t);

}  // namespace zadoziv::track
