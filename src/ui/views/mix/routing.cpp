// Route names and the routing menus.

#include "ui/views/mix/routing.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>

#include "base/ascii.hpp"
#include "model/session.hpp"
#include "ui/views/mix/search.hpp"
#include "ui/window.hpp"

namespace zadoziv::mix_window {

std::string route_name(const session::Session& session, const mixer::Route& route) {
  switch (route.kind()) {
    case mixer::Route::Kind::None: return "no output";
    case mixer::Route::Kind::Main: return session.outputs.empty() ? "Out 1-2" : session.outputs.front().name;
    case mixer::Route::Kind::Bus:
      // The route holds the bus's id, so a renamed bus shows its new name here.
      for (const mixer::Bus& b : session.busses)
        if (b.id == route.bus_id()) return b.name;
      return "bus?";
    case mixer::Route::Kind::Hardware: return route.hardware_name();
  }
  return {};
}

std::string new_bus_name(const session::Session& session) {
  // The commands find a bus by its name ignoring ASCII case, so a name that matches a bus
  // only in another case would route to that bus instead of making a new one: skipped.
  for (std::size_t n = session.busses.size() + 1;; ++n) {
    std::string name = fmt::format("Bus {}", n);
    const bool bus = std::ranges::any_of(session.busses, [&](const mixer::Bus& b) { return ascii::iequals(b.name, name); });
    // With the buses "Bus 1" and "bus 3", n starts at 3, "Bus 3" is skipped and "Bus 4" is
    // returned. Lower free numbers are not filled in. The loop ends because buses and tracks are
    // finite.
    if (bus || session.track_by_name(name)) continue;
    return name;
  }
}

namespace {

// The bus rows of a search: the session's buses whose names match, in session order.
std::vector<const mixer::Bus*> matching_buses(const session::Session& session, const MenuSearch& search) {
  // The pointers lead into the session's own bus list, so they hold only while that session is
  // alive and unchanged; the menus keep it for the whole call.
  std::vector<const mixer::Bus*> out;
  for (const mixer::Bus& b : session.busses)
    if (search.matches(b.name)) out.push_back(&b);
  return out;
}

// The search field and bus list; the picked bus's name.
std::optional<std::string> bus_list(gui::Ui& ui, const session::Session& session, gui::Id id, float max_height,
                                    const mixer::Route* current) {
  const MenuSearch search = MenuSearch::show(ui, id, "Search buses\u2026");
  const std::vector<const mixer::Bus*> buses = matching_buses(session, search);
  // Once something is typed, the mark on the current bus is dropped, so that it cannot be mistaken
  // for the search's own highlight.
  const bool typed = !search.query.empty();
  std::vector<std::string> names;
  names.reserve(buses.size());
  for (const mixer::Bus* b : buses) names.push_back(b->name);
  const float width = row_list_width(ui.ctx(), names);
  const auto picked = search.rows(ui, buses.size(), max_height, width, [&](gui::Ui& list, std::size_t i, bool highlighted) {
    // With an empty query the send's own bus is highlighted.
    const bool own = !typed && current && current->kind() == mixer::Route::Kind::Bus && current->bus_id() == buses[i]->id;
    return menu_row(list, highlighted || own, buses[i]->name, id.with("row", i));
  });
  // The pick is an index into the filtered list, not into session.busses, so it must be looked up
  // in `buses`. The name goes back as a copy that outlives the pointers.
  if (picked && *picked < buses.size()) return buses[*picked]->name;
  return std::nullopt;
}

}  // namespace

void route_menu(ui::View& view, gui::Ui& ui, std::uint64_t track, bool input) {
  // Held until the end of the menu: the bus pointers and names used below belong to this session.
  const auto session = view.session();
  const std::string_view command = input ? "track.input" : "track.output";
  const std::string_view key = input ? "input" : "output";
  // Input and output differ only in the command and in the key that carries the target. For input
  // 3 of track 7 the arguments are track 7 and input "In 3".
  auto route = [&](const std::string& to) { run_pick(view, ui, command, json::Box{{"track", track}, {key, to}}); };
  if (ui.button(input ? "no input" : "no output").clicked) route("none");
  if (input) {
    // The label is also the value sent, so changing its wording changes what the command receives.
    for (int n = 1; n <= 8; ++n) {
      const std::string label = fmt::format("In {}", n);
      if (ui.button(label).clicked) route(label);
    }
  } else if (ui.button(session->outputs.empty() ? std::string("Out 1-2") : session->outputs.front().name).clicked) {
    // The button shows the output path's name but sends the fixed word "main", so the choice does
    // not depend on what the path is called.
    route("main");
  }
  ui.separator();
  ui.styled_label("Bus", gui::FontId{14, gui::FontFamily::Named, "bold"});
  // Track and direction are both part of the id, which keeps the search of a track's input menu
  // apart from that of its output menu and of other tracks.
  const gui::Id id = gui::Id::make("route-bus-search").with("track", track).with_value(input ? 1 : 0);
  // No current route is passed, so no bus is marked as the present one here, unlike in the send
  // menu.
  if (auto bus = bus_list(ui, *session, id, 420, nullptr)) route(*bus);
  if (ui.button("new bus...").clicked) route(new_bus_name(*session));
}

void route_popup(ui::View& view, gui::Ui& ui, const gui::Response& selector, std::uint64_t track, bool input) {
  // The popup's id derives from the selector's, so selectors with different ids have separate
  // popups.
  ui.popup_below(selector.id.with("routes"), selector, [&](gui::Ui& menu) { route_menu(view, menu, track, input); });
}

void send_route_menu(ui::View& view, gui::Ui& ui, std::uint64_t track, std::size_t slot, const mixer::Route* current) {
  const auto session = view.session();
  auto send = [&](const std::string& bus) {
    run_pick(view, ui, "mix.send", json::Box{{"track", track}, {"slot", slot}, {"bus", bus}});
  };
  // The slot is part of the id because one track can have several sends, whose searches must not
  // mix.
  const gui::Id id = gui::Id::make("send-bus-search").with("track", track).with_value(slot);
  if (auto bus = bus_list(ui, *session, id, 260, current)) send(*bus);
  ui.separator();
  // The proposed name goes through the same command as an existing bus, so it must match no bus in
  // the session; new_bus_name sees to that.
  if (ui.button("new bus...").clicked) send(new_bus_name(*session));
}

}  // namespace zadoziv::mix_window
