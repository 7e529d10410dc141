// Separation (at the selection, on the grid, at transients), healing, the trims (to the
// selection, to the insertion point, to the file boundaries, to fill the selection, by
// explicit edges), nudge, shift and clip moves.

#include "base/numeric.hpp"
#include "commands/edit_handlers.hpp"
#include "commands/numbers.hpp"
#include "commands/params.hpp"
#include "engine/edit.hpp"
#include "engine/engine.hpp"
#include "files/render.hpp"
#include "model/session.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

namespace zadoziv::cmd::edit {

namespace ops = ::zadoziv::edit;

namespace {

using Value = json::Value;

// Separates every track at every position; answers the number of splits.
std::expected<std::uint64_t, EngineError> separate_all(std::string_view id, session::Session& s,
                                                       const std::vector<ids::TrackId>& tracks,
                                                       std::span<const std::int64_t> positions) {
  // Sums what each cut reports instead of counting the calls, because a position that falls on no
  // clip can add nothing to the answer.
  std::uint64_t n = 0;
  for (ids::TrackId t : tracks)
    for (std::int64_t p : positions) {
      // The cuts are made one at a time on the live session, so each later position sees the clips
      // as the earlier ones left them. The first failure ends both loops, and its text is
      // rewrapped under the id of the command that asked.
      auto cut = ops::separate_at(s, t, p);
      if (!cut) return std::unexpected(bad(id, cut.error().to_string()));
      n += *cut;
    }
  return n;
}

// What bounds an audio clip's edges: its source's length, its neighbours on the track,
// and where the source's first sample lies on the timeline.
struct TrimLimits {
  // Length of the source in samples, which limits how far the end can be drawn out beyond
  // file_start.
  std::int64_t frames = 0;
  // The latest end among clips that start earlier; empty when there are none, which leaves the
  // start bounded by the file alone.
  std::optional<std::int64_t> low;
  // The earliest start among clips that start later; empty when there are none.
  std::optional<std::int64_t> high;
  // A timeline position that may lie before the clip, under a neighbour or below zero; it's a
  // derived point and not yet a permitted edge.
  std::int64_t file_start = 0;
};

// Works out the limits from a read-only view and changes nothing. A clip whose content isn't
// audio, or whose source isn't in the session, has no limits, and the caller then leaves it alone.
std::optional<TrimLimits> trim_limits(const session::Session& s, const zadoziv::track::Playlist& list, const zadoziv::clip::Clip& c) {
  const auto* audio = std::get_if<zadoziv::clip::AudioContent>(&c.content);
  if (!audio) return std::nullopt;
  const auto src = std::ranges::find(*s.sources, audio->source, &source::Source::id);
  if (src == s.sources->end()) return std::nullopt;
  TrimLimits out;
  // The frame count is unsigned, so it's capped before the cast; a count above INT64_MAX would
  // otherwise turn negative and pull the end limit in front of the file's start.
  out.frames = static_cast<std::int64_t>(std::min<std::uint64_t>(src->frames, INT64_MAX));
  const std::int64_t end = num::sat_add(c.start, c.length);
  for (const zadoziv::clip::Clip& o : list.clips) {
    if (&o == &c) continue;
    const std::int64_t o_end = num::sat_add(o.start, o.length);
    // With other clips at 0..100 and 50..180 and this one starting at 200, low becomes 180: the
    // greatest end counts, not the end of the clip listed last. Both tests are strict, so a clip
    // that starts at the very same position bounds neither side.
    if (o.start < c.start) out.low = std::max(out.low.value_or(INT64_MIN), o_end);
    if (o.start > c.start) out.high = std::min(out.high.value_or(INT64_MAX), o.start);
  }
  // An overlapping neighbour must not push the clip inwards. If an earlier clip ends at 120 and
  // this one starts at 100, low is brought back to 100, so its present start stays allowed. The
  // next line does the same for the end.
  if (out.low) out.low = std::min(*out.low, c.start);
  if (out.high) out.high = std::max(*out.high, end);
  // A clip at 1000 that begins 300 samples into its source has its first source sample at 700, and
  // its start can't be drawn out further left than that.
  out.file_start = num::sat_sub(c.start, audio->offset);
  return out;
}

// Trims the clip (found by id on an active playlist) to the edges the function gives
// from its limits; false when it has no limits.
template <class Edges>
bool trim_with_limits(session::Session& s, ids::ClipId id, Edges edges) {
  // Reads through the const view first and takes the writable track only once there is something
  // to change. The search stops at the track holding the id, even when the clip there turns out to
  // have no limits.
  for (auto& t : s.tracks) {
    const zadoziv::track::Playlist* list = t->active();
    if (!list) continue;
    const auto it = std::ranges::find(list->clips, id, &zadoziv::clip::Clip::id);
    if (it == list->clips.end()) continue;
    const auto limits = trim_limits(s, *list, *it);
    if (!limits) return false;
    const auto [new_start, new_end] = edges(*limits);
    // The iterator belongs to the list that was only read, whereas the change goes through
    // active_mut(); a position in the list carries over between the two, an iterator might not.
    const auto index = static_cast<std::size_t>(it - list->clips.begin());
    zadoziv::clip::Clip& c = t.mut().active_mut()->clips[index];
    // The start must be trimmed first, because new_end is a timeline position and the length is
    // measured from the start the clip has afterwards. With edges 700 and 1700 the length becomes
    // 1000; edges that meet or cross still leave one sample.
    c.trim_start_to(new_start);
    c.length = std::max<std::int64_t>(num::sat_sub(new_end, c.start), 1);
    // A shortened clip may be smaller than its old fades, so each fade is cut back to at most the
    // whole clip.
    c.fade_in.len = std::min(c.fade_in.len, c.length);
    c.fade_out.len = std::min(c.fade_out.len, c.length);
    // The sync point counts from the clip's start and has to lie inside it; one that the trim has
    // left outside falls back to the start.
    if (c.sync_point < 0 || c.sync_point >= c.length) c.sync_point = 0;
    // The new start can change the clip's place in the list. Don't use c after this line, since
    // sorting may have put another clip where it refers.
    t.mut().active_mut()->sort();
    return true;
  }
  return false;
}

// A signed count parameter: an integer, or a float rounded half away from zero.
std::optional<std::int64_t> whole_number(const Value& params, std::string_view key) {
  return numbers::int_param(params, key);
}

}  // namespace

// Cuts at `at` when it's given and otherwise at both ends of the range; the range isn't even read
// in the first case, so an invalid one then raises no error.
Result separate(Engine& engine, const Value& params) {
  constexpr std::string_view id = "edit.separate";
  auto tracks = tracks_required(engine, id, params);
  if (!tracks) return std::unexpected(tracks.error());
  auto at = position_param(engine, id, params, "at");
  if (!at) return std::unexpected(at.error());
  std::vector<std::int64_t> positions;
  if (*at) {
    positions.push_back(**at);
  } else {
    auto range = range_param(engine, id, params);
    if (!range) return std::unexpected(range.error());
    positions.push_back(range->start);
    // A range of zero length gives one position, so the same point isn't cut twice.
    if (range->start < range->end) positions.push_back(range->end);
  }
  auto n = separate_all(id, engine.session_mut(), *tracks, positions);
  if (!n) return std::unexpected(n.error());
  return count_answer("separated", *n);
}

Result separate_on_grid(Engine& engine, const Value& params) {
  constexpr std::string_view id = "edit.separate_on_grid";
  auto target = tracks_and_range(engine, id, params);
  if (!target) return std::unexpected(target.error());
  const auto& [tracks, range] = *target;
  session::Session& s = engine.session_mut();
  std::vector<std::int64_t> lines;
  // An empty range leaves the list empty, and the command answers zero splits instead of failing.
  if (range.start < range.end)
    lines = s.edit.grid.lines(range.start, range.end, 10'000, s.sample_rate.hz, s.tempo, s.frame_rate);
  auto n = separate_all(id, s, tracks, lines);
  if (!n) return std::unexpected(n.error());
  return count_answer("separated", *n);
}

Result separate_at_transients(Engine& engine, const Value& params) {
  constexpr std::string_view id = "edit.separate_at_transients";
  auto target = tracks_and_range(engine, id, params);
  if (!target) return std::unexpected(target.error());
  const auto& [tracks, range] = *target;
  double sensitivity = numbers::f64_param(params, "sensitivity").value_or(0.5);
  // Comes before the clamp because std::clamp passes NaN through unchanged. Infinity also falls
  // back to 0.5 here and isn't taken as the maximum.
  if (!std::isfinite(sensitivity)) sensitivity = 0.5;
  sensitivity = std::clamp(sensitivity, 0.0, 1.0);
  session::Session& s = engine.session_mut();
  std::uint64_t n = 0;
  // The hits are found and cut track by track, so a transient on one track never splits the
  // others. That is why separate_all gets a list holding a single track.
  for (ids::TrackId t : tracks) {
    const std::vector<std::int64_t> hits =
        io::transients_in(s, t, range.start, range.end, static_cast<float>(sensitivity));
    auto cut = separate_all(id, s, {t}, hits);
    if (!cut) return std::unexpected(cut.error());
    n += *cut;
  }
  return count_answer("separated", n);
}

Result heal(Engine& engine, const Value& params) {
  constexpr std::string_view id = "edit.heal";
  auto target = tracks_and_range(engine, id, params);
  if (!target) return std::unexpected(target.error());
  const auto& [tracks, range] = *target;
  std::int64_t low = range.start;
  std::int64_t high = range.end;
  // With only an insertion point the range is widened by one sample each way, so a point at 4800
  // becomes 4799..4801 and a cut lying exactly on it falls inside the span.
  if (low >= high) {
    low = num::sat_sub(range.start, 1);
    high = num::sat_add(range.start, 1);
  }
  session::Session& s = engine.session_mut();
  std::uint64_t n = 0;
  for (ids::TrackId t : tracks) n += ops::heal(s, t, low, high);
  return count_answer("healed", n);
}

Result trim_to_selection(Engine& engine, const Value& params) {
  constexpr std::string_view id = "edit.trim_to_selection";
  auto target = tracks_and_range(engine, id, params);
  if (!target) return std::unexpected(target.error());
  const auto& [tracks, range] = *target;
  session::Session& s = engine.session_mut();
  std::uint64_t n = 0;
  for (ids::TrackId t : tracks) n += ops::trim_to(s, t, range.start, range.end);
  return count_answer("trimmed", n);
}

// Serves both edge trims. Without `at` the position is the start of the selection for either side,
// so trimming the end also uses the selection's start and not its end.
Result trim_edge(bool start_side, Engine& engine, const Value& params) {
  constexpr std::string_view id = "edit.trim";
  auto tracks = tracks_required(engine, id, params);
  if (!tracks) return std::unexpected(tracks.error());
  auto at = position_param(engine, id, params, "at");
  if (!at) return std::unexpected(at.error());
  const std::int64_t position = at->value_or(engine.session().edit.selection.start);
  session::Session& s = engine.session_mut();
  std::uint64_t n = 0;
  for (ids::TrackId t : *tracks)
    n += start_side ? ops::trim_start_to(s, t, position) : ops::trim_end_to(s, t, position);
  return count_answer("trimmed", n);
}

Result trim_to_file(Engine& engine, const Value& params) {
  const std::vector<ids::ClipId> clips = clip_ids_param(engine, params);
  session::Session& s = engine.session_mut();
  std::uint64_t n = 0;
  for (ids::ClipId c : clips)
    n += trim_with_limits(s, c, [](const TrimLimits& l) {
      // Takes the later of the file's start and the neighbour's end; INT64_MIN stands for "no
      // neighbour" and always loses. With the file at 700 and low at 900 the clip starts at 900;
      // with 5000 frames and nothing after it, it ends at 5700.
      const std::int64_t start = std::max(l.file_start, l.low.value_or(INT64_MIN));
      const std::int64_t end = std::min(l.high.value_or(INT64_MAX), num::sat_add(l.file_start, l.frames));
      return std::pair{start, end};
    });
  return count_answer("trimmed", n);
}

Result trim_to_fill(Engine& engine, const Value& params) {
  constexpr std::string_view id = "edit.trim_to_fill_selection";
  auto range = range_param(engine, id, params);
  if (!range) return std::unexpected(range.error());
  const std::vector<ids::ClipId> clips = clip_ids_param(engine, params);
  session::Session& s = engine.session_mut();
  std::uint64_t n = 0;
  for (ids::ClipId c : clips)
    n += trim_with_limits(s, c, [&](const TrimLimits& l) {
      // The same limits as in trim_to_file with the range added as a third bound, so the clip
      // grows towards the range but stops where its audio or the free space ends.
      const std::int64_t start = std::max({range->start, l.file_start, l.low.value_or(INT64_MIN)});
      const std::int64_t end =
          std::min({l.high.value_or(INT64_MAX), num::sat_add(l.file_start, l.frames), range->end});
      return std::pair{start, end};
    });
  return count_answer("trimmed", n);
}

Result nudge(Engine& engine, const Value& params) {
  constexpr std::string_view id = "edit.nudge";
  // Only the sign counts: -5 means one direction back, and zero or a missing value means forward.
  // The distance comes from count.
  const std::int64_t direction = whole_number(params, "direction").value_or(1) < 0 ? -1 : 1;
  const std::int64_t count = std::clamp<std::int64_t>(whole_number(params, "count").value_or(1), 1, 1000);
  const bool next = bool_or(params, "next", false);
  const session::Session& now = engine.session();
  const grid::GridValue value = next ? now.edit.nudge.stepped(true) : now.edit.nudge;
  // The step is measured at the selection's start under the current tempo, because a musical nudge
  // value can be a different number of samples elsewhere. It's worked out before anything moves.
  const std::int64_t step =
      value.step_samples(now.edit.selection.start, now.sample_rate.hz, now.tempo, now.frame_rate);
  const std::int64_t delta = num::sat_mul(direction * count, step);
  const std::vector<ids::ClipId> clips = clip_ids_param(engine, params);
  session::Session& s = engine.session_mut();
  std::uint64_t moved = 0;
  // Nudging with no clips is allowed and just moves the selection below.
  if (!clips.empty()) {
    auto n = ops::move_clips(s, clips, delta, {});
    if (!n) return fail(id, n.error().to_string());
    moved = *n;
  }
  Range r{num::sat_add(s.edit.selection.start, delta), num::sat_add(s.edit.selection.end, delta)};
  // Keeps the selection's length when it would begin before zero: -200..300 becomes 0..500.
  if (r.start < 0) {
    r.end = num::sat_sub(r.end, r.start);
    r.start = 0;
  }
  s.edit.selection = r;
  Value out = Value::object();
  out["by"] = delta;
  out["moved"] = moved;
  return out;
}

Result shift(Engine& engine, const Value& params) {
  constexpr std::string_view id = "edit.shift";
  auto by = position_param(engine, id, params, "by");
  if (!by) return std::unexpected(by.error());
  if (!*by) return fail(id, "`by` is required");
  // Saturating negation is used because plain negation of the lowest 64-bit value would overflow.
  const std::int64_t delta = bool_or(params, "later", true) ? **by : num::sat_sub(0, **by);
  const std::vector<ids::ClipId> clips = clip_ids_param(engine, params);
  session::Session& s = engine.session_mut();
  auto n = ops::move_clips(s, clips, delta, {});
  if (!n) return fail(id, n.error().to_string());
  return count_answer("moved", *n);
}

// Checks the track mapping and works out the distance on the read-only session, and takes the
// writable one only when both are settled. Clips, tracks and `to` are all read relative to one
// clip of the group, so the others keep their places around it.
Result move_clips(Engine& engine, const Value& params) {
  constexpr std::string_view id = "edit.move_clips";
  const std::vector<ids::ClipId> clips = clip_ids_param(engine, params);
  if (clips.empty()) return fail(id, "no clips");
  auto track = track_param(engine, id, params, "track");
  if (!track) return std::unexpected(track.error());
  const session::Session& now = engine.session();
  ops::TrackMap map;
  if (*track) {
    constexpr std::string_view nowhere = "the clips can't land there: past the last track, or on a track that can't hold them";
    std::optional<ids::TrackId> from;
    // The track shift is counted from the first listed clip that can be found; ids that no longer
    // exist are passed over.
    for (ids::ClipId c : clips)
      if (auto found = now.find_clip(c)) {
        from = found->track;
        break;
      }
    if (!from) return fail(id, nowhere);
    auto mapped = ops::destinations(now, clips, *from, **track);
    if (!mapped) return fail(id, nowhere);
    map = std::move(*mapped);
  }
  auto by = position_param(engine, id, params, "by");
  if (!by) return std::unexpected(by.error());
  auto to = position_param(engine, id, params, "to");
  if (!to) return std::unexpected(to.error());
  const zadoziv::clip::Clip* first = ops::first_movable(now, clips);
  std::int64_t delta = 0;
  // `by` wins over `to`. For `to` the first movable clip is the anchor: if it starts at 1000 and
  // `to` is 5000, the whole group moves by 4000.
  if (*by) delta = **by;
  else if (*to) delta = first ? num::sat_sub(**to, first->start) : **to;
  const session::EditMode mode = now.edit.edit_mode;
  const bool grid_mode = mode == session::EditMode::Grid || mode == session::EditMode::GridRelative;
  // Snapping applies only when `to` is among the parameters, so an explicit `by` alone is carried
  // out exactly as given even in the grid modes.
  if (grid_mode && first && member(params, "to"))
    delta = ops::grid_delta(now, *first, delta, mode == session::EditMode::GridRelative);

  session::Session& s = engine.session_mut();
  auto n = mode == session::EditMode::Shuffle ? ops::shuffle_clips(s, clips, delta, map)
                                              : ops::move_clips(s, clips, delta, map);
  if (!n) return fail(id, n.error().to_string());
  // The selection changes only after the move has succeeded, so a refused move leaves it as it
  // was.
  s.edit.selected_clips = clips;
  Value out = Value::object();
  out["by"] = delta;
  out["moved"] = *n;
  return out;
}

Result trim_clip(Engine& engine, const Value& params) {
  constexpr std::string_view id = "edit.trim_clip";
  auto clip = clip_id(params, id);
  if (!clip) return std::unexpected(clip.error());
  auto start = position_param(engine, id, params, "start");
  if (!start) return std::unexpected(start.error());
  auto end = position_param(engine, id, params, "end");
  if (!end) return std::unexpected(end.error());
  // Either edge may be left out and is then passed on as empty; leaving out both is an error, as
  // there would be nothing to trim.
  if (!*start && !*end) return fail(id, "pass `start` and/or `end`");
  const bool shuffle = engine.session().edit.edit_mode == session::EditMode::Shuffle;
  session::Session& s = engine.session_mut();
  const auto trimmed = ops::trim_clip(s, *clip, *start, *end, shuffle);
  if (!trimmed) return fail(id, "no such clip, or it is edit-locked");
  Value out = Value::object();
  // Answers the edges of the clip as it came out of the trim, which can differ from the requested
  // ones.
  out["end"] = num::sat_add(trimmed->start, trimmed->length);
  out["start"] = trimmed->start;
  return out;
}

}  // namespace zadoziv::cmd::edit
