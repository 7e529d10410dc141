#pragma once
// The MIDI Keyboard window's body: an on-screen piano of four octaves (pitches 48 to 95)
// for step entry. A click on a key adds that note, an eighth note long, to the target
// MIDI clip at the insertion point and moves the insertion point an eighth note later.
// The keys do not sound and show no pressed state.

#include <array>
#include <cstdint>
#include <optional>

#include "gui/types.hpp"

namespace zadoziv {
class SoundApp;
namespace gui {
class Ui;
}
namespace session {
struct Session;
}
}  // namespace zadoziv

namespace zadoziv::windows {

inline constexpr int kLowestKey = 48;
inline constexpr int kKeyCount = 48;  // 28 white, 20 black
inline constexpr std::int64_t kStepTicks = 480;

struct PianoKey {
  int pitch = 0;
  bool black = false;
  gui::Rect rect;  // inclusive bounds
};
bool is_black_key(int pitch);

// The keys in drawing order (the white ones, then the black ones over them) for a
// keyboard area.
std::array<PianoKey, kKeyCount> keyboard_keys(gui::Rect area);
// The key under a point: the last in drawing order whose rectangle holds it; none in the
// gaps between white keys that no black key covers.
std::optional<int> key_at(const std::array<PianoKey, kKeyCount>& keys, gui::Vec2 at);

// A step entry of `pitch` into the session's target clip: the note's start in ticks from
// the clip's start (never before it), or none without a target clip.
struct StepNote {
  std::uint64_t clip = 0;
  int pitch = 0;
  std::int64_t start_ticks = 0;
  std::int64_t insertion = 0;  // the insertion point read, samples
  bool operator==(const StepNote&) const = default;
};
std::optional<StepNote> step_note(const session::Session& s, int pitch);
// Where the insertion point goes after a step: `insertion` plus one step, converted with
// the tempo map of `s` (the session after the note was added).
std::int64_t next_insertion(const session::Session& s, std::int64_t insertion);

// The window's body, set as the tool windows' keyboard hook.
void midi_keyboard(SoundApp& app, gui::Ui& ui);

}  // namespace zadoziv::windows
