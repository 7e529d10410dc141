#pragma once
// Offline processing of whole clips ("dirizazoza.process"): each audio clip is rendered
// alone, one operation (gain, invert, reverse, normalize, duplicate, varispeed, pitch
// shift, time stretch, or any built-in processor) runs over it, and the result becomes a
// new audio file of the session that a copy of the clip plays in its place. With the
// process "signal_generator" and no clips named, the command fills the edit range of each
// target audio track with generated audio instead.
//
// Where the clip renders a block at a time (it has no clip effects), every operation but
// pitch shift and time stretch is made a block at a time into the audio cache: the
// per-sample ones directly (normalize after a measuring pass), varispeed and the
// processors through a stream; the generator runs its processor over silence the same
// way. Those count their work and stop when asked (base/work.hpp), keeping nothing. The
// rest is made whole in memory, bounded at 2^29 samples over all channels; a result whose
// length changes is bounded at 2^28 samples per channel either way.

#include "engine/command.hpp"

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zadoziv::cmd::dirizazoza {

// The "params" object as (key, value) pairs: finite numbers only, in key order.
using ParamList = std::vector<std::pair<std::string, float>>;

// The handler of "dirizazoza.process".
Result process(Engine& engine, const json::Value& params);

// Runs the built-in processor over the channels in place, its latency compensated:
// prepared for the rate, 1024-frame blocks and the channel count (at least 1), then the
// parameters set in list order. Fails with "cannot create `{id}`" for an unknown id.
std::expected<void, EngineError> apply(std::string_view processor, const ParamList& params,
                                       std::vector<std::vector<float>>& channels, float sample_rate,
                                       std::uint32_t channel_count);

// The short name of a process for new clip names: the first four characters of every
// "_"-separated piece, joined, cut to eight ("time_stretch" gives "timestre").
std::string short_name(std::string_view process);

// The generator branch: a new clip of generated audio over [start, end) (start < end)
// on every audio track among the targets ("tracks", "track", else the selected tracks).
Result generate(Engine& engine, const json::Value& params, std::string_view process, const ParamList& list,
                std::int64_t start, std::int64_t end);

}  // namespace zadoziv::cmd::dirizazoza
