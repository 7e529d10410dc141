#pragma once
// Simple notation of a session's MIDI: the notation settings kept in the session's edit
// state (`ScoreSetup`), the layout that turns the MIDI and instrument tracks into parts
// of measures of sixteenth-quantised chords, ties and rests (`layout` with `fill`), and
// the two writers of the laid-out score: a MusicXML 4.0 partwise document and one
// printable SVG page. Everything here is pure computation on the main thread and never
// fails.

#include "model/ids.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zadoziv::session {
struct Session;
}

namespace zadoziv::score {

// The notation settings. In the edit state: the flags "score.title={title}",
// "score.composer={composer}" and "score.hide_names" (names hidden), and the value
// "score.bars_per_system".
struct ScoreSetup {
  std::string title;
  std::string composer;             // empty: none
  std::uint32_t bars_per_system = 4;  // 1 to 16
  bool show_track_names = true;

  // The settings stored in the session; the title defaults to the session's name, the
  // bars per system to 4.
  static ScoreSetup from_session(const session::Session& session);
  // Writes the settings into the session's edit state: title and composer without
  // control characters and cut to 200 characters, bars per system clamped to 1..16.
  void store(session::Session& session) const;

  friend bool operator==(const ScoreSetup&, const ScoreSetup&) = default;
};

// One notated chord or rest. Durations in sixteenths: 16, 12, 8, 6, 4, 3, 2 or 1.
struct Item {
  std::vector<std::uint8_t> pitches;  // ascending, each once; empty for a rest
  std::uint32_t sixteenths = 0;
  bool tie_start = false;  // tied to the next item
  bool tie_stop = false;   // tied from the previous item
  friend bool operator==(const Item&, const Item&) = default;
};

struct Measure {
  std::vector<Item> items;
  std::uint32_t beats = 4;
  std::uint32_t beat_type = 4;
  friend bool operator==(const Measure&, const Measure&) = default;
};

struct Part {
  std::string name;
  std::vector<Measure> measures;
  bool bass_clef = false;
  friend bool operator==(const Part&, const Part&) = default;
};

// A measure's place in sixteenths and its time signature.
struct Frame {
  std::int64_t start = 0;
  std::int64_t length = 0;
  std::uint32_t beats = 4;
  std::uint32_t beat_type = 4;
};

// A note in sixteenths: [start, end).
struct Note16 {
  std::int64_t start = 0;
  std::int64_t end = 0;
  std::uint8_t pitch = 60;
};

// The most measures a score holds; later notes are not shown.
inline constexpr std::size_t kMaxMeasures = 2000;

// One part per MIDI or instrument track, in session order, limited to the given tracks
// when a list is given (an empty list selects none); all parts share the measures.
std::vector<Part> layout(const session::Session& session, const std::optional<std::vector<ids::TrackId>>& tracks);

// The measures of one part's notes within the frames: chords cut where another starts,
// split at bar lines with ties, gaps filled with rests.
std::vector<Measure> fill(std::span<const Frame> frames, std::span<const Note16> notes);

// The text made safe inside XML: "&", "<", ">" and '"' as entities (apostrophes stay);
// characters XML does not allow (controls other than tab, line feed and carriage return,
// U+FFFE and U+FFFF) dropped; bytes that are not UTF-8 become U+FFFD.
std::string xml_escape(std::string_view text);

// A MusicXML 4.0 partwise document of the parts.
std::string musicxml(std::span<const Part> parts, const ScoreSetup& setup);
// One SVG page engraving the parts, `bars_per_system` measures per line.
std::string svg(std::span<const Part> parts, const ScoreSetup& setup);

}  // namespace zadoziv::score
