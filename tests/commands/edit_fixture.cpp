/*
 * Supplies a session with overlapping, locked, faded and automated material, and helpers that run
 * commands on it and look at the outcome. Tests build an engine from the session, then send
 * commands through one helper that expects success or another that expects refusal and compares
 * the engine's state before and after. Lookups by name record a test failure and still return a
 * value, so a test carries on after a wrong name.
 */
#include "edit_fixture.hpp"

#include "commands/table.hpp"
#include "support/cmd_sessions.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace zadoziv::edit_test {

using testing::audio_clip;

namespace {

// The reference is meant for filling the track at once; the session builder finishes each track
// before it adds the next.
track::Track& new_track(session::Session& s, track::TrackKind kind, std::string name) {
  (void)s.add_track(kind, mixer::ChannelFormat::Kind::Mono);
  track::Track& t = s.tracks.back().mut();
  t.name = std::move(name);
  t.playlists.front().name = t.name;
  return t;
}

}  // namespace

session::Session edit_session() {
  session::Session s = session::Session::make("Edit", 48000);
  constexpr std::uint64_t kFrames = 480000;
  source::Source src;
  src.id = ids::SourceId(*ids::allocate(s.next_id));
  src.name = "tone";
  src.path = "Audio Files/tone.wav";
  src.channels = 1;
  src.frames = kFrames;
  src.sample_rate = 48000;
  s.sources.mut().push_back(src);
  buffer::AudioBuffer audio;
  audio.sample_rate = 48000;
  std::vector<float> samples(kFrames);
  // The sine's level climbs from 0.1 at the first frame through 0.5 at frame 240000 to nearly 0.9,
  // so audio taken from the wrong place in the source differs in level.
  for (std::size_t i = 0; i < kFrames; ++i)
    samples[i] = static_cast<float>(0.1 + 0.8 * static_cast<double>(i) / kFrames) *
                 static_cast<float>(std::sin(static_cast<double>(i) * 0.013));
  audio.channels.push_back(std::move(samples));
  s.pool.insert(src.id, std::make_shared<const source::SourceAudio>(std::move(audio)));

  track::Track& a1 = new_track(s, track::TrackKind::Audio, "A1");
  // a1 and a2 meet at 48000 and read the source without a break, while a3 stands apart after a gap
  // from 96000 to 144000.
  a1.playlists.front().clips = {audio_clip(s, "a1", src.id, 0, 48000, 0),
                                audio_clip(s, "a2", src.id, 48000, 48000, 48000),
                                audio_clip(s, "a3", src.id, 144000, 48000, 200000)};
  a1.playlists.front().clips[2].edit_locked = true;
  // Of the three volume points only the one at 50000 lies inside the edit selection set at the
  // end.
  auto& volume = a1.lane_mut(automation::AutoParam::volume());
  volume.set_point(0, -6.0f);
  volume.set_point(50000, 0.0f);
  volume.set_point(100000, -3.0f);
  auto& pan = a1.lane_mut(automation::AutoParam::pan(0));
  // Both pan points lie outside the selection, so its edges fall between points.
  pan.set_point(0, -0.5f);
  pan.set_point(96000, 0.5f);

  track::Track& a2 = new_track(s, track::TrackKind::Audio, "A2");
  clip::Clip b1 = audio_clip(s, "b1", src.id, 0, 60000, 0);
  // b1 ends at 60000 and b2 starts at 48000; the overlap of 12000 is exactly the length of both
  // fades, which makes a crossfade.
  b1.fade_out.len = 12000;
  clip::Clip b2 = audio_clip(s, "b2", src.id, 48000, 48000, 100000);
  b2.fade_in.len = 12000;
  clip::Clip b3 = audio_clip(s, "b3", src.id, 120000, 30000, 300000);
  b3.time_locked = true;
  a2.playlists.front().clips = {b1, b2, b3};
  auto& plug = a2.lane_mut(automation::AutoParam::plugin(0, "gain"));
  plug.set_point(10000, 0.25f);
  plug.set_point(70000, 0.75f);

  track::Track& m1 = new_track(s, track::TrackKind::Midi, "M1");
  sequence::Sequence seq;
  for (int i = 0; i < 4; ++i) {
    sequence::Note n;
    n.pitch = static_cast<std::uint8_t>(60 + i);
    n.start = 480 * i;
    n.length = 400;
    seq.notes.push_back(n);
  }
  m1.playlists.front().clips.push_back(
      clip::Clip::midi(ids::ClipId(*ids::allocate(s.next_id)), "m1", 0, 96000, std::move(seq)));

  // The range starts halfway through a1 and ends halfway through a2, so edits have to split clips.
  // M1 is left unselected although its clip spans the same time.
  s.edit.selection = {24000, 72000};
  s.edit.selected_tracks = {track_id(s, "A1"), track_id(s, "A2")};
  return s;
}

ids::TrackId track_id(const session::Session& s, std::string_view name) {
  const track::Track* t = s.track_by_name(name);
  EXPECT_NE(t, nullptr) << name;
  return t ? t->id : ids::TrackId(999999);
}

// Searches every playlist, not just the active one, and returns the first match. The reference
// points into the session, so take it again after a command has changed that session.
const clip::Clip& clip_named(const session::Session& s, std::string_view name) {
  for (const auto& t : s.tracks)
    for (const auto& p : t->playlists)
      for (const auto& c : p.clips)
        if (c.name == name) return c;
  ADD_FAILURE() << "no clip " << name;
  // Being static, this empty clip outlives the call, so the returned reference stays valid after
  // the failure.
  static const clip::Clip none;
  return none;
}

ids::ClipId clip_id(const session::Session& s, std::string_view name) { return clip_named(s, name).id; }

Engine make_engine(session::Session s) { return cmd::new_engine(std::move(s)); }

// A refusal is recorded as a test failure with the command's error text, and the caller gets a
// null value.
Value run(Engine& e, std::string_view id, const Value& params) {
  auto r = e.execute(id, params);
  EXPECT_TRUE(r.has_value()) << id << " " << params.dump() << ": " << (r ? "" : r.error().to_string());
  return r ? *r : Value();
}

// Turns a clipboard into a value that can be compared and printed. Clips are reduced to id, start
// and length, and markers to their number, so other differences in them do not show.
Value clipboard_json(const Clipboard& board) {
  Value out = Value::object();
  Value clips = Value::array();
  for (const auto& list : board.clips) {
    Value l = Value::array();
    for (const auto& c : list) l.push_back({c.id.value, c.start, c.length});
    clips.push_back(l);
  }
  out["clips"] = clips;
  Value lanes = Value::array();
  for (const auto& list : board.automation) {
    Value l = Value::array();
    for (const auto& lane : list) {
      Value points = Value::array();
      for (const auto& p : *lane.points) points.push_back({p.at, p.value});
      l.push_back({lane.param.label(), points});
    }
    lanes.push_back(l);
  }
  out["automation"] = lanes;
  out["clip_gain"] = board.clip_gain;
  out["clip_effects"] = board.clip_effects;
  out["markers"] = board.markers.size();
  out["length"] = board.length;
  out["grid_offset"] = board.grid_offset;
  out["automation_only"] = board.automation_only;
  return out;
}

// Takes copies of the state first, since the command could change what the engine's references
// show, and then requires all of it to be the same after the refusal.
std::string refuse(Engine& e, std::string_view id, const Value& params) {
  const std::string json = e.session().to_json();
  const bool dirty = e.is_dirty();
  const std::size_t undo = e.undo_history().size();
  const std::size_t redo = e.redo_history().size();
  const Value board = clipboard_json(e.clipboard());
  const std::vector<PlayerRequest> requests = e.requests();
  auto r = e.execute(id, params);
  EXPECT_FALSE(r.has_value()) << id << " " << params.dump() << " succeeded";
  // There is no error to read after a success, so the comparisons are skipped.
  if (r) return "";
  EXPECT_EQ(e.session().to_json(), json) << id;
  EXPECT_EQ(e.is_dirty(), dirty) << id;
  EXPECT_EQ(e.undo_history().size(), undo) << id;
  EXPECT_EQ(e.redo_history().size(), redo) << id;
  EXPECT_EQ(clipboard_json(e.clipboard()), board) << id;
  EXPECT_EQ(e.requests(), requests) << id;
  return r.error().to_string();
}

// Gives start and exclusive end for each clip of the active playlist; A1 at first gives 0 to
// 48000, 48000 to 96000 and 144000 to 192000. An unknown track gives an empty list without a
// failure.
std::vector<std::pair<std::int64_t, std::int64_t>> spans(const session::Session& s, std::string_view track) {
  std::vector<std::pair<std::int64_t, std::int64_t>> out;
  const track::Track* t = s.track_by_name(track);
  if (!t || !t->active()) return out;
  for (const auto& c : t->active()->clips) out.emplace_back(c.start, c.start + c.length);
  return out;
}

void expect_rows(std::span<const cmd::CommandSpec> rows, std::span<const rows::Row> want, const Engine& bare,
                 const Engine& full) {
  testing::expect_rows(rows, want);
  testing::expect_reasons(rows, want, bare, full);
  // This asks whether a check is set at all, not what it answers.
  for (const cmd::CommandSpec& row : rows) EXPECT_TRUE(row.available) << row.id;
}

}  // namespace zadoziv::edit_test
