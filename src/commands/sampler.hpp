#pragma once
// The built-in Sampler of an instrument track: loading an audio file into it
// ("mix.sampler_load") and unlinking it again ("mix.sampler_clear").
//
//   "mix.sampler_load" {track?, path, params?}  reads the file through the file-access
//       check, decodes it, converts it to the session rate (at most 230,400,000 samples
//       over all channels), adds it as a source of the session, makes the Sampler the
//       track's instrument when it is not already, links the source to it and stores
//       the given Sampler values. Every check runs before the session is taken.
//       → {channels, frames, name, sample_rate, source, track}
//   "mix.sampler_clear" {track?}  unlinks the Sampler's source (the source and the
//       Sampler's values stay). → {cleared: source id or null, track}
//
// Parameter faults are BadParams under the command's identifier; read, decoding, empty
// and length faults are I/O errors naming the sample (the file name), not the path.

#include "engine/command.hpp"
#include "commands/instrument.hpp"
#include "model/ids.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zadoziv::cmd::sampler {

// The most samples, over all channels, of a sample at the session rate: ten minutes of
// 192 kHz stereo.
inline constexpr std::uint64_t kMaxSampleSamples = 230'400'000;

// The first target ("tracks", "track", else the selected tracks), which must be an
// instrument track. Failures are BadParams under `id`.
std::expected<ids::TrackId, EngineError> instrument_track(const Engine& engine, std::string_view id,
                                                          const json::Value& params);

// The handlers.
Result load(Engine& engine, const json::Value& params);
Result clear(Engine& engine, const json::Value& params);

// The table's sampler rows with their handlers.
std::vector<CommandSpec> specs();

}  // namespace zadoziv::cmd::sampler
