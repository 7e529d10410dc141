#pragma once
// Small helpers shared by the track command sources only: finding a track for change,
// whole numbers from JSON, id lists as JSON, the folder-link walk over a session
// indexed once, and copying the option settings kept under a clip's or track's id.

#include "base/json.hpp"
#include "model/edit_state.hpp"
#include "model/ids.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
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
// folder chains without searching the track list each step. One sorted array: building
// it allocates once, whatever the track count.
class Links {
 public:
  explicit Links(const session::Session& s);
  // The track's index in the session, or none.
  std::optional<std::size_t> index(ids::TrackId id) const;
  // Whether `ancestor` is met following folder links from the track (at most 64 links;
  // a link naming no track ends the chain).
  bool has_ancestor(ids::TrackId track, ids::TrackId ancestor) const;
  // Whether any track met up the chain is in the set.
  template <class Pred>
  bool any_ancestor(ids::TrackId track, Pred&& pred) const {
    const Entry* at = find(track.value);
    for (int depth = 0; depth < kMaxDepth && at && at->link; ++depth) {
      const std::uint64_t up = *at->link;
      at = find(up);
      if (!at) return false;
      if (pred(ids::TrackId{up})) return true;
    }
    return false;
  }

 private:
  struct Entry {
    std::uint64_t id;
    std::optional<std::uint64_t> link;
    std::size_t index;
  };
  const Entry* find(std::uint64_t id) const;
  std::vector<Entry> entries_;  // by id, then index
};

// Takes the tracks for which `moves` holds out of the track list, keeping their order,
// and puts them back just after `anchor` and the run of tracks right after it that are
// nested in it (to the end when the anchor is not found). Only the order changes.
void move_after_contents(session::Session& s, const Links& links, ids::TrackId anchor,
                         const std::function<bool(ids::TrackId)>& moves);

}  // namespace zadoziv::cmd::track::detail

