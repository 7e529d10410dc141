#pragma once
// Small helpers shared by the track command sources only: finding a track for change,
// whole numbers from JSON, id lists as JSON, the folder-link walk over a session
// indexed once, and copying the option settings kept under a clip's or track's id.

#include "base/json.hpp"
#include "model/edit_state.hpp"
#include "model/ids.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zadoziv {
namespace session {
struct Session;
}
namespace track {
struct Track;
}
}  // namespace zadoziv

namespace zadoziv::cmd::track::detail {

// Folder chains are followed for at most this many links.
inline constexpr int kMaxDepth = 64;

// The first track with the id, unshared for writing; null when there is none.
zadoziv::track::Track* find_mut(session::Session& s, ids::TrackId id);

// A JSON number as a whole number: integers as they are (saturated to 64 bits), floats
// rounded half away from zero and saturated. None for a non-finite float or no number.
std::optional<std::int64_t> whole(const json::Value& params, std::string_view key);

// A JSON integer that is not negative (signed or unsigned), else none.
std::optional<std::uint64_t> non_negative(const json::Value& v);

json::Value id_list(std::span<const ids::TrackId> ids);

// Each track's folder link by id (the first track with an id wins), for walks up the
// folder chains without searching the track list each step.
class Links {
 public:
  explicit Links(const session::Session& s);
  // Whether `ancestor` is met following folder links from the track (at most 64 links;
  // a link naming no track ends the chain).
  bool has_ancestor(ids::TrackId track, ids::TrackId ancestor) const;
  // Whether any track met up the chain is in the set.
  template <class Pred>
  bool any_ancestor(ids::TrackId track, Pred&& pred) const {
    auto it = links_.find(track.value);
    for (int depth = 0; depth < kMaxDepth && it != links_.end() && it->second; ++depth) {
      const std::uint64_t up = *it->second;
      it = links_.find(up);
      if (it == links_.end()) return false;
      if (pred(ids::TrackId{up})) return true;
    }
    return false;
  }
  bool exists(ids::TrackId id) const { return links_.contains(id.value); }

 private:
  std::unordered_map<std::uint64_t, std::optional<std::uint64_t>> links_;
};

}  // namespace zadoziv::cmd::track::detail

namespace zadoziv::cmd::more_util {

// The session keeps some settings of clips and tracks in the edit state's option stores
// under their ids. A copy with a new id takes them over through these: for a clip the
// values "clip_fx.{id}.*", "elastic.{id}.*", "clip.bpm.{id}", "clip.len0.{id}" and the
// flag "clip_fx.bypass.{id}"; for a track the values "rtp.{id}.*", "midi.offset.{id}" and
// the flag "object.{id}". Settings the new id already has are replaced.
void copy_clip_settings(session::EditState& edit, ids::ClipId from, ids::ClipId to);
void copy_track_settings(session::EditState& edit, ids::TrackId from, ids::TrackId to);

}  // namespace zadoziv::cmd::more_util
