#pragma once
// What the clip commands share: the index that finds a command's clips on the active
// playlists, new ids from the session's counter, and the copying of the settings the
// session keeps under a clip's id (clip effects, elastic records, tempo records) when a
// command makes a copy of a clip with a new id.

#include "engine/error.hpp"
#include "model/clip.hpp"
#include "model/ids.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>

namespace zadoziv::session {
struct Session;
struct EditState;
}  // namespace zadoziv::session

namespace zadoziv::cmd::clip_util {

// Where a clip lies: the index of its track in session order and its index in the
// track's active playlist.
struct Place {
  std::size_t track = 0;
  std::size_t clip = 0;
};

// The first place of each wanted id on an active playlist (tracks in session order, a
// track whose active index names no playlist passed over), found in one walk of the
// session. Later edits may move a clip within its playlist: the lookups check the
// recorded place first and search the clip's own playlist when it no longer holds it.
class ClipIndex {
 public:
  ClipIndex(const session::Session& s, std::span<const ids::ClipId> wanted);
  std::optional<Place> place(const session::Session& s, ids::ClipId id) const;
  const zadoziv::clip::Clip* find(const session::Session& s, ids::ClipId id) const;
  // The clip for changing it; only its track is unshared.
  zadoziv::clip::Clip* find_mut(session::Session& s, ids::ClipId id) const;
  // The id of the clip's track.
  std::optional<ids::TrackId> track_of(const session::Session& s, ids::ClipId id) const;

 private:
  std::unordered_map<std::uint64_t, Place> places_;
};

// A new id from the session's counter, or the counter's refusal as an error.
std::expected<std::uint64_t, EngineError> new_id(session::Session& s);

// Removes every value whose key starts with the prefix.
void erase_values_with_prefix(session::EditState& edit, std::string_view prefix);

}  // namespace zadoziv::cmd::clip_util
