// The midi family's registration.

#include "ui/views/midi/midi.hpp"

#include "ui/window.hpp"

namespace zadoziv::views {

void register_midi(ui::Registry& r) {
  // The MIDI editor (midi_editor.hpp) is the body of the docked panel "midi": the docking
  // area draws it with the other panel bodies, so it takes no layer here.
  (void)r;

  // The MIDI windows drawn in layers of their own (event list, keyboard, score view).
}

}  // namespace zadoziv::views
