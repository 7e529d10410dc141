#pragma once
// Grid and nudge values: the size of one step of the edit grid or of the nudge, as a
// note value following the tempo and meter map or as a fixed number of seconds, video
// frames or samples, with the grid lines it draws.

#include "base/json.hpp"
#include "time/tempo.hpp"
#include "time/timecode.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zadoziv::grid {

// The limits a number of seconds is clamped to when a step is computed.
inline constexpr double kMinGridSeconds = 0.00001;
inline constexpr double kMaxGridSeconds = 3600.0;

// From coarsest to finest; this order is the ladder of `stepped`.
enum class NoteValue : std::uint8_t { Bar, Half, Quarter, Eighth, Sixteenth, ThirtySecond, SixtyFourth };

inline constexpr std::size_t kNoteValueCount = 7;

struct NoteValueInfo {
  NoteValue value;
  std::string_view name;   // JSON variant name, "Sixteenth"
  std::string_view label;  // "1/16 note"
  std::int64_t ticks;      // 0 for Bar (the ticks per bar of the meter in force)
};

const std::array<NoteValueInfo, kNoteValueCount>& note_values();
const NoteValueInfo& info(NoteValue v);

struct GridValue {
  enum class Kind : std::uint8_t { Note, Seconds, Frames, Samples };

  Kind kind = Kind::Note;
  // Note
  NoteValue note_value = NoteValue::Sixteenth;
  bool dotted = false;
  bool triplet = false;
  // Seconds
  double secs = 0.0;
  // Frames or Samples
  std::int64_t count = 0;

  static GridValue note(NoteValue v, bool dotted = false, bool triplet = false);
  static GridValue seconds(double s);
  static GridValue frames(std::int64_t n);
  static GridValue samples(std::int64_t n);

  // Same variant and equal fields of that variant.
  bool operator==(const GridValue& o) const;

  // The length of a note value in ticks; `bar_ticks` stands in for Bar.
  std::int64_t note_ticks(std::int64_t bar_ticks) const;

  // The length in samples of one step at a position; at least 1.
  std::int64_t step_samples(std::int64_t position, std::uint32_t rate, const tempo::TempoMap& map,
                            timecode::FrameRate frame_rate) const;
  // The grid line at or before a position. Note grids restart at every bar line.
  std::int64_t line_at_or_before(std::int64_t position, std::uint32_t rate, const tempo::TempoMap& map,
                                 timecode::FrameRate frame_rate) const;
  // The first grid line after a position.
  std::int64_t next_line(std::int64_t position, std::uint32_t rate, const tempo::TempoMap& map,
                         timecode::FrameRate frame_rate) const;
  // The nearest grid line; a tie goes to the earlier line.
  std::int64_t snap(std::int64_t position, std::uint32_t rate, const tempo::TempoMap& map,
                    timecode::FrameRate frame_rate) const;
  // The grid lines in [start, end), ascending, at most `max_count`.
  std::vector<std::int64_t> lines(std::int64_t start, std::int64_t end, std::size_t max_count, std::uint32_t rate,
                                  const tempo::TempoMap& map, timecode::FrameRate frame_rate) const;

  // The next coarser or finer value on the ladder of its variant; unchanged at the end.
  GridValue stepped(bool coarser) const;
  // "1/8 note dotted triplet", "0.500 sec", "1 frame", "2 frames", "1 samples".
  std::string label() const;
};

json::Status read(const json::Node& v, NoteValue& out);
void write(json::Writer& w, NoteValue x);
// {"Note": {"value", "dotted", "triplet"}}, {"Seconds": x}, {"Frames": n}, {"Samples": n}
json::Status read(const json::Node& v, GridValue& out);
void write(json::Writer& w, const GridValue& x);

}  // namespace zadoziv::grid
