/*
 * Finds clips by id and keeps the lookups working while a command edits the session. The
 * constructor walks the tracks and records a place per id; `place` verifies that record on each
 * call, and `find`, `find_mut` and `track_of` all go through it. A clip moved to another track is
 * not found again.
 */
#include "commands/clip_util.hpp"

#include "model/session.hpp"

#include <fmt/format.h>

#include <string>
#include <unordered_set>
#include <vector>

namespace zadoziv::cmd::clip_util {

ClipIndex::ClipIndex(const session::Session& s, std::span<const ids::ClipId> wanted) {
  std::unordered_set<std::uint64_t> open;
  open.reserve(wanted.size());
  for (const ids::ClipId id : wanted) open.insert(id.value);
  places_.reserve(open.size());
  for (std::size_t t = 0; t < s.tracks.size() && !open.empty(); ++t) {
    const zadoziv::track::Playlist* p = s.tracks[t]->active();
    if (p == nullptr) continue;
    for (std::size_t c = 0; c < p->clips.size(); ++c) {
      const auto it = open.find(p->clips[c].id.value);
      if (it == open.end()) continue;
      // The first clip with an id wins, since the id leaves `open` here; once `open` is empty the
      // walk over the tracks stops. `emplace` must come first, because `erase` invalidates `it`.
      places_.emplace(*it, Place{t, c});
      open.erase(it);
    }
  }
}

std::optional<Place> ClipIndex::place(const session::Session& s, ids::ClipId id) const {
  const auto it = places_.find(id.value);
  if (it == places_.end() || it->second.track >= s.tracks.size()) return std::nullopt;
  const zadoziv::track::Playlist* p = s.tracks[it->second.track]->active();
  if (p == nullptr) return std::nullopt;
  Place at = it->second;
  if (at.clip < p->clips.size() && p->clips[at.clip].id == id) return at;
  for (std::size_t c = 0; c < p->clips.size(); ++c)
    if (p->clips[c].id == id) return Place{at.track, c};
  return std::nullopt;
}

const zadoziv::clip::Clip* ClipIndex::find(const session::Session& s, ids::ClipId id) const {
  const auto at = place(s, id);
  return at ? &s.tracks[at->track]->active()->clips[at->clip] : nullptr;
}

zadoziv::clip::Clip* ClipIndex::find_mut(session::Session& s, ids::ClipId id) const {
  // Looked up through the read-only session first, so an id that is not found unshares no track.
  const auto at = place(s, id);
  return at ? &s.tracks[at->track].mut().active_mut()->clips[at->clip] : nullptr;
}

std::optional<ids::TrackId> ClipIndex::track_of(const session::Session& s, ids::ClipId id) const {
  const auto at = place(s, id);
  if (!at) return std::nullopt;
  return s.tracks[at->track]->id;
}

std::expected<std::uint64_t, EngineError> new_id(session::Session& s) {
  auto id = ids::allocate(s.next_id);
  if (!id) return std::unexpected(EngineError::failed(id.error().to_string()));
  return *id;
}

void erase_values_with_prefix(session::EditState& edit, std::string_view prefix) {
  auto& values = edit.values;
  // Keys are sorted, so those with the prefix lie side by side from here on. An empty prefix would
  // match them all.
  auto it = values.lower_bound(prefix);
  while (it != values.end() && std::string_view(it->first).starts_with(prefix)) it = values.erase(it);
}

}  // namespace zadoziv::cmd::clip_util
