#pragma once
// The session's audio health report: whether the audio of the session can play as it is
// placed. It checks the session rate, that every audio clip's source is listed and its
// decoded audio loaded, that the loaded audio has the session rate and playable channels
// of one length, and that each clip's length, stretch and source offset stay inside that
// audio. It reads only the session in memory: no files, signal levels, plug-ins or
// routing. The command "session.audio_health" answers it.

#include "base/json.hpp"

namespace zadoziv::session {
struct Session;
}

namespace zadoziv::cmd::health {

// The report, keys in ascending order at every depth:
//   {"active_audio_end_samples", "active_audio_end_seconds" (null at rate 0), "audio_clips",
//    "healthy", "issue_count", "issues", "scope"}
// Each issue names its problem "code" and the advice "message"; a clip issue also names
// the clip, its playlist and track, its source and the source's path, and whether the
// playlist is the track's active one. Every audio clip of every playlist is examined.
json::Value report(const session::Session& session);

}  // namespace zadoziv::cmd::health
