#pragma once
// The session text report: the engine's current session as plain text in headed
// sections with tab-separated columns (session facts, the audio files, every track with
// the clips of its active playlist, the markers). Times are minutes-and-seconds counter
// texts at the session rate, whatever counter the session shows. Only reads; cannot fail.

#include <string>

namespace zadoziv {
class Engine;
}

namespace zadoziv::inspect {

std::string session_text(const Engine& engine);

}  // namespace zadoziv::inspect
