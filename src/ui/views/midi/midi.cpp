// The midi family's registration.

#include "ui/views/midi/midi.hpp"

#include "ui/window.hpp"

namespace zadoziv::views {

void register_midi(ui::Registry&) {}

}  // namespace zadoziv::views
