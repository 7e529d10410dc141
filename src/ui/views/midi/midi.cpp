// The midi family's registration.

#include "ui/views/midi/midi.hpp"

#include "gui/context.hpp"
#include "ui/views/midi/event_list.hpp"
#include "ui/views/midi/midi_keyboard.hpp"
#include "ui/views/midi/score_editor.hpp"
#include "ui/views/windows/tool_windows.hpp"
#include "ui/window.hpp"

namespace zadoziv::views {

void register_midi(ui::Registry& r) {
  // The MIDI editor (midi_editor.hpp) is the body of the docked panel "midi": the docking
  // area draws it with the other panel bodies, so it takes no layer here.

  // The MIDI Event List and MIDI Keyboard are drawn inside the tool windows' frame; the
  // score view has a layer of its own.
  windows::hooks().event_list = windows::event_list;
  windows::hooks().midi_keyboard = windows::midi_keyboard;
  r.add(ui::Layer::ScoreEditor, [](ui::View& v) { score_editor::show(v.app(), v.gui()); });
}

}  // namespace zadoziv::views
