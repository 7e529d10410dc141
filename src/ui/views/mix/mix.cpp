// The mix family's registration: the send window among the floating windows, the separate
// mix window, and the instrument menu the edit window's headers open.

#include "ui/views/mix/mix.hpp"

#include "gui/context.hpp"
#include "ui/views/edit/headers.hpp"
#include "ui/views/mix/content.hpp"
#include "ui/views/mix/sends.hpp"
#include "ui/views/mix/slots.hpp"
#include "ui/window.hpp"

namespace zadoziv::views {

void register_mix(ui::Registry& r) {
  r.add(ui::Layer::MixWindow, [](ui::View& v) { mix_window::show_separate(v, v.gui()); });
  r.add(ui::Layer::Windows, [](ui::View& v) { mix_window::send_window(v, v.gui()); });
  edit_window::header_menus().instrument = [](ui::View& v, gui::Ui& ui, ids::TrackId track) {
    mix_window::instrument_menu(v, ui, track.value);
  };
}

}  // namespace zadoziv::views
