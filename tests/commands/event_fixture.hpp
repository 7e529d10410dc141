#pragma once
// Sessions, engines and checks shared by the tests of the event and MIDI note commands.

#include "base/json.hpp"
#include "engine/engine.hpp"
#include "model/session.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zadoziv::event_test {

using json::Value;

// A 48 kHz session with musical time and material of every kind the event commands touch:
//   tempo 120 at tick 0 and 100 at bar 5; meter 4/4 at 0 and 3/4 at bar 9;
//   key changes "C major" at 0 and "A minor" at 480000;
//   "Audio 1" (audio): clips "a1" 0..48000 and "a2" 96000..144000 on the active playlist,
//     a volume lane (points at 0, 50000, 96000, 200000) and a second, inactive playlist
//     holding "alt" at 96000;
//   "Audio 2" (audio): clip "b1" 24000..120000;
//   "MIDI 1" (MIDI): clip "m1" 0..192000 with five notes and two controller events, and
//     clip "m2" 240000..288000 with three notes;
//   "Inst 1" (instrument): empty;
//   memory locations 1 "Intro" (marker at 0), 2 "Verse" (selection 96000..192000),
//     5 "Cue" (kind none at 240000).
session::Session rich_session();
// Ids of the rich session's records by name.
ids::TrackId track_id(const session::Session& s, std::string_view name);
ids::ClipId clip_id(const session::Session& s, std::string_view name);

// An engine executing from the process-wide table.
Engine make_engine(session::Session s = rich_session());

// Runs the command and answers its result; a failure is a test failure (and null).
Value run(Engine& e, std::string_view id, const Value& params = Value::object());
// Runs the command and answers its error's text ("" on success, with a test failure).
std::string refuse(Engine& e, std::string_view id, const Value& params);

// What a refused command must leave as it was.
struct Frozen {
  std::string json;
  bool dirty = false;
  std::vector<std::string> undo;
  std::size_t redo = 0;
  std::size_t clipboard_tracks = 0;
  std::vector<PlayerRequest> requests;

  static Frozen of(const Engine& e);
  friend bool operator==(const Frozen&, const Frozen&) = default;
};

// The notes of a clip as (start, pitch) pairs, in list order.
std::vector<std::pair<std::int64_t, int>> notes_of(const session::Session& s, ids::ClipId clip);
const sequence::Sequence& sequence_of(const session::Session& s, ids::ClipId clip);

// The invariants every command keeps: each MIDI sequence in canonical order, tempo events
// in ascending tick order with one per tick and one at tick 0, memory locations sorted by
// start, key changes by position, clips of every playlist by start and automation points
// by position. The first broken one, or "".
std::string broken_invariant(const session::Session& s);

}  // namespace zadoziv::event_test
