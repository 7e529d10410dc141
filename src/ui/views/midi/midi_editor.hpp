#pragma once
// The MIDI editor: the body of the docked panel "midi". It shows one MIDI clip as a piano
// roll fitted to the panel's width (keyboard, roll, grid, notes) with a velocity lane
// beneath and a header of counts and quick operations, and turns clicks, drags and keys
// into note commands. Its rules are in editor_rules.hpp.
//
// `target_clip` is the clip every MIDI window works on (the editor, the score view, the
// event list and the on-screen keyboard).

#include <optional>

#include "model/ids.hpp"

namespace zadoziv {
class SoundApp;
namespace gui {
class Ui;
}
namespace session {
struct Session;
}
}  // namespace zadoziv

namespace zadoziv::midi_editor {

// The clip the MIDI windows work on: the first selected clip with MIDI content; else on a
// selected MIDI or instrument track (in track order) the first clip under the edit
// selection; else the first clip of the first such track that has any. Active playlists
// only (the last two rules may give a clip that is not MIDI). None when nothing qualifies.
std::optional<ids::ClipId> target_clip(const session::Session& s);
std::optional<ids::ClipId> target_clip(const SoundApp& app);
// The first selected MIDI or instrument track, in track order.
std::optional<ids::TrackId> selected_midi_track(const session::Session& s);

// Draws the editor into all the space left in `ui` and handles its input.
void show(SoundApp& app, gui::Ui& ui);

}  // namespace zadoziv::midi_editor
