/*
 * Builds one populated session in memory, hands it to engines, and supplies the lookups and checks
 * that event tests run on the result. Tests usually take ids by clip or track name, send commands
 * through run or refuse, then read the engine's session back through sequence_of, notes_of or
 * broken_invariant. Lookup and command helpers record a non-fatal test failure and return a
 * neutral value, so a test goes on after a wrong name or a failed command.
 */
#include "event_fixture.hpp"

#include "cmd_fixture.hpp"
#include "support/cmd_sessions.hpp"
#include "commands/table.hpp"

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <algorithm>

namespace zadoziv::event_test {

using testing::audio_clip;

namespace {

// Sorts the notes before the clip takes them, so callers may list them in any order. The id comes
// from the session's own counter, but the clip is only returned: the caller has to put it on a
// playlist.
clip::Clip midi_clip(session::Session& s, std::string name, std::int64_t start, std::int64_t length,
                     std::vector<sequence::Note> notes, std::vector<sequence::CtrlEvent> ctrls = {}) {
  sequence::Sequence seq{std::move(notes), std::move(ctrls)};
  seq.sort();
  return clip::Clip::midi(ids::ClipId(*ids::allocate(s.next_id)), name, start, length, std::move(seq));
}

sequence::Note note(std::int64_t start, std::uint8_t pitch, std::int64_t length, std::uint8_t velocity,
                    std::uint8_t channel = 0) {
  return {.pitch = pitch, .velocity = velocity, .release_velocity = 64, .channel = channel, .start = start,
          .length = length};
}

// Relies on add_track appending at the back. Each caller finishes with the returned reference
// before adding the next track, because growing the list may move its elements.
track::Track& add(session::Session& s, track::TrackKind kind, std::string name) {
  (void)s.add_track(kind, mixer::ChannelFormat::Kind::Stereo, name);
  return s.tracks.back().mut();
}

}  // namespace

session::Session rich_session() {
  // The tempo map counts ticks, 960 to a quarter, so 15360 is 16 quarters or four 4/4 bars, and
  // 30720 is eight. Key changes, clips and markers below count samples instead.
  session::Session s = session::Session::make("Rich", 48000);
  (void)s.tempo.set_tempo(15360, 100.0);
  (void)s.tempo.set_meter(30720, 3, 4);
  s.key_signatures = {{0, "C major"}, {480000, "A minor"}};

  const ids::SourceId src = cmd_test::add_tone_source(s, 2, 480000);

  {
    track::Track& t = add(s, track::TrackKind::Audio, "Audio 1");
    t.playlists.front().clips = {audio_clip(s, "a1", src, 0, 48000), audio_clip(s, "a2", src, 96000, 48000)};
    // Has the same start and length as "a2", so only the playlist that holds it tells the two
    // apart by position.
    track::Playlist alt{"Audio 1.1", {audio_clip(s, "alt", src, 96000, 48000)}};
    t.playlists.push_back(std::move(alt));
    automation::AutomationLane& lane = t.lane_mut(automation::AutoParam::volume());
    // The explicit pair on the first element fixes the list's type, which lets the others be plain
    // braces.
    for (auto [at, v] : {std::pair{0, -6.0f}, {50000, 0.0f}, {96000, -3.0f}, {200000, -12.0f}}) lane.set_point(at, v);
  }
  {
    track::Track& t = add(s, track::TrackKind::Audio, "Audio 2");
    t.playlists.front().clips = {audio_clip(s, "b1", src, 24000, 96000)};
  }
  {
    track::Track& t = add(s, track::TrackKind::Midi, "MIDI 1");
    // Starts 250, 490 and 1700 lie off the 240-tick grid and one note is on channel 1. In "m2" two
    // notes share tick 0, so their order depends on more than the start.
    t.playlists.front().clips = {
        midi_clip(s, "m1", 0, 192000,
                  {note(0, 60, 480, 100), note(250, 64, 200, 90), note(490, 67, 960, 101, 1), note(960, 72, 240, 40),
                   note(1700, 120, 100, 127)},
                  {{.tick = 0, .channel = 0, .kind = sequence::CtrlKind::cc(7), .value = 100},
                   {.tick = 960, .channel = 0, .kind = sequence::CtrlKind::pitch_bend(), .value = 0}}),
        midi_clip(s, "m2", 240000, 48000, {note(0, 48, 960, 80), note(0, 52, 960, 80), note(1920, 55, 480, 80)})};
  }
  add(s, track::TrackKind::Instrument, "Inst 1");

  // The new record is looked up by name because markers are kept in start order and it need not be
  // last. Names must differ between calls: find stops at the first match, which then gets the
  // number.
  auto mark = [&](std::uint32_t number, std::string name, markers::MarkerKind kind, std::int64_t start,
                  std::int64_t end) {
    (void)s.add_marker(name, kind, start, end);
    auto it = std::ranges::find(s.markers, name, &markers::MemoryLocation::name);
    it->number = number;
  };
  mark(1, "Intro", markers::MarkerKind::Marker, 0, 0);
  mark(2, "Verse", markers::MarkerKind::Selection, 96000, 192000);
  mark(5, "Cue", markers::MarkerKind::None, 240000, 240000);
  return s;
}

ids::TrackId track_id(const session::Session& s, std::string_view name) {
  const track::Track* t = s.track_by_name(name);
  EXPECT_TRUE(t) << name;
  return t ? t->id : ids::TrackId(0);
}

// Searches inactive playlists too, so "alt" is found. When several clips share a name, the first
// in track and playlist order wins.
ids::ClipId clip_id(const session::Session& s, std::string_view name) {
  for (const auto& t : s.tracks)
    for (const auto& list : t->playlists)
      for (const auto& c : list.clips)
        if (c.name == name) return c.id;
  ADD_FAILURE() << "no clip " << name;
  return ids::ClipId(0);
}

Engine make_engine(session::Session s) { return cmd::new_engine(std::move(s)); }

Value run(Engine& e, std::string_view id, const Value& params) {
  auto r = e.execute(id, params);
  EXPECT_TRUE(r) << id << " " << params.dump() << ": " << (r ? "" : r.error().to_string());
  return r ? *r : Value();
}

std::string refuse(Engine& e, std::string_view id, const Value& params) {
  auto r = e.execute(id, params);
  EXPECT_FALSE(r) << id << " " << params.dump() << " succeeded with " << (r ? r->dump() : "");
  return r ? "" : r.error().to_string();
}

// Copies text and counts rather than keeping references, so a snapshot stays comparable after the
// engine moves on. The journal is not part of it.
Frozen Frozen::of(const Engine& e) {
  Frozen f;
  f.json = e.session().to_json();
  f.dirty = e.is_dirty();
  for (const auto& h : e.undo_history()) f.undo.push_back(h.label);
  f.redo = e.redo_history().size();
  f.clipboard_tracks = e.clipboard().clips.size();
  f.requests = e.requests();
  return f;
}

// The fallback is static so that the returned reference outlives the call; an unknown id and an
// audio clip both give it. Otherwise the reference points into the session, and tests also compare
// its address to see whether a sequence is shared.
const sequence::Sequence& sequence_of(const session::Session& s, ids::ClipId clip) {
  static const sequence::Sequence none;
  auto found = s.find_clip(clip);
  if (!found) return none;
  const auto* m = std::get_if<clip::MidiContent>(&found->clip->content);
  return m ? *m->sequence : none;
}

std::vector<std::pair<std::int64_t, int>> notes_of(const session::Session& s, ids::ClipId clip) {
  std::vector<std::pair<std::int64_t, int>> out;
  for (const auto& n : sequence_of(s, clip).notes) out.emplace_back(n.start, n.pitch);
  return out;
}

std::string broken_invariant(const session::Session& s) {
  const auto& tempos = s.tempo.tempos;
  if (tempos.empty() || tempos.front().tick != 0) return "no tempo at tick 0";
  // Using >= rejects duplicates as well as disorder: ticks 0, 960, 960 are reported at index 2.
  // The is_sorted checks further down accept equal positions.
  for (std::size_t i = 1; i < tempos.size(); ++i)
    if (tempos[i - 1].tick >= tempos[i].tick) return fmt::format("tempo events out of order at {}", i);
  for (const auto& t : tempos)
    if (!tempo::is_valid_tempo(t.bpm)) return fmt::format("invalid tempo {}", t.bpm);
  if (!std::ranges::is_sorted(s.markers, {}, &markers::MemoryLocation::start)) return "markers out of order";
  if (!std::ranges::is_sorted(s.key_signatures, {}, &session::KeyChange::at)) return "key changes out of order";
  for (const auto& t : s.tracks) {
    for (const auto& list : t->playlists) {
      if (!std::ranges::is_sorted(list.clips, {}, &clip::Clip::start)) return t->name + ": clips out of order";
      for (const auto& c : list.clips) {
        const auto* m = std::get_if<clip::MidiContent>(&c.content);
        if (!m) continue;
        // Sorting a copy and comparing it with the stored sequence covers the full canonical
        // order, ties and controller events included, without touching the const session.
        sequence::Sequence sorted = *m->sequence;
        sorted.sort();
        if (sorted != *m->sequence) return c.name + ": sequence not sorted";
        for (const auto& n : m->sequence->notes)
          if (n.start < 0 || n.length < 1 || n.pitch > 127 || n.velocity < 1 || n.velocity > 127)
            return c.name + ": note out of range";
      }
    }
    for (const auto& lane : t->automation)
      if (!std::ranges::is_sorted(*lane.points, {}, &automation::AutomationPoint::at))
        return t->name + ": automation out of order";
  }
  return "";
}

}  // namespace zadoziv::event_test
