#pragma once
// How decoded audio becomes a source of the session: the rate conversion (with and
// without a size limit), the provisional "Audio Files" path of audio that exists only in
// memory, and the creation of the source record with its decoded audio and peaks.

#include "audio-io/audio.hpp"
#include "audio-io/buffer.hpp"
#include "model/ids.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace zadoziv::session {
struct Session;
}

namespace zadoziv::io {

// The largest decoded file, in samples of all channels together after conversion.
inline constexpr std::uint64_t kMaxDecodedSamples = std::uint64_t{1} << 30;

// The buffer at `rate`, or none (the buffer dropped) when frames x channels x rate /
// source rate exceeds `limit`. The estimate is made before converting; a source rate of
// 0 reads as 1 for it.
std::optional<buffer::AudioBuffer> at_rate(buffer::AudioBuffer buffer, std::uint32_t rate, std::uint64_t limit);

// A path "Audio Files/{s}.wav" or "Audio Files/{s}-{n}.wav" (n >= 2, the smallest free)
// that no source of the session uses yet; s is the stem made file-name safe.
std::string unique_audio_rel(const session::Session& session, std::string_view stem);

// Adds the buffer as a new unsaved source of the session: converted to the session's
// rate (a buffer at rate 0 is kept as it is), named with the file stem of `name`, at
// `path` or else at a unique "Audio Files" path, its decoded audio and peaks put in the
// pool. Fails only when the session's id counter is exhausted, and then changes nothing.
std::expected<ids::SourceId, ids::IdError> add_source(session::Session& session, std::string_view name,
                                                      buffer::AudioBuffer buffer, std::optional<std::string> path,
                                                      FileFormat format);

}  // namespace zadoziv::io
