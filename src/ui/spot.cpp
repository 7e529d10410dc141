// The Spot record's three constructions and its command.

#include "ui/spot.hpp"

#include <algorithm>
#include <limits>

#include "base/numeric.hpp"
#include "model/session.hpp"

namespace zadoziv::spot {

namespace {

// Builds Spot records from the session and turns an edited record back into an edit command.
// `Spot::clips` and `Spot::trim` start from `blank` and fill in the times; `Spot::command` later
// reads the kind to know which alternative of `second` to expect, and returns none when another
// one is held. For clips it looks up the earliest unlocked clip again, so the shift is measured
// against the session as it is then. Sums and differences of times saturate instead of
// overflowing.
bool locked(const clip::Clip& c) { return c.edit_locked || c.time_locked; }

// The earliest unlocked clip among the listed ones (the first listed of equal starts).
const clip::Clip* earliest_unlocked(const session::Session& s, std::span<const ids::ClipId> list) {
  // Points into the session, so it is good only while the session's clips stay as they are.
  const clip::Clip* best = nullptr;
  for (ids::ClipId id : list) {
    const auto ref = s.find_clip(id);
    if (!ref || locked(*ref->clip)) continue;
    // The strict comparison keeps the first listed clip when starts are equal.
    if (!best || ref->clip->start < best->start) best = ref->clip;
  }
  return best;
}

std::int64_t to_i64(std::uint64_t v) {
  // A plain cast would turn values above the signed maximum negative, so they are clamped to it.
  return v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
             ? std::numeric_limits<std::int64_t>::max()
             : static_cast<std::int64_t>(v);
}

Spot blank(const session::Session& s, SpotKind kind) {
  Spot r;
  r.kind = kind;
  r.focus_first = true;
  r.time_format = s.edit.main_counter;
  return r;
}

}  // namespace

std::optional<Spot> Spot::clips(const session::Session& s, std::span<const ids::ClipId> list, SpotKind kind,
                                ids::TrackId track, std::int64_t offset) {
  const clip::Clip* first = earliest_unlocked(s, list);
  if (!first) return std::nullopt;
  Spot r = blank(s, kind);
  if (const auto* audio = std::get_if<clip::AudioContent>(&first->content)) {
    for (const auto& src : *s.sources)
      if (src.id == audio->source) {
        // Relative to the session's timecode start and moved on by the clip's offset into its
        // source: a reference of 48000, a timecode start of 10000 and an offset of 500 give 38500.
        // Clips that are not audio, or whose source is not in the session, leave it empty.
        r.original_time_stamp =
            num::sat_add(num::sat_sub(to_i64(src.time_reference), s.timecode_start), audio->offset);
        break;
      }
  }
  r.first_id = track.value;
  // Locked and unknown ids are kept too; they are skipped only when choosing the clip that
  // supplies the times.
  r.second = std::vector<ids::ClipId>(list.begin(), list.end());
  r.position = num::sat_add(offset, first->start);
  r.length = first->length;
  r.sync_offset = first->sync_point;
  return r;
}

std::optional<Spot> Spot::trim(const session::Session& s, ids::ClipId clip, bool start, std::int64_t position) {
  const auto ref = s.find_clip(clip);
  if (!ref) return std::nullopt;
  const clip::Clip& c = *ref->clip;
  Spot r = blank(s, SpotKind::SpotTrim);
  r.first_id = clip.value;
  r.second = start;
  if (start) {
    const std::int64_t end = num::sat_add(c.start, c.length);
    // For a clip at 100 with length 50 the end stays at 150: a position of 200 becomes 149 with
    // length 1, while 40 is taken as it is and gives length 110.
    r.position = std::min(num::sat_sub(end, 1), position);
    r.length = num::sat_sub(end, r.position);
  } else {
    r.position = c.start;
    // The end is held at least one past the start: for a clip at 100, a position of 90 counts as
    // 101 and gives length 1.
    r.length = num::sat_sub(std::max(position, num::sat_add(c.start, 1)), c.start);
  }
  return r;
}

std::optional<std::pair<std::string, json::Box>> Spot::command(const Spot& spot, const session::Session& s) {
  switch (spot.kind) {
    case SpotKind::SpotClips:
    case SpotKind::SpotClipsToTrack: {
      const auto* list = std::get_if<std::vector<ids::ClipId>>(&spot.second);
      if (!list) return std::nullopt;
      const clip::Clip* first = earliest_unlocked(s, *list);
      if (!first) return std::nullopt;
      // One shift serves the whole list: if the earliest unlocked clip starts at 1000 and the
      // position is 1500, `by` is 500 and the clips keep their spacing.
      const std::int64_t by = num::sat_sub(spot.position, first->start);
      // With a destination track a zero shift still makes a command, since the track may change.
      if (spot.kind == SpotKind::SpotClips && by == 0) return std::nullopt;
      std::vector<std::uint64_t> ids;
      for (ids::ClipId id : *list) ids.push_back(id.value);
      json::Box p{{"clips", ids}, {"by", by}};
      if (spot.kind == SpotKind::SpotClipsToTrack) p.set("track", spot.first_id);
      return std::pair{std::string("edit.move_clips"), std::move(p)};
    }
    case SpotKind::SpotTrim: {
      const bool* start = std::get_if<bool>(&spot.second);
      if (!start) return std::nullopt;
      if (*start) return std::pair{std::string("edit.trim_clip"), json::Box{{"clip", spot.first_id}, {"start", spot.position}}};
      // The record holds start and length, so the new end is their sum; for a start trim the
      // position alone is sent.
      return std::pair{std::string("edit.trim_clip"),
                       json::Box{{"clip", spot.first_id}, {"end", num::sat_add(spot.position, spot.length)}}};
    }
    case SpotKind::SpotSource: {
      const auto* track = std::get_if<ids::TrackId>(&spot.second);
      if (!track) return std::nullopt;
      return std::pair{std::string("clip.place_source"),
                       json::Box{{"source", spot.first_id}, {"track", track->value}, {"at", spot.position}}};
    }
  }
  return std::nullopt;
}

}  // namespace zadoziv::spot
