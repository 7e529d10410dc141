#pragma once
// The Spot dialog's record: what is being spotted (clips, one trimmed clip edge or a
// source placed from the clip list), the times being edited and the text of the time
// fields. The lanes and the gesture code build it; the dialog slot holds it; the dialog
// turns it into "edit.move_clips", "edit.trim_clip" or "clip.place_source".

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "model/ids.hpp"
#include "time/format.hpp"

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

  friend bool operator==(const Spot&, const Spot&) = default;
};

}  // namespace zadoziv::spot
