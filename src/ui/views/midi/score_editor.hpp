#pragma once
// The Score Editor: a read-only notation view of the target MIDI clip on one grand staff
// (treble and bass) running sideways for the whole clip, with bar lines and numbers, note
// heads, sharps, stems, flags and ledger lines, inside a sideways scroll area. It keeps
// nothing of its own; it issues no commands.
//
// Geometry: tick t of the clip is 70 + 0.07 t points right of the staff area's left edge;
// staff step d (middle C is 0, one per diatonic step) is 6 d points above the middle line.

#include <cstdint>
#include <string>
#include <vector>

#include "gui/types.hpp"

namespace zadoziv {
class SoundApp;
namespace gui {
class Context;
}
namespace session {
struct Session;
}
namespace sequence {
struct Note;
}
}  // namespace zadoziv

namespace zadoziv::score_editor {

inline constexpr float kPointsPerTick = 0.07f;
inline constexpr float kStaffStep = 6.0f;
inline constexpr std::size_t kMaxBarLines = 2000;

// The x of a clip tick from the staff area's left edge.
float tick_x(std::int64_t tick);

struct BarLine {
  std::int64_t tick = 0;    // from the clip's start
  std::int64_t number = 0;  // the session's bar at that tick
  bool operator==(const BarLine&) const = default;
};

// How one note is drawn.
struct ScoreNote {
  std::int64_t tick = 0;  // its start
  int step = 0;           // staff position: middle C 0, D 1, B below -1
  bool sharp = false;
  bool hollow = false;
  int stem = 0;   // +1 up, -1 down, 0 none
  int flags = 0;  // 0, 1 or 2
  // Ledger lines at the even staff steps first, first + 2, ... last; none when first > last.
  int ledger_first = 1;
  int ledger_last = 0;
  bool operator==(const ScoreNote&) const = default;
};
ScoreNote score_note(const sequence::Note& note);

struct ScoreView {
  enum class Body : std::uint8_t { NoTarget, Empty, Staff } body = Body::NoTarget;
  std::string heading;    // "{track} — {clip}"
  std::int64_t span = 1;  // ticks, at least 1
  std::vector<BarLine> bars;
  std::vector<ScoreNote> notes;  // in the clip's note order
};
ScoreView score_view(const session::Session& s);

// Where the treble clef is drawn: the glyph's ink (as laid out at `size` points, relative to
// its layout's top-left corner) scaled to `ink_height` and centred on `centre`. The font
// size to draw it at, and the layout's top-left corner at that size.
struct GlyphPlacement {
  float size = 0;
  gui::Vec2 origin;
};
GlyphPlacement centre_ink(gui::Rect ink, float size, gui::Vec2 centre, float ink_height);

// The window, while the UI state's `show_score` is set.
void show(SoundApp& app, gui::Context& ctx);

}  // namespace zadoziv::score_editor
