// The repair of a loaded session: every step runs in a fixed order and never fails.
#include "model/limits.hpp"
#include "model/session.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_set>

namespace zadoziv::session {

namespace {

using limits::clamp_length;
using limits::clamp_position;
using limits::kComment;
using limits::kName;
using limits::truncate_chars;

// Step 1: the counter moves past every identifier in use, the clips of inactive
// playlists included (and before clips without length are dropped, so their ids are
// never handed out again).
void raise_id_counter(Session& s) {
  bool any = false;
  std::uint64_t largest = 0;
  auto see = [&](std::uint64_t id) {
    largest = any ? std::max(largest, id) : id;
    any = true;
  };
  for (const auto& t : s.tracks) {
    see(t->id.value);
    for (const auto& p : t->playlists)
      for (const auto& c : p.clips) see(c.id.value);
  }
  for (const auto& x : *s.sources) see(x.id.value);
  for (const auto& x : s.videos) see(x.id.value);
  for (const auto& x : s.busses) see(x.id.value);
  for (const auto& x : s.markers) see(x.id.value);
  for (const auto& x : s.groups) see(x.id.value);
  if (any) ids::raise_past(s.next_id, largest);
  else s.next_id = std::max<std::uint64_t>(s.next_id, 1);
}

bool is_finite_nonnegative(double x) { return std::isfinite(x) && x >= 0.0; }

// Step 3, one track.
void repair_track(track::Track& t) {
  t.mixer.sanitize();
  truncate_chars(t.name, kName);
  truncate_chars(t.comments, kComment);
  if (t.playlists.empty()) t.playlists.push_back(track::Playlist{t.name, {}});
  if (t.active_playlist >= t.playlists.size()) t.active_playlist = 0;
  for (auto& p : t.playlists) {
    truncate_chars(p.name, kName);
    std::erase_if(p.clips, [](const clip::Clip& c) { return c.length <= 0; });
    for (auto& c : p.clips) c.sanitize();
    p.sort();
  }
  for (auto& lane : t.automation) lane.sanitize();
}

void repair_sequence(sequence::Sequence& seq) {
  for (auto& n : seq.notes) {
    n.start = clamp_position(n.start);
    n.length = clamp_length(n.length);
  }
  for (auto& e : seq.ctrls) e.tick = clamp_position(e.tick);
}

}  // namespace

void Session::sanitize() {
  // 1. Identifier counter.
  raise_id_counter(*this);

  // 2. Session texts.
  truncate_chars(name, kName);
  truncate_chars(comments, kComment);

  // 3. Tracks: strip, texts, playlists, clips, automation.
  for (auto& t : tracks) repair_track(t.mut());

  // 4. Memory locations (not re-sorted).
  for (auto& m : markers) {
    m.start = clamp_position(m.start);
    m.end = clamp_position(m.end);
    truncate_chars(m.name, kName);
    truncate_chars(m.comments, kComment);
  }

  // 5. Key signatures (not re-sorted).
  for (auto& k : key_signatures) {
    k.at = clamp_position(k.at);
    truncate_chars(k.name, kName);
  }

  // 6. Stored MIDI performances.
  if (!midi_originals->empty())
    for (auto& [id, seq] : midi_originals.mut()) repair_sequence(seq);

  // 7. Edit state positions, then the timecode start.
  edit.selection.start = clamp_position(edit.selection.start);
  edit.selection.end = clamp_position(edit.selection.end);
  edit.timeline_selection.start = clamp_position(edit.timeline_selection.start);
  edit.timeline_selection.end = clamp_position(edit.timeline_selection.end);
  edit.playhead = clamp_position(edit.playhead);
  edit.pre_roll = clamp_position(edit.pre_roll);
  edit.post_roll = clamp_position(edit.post_roll);
  edit.zoom.scroll = clamp_position(edit.zoom.scroll);
  timecode_start = clamp_position(timecode_start);

  // 8. Video sources.
  for (auto& v : videos) {
    if (!is_finite_nonnegative(v.frame_rate)) v.frame_rate = 0.0;
    if (!is_finite_nonnegative(v.duration)) v.duration = 0.0;
    truncate_chars(v.name, kName);
  }

  // 9. Names of buses, output paths, groups and sources.
  for (auto& b : busses) truncate_chars(b.name, kName);
  for (auto& o : outputs) truncate_chars(o.name, kName);
  for (auto& g : groups) truncate_chars(g.name, kName);
  if (std::any_of(sources->begin(), sources->end(), [](const source::Source& x) { return x.name.size() > kName; }))
    for (auto& x : sources.mut()) truncate_chars(x.name, kName);

  // 10. Stored MIDI of clips that no longer exist.
  if (!midi_originals->empty()) {
    std::unordered_set<ids::ClipId> live;
    for (const auto& t : tracks)
      for (const auto& p : t->playlists)
        for (const auto& c : p.clips) live.insert(c.id);
    std::erase_if(midi_originals.mut(), [&](const auto& entry) { return !live.contains(entry.first); });
  }

  // 11. Zoom.
  if (!std::isfinite(edit.zoom.samples_per_px) || edit.zoom.samples_per_px <= 0.0) edit.zoom.samples_per_px = 1024.0;

  // 12. Sample rate.
  if (!SampleRate::is_valid(sample_rate.hz)) sample_rate.hz = SampleRate::kDefault;

  // 13. Tempo map.
  tempo.sanitize();
}

}  // namespace zadoziv::session
