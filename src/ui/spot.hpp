#pragma once
// The Spot dialog's record: what is being spotted (clips, one trimmed clip edge or a
// source placed from the clip list), the times being edited and the text of the time
// fields. The lanes and the gesture code build it (`Spot::clips`, `Spot::trim`, a drop of
// a clip-list file); the dialog slot holds it; `Spot::command` turns it into
// "edit.move_clips", "edit.trim_clip" or "clip.place_source". GUI-free: the fields the
// dialog draws are the edit window's (`spot::fields`).

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/json_box.hpp"
#include "model/ids.hpp"
#include "time/format.hpp"

namespace zadoziv::session {
struct Session;
}

namespace zadoziv::spot {

// What a spot value moves, trims or places.
enum class SpotKind : std::uint8_t {
  SpotClips,         // move the listed clips
  SpotClipsToTrack,  // move them, and their first clip's track, to the destination track
  SpotTrim,          // trim one clip edge
  SpotSource,        // place a source on a track
};

struct Spot {
  std::optional<std::int64_t> original_time_stamp;  // where the audio was recorded
  SpotKind kind = SpotKind::SpotClips;
  // SpotClipsToTrack: the destination track; SpotTrim: the clip; SpotSource: the source.
  std::uint64_t first_id = 0;
  // SpotClips and SpotClipsToTrack: the clips; SpotTrim: whether the start is trimmed;
  // SpotSource: the destination track.
  std::variant<std::vector<ids::ClipId>, bool, ids::TrackId> second;
  std::array<std::string, 3> texts;  // edit buffers of Start, Sync Point and End
  std::int64_t position = 0;         // new start of the clips, the trimmed clip or the file
  std::int64_t length = 0;
  std::int64_t sync_offset = 0;  // the sync point relative to the start (0 for trims, files)
  bool focus_first = true;       // the first editable field takes the focus once
  format::TimeFormat time_format = format::TimeFormat::MinSecs;

  // Spotting clips (kind SpotClips or SpotClipsToTrack, moving to `track` for the
  // latter): the earliest unlocked clip of the list (the first listed of equal starts)
  // gives the position (its start + `offset`), length, sync offset and, for audio, the
  // original time stamp; the record lists every id. None when no listed clip is found
  // unlocked. Clips are looked up on the active playlists, tracks in order.
  static std::optional<Spot> clips(const session::Session& s, std::span<const ids::ClipId> clips, SpotKind kind,
                                   ids::TrackId track, std::int64_t offset);
  // Spotting one edge of a clip at a position: the start (the end stays, the start at most
  // one sample before it) or the end (at least one sample after the start). None when
  // the clip is missing.
  static std::optional<Spot> trim(const session::Session& s, ids::ClipId clip, bool start, std::int64_t position);
  // The command the record makes: "edit.move_clips" {"clips", "by"} (and "track" to
  // another track), "edit.trim_clip" {"clip", "start" or "end"}, "clip.place_source"
  // {"source", "track", "at"}. None when no listed clip is found unlocked, or when
  // spotting clips on their own track would not move them.
  static std::optional<std::pair<std::string, json::Box>> command(const Spot& spot, const session::Session& s);

  friend bool operator==(const Spot&, const Spot&) = default;
};

}  // namespace zadoziv::spot
