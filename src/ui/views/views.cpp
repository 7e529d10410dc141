// Every family's registration, in one place.

#include "ui/views/views.hpp"

#include "ui/views/dialogs/dialogs.hpp"
#include "ui/views/edit/edit.hpp"
#include "ui/views/menus/menus.hpp"
#include "ui/views/midi/midi.hpp"
#include "ui/views/mix/mix.hpp"
#include "ui/views/shell/shell.hpp"
#include "ui/views/video/video.hpp"
#include "ui/views/windows/windows.hpp"

namespace zadoziv::views {

// Passes one registry through the eight families' register functions in a fixed order, shell first
// and video last. A family's windows reach the registry through its call here, so a new family
// needs a line too.
void register_all(ui::Registry& registry) {
  register_shell(registry);
  register_edit(registry);
  register_mix(registry);
  register_menus(registry);
  register_dialogs(registry);
  register_windows(registry);
  register_midi(registry);
  register_video(registry);
}

}  // namespace zadoziv::views
