#pragma once
// Route names and the routing menus of the strips, the edit window's I/O column and the
// send slots: "no output", the main output or eight inputs, the buses with a search, and
// "new bus..." with a free name. Every choice is one command ("track.output",
// "track.input" or "mix.send") through the command entry; the menu closes after it.

#include <cstdint>
#include <optional>
#include <string>

#include "gui/context.hpp"

namespace zadoziv::session {
struct Session;
}
namespace zadoziv::mixer {
class Route;
}
namespace zadoziv::ui {
class View;
}

namespace zadoziv::mix_window {

// The display text of a route: "no output" for none, the first output path's name (or
// "Out 1-2") for the main output, the bus's name ("bus?" when it is gone), a hardware
// route's name as it is.
std::string route_name(const session::Session& session, const mixer::Route& route);

// The name "new bus..." proposes: "Bus {n}" from n = the bus count + 1 up, skipping names
// a bus has (ignoring ASCII case, since the commands find buses so) and names a track has.
std::string new_bus_name(const session::Session& session);

// The routing menu of a track's input or output, attached to the clicked selector.
void route_popup(ui::View& view, gui::Ui& ui, const gui::Response& selector, std::uint64_t track, bool input);
// Its body.
void route_menu(ui::View& view, gui::Ui& ui, std::uint64_t track, bool input);
// A send's destination list inside a popup; `current` is the send's target, if any.
void send_route_menu(ui::View& view, gui::Ui& ui, std::uint64_t track, std::size_t slot, const mixer::Route* current);

}  // namespace zadoziv::mix_window
