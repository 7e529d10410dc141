#pragma once
// The bounds that the repair of loaded data holds the session's values within.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

namespace zadoziv::limits {

// Positions, offsets and MIDI ticks stay within +-2^40 (1,099,511,627,776); lengths
// within 1..2^40.
inline constexpr std::int64_t kPosition = std::int64_t{1} << 40;
// Names and comments, in characters (not bytes).
inline constexpr std::size_t kName = 256;
inline constexpr std::size_t kComment = 4096;

inline std::int64_t clamp_position(std::int64_t x) { return std::clamp(x, -kPosition, kPosition); }
inline std::int64_t clamp_length(std::int64_t x) { return std::clamp(x, std::int64_t{1}, kPosition); }

// Keeps the first `max_chars` characters (Unicode scalar values) of a UTF-8 text; the
// cut never falls inside the bytes of one character.
void truncate_chars(std::string& text, std::size_t max_chars);

}  // namespace zadoziv::limits
