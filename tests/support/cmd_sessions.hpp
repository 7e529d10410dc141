#pragma once
// Fixture sessions for command tests and the session invariants every command must keep.
//
// `empty_session` is a new session with nothing in it; `rich_session` has a track of
// every kind (audio with clips on two playlists, MIDI, instrument, aux, VCA, folder with
// a member, video, master), buses, sends, inserts, automation lanes, markers on two
// lanes, a mix group and set options, with decoded audio for its sources.

#include "model/session.hpp"

#include <cstdint>
#include <string>

namespace zadoziv::testing {

session::Session empty_session();
session::Session rich_session();

// An audio clip of the source from `offset` on, with a new id from the session's counter
// and nothing else set.
clip::Clip audio_clip(session::Session& s, std::string name, ids::SourceId src, std::int64_t start,
                      std::int64_t length, std::int64_t offset = 0);

// The first broken invariant, or "" when the session keeps them all: every id unique and
// below the id counter; ten insert and ten send slots per strip; every playlist sorted
// by start; no folder cycle; automation points sorted by position.
std::string broken_invariant(const session::Session& s);

}  // namespace zadoziv::testing
