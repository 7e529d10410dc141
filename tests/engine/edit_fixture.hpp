#pragma once
// Small sessions for the editing operations' tests: tracks of a kind, audio sources of a
// length, clips named by letters, and a compact text of a track's layout.

#include <gtest/gtest.h>

#include "engine/command.hpp"
#include "engine/edit.hpp"
#include "model/session.hpp"

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace zadoziv::edit_test {

// An empty 48 kHz session at 120 bpm.
session::Session make_session();
ids::TrackId add_track(session::Session& s, track::TrackKind kind = track::TrackKind::Audio);
// An audio source of `frames` frames (listed, not loaded).
ids::SourceId add_source(session::Session& s, std::uint64_t frames);

// A clip with a new id, named `name`; audio reads `source` from `offset`.
clip::Clip audio(session::Session& s, std::string_view name, std::int64_t start, std::int64_t length,
                 ids::SourceId source, std::int64_t offset = 0);
clip::Clip midi(session::Session& s, std::string_view name, std::int64_t start, std::int64_t length,
                sequence::Sequence seq = {});
// Appends the clip to the track's active playlist (unsorted as given) and answers its id.
ids::ClipId add(session::Session& s, ids::TrackId track, clip::Clip c);

const std::vector<clip::Clip>& clips(const session::Session& s, ids::TrackId track);
const clip::Clip& clip_named(const session::Session& s, ids::TrackId track, std::string_view name);
const clip::Clip* find(const session::Session& s, ids::ClipId id);
std::int64_t offset(const clip::Clip& c);
// "A[0,100) B[100,300)" in playlist order.
std::string layout(const session::Session& s, ids::TrackId track);
// The points of the track's volume lane: "0:0 5000:-6" (position:value).
std::string volume_points(const session::Session& s, ids::TrackId track);
void set_volume_points(session::Session& s, ids::TrackId track, const std::vector<std::pair<std::int64_t, float>>& pts);

// A sequence with one note per (start, length) in ticks.
sequence::Sequence notes(const std::vector<std::pair<std::int64_t, std::int64_t>>& starts_lengths);

// A session with one audio track `t` and a long source `src`: where most tests start.
struct EditTest : ::testing::Test {
  session::Session s = make_session();
  ids::TrackId t = add_track(s);
  ids::SourceId src = add_source(s, 1'000'000);

  // Adds audio clips of `src` (offset 0) written as layout() writes them,
  // "A[0,1000) B[2000,3000)"; a name after '*' is time-locked. Answers their ids.
  std::vector<ids::ClipId> lay(ids::TrackId track, std::string_view text);
};

// Test rows that run the editing operations as commands (journal and undo); a refusal is
// a bad-parameter error with the operation's text:
//   "test.separate"      {track, at}
//   "test.paste"         {track, from, to, at, shuffle}: copies [from, to) and pastes it at `at`
//   "test.move"          {clips, distance, to?}: move_clips, to the track `to` when given
//   "test.shuffle_move"  {clips, distance, to?}: shuffle_clips likewise
//   "test.replace_clip"  {track, clip, start}: the clip moved to `start` through replace_clip
cmd::CommandTable edit_rows();

}  // namespace zadoziv::edit_test

namespace zadoziv::clip {
// Clips print as their JSON text in test failures.
void PrintTo(const Clip& c, std::ostream* os);
}  // namespace zadoziv::clip
