#pragma once
// Pre-flight checks of MPEG-4 and CAF containers before the decoding facility reads them:
// each walks the container's structure in the file's bytes and refuses the file when a
// table, packet, cookie or metadata size claims more bytes than the file holds. They
// only read, allocate nothing from file fields, and stop quietly at anything they do
// not understand. (The FLAC check is flac::check_metadata, the WAV one wav::check_info.)

#include "audio-io/audio.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <utility>

namespace zadoziv::mp4 {

// Where a walk is in the box tree.
enum class Level : std::uint8_t { Top, Movie, Track, Media, MediaInfo, SampleTable, UserData, Metadata, ItemList, Item };

// Walks the boxes in [start, end). True: the walk of the enclosing range may go on;
// false: stop quietly. Errors are Malformed "MP4 {} is larger than the file".
AudioResult<bool> atoms(std::span<const std::uint8_t> bytes, std::uint64_t start, std::uint64_t end, Level level);
// An "stsz" box: `contents` is the position after its header, `box_end` its end.
AudioResult<bool> sample_sizes(std::span<const std::uint8_t> bytes, std::uint64_t contents, std::uint64_t box_end);
// A table of 12-byte entries ("stsc") whose 32-bit count is at `count_pos`.
AudioResult<bool> table(std::span<const std::uint8_t> bytes, std::uint64_t count_pos, std::uint64_t box_end);

}  // namespace zadoziv::mp4

namespace zadoziv::caf {

// `pos` is the position of "caff". Errors are Malformed "CAF {} is larger than the file"
// or "a constant bit rate CAF lists packets".
AudioStatus check(std::span<const std::uint8_t> bytes, std::uint64_t pos);
// A variable-length integer (7 bits a byte, at most 9 bytes): its value and length.
std::optional<std::pair<std::uint64_t, std::uint64_t>> varint(std::span<const std::uint8_t> bytes, std::uint64_t pos);

}  // namespace zadoziv::caf
