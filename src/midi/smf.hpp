#pragma once
// Standard MIDI Files: reading formats 0, 1 and 2 into one sequence per track plus the
// file's global tempo, meter, marker and key-signature lists (all at 960 ticks per quarter
// note), and writing format 1 at 960 ticks per quarter note.

#include "midi/error.hpp"
#include "midi/sequence.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace zadoziv::smf {

// Ticks per quarter note of everything read and written.
inline constexpr std::int64_t kTicksPerQuarter = 960;
// Bounds of one read.
inline constexpr std::uint64_t kMaxTracks = 4096;
inline constexpr std::uint64_t kMaxEvents = 5'000'000;
// Largest value of a variable-length quantity (four 7-bit groups).
inline constexpr std::uint64_t kMaxVlq = 0x0FFFFFFF;

struct TempoChange {
  std::int64_t tick = 0;
  double bpm = 120.0;  // 60,000,000 / microseconds per quarter note
  bool operator==(const TempoChange&) const = default;
};

struct MeterChange {
  std::int64_t tick = 0;
  std::uint8_t numerator = 4;
  std::uint8_t denominator = 4;  // the note value itself (4 = quarter), not its exponent
  bool operator==(const MeterChange&) const = default;
};

struct Marker {
  std::int64_t tick = 0;
  std::string text;
  bool operator==(const Marker&) const = default;
};

struct KeySignature {
  std::int64_t tick = 0;
  std::int8_t sharps_flats = 0;  // -7..7, negative = flats
  bool minor = false;
  bool operator==(const KeySignature&) const = default;
};

// The events of all tracks that apply to the whole file, each list sorted by tick.
struct Globals {
  std::vector<TempoChange> tempos;
  std::vector<MeterChange> meters;
  std::vector<Marker> markers;
  std::vector<KeySignature> keys;
  bool operator==(const Globals&) const = default;
};

struct SmfTrack {
  std::string name;  // the first track-name event's text; empty when there is none
  sequence::Sequence sequence;
  bool operator==(const SmfTrack&) const = default;
};

struct Smf {
  std::vector<SmfTrack> tracks;
  Globals globals;
  std::uint16_t format = 1;
  bool operator==(const Smf&) const = default;
};

// Reads a whole file. Pure: allocates its result and keeps nothing between calls.
MidiResult<Smf> read_smf(std::span<const std::uint8_t> bytes);

// File ticks to 960-per-quarter ticks: tick = (file_tick * num + den / 2) / den.
struct TickScale {
  std::uint64_t num = 960;
  std::uint64_t den = 960;
};

// Reads one track chunk's data; `offset` is the absolute file offset of `data` (for
// error positions). Global events go to `globals`; every event read takes one from
// `budget`.
MidiResult<SmfTrack> read_track(std::span<const std::uint8_t> data, std::uint64_t offset, TickScale scale,
                                Globals& globals, std::uint64_t& budget);

// One event prepared for a written track.
struct WEvent {
  std::vector<std::uint8_t> bytes;  // status and data bytes, or a whole meta event
  std::uint64_t tick = 0;           // absolute tick
  std::uint8_t order = 0;           // rank among events of the same tick, lower first
};

// Writes a format-1 file at 960 ticks per quarter note: a conductor track with the
// global lists, then one track per entry of `tracks`. The `format` field is not used.
MidiResult<std::vector<std::uint8_t>> write_smf(const Smf& smf);

// Sorts the events stably by (tick, order) and appends them to `out` as one "MTrk"
// chunk with running status and an end-of-track event. On failure `out` is left as it was.
MidiStatus write_track(std::vector<std::uint8_t>& out, std::vector<WEvent> events);

// The bytes of a meta event: 0xFF, the type, the data length as a variable-length
// quantity, the data.
MidiResult<std::vector<std::uint8_t>> meta(std::uint8_t type, std::span<const std::uint8_t> data);

}  // namespace zadoziv::smf
