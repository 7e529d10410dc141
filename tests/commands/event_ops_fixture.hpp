#pragma once
// Sessions and small builders shared by the tests of the operations-window commands
// (tempo curves, beats, song start, step input, performances, notes, chords).

#include "event_fixture.hpp"
#include "model/session.hpp"

#include <cstdint>
#include <string_view>
#include <vector>

namespace zadoziv::event_ops_test {

using json::Value;
using event_test::Frozen;
using event_test::refuse;
using event_test::run;

// A 48 kHz session at 120 bpm 4/4 with the empty tracks "Keys" (MIDI), "Synth"
// (instrument) and "Loop" (audio), nothing selected.
session::Session ops_session();
ids::TrackId track_id(const session::Session& s, std::string_view name);

sequence::Note note(std::int64_t start, int pitch, std::int64_t length, int velocity = 100);
// Puts a MIDI clip with the notes (and controller events) on the track's active
// playlist and answers its id.
ids::ClipId put_midi(session::Session& s, ids::TrackId track, std::int64_t start, std::int64_t length,
                     std::vector<sequence::Note> notes, std::vector<sequence::CtrlEvent> ctrls = {});
// Puts mono audio as a new source and a clip of its whole length at `start`.
ids::ClipId put_audio(session::Session& s, ids::TrackId track, std::vector<float> samples, std::int64_t start);

// The clips of the track's active playlist.
const std::vector<clip::Clip>& clips_of(const session::Session& s, ids::TrackId track);
const sequence::Sequence& sequence_of(const session::Session& s, ids::ClipId clip);

// Tempo events as (tick, bpm) pairs.
std::vector<std::pair<std::int64_t, double>> tempos(const session::Session& s);

}  // namespace zadoziv::event_ops_test
