#pragma once
// Pieces of the audio, MIDI and movie imports: the broadcast-wave time reference moved
// to the session rate, the length of a movie's picture clip, and placing a freshly made
// clip with its failure as an engine error.

#include "engine/error.hpp"
#include "model/clip.hpp"
#include "model/ids.hpp"

#include <cstdint>
#include <expected>

namespace zadoziv::session {
struct Session;
}

namespace zadoziv::io {

// A time stamp of `reference` samples at `file_rate` in samples at `session_rate`,
// rounded half up in 128 bits; the largest 64-bit value when it does not fit. Unchanged
// when the file's rate is 0 or the session's.
std::uint64_t time_reference_at(std::uint64_t reference, std::uint32_t file_rate, std::uint32_t session_rate);

// The picture clip of a movie `duration` seconds long: duration x rate rounded half away
// from zero, within 1 sample and 48 hours; 1 when the product is not finite.
std::int64_t picture_clip_length(double duration, std::uint32_t rate);

// edit::place_clip with its refusal as an Io error.
std::expected<void, EngineError> place_new_clip(session::Session& s, ids::TrackId track, clip::Clip clip);

}  // namespace zadoziv::io
