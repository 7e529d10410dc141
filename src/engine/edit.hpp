#pragma once
// The editing operations the command handlers share: placing, separating, clearing and
// rippling clips; copying and pasting; moving clips across tracks with grid snapping;
// trimming and healing; Shuffle mode (room, lifting, slots, the shuffle move); fades and
// crossfades; MIDI consolidation.
//
// An operation addresses a track by id and works on the clips of its active playlist; an
// unknown track, or one whose active playlist index is out of range, makes it a no-op with
// an empty or zero result. The operations change the session they are given in place and
// never touch undo, the clipboard or the transport: they run inside a command, on the
// command's private copy of the session. Tracks are written through their copy-on-write
// wrapper only when something on them changes, so an edit copies only the tracks it
// changes. The planning operations (`destinations`, `grid_delta`, `first_movable`,
// `shuffle_room`, `lift_plan`, `shuffle_slots`, `shuffle_slot`, `shuffle_groups`) only
// read the session; the edit window calls them on every frame of a drag.
//
// Positions and lengths are samples at the session rate; sums and differences saturate.
// After an edit that changes starts or adds clips, the playlist is sorted by (start, id).
// A clip is locked for moving, rippling and shuffling when it is edit-locked or
// time-locked; trimming refuses only edit-locked clips.
//
// Stretched clips: a clip reads its source at (position - start) / stretch + offset. When
// a start moves by d timeline samples the offset moves by floor(d / stretch); handles,
// trim limits and source ends are converted to timeline samples as offset * stretch and
// frames * stretch, rounded toward the inside of the source. With stretch 1 all of this
// is plain sample arithmetic.
//
// Refusals: making room can fail ("can't make room inside a crossfade", "not enough room
// before a locked clip"), and every operation that draws clip ids fails when the session's
// id counter is exhausted. A refused operation may have changed the session partly; the
// command that called it fails, and the engine restores the session.

#include "model/clip.hpp"
#include "model/ids.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace zadoziv::session {
struct Session;
struct EditState;
}
namespace zadoziv::tempo {
struct TempoMap;
}

namespace zadoziv::edit {

// ---------------------------------------------------------------------------
// Errors.

class EditError {
 public:
  enum class Kind : std::uint8_t {
    InsideCrossfade,  // more than one clip covers the position
    NoRoom,           // a locked clip leaves less room than asked for
    IdsExhausted,     // the session's id counter has no unused id left
  };

  static EditError inside_crossfade() { return EditError(Kind::InsideCrossfade); }
  static EditError no_room() { return EditError(Kind::NoRoom); }
  static EditError ids_exhausted() { return EditError(Kind::IdsExhausted); }

  Kind kind() const { return kind_; }
  // "can't make room inside a crossfade", "not enough room before a locked clip", or the
  // id counter's own text.
  std::string to_string() const;

  friend bool operator==(const EditError&, const EditError&) = default;

 private:
  explicit EditError(Kind k) : kind_(k) {}
  Kind kind_;
};

template <class T>
using EditResult = std::expected<T, EditError>;

// Pairs (source track, destination track); the first pair of a source counts. A track
// that is the source of no pair keeps its clips.
using TrackMap = std::vector<std::pair<ids::TrackId, ids::TrackId>>;

// ---------------------------------------------------------------------------
// Placement, separation and clearing.

// The distance a ripple applied, and the start of the first locked clip at or after its
// position (the largest 64-bit value when there is none).
struct Ripple {
  std::int64_t applied = 0;
  std::int64_t limit = INT64_MAX;
  friend bool operator==(const Ripple&, const Ripple&) = default;
};

// Puts the clip on the track, clearing whatever lies under its range first (clips that
// straddle its edges are cut there). Without a usable track the clip is dropped.
EditResult<void> place_clip(session::Session& s, ids::TrackId track, clip::Clip clip);
// Cuts every clip of the track with start < position < end into two; the first cut clip
// gets the highest of the new ids, and each right piece the clip's effect settings
// (copy_clip_effects), so that both pieces sound as the clip did. Answers the number of
// clips cut.
EditResult<std::uint64_t> separate_at(session::Session& s, ids::TrackId track, std::int64_t position);
// The two pieces of a clip cut at a position strictly inside it: the left keeps the id
// and loses its fade-out, the right gets `right_id` and loses its fade-in; MIDI events
// are divided at the cut's tick. None when the position is not inside the clip.
std::optional<std::pair<clip::Clip, clip::Clip>> split_clip(const clip::Clip& clip, std::int64_t position,
                                                            ids::ClipId right_id, const tempo::TempoMap& tempo,
                                                            std::uint32_t rate);
// Gives clip `to` the effect settings of clip `from`: the values "clip_fx.{from}.*" under
// "clip_fx.{to}." and the flag "clip_fx.bypass.{from}" as "clip_fx.bypass.{to}". A value
// `to` already has under the same name is replaced.
void copy_clip_effects(session::EditState& edit, ids::ClipId from, ids::ClipId to);
// After a MIDI clip's start moved from `previous_start`, moves its events so that they
// keep their ticks on the timeline; events that now lie before the start are removed.
void rebase_midi_start(clip::Clip& clip, std::int64_t previous_start, const tempo::TempoMap& tempo, std::uint32_t rate);
// Removes the material of [start, end) from the track and answers it in playlist order,
// starts relative to `start`; with `ripple` the clips after the range close the gap (up
// to the first locked clip) and the automation follows when the session asks for it.
EditResult<std::vector<clip::Clip>> clear_range(session::Session& s, ids::TrackId track, std::int64_t start,
                                                std::int64_t end, bool ripple);
// Moves the clips that start in [position, first locked start) by `distance`, never a
// clip before 0; answers what was applied and the limit.
Ripple ripple(session::Session& s, ids::TrackId track, std::int64_t position, std::int64_t distance);
// Moves the track's automation along with a ripple, when the edit state's
// `automation_follows_edit` is on: a leftward ripple removes the points it closed over.
void follow_automation(session::Session& s, ids::TrackId track, std::int64_t position, std::int64_t applied,
                       std::int64_t limit);

// ---------------------------------------------------------------------------
// Copy and paste.

// Copies of the clips that overlap [start, end), trimmed to it, starts relative to
// `start`; the track is not changed and the copies keep their ids.
std::vector<clip::Clip> copy_range(const session::Session& s, ids::TrackId track, std::int64_t start, std::int64_t end);
// Places copies of the clips at position + their relative starts, each with a new id,
// each overwriting what lies under it. With `shuffle`, room of max(length, extent of the
// clips) is opened at the position first. Answers the new ids in list order.
EditResult<std::vector<ids::ClipId>> paste(session::Session& s, ids::TrackId track, std::int64_t position,
                                           std::span<const clip::Clip> clips, std::int64_t length, bool shuffle);

// ---------------------------------------------------------------------------
// Moving clips.

// Moves the listed movable clips by `distance` (never before 0) and to the mapped tracks,
// clearing every landing zone before any clip lands. Answers the number moved.
EditResult<std::uint64_t> move_clips(session::Session& s, std::span<const ids::ClipId> clips, std::int64_t distance,
                                     const TrackMap& map);
// The mapping that takes the grabbed clip's track `from` to `to` and every other track
// holding a listed clip by the same number of lanes (visible lanes when everything
// involved is visible); none when a clip would land past the last lane or on a track
// that cannot hold it.
std::optional<TrackMap> destinations(const session::Session& s, std::span<const ids::ClipId> clips, ids::TrackId from,
                                     ids::TrackId to);
// The raw distance snapped so that the clip's anchor (its sync point, else its start)
// lands on the nearest line of the edit grid; `relative` keeps the anchor's offset from
// the grid and moves by whole steps.
std::int64_t grid_delta(const session::Session& s, const clip::Clip& clip, std::int64_t raw, bool relative);
// The movable listed clip with the smallest start (the first listed of equal starts), or
// null.
const clip::Clip* first_movable(const session::Session& s, std::span<const ids::ClipId> clips);

// ---------------------------------------------------------------------------
// Trimming and healing.

// Trims the start of every clip with start < position < end to the position.
std::uint64_t trim_start_to(session::Session& s, ids::TrackId track, std::int64_t position);
// Trims the end of every clip with start < position < end to the position.
std::uint64_t trim_end_to(session::Session& s, ids::TrackId track, std::int64_t position);
// Trims every clip that overlaps [start, end) and reaches outside it back to the range.
std::uint64_t trim_to(session::Session& s, ids::TrackId track, std::int64_t start, std::int64_t end);
// Moves one clip's start and/or end like the Trim tool, within its neighbours (or, with
// `shuffle`, the room before the next locked clip, pushing the following clips) and its
// source. Answers the clip as it now stands; none when it is missing or edit-locked.
std::optional<clip::Clip> trim_clip(session::Session& s, ids::ClipId clip, std::optional<std::int64_t> start,
                                    std::optional<std::int64_t> end, bool shuffle);
// Joins butting audio clips whose joint lies in [start, end] and that continue each other
// in one source at one stretch and gain. Answers the number of joins.
std::uint64_t heal(session::Session& s, ids::TrackId track, std::int64_t start, std::int64_t end);

// ---------------------------------------------------------------------------
// Shuffle mode.

// One clip as the shuffle algorithms see it.
struct Span {
  ids::ClipId id;
  std::int64_t start = 0;
  std::int64_t end = 0;
  bool locked = false;
  friend bool operator==(const Span&, const Span&) = default;
};

// One lifted clip of a lift plan.
struct Lift {
  ids::ClipId id;
  std::int64_t start = 0;            // its start before lifting
  std::int64_t uncovered_start = 0;  // where the part not covered by earlier clips begins
  std::int64_t size = 0;             // how much timeline its removal frees
  std::int64_t shift = 0;            // how far the material after it moves (<= 0)
  std::int64_t limit = INT64_MAX;    // the start of the first locked clip after it
  friend bool operator==(const Lift&, const Lift&) = default;
};

struct LiftPlan {
  std::vector<Lift> lifts;      // the last clip first
  std::vector<Span> remaining;  // at their new places, in order
};

// A destination track of a shuffle move and the earliest start of the clips going there.
struct Group {
  ids::TrackId track;
  std::int64_t start = 0;
  friend bool operator==(const Group&, const Group&) = default;
};

// The track's clips as spans, in playlist order.
std::vector<Span> spans(const session::Session& s, ids::TrackId track);
// How far the material at the position can be pushed right before it runs into a locked
// clip; the largest 64-bit value when nothing limits it.
std::int64_t shuffle_room(const session::Session& s, ids::TrackId track, std::int64_t position);
// Opens a gap of `amount` at the position (cutting the clip there and rippling the rest
// up to the first locked clip), or refuses before changing anything.
EditResult<void> make_room(session::Session& s, ids::TrackId track, std::int64_t position, std::int64_t amount);
// Where the remaining clips go when the listed ones are lifted out and the gaps close.
LiftPlan lift_plan(std::vector<Span> spans, std::span<const ids::ClipId> lifted);
// The boundaries between pieces of material once the moving clips are lifted out.
std::vector<std::int64_t> shuffle_slots(const session::Session& s, ids::TrackId track,
                                        std::span<const ids::ClipId> moving);
// The slot nearest to the target (the earlier of two equally near); 0 without slots.
std::int64_t shuffle_slot(const session::Session& s, ids::TrackId track, std::int64_t target,
                          std::span<const ids::ClipId> moving);
// The destinations of the moving clips with their earliest starts, in the order met.
std::vector<Group> shuffle_groups(const session::Session& s, std::span<const ids::ClipId> clips, const TrackMap& map);
// The shuffle move: lifts the moving clips (the gaps close), then drops each destination's
// clips as a block at the slot nearest to their earliest start plus `distance`. Answers
// the number of clips moved.
EditResult<std::uint64_t> shuffle_clips(session::Session& s, std::span<const ids::ClipId> clips, std::int64_t distance,
                                        const TrackMap& map);

// ---------------------------------------------------------------------------
// Fades.

// Makes a crossfade at every join of butting clips inside (start, end), a fade-in on
// clips that begin in the range and end after it, and a fade-out on clips that begin
// before it and end in it. Answers the number of fades and crossfades made.
std::uint64_t create_fades(session::Session& s, ids::TrackId track, std::int64_t start, std::int64_t end,
                           clip::FadeShape shape);
// Clears the fades of the clips the range touches (a point when start >= end), then cuts
// every partial overlap on the track at its middle. Answers the number of touched clips
// that had a fade.
std::uint64_t delete_fades(session::Session& s, ids::TrackId track, std::int64_t start, std::int64_t end);

// ---------------------------------------------------------------------------
// MIDI consolidation.

// Replaces the material of [start, end) on a MIDI or Instrument track by one new MIDI
// clip that plays what the unmuted MIDI clips there played. False when the track is
// missing or of another kind.
EditResult<bool> consolidate_midi(session::Session& s, ids::TrackId track, std::int64_t start, std::int64_t end);

}  // namespace zadoziv::edit
