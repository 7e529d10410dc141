#pragma once
// The two looks of the program, dark and light: the palette of 84 colours per look that
// drawing code picks from by position, the flag telling which look is installed, the
// routine that installs a look into the GUI toolkit, and the two colour derivations of
// the edit window (a clip's colours from its colour, a track row's backgrounds from the
// track's colour). The theme mode itself (system, light, dark) is part of the UI state
// (ui/ui_state.hpp).

#include <array>
#include <cstddef>

#include "gui/types.hpp"
#include "ui/records.hpp"  // theme::LIGHT_THEME, the look installed now

namespace zadoziv::gui {
class Context;
}

namespace zadoziv::theme {

inline constexpr std::size_t kPaletteSize = 84;
using Palette = std::array<gui::Color32, kPaletteSize>;

// The palette of one look, and of the installed one.
const Palette& palette(bool light);
inline const Palette& palette() { return palette(LIGHT_THEME); }
// Entry `i` of the installed look's palette (i < 84).
inline gui::Color32 pick(std::size_t i) { return palette()[i]; }

// Entries that have a role of their own.
namespace entry {
inline constexpr std::size_t kPanel = 5;           // panel background
inline constexpr std::size_t kWindow = 6;          // window and track-header background
inline constexpr std::size_t kText = 12;
inline constexpr std::size_t kWeakText = 13;       // secondary text (menu paths, shortcuts)
inline constexpr std::size_t kAccent = 19;         // accent and selection
inline constexpr std::size_t kControl = 24;        // control background
inline constexpr std::size_t kControlHover = 25;   // hovered control background
inline constexpr std::size_t kLane = 36;           // track lane background
inline constexpr std::size_t kLaneSelected = 37;
inline constexpr std::size_t kDeepest = 57;        // deepest background
inline constexpr std::size_t kHeaderSelected = 69; // selected track header
}  // namespace entry

// Installs the light or the dark look into the toolkit (both of its theme slots, so the
// look holds whatever it takes the system theme to be) and sets LIGHT_THEME.
void apply(gui::Context& ctx, bool light);

// A clip's colours from its colour (alpha ignored) in the installed look: body fill,
// name-bar fill and waveform colour, all opaque.
struct ClipColors {
  gui::Color32 body, name_bar, waveform;
  bool operator==(const ClipColors&) const = default;
};
ClipColors clip_colors(gui::Color32 clip, bool selected);

// A track row's backgrounds in the installed look: the header's, then the lane's, both
// opaque. The tint (0 to 1, clamped) is how strongly the track colour shows.
struct TrackBackgrounds {
  gui::Color32 header, lane;
  bool operator==(const TrackBackgrounds&) const = default;
};
TrackBackgrounds track_backgrounds(gui::Color32 track, bool selected, float tint);

}  // namespace zadoziv::theme
