#pragma once
// `transport_at`: the musical position of a block as the plug-ins receive it (tempo,
// position in samples, seconds and quarter notes, the current bar and its start, the
// time signature, and whether the transport plays and records), computed from the
// session's tempo map and sample rate. Pure; allocates nothing.

#include "dsp/plugin.hpp"

#include <cstdint>

namespace zadoziv::session {
struct Session;
}

namespace zadoziv::mix {

dsp::Transport transport_at(const session::Session& s, std::int64_t position, bool playing, bool recording);

}  // namespace zadoziv::mix
