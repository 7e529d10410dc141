/*
 * Turns a Tab press into a new edit selection in two passes over the selected tracks. tab() picks
 * the position to search from and writes the result, while stop() first takes the nearest clip or
 * note boundary as a candidate. If transients count, clip_transient() then goes through the audio
 * clips and replaces the candidate whenever it finds something nearer. It gets its transients
 * through analysed(), which reuses earlier results from the shared ANALYSED cache, so repeated
 * presses over unchanged audio avoid new renders. Positions are in samples.
 */
#include "commands/tab.hpp"

#include "base/numeric.hpp"
#include "commands/params.hpp"
#include "engine/engine.hpp"
#include "files/render.hpp"
#include "model/session.hpp"
#include "model/source.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <string_view>

namespace zadoziv::cmd::tab {

// Constant-initialised (mutex, vector and atomic all have constexpr constructors), so it
// is ready before any code that could call it runs, and it outlives every session.
Cache ANALYSED;

namespace {

using Value = json::Value;

// The fixed lengths of a search at one sample rate.
struct Lengths {
  std::int64_t chunk;      // 10 s, at least 1 sample
  std::int64_t margin;     // 250 ms on each side of a chunk
  std::int64_t tolerance;  // 10 ms around every boundary
};

Lengths lengths_at(std::uint32_t rate) {
  const double r = static_cast<double>(rate);
  // At 48000 Hz this gives a chunk of 480000, a margin of 12000 and a tolerance of 480 samples.
  // The minimum of 1 matters because clip_transient divides by the chunk length.
  return {std::max<std::int64_t>(num::round_i64(10.0 * r), 1), num::round_i64(0.25 * r),
          std::abs(num::round_i64(0.01 * r))};
}

std::int64_t clip_end(const zadoziv::clip::Clip& c) { return num::sat_add(c.start, c.length); }

// The searched tracks: the selected tracks that exist, in session order.
std::vector<const zadoziv::track::Track*> searched_tracks(const session::Session& s) {
  // The pointers refer into the session, so they hold only while its tracks are left unchanged.
  std::vector<const zadoziv::track::Track*> out;
  for (const auto& t : s.tracks)
    if (std::ranges::find(s.edit.selected_tracks, t->id) != s.edit.selected_tracks.end()) out.push_back(&*t);
  return out;
}

// Every clip start, end and sync point of the searched tracks, and with Tab to Transient
// on every MIDI note edge that lies inside its clip; sorted.
std::vector<std::int64_t> boundaries(const session::Session& s, const std::vector<const zadoziv::track::Track*>& tracks) {
  // Duplicates, such as the shared edge of two adjoining clips, are kept; the binary searches on
  // this list work with them.
  std::vector<std::int64_t> out;
  const bool notes = s.edit.tab_to_transient;
  std::optional<tempo::TempoIndex> index;
  for (const zadoziv::track::Track* t : tracks) {
    const zadoziv::track::Playlist* list = t->active();
    if (!list) continue;
    for (const zadoziv::clip::Clip& c : list->clips) {
      const std::int64_t end = clip_end(c);
      out.push_back(c.start);
      out.push_back(end);
      // A sync point at offset 0 would repeat the clip start, and one at or past the length is not
      // inside the clip.
      if (c.sync_point > 0 && c.sync_point < c.length) out.push_back(num::sat_add(c.start, c.sync_point));
      const auto* midi = std::get_if<zadoziv::clip::MidiContent>(&c.content);
      if (!notes || !midi) continue;
      // Built once, at the first MIDI clip that needs it, and then shared by the remaining clips.
      if (!index) index = s.tempo.index(s.sample_rate.hz);
      // Note starts are ticks relative to the clip, so they are added to the tick at which the
      // clip begins.
      const std::int64_t base = index->samples_to_ticks(c.start);
      // An edge whose conversion saturates lies far outside the clip and is dropped with
      // the edges outside it.
      const auto add = [&](std::int64_t tick) {
        const std::int64_t at = index->tick_to_samples(tick);
        if (at >= c.start && at < end) out.push_back(at);
      };
      for (const sequence::Note& n : midi->sequence->notes) {
        const std::int64_t on = num::sat_add(base, n.start);
        add(on);
        add(num::sat_add(on, n.length));
      }
    }
  }
  std::ranges::sort(out);
  return out;
}

// Whether a sorted list holds a value within `tolerance` of `t`.
bool near_any(const std::vector<std::int64_t>& sorted, std::int64_t t, std::int64_t tolerance) {
  // Testing one element is enough: it is the smallest that is not too far below `t`. With bounds
  // 1000 and 5000, t = 1400 and tolerance 480, the search from 920 finds 1000, which is at most
  // 1880, so `t` is near.
  const auto it = std::ranges::lower_bound(sorted, num::sat_sub(t, tolerance));
  return it != sorted.end() && *it <= num::sat_add(t, tolerance);
}

// The transient of one audio clip that may replace the candidate: the qualifying
// transient nearest `from`, looked for chunk by chunk, nearest chunk first.
std::optional<std::int64_t> clip_transient(const session::Session& s, ids::TrackId track, const zadoziv::clip::Clip& c,
                                           bool back, std::int64_t from, std::optional<std::int64_t> candidate,
                                           const std::vector<std::int64_t>& bounds, const Lengths& len) {
  const std::int64_t start = c.start, end = clip_end(c);
  std::int64_t lo = 0, hi = 0;  // the window of interest [lo, hi)
  if (!back) {
    // The window runs from `from` to the candidate, both excluded, so a hit is strictly nearer
    // than the candidate. With from = 1000, candidate 5000 and a clip over 0..9000, it is [1001,
    // 5000). Going back, the two ends swap roles.
    lo = std::max(num::sat_add(from, 1), start);
    hi = candidate ? std::min(end, *candidate) : end;
  } else {
    lo = candidate ? std::max(num::sat_add(*candidate, 1), start) : start;
    hi = std::min(end, from);
  }
  if (hi <= lo) return std::nullopt;
  // Chunks are counted from the clip start, not from `from`, so presses at different positions ask
  // for the same windows and can hit the cache. As `hi` is exclusive, its last sample decides:
  // with chunks of 480000, an offset of 960000 gives last = 1, not 2.
  const std::int64_t first = (lo - start) / len.chunk, last = (hi - 1 - start) / len.chunk;
  // In a longer window, transients beyond the limit are not looked for and the candidate stands.
  const std::int64_t count = std::min(last - first + 1, kMaxChunks);
  for (std::int64_t i = 0; i < count; ++i) {
    const std::int64_t k = back ? last - i : first + i;
    const std::int64_t cs = num::sat_add(start, num::sat_mul(k, len.chunk));
    const std::int64_t ce = std::min(num::sat_add(cs, len.chunk), end);
    const std::vector<std::int64_t> found =
        analysed(s, track, num::sat_sub(cs, len.margin), num::sat_add(ce, len.margin));
    std::optional<std::int64_t> best;
    for (std::int64_t t : found) {
      // Hits in the margins belong to a neighbouring chunk or lie outside the clip, so they are
      // dropped, as are those close to a boundary, which is a stop itself.
      if (t < cs || t >= ce || t < lo || t >= hi || near_any(bounds, t, len.tolerance)) continue;
      if (!best || (back ? t > *best : t < *best)) best = t;
    }
    // Chunks are visited nearest first, so a hit here is nearer than one in the chunks still to
    // come, which need no analysis.
    if (best) return best;
  }
  return std::nullopt;
}

// The key of an analysis window, without its transients.
Analysed key_of(const session::Session& s, ids::TrackId track, std::int64_t start, std::int64_t end) {
  Analysed key{.track = track, .start = start, .end = end, .sample_rate = s.sample_rate.hz};
  const zadoziv::track::Track* t = s.track(track);
  const zadoziv::track::Playlist* list = t ? t->active() : nullptr;
  if (!list) return key;
  for (const zadoziv::clip::Clip& c : list->clips) {
    // Both ranges are half-open, so a clip that ends exactly at the window's start does not
    // overlap it.
    if (!(c.start < end && clip_end(c) > start)) continue;
    key.clips.push_back(c);
    if (const auto* audio = std::get_if<zadoziv::clip::AudioContent>(&c.content))
      if (auto decoded = s.pool.get(audio->source)) key.sources.emplace_back(decoded);
    // The closing dot keeps clip 1 from also collecting the keys of clip 12. The keys are ordered,
    // so the matching ones are adjacent and the loop can stop at the first that differs.
    const std::string prefix = fmt::format("clip_fx.{}.", c.id.value);
    for (auto it = s.edit.values.lower_bound(prefix); it != s.edit.values.end() && it->first.starts_with(prefix); ++it)
      key.fx_values.emplace_back(it->first, it->second);
  }
  return key;
}

// Two pointers match when neither orders before the other by owner. This works for expired ones
// too, and new audio placed at a freed address does not match an old entry.
bool same_owner(const std::weak_ptr<const source::SourceAudio>& a, const std::weak_ptr<const source::SourceAudio>& b) {
  return !a.owner_before(b) && !b.owner_before(a);
}

// Whether a cached entry answers for the key. Values compare as floating-point numbers,
// so NaN never matches.
bool matches(const Analysed& entry, const Analysed& key) {
  return entry.track == key.track && entry.start == key.start && entry.end == key.end &&
         entry.sample_rate == key.sample_rate && entry.clips == key.clips &&
         std::ranges::equal(entry.fx_values, key.fx_values,
                            [](const auto& a, const auto& b) { return a.first == b.first && a.second == b.second; }) &&
         std::ranges::equal(entry.sources, key.sources, same_owner);
}

Value selection_answer(const Range& r) {
  Value sel = Value::object();
  sel["end"] = r.end;
  sel["start"] = r.start;
  Value out = Value::object();
  out["selection"] = std::move(sel);
  return out;
}

}  // namespace

std::vector<std::int64_t> analysed(const session::Session& s, ids::TrackId track, std::int64_t start,
                                   std::int64_t end) {
  Analysed key = key_of(s, track, start, end);
  {
    const std::lock_guard lock(ANALYSED.mutex);
    // The result is copied out while the lock is held, since another thread could otherwise erase
    // the entry.
    for (const Analysed& entry : ANALYSED.entries)
      if (matches(entry, key)) return entry.transients;
  }
  // Runs without the lock, so a slow render does not block other callers. Two that miss the same
  // window together each analyse and insert it, and later lookups take the first match.
  key.transients = io::transients_in(s, track, start, end, kSensitivity);
  ANALYSED.analyses.fetch_add(1, std::memory_order_relaxed);
  // Copied before `key` is moved into the cache.
  std::vector<std::int64_t> out = key.transients;
  const std::lock_guard lock(ANALYSED.mutex);
  // Makes room for the entry about to be added: at 64 entries one is erased, leaving 63, and the
  // insertion restores 64.
  if (ANALYSED.entries.size() >= kCacheLimit)
    ANALYSED.entries.erase(ANALYSED.entries.begin(),
                           ANALYSED.entries.begin() + static_cast<std::ptrdiff_t>(ANALYSED.entries.size() - kCacheLimit + 1));
  ANALYSED.entries.push_back(std::move(key));
  return out;
}

std::uint64_t analysis_count() { return ANALYSED.analyses.load(std::memory_order_relaxed); }

std::optional<std::int64_t> stop(const session::Session& s, bool back, std::int64_t from) {
  const std::vector<const zadoziv::track::Track*> tracks = searched_tracks(s);
  if (tracks.empty()) return std::nullopt;
  const std::vector<std::int64_t> bounds = boundaries(s, tracks);
  std::optional<std::int64_t> candidate;
  if (!back) {
    // With bounds 0, 1000, 1000, 5000 and from = 1000, upper_bound leads to 5000; going back,
    // lower_bound finds the first 1000 and its predecessor is 0. Duplicates at `from` are thus
    // passed over.
    if (const auto it = std::ranges::upper_bound(bounds, from); it != bounds.end()) candidate = *it;
  } else if (const auto it = std::ranges::lower_bound(bounds, from); it != bounds.begin()) {
    candidate = *std::prev(it);
  }
  if (!s.edit.tab_to_transient) return candidate;
  const Lengths len = lengths_at(s.sample_rate.hz);
  for (const zadoziv::track::Track* t : tracks) {
    const zadoziv::track::Playlist* list = t->active();
    if (!list) continue;
    for (const zadoziv::clip::Clip& c : list->clips) {
      if (!std::holds_alternative<zadoziv::clip::AudioContent>(c.content)) continue;
      // No comparison is needed, because a hit is always nearer than the candidate passed in. Each
      // replacement also narrows the window for the clips that follow.
      if (auto found = clip_transient(s, t->id, c, back, from, candidate, bounds, len)) candidate = found;
    }
  }
  return candidate;
}

Result tab(Engine& engine, const Value& params) {
  const bool back = bool_or(params, "back", false);
  const bool extend = bool_or(params, "extend", false);
  const session::Session& s = engine.session();
  const Range sel = s.edit.selection;
  Range next;
  if (!extend) {
    const auto p = stop(s, back, sel.start);
    // Without a stop the press changes nothing: clips stay selected and the playhead stays where
    // it is.
    if (!p) return selection_answer(sel);
    next = Range{*p, *p};
  } else if (!back) {
    const auto p = stop(s, false, sel.end);
    if (!p) return selection_answer(sel);
    // A selection of 100..500 with the next stop at 800 becomes 100..800.
    next = Range{std::min(sel.start, *p), std::max(sel.start, *p)};
  } else if (const auto p = stop(s, true, sel.end); p && *p > sel.start) {
    // Extending back first pulls in the end, as long as it stays after the start; after that the
    // start moves. With stops at 500, 1000 and 3000, a selection of 1000..5000 becomes 1000..3000,
    // and on the next press 500..3000.
    next = Range{sel.start, *p};
  } else {
    const auto q = stop(s, true, sel.start);
    if (!q) return selection_answer(sel);
    next = Range{std::min(*q, sel.end), std::max(*q, sel.end)};
  }
  session::EditState& edit = engine.session_mut().edit;
  edit.selection = next;
  edit.selected_clips.clear();
  if (edit.link_timeline_edit) edit.timeline_selection = next;
  // Extending leaves the playhead alone; a plain move also sends the player to the new position.
  if (!extend) {
    edit.playhead = next.start;
    engine.requests().push_back(PlayerRequest::locate(next.start));
  }
  return selection_answer(next);
}

}  // namespace zadoziv::cmd::tab
