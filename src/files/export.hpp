#pragma once
// Exports that write parts of the session for other programs without changing it: the
// MIDI and instrument tracks as a Standard MIDI File with the session's tempo, meter and
// markers, and clips as 24-bit WAV files rendered as they sound on their tracks.

#include "engine/error.hpp"
#include "model/ids.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

namespace zadoziv {
class Engine;
}

namespace zadoziv::io {

// The bytes of a format-1 MIDI file of the session's MIDI and instrument tracks (only
// those listed, when a list is given).
std::expected<std::vector<std::uint8_t>, EngineError> export_midi(const Engine& engine,
                                                                  const std::optional<std::vector<ids::TrackId>>& tracks);

// One "{clip}.wav" per listed clip in `dir` (a taken name moves on to "{clip}-2.wav" and
// so on; files are created anew, never over something that exists). Answers the number
// of files written; unknown ids are skipped.
std::expected<std::uint64_t, EngineError> export_clips(const Engine& engine, std::span<const ids::ClipId> clips,
                                                       const std::filesystem::path& dir);

}  // namespace zadoziv::io
