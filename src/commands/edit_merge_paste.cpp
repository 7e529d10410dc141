// Merge pastes of MIDI and markers, duplicate-and-extend, stretching a clip to the
// timeline selection, and playing the timeline selection.

#include "base/numeric.hpp"
#include "commands/edit_special.hpp"
#include "commands/handler_util.hpp"
#include "commands/params.hpp"
#include "engine/edit.hpp"
#include "engine/engine.hpp"
#include "model/session.hpp"

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

namespace zadoziv::cmd::edit_special {

namespace ops = ::zadoziv::edit;

namespace {

using Value = json::Value;

Value range_answer(std::int64_t start, std::int64_t end) {
  Value out = Value::object();
  out["end"] = end;
  out["start"] = start;
  return out;
}

// The paste position: "at", else the edit selection's start; never negative.
std::expected<std::int64_t, EngineError> paste_position(const Engine& engine, std::string_view id,
                                                        const Value& params) {
  // Two outcomes are kept apart: a bad "at" is an error, while an absent one comes back as an
  // empty optional and falls through to the selection start below.
  auto at = position_param(engine, id, params, "at");
  if (!at) return std::unexpected(at.error());
  // The floor applies to both sources, so a position of -500 becomes 0.
  return std::max<std::int64_t>(at->value_or(engine.session().edit.selection.start), 0);
}

// Places a copy of the clip at the position with a fresh id; the copy takes over the
// settings kept under the original's id.
std::expected<void, EngineError> place_copy(session::Session& s, std::string_view id, ids::TrackId track,
                                            zadoziv::clip::Clip c, std::int64_t at) {
  auto fresh = ids::allocate_as<ids::ClipId>(s.next_id);
  if (!fresh) return std::unexpected(bad(id, fresh.error().to_string()));
  // Has to come before the id is replaced, since c.id still names the original whose settings are
  // copied.
  handler_util::copy_clip_settings(s.edit, c.id, *fresh);
  c.id = *fresh;
  c.start = at;
  if (auto placed = ops::place_clip(s, track, std::move(c)); !placed)
    return std::unexpected(bad(id, placed.error().to_string()));
  return {};
}

// Appends the pasted clip's notes and controller events to the existing MIDI clip,
// shifted by the tick distance between the two starts, and lengthens the clip over the
// pasted one up to the next clip's start.
void merge_into(const session::Session& s, zadoziv::track::Playlist& list, std::size_t index, const zadoziv::clip::Clip& pasted,
                std::int64_t at) {
  zadoziv::clip::Clip& into = list.clips[index];
  const std::uint32_t rate = s.sample_rate.hz;
  // Each position is converted to ticks before subtracting, because with tempo changes a distance
  // in samples has no fixed length in ticks. If the existing clip starts at tick 960 and the paste
  // is at 2880, the shift is 1920 and a note at 100 moves to 2020.
  const std::int64_t shift = num::sat_sub(s.tempo.samples_to_ticks(at, rate), s.tempo.samples_to_ticks(into.start, rate));
  // Both clips must hold MIDI, as neither pointer is tested; paste_merge_midi checks this before
  // it calls.
  const auto* from = std::get_if<zadoziv::clip::MidiContent>(&pasted.content);
  auto* to = std::get_if<zadoziv::clip::MidiContent>(&into.content);
  sequence::Sequence& seq = to->sequence.mut();
  for (sequence::Note n : from->sequence->notes) {
    n.start = num::sat_add(n.start, shift);
    seq.notes.push_back(n);
  }
  for (sequence::CtrlEvent e : from->sequence->ctrls) {
    e.tick = num::sat_add(e.tick, shift);
    seq.ctrls.push_back(e);
  }
  // The new events were appended behind the existing ones, so order has to be restored once both
  // loops are done.
  seq.sort();
  // With the existing clip at 0 to 4000 and 3000 samples pasted at 2000, the wanted end is 5000; a
  // next clip at 4500 reduces it to 4500.
  std::int64_t want = num::sat_add(at, pasted.length);
  const std::int64_t end = num::sat_add(into.start, into.length);
  // The clip is never shortened: a paste that ends inside it leaves its length alone.
  if (end >= want) return;
  // Looks at all clips for the nearest later start, so it does not depend on the order of the
  // list.
  for (const zadoziv::clip::Clip& other : list.clips)
    if (other.start > into.start) want = std::min(want, other.start);
  // When the next clip touches this one, nothing is left to gain and the length stays; notes
  // beyond the end are still in the sequence.
  if (want > end) into.trim_end_to(want);
}

}  // namespace

// Each clipboard clip is merged into the MIDI clip under its position if there is one, and
// otherwise placed as a clip of its own. The answer counts both cases separately.
Result paste_merge_midi(Engine& engine, const Value& params) {
  constexpr std::string_view id = "edit.paste_merge_midi";
  auto tracks = tracks_required(engine, id, params);
  if (!tracks) return std::unexpected(tracks.error());
  auto position = paste_position(engine, id, params);
  if (!position) return std::unexpected(position.error());
  // Held as a copy, so what is pasted stays the same while the session is being changed.
  const Clipboard board = engine.clipboard();
  session::Session& s = engine.session_mut();
  std::uint64_t merged = 0, placed = 0;
  // The test for an empty clipboard also protects the modulo below from dividing by zero; the
  // command then succeeds with both counts at 0.
  for (std::size_t k = 0; k < tracks->size() && !board.clips.empty(); ++k) {
    const ids::TrackId t = (*tracks)[k];
    // Clipboard tracks repeat when there are more targets: with two on the clipboard and three
    // targets, the third receives the first again.
    for (const zadoziv::clip::Clip& c : board.clips[k % board.clips.size()]) {
      const std::int64_t p = num::sat_add(*position, c.start);
      // Track and playlist are looked up anew for each clip, because placing the previous one may
      // have changed them.
      const auto index = s.track_index(t);
      const zadoziv::track::Playlist* list = index ? s.tracks[*index]->active() : nullptr;
      std::optional<std::size_t> under;
      if (list && std::holds_alternative<zadoziv::clip::MidiContent>(c.content))
        for (std::size_t i = 0; i < list->clips.size() && !under; ++i) {
          const zadoziv::clip::Clip& x = list->clips[i];
          if (std::holds_alternative<zadoziv::clip::MidiContent>(x.content) && x.start <= p &&
              p < num::sat_add(x.start, x.length))
            under = i;
        }
      // Audio clips, MIDI clips that land in a gap and tracks without an active playlist all take
      // this way.
      if (!under) {
        if (auto done = place_copy(s, id, t, c, p); !done) return std::unexpected(done.error());
        ++placed;
        continue;
      }
      // index holds a value here, because under is set only after a playlist was found through it.
      merge_into(s, *s.tracks[*index].mut().active_mut(), *under, c, p);
      ++merged;
    }
  }
  Value out = Value::object();
  out["merged"] = merged;
  out["placed"] = placed;
  return out;
}

// Adds the clipboard's markers at the paste position and skips those already there, so repeating
// the paste at the same position adds none.
Result paste_merge_markers(Engine& engine, const Value& params) {
  constexpr std::string_view id = "edit.paste_merge_markers";
  if (engine.clipboard().markers.empty())
    return fail(id, "no markers on the clipboard (copy a range that contains markers)");
  auto position = paste_position(engine, id, params);
  if (!position) return std::unexpected(position.error());
  const std::vector<markers::MemoryLocation> copied = engine.clipboard().markers;
  session::Session& s = engine.session_mut();
  std::uint64_t added = 0;
  for (const markers::MemoryLocation& m : copied) {
    const std::int64_t start = num::sat_add(*position, m.start);
    // Position, name and ruler decide whether a marker is a duplicate; a different kind, end,
    // color or comment does not make it a new one. Markers added earlier in this loop are compared
    // too.
    const bool there = std::ranges::any_of(s.markers, [&](const markers::MemoryLocation& x) {
      return x.start == start && x.name == m.name && x.ruler == m.ruler;
    });
    if (there) continue;
    // Marker starts are relative to the paste position and the length is kept: a marker from 1000
    // to 3000 pasted at 5000 runs from 6000 to 8000.
    auto made = s.add_marker(m.name, m.kind, start, num::sat_add(start, num::sat_sub(m.end, m.start)));
    if (!made) return fail(id, made.error().to_string());
    // add_marker returns just the id, so the remaining fields are filled in by finding the marker
    // again. The ruler matters for later pastes, as the duplicate test reads it.
    for (markers::MemoryLocation& x : s.markers)
      if (x.id == *made) {
        x.comments = m.comments;
        x.color = m.color;
        x.ruler = m.ruler;
      }
    ++added;
  }
  Value out = Value::object();
  out["added"] = added;
  return out;
}

// Pastes a copy of the range directly behind it on each track, then widens the selection over
// both, so running it again on that selection doubles the material.
Result duplicate_extend(Engine& engine, const Value& params) {
  constexpr std::string_view id = "edit.duplicate_extend";
  auto target = tracks_and_range(engine, id, params);
  if (!target) return std::unexpected(target.error());
  const auto& [tracks, range] = *target;
  const auto [start, end] = range;
  if (start >= end) return fail(id, "the selection is empty");
  const bool shuffle = engine.session().edit.edit_mode == session::EditMode::Shuffle;
  const bool follow = engine.session().edit.automation_follows_edit;
  session::Session& s = engine.session_mut();
  const std::int64_t len = num::sat_sub(end, start);
  std::uint64_t count = 0;
  for (ids::TrackId t : tracks) {
    const std::vector<zadoziv::clip::Clip> copies = ops::copy_range(s, t, start, end);
    auto placed = ops::paste(s, t, end, copies, len, shuffle);
    if (!placed) return fail(id, placed.error().to_string());
    // The copies still carry the original ids, and ops::paste returns the new ones; they are
    // paired by index, stopping at the shorter list.
    for (std::size_t i = 0; i < placed->size() && i < copies.size(); ++i)
      handler_util::copy_clip_settings(s.edit, copies[i].id, (*placed)[i]);
    count += placed->size();
    const auto index = s.track_index(t);
    if (!follow || !index) continue;
    for (automation::AutomationLane& lane : s.tracks[*index].mut().automation) {
      // The points are collected first, because set_point changes the list that the loop walks
      // over.
      std::vector<automation::AutomationPoint> inside;
      // The range is half-open, so a point exactly on its end is not copied. For 1000 to 3000, a
      // point at 1500 is repeated at 3500.
      for (const automation::AutomationPoint& p : *lane.points)
        if (p.at >= start && p.at < end) inside.push_back(p);
      for (const automation::AutomationPoint& p : inside) lane.set_point(num::sat_add(p.at, len), p.value);
    }
  }
  // The start stays where it is: 1000 to 3000 becomes 1000 to 5000, and the next run makes it 1000
  // to 9000.
  const std::int64_t new_end = num::sat_add(end, len);
  s.edit.selection = {start, new_end};
  if (s.edit.link_timeline_edit) s.edit.timeline_selection = {start, new_end};
  Value out = Value::object();
  out["clips"] = count;
  out["selection"] = range_answer(start, new_end);
  return out;
}

// Finds the clip to stretch and the span it has to fill, without changing the session.
std::expected<TceTarget, EngineError> tce_target(const Engine& engine, const Value& params) {
  constexpr std::string_view id = "edit.tce_to_timeline";
  auto given_start = position_param(engine, id, params, "start");
  if (!given_start) return std::unexpected(given_start.error());
  auto given_end = position_param(engine, id, params, "end");
  if (!given_end) return std::unexpected(given_end.error());
  Range range = engine.session().edit.timeline_selection;
  // Both ends must be given to replace the timeline selection; one alone is ignored. Reversed ends
  // are put in order.
  if (*given_start && *given_end)
    range = {std::min(**given_start, **given_end), std::max(**given_start, **given_end)};
  if (range.start >= range.end || range.start < 0) return fail(id, "make a timeline selection first");

  // The first audio clip in the order of the given ids wins, searched for in active playlists
  // only. Other content is passed over, but a locked audio clip ends the search with an error
  // instead of trying the next id.
  for (ids::ClipId c : clip_ids_param(engine, params))
    for (const auto& t : engine.session().tracks) {
      const zadoziv::track::Playlist* list = t->active();
      if (!list) continue;
      const auto it = std::ranges::find(list->clips, c, &zadoziv::clip::Clip::id);
      if (it != list->clips.end() && std::holds_alternative<zadoziv::clip::AudioContent>(it->content)) {
        if (it->edit_locked || it->time_locked) return fail(id, "the clip is locked");
        return TceTarget{t->id, *it, range.start, num::sat_sub(range.end, range.start)};
      }
    }
  return fail(id, "select an audio clip");
}

Result tce(Engine& engine, const Value& params) {
  constexpr std::string_view id = "edit.tce_to_timeline";
  auto found = tce_target(engine, params);
  if (!found) return std::unexpected(found.error());
  const ids::TrackId track = found->track;
  const zadoziv::clip::Clip& old = found->clip;
  const std::int64_t target = found->length;

  session::Session& s = engine.session_mut();
  auto source = handler_util::render_stretched(s, id, old, target);
  if (!source) return std::unexpected(source.error());
  // An empty result without an error means there was no audio to render from, so it gets its own
  // message.
  if (!*source) return fail(id, "the clip's audio is not loaded");

  // The lower bound of 1 prevents a division by zero. A clip of 48000 samples stretched to 72000
  // has the ratio 1.5, so a fade of 1000 becomes 1500.
  const double ratio = double(target) / double(std::max<std::int64_t>(old.length, 1));
  const auto scaled = [&](std::int64_t v) { return num::round_i64(double(v) * ratio); };
  zadoziv::clip::Clip c = old;
  c.content = zadoziv::clip::AudioContent{**source, 0};
  c.start = found->start;
  c.length = target;
  // The new source is already rendered at the target length, so the old factor must not be applied
  // a second time.
  c.stretch = 1.0;
  for (zadoziv::clip::GainPoint& p : c.gain_env) p.at = scaled(p.at);
  // Rounding, or a fade longer than the old clip, could pass the new end, hence the limits of 0
  // and target.
  c.fade_in.len = std::clamp<std::int64_t>(scaled(c.fade_in.len), 0, target);
  c.fade_out.len = std::clamp<std::int64_t>(scaled(c.fade_out.len), 0, target);
  c.sync_point = std::clamp<std::int64_t>(scaled(c.sync_point), 0, target);
  if (auto done = handler_util::replace_clip(s, track, old.id, std::move(c)); !done)
    return fail(id, done.error().to_string());
  // The replacement was copied from the old clip and keeps its id, so the same id can be selected.
  s.edit.selected_clips = {old.id};

  Value out = Value::object();
  out["clip"] = old.id.value;
  // JSON cannot express infinity or NaN, so such a ratio is sent as null.
  out["ratio"] = std::isfinite(ratio) ? Value(ratio) : Value();
  out["source"] = (*source)->value;
  return out;
}

Result play_timeline(Engine& engine, const Value&) {
  const session::EditState& edit = engine.session().edit;
  const Range range = edit.timeline_selection.start < edit.timeline_selection.end ? edit.timeline_selection
                                                                                  : edit.selection;
  // The locate request is queued ahead of Play so that playback begins at the start of the range.
  // Its end is not sent to the player, only returned in the answer.
  engine.requests().push_back(PlayerRequest::locate(range.start));
  engine.requests().push_back(PlayerRequest::of(PlayerRequest::Code::Play));
  return range_answer(range.start, range.end);
}

}  // namespace zadoziv::cmd::edit_special
