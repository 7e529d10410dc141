#pragma once
// Internal helpers of the mixer command files (mix*.cpp, surround.cpp, plugin_state.cpp):
// unsharing one track for writing, the text form of a slot, and finite numbers narrowed
// to single precision.

#include "base/json.hpp"
#include "model/ids.hpp"

#include <cstddef>
#include <optional>
#include <string_view>

namespace zadoziv {
namespace session {
struct Session;
}
namespace track {
struct Track;
}
}  // namespace zadoziv

namespace zadoziv::cmd::mix::detail {

// The track for writing, unshared first; null when the session has no track with the id.
zadoziv::track::Track* track_mut(session::Session& s, ids::TrackId id);
// A slot text, trimmed and lowered: one letter "a".."j", or an unsigned decimal number
// below 10 with an optional leading "+"; none otherwise.
std::optional<std::size_t> slot_text(std::string_view text);
// The JSON number under `key` narrowed to a float when its value is finite; none
// otherwise (absent, another type). The narrowed value may be infinite.
std::optional<float> finite_f32(const json::Value& params, std::string_view key);

}  // namespace zadoziv::cmd::mix::detail
