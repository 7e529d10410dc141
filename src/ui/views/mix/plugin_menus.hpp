#pragma once
// The plug-in menus of the insert and instrument slots: the built-in processors by
// category, the hosted plug-ins of the three formats by vendor, and a search over all of
// them. The list rules are plain functions (tested without a window); the menu bodies
// draw them and turn a pick into "mix.insert" (or, for the instrument menu, into the
// caller's command).
//
// Scanning: opening a format's submenu or pressing a "Scan" button asks that host's
// registry for its list, which scans the plug-in folders synchronously the first time in
// a run; the search reads only remembered CLAP and VST 3 lists.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ui/views/mix/search.hpp"

namespace zadoziv::ui {
class View;
}
namespace zadoziv::dsp {
struct PluginInfo;
}

namespace zadoziv::mix_window {

// One hosted plug-in as the menus list it.
struct MenuPlugin {
  std::string id;
  std::string name;
  std::string vendor;
  bool operator==(const MenuPlugin&) const = default;
};

// The hosted lists the menus read: the CLAP and VST 3 lists remembered from a scan (none
// before the first), and the Audio Unit list.
struct HostedLists {
  std::optional<std::vector<MenuPlugin>> clap;
  std::optional<std::vector<MenuPlugin>> vst3;
  std::vector<MenuPlugin> au;
};
// The remembered lists of effects or instruments (never scans CLAP or VST 3).
HostedLists remembered_lists(bool instrument);
// One format's full list, scanning it first when it has not been ("CLAP", "VST3", "AU").
std::vector<MenuPlugin> scanned_list(std::string_view format, bool instrument);

// The description of a plug-in identifier: the built-in table, then the CLAP, VST 3 and
// Audio Unit registries; null when none knows it.
const dsp::PluginInfo* describe(std::string_view id);

// The categories of the built-in effects, in the order they first occur in the table.
std::vector<std::string_view> effect_categories();
// The built-in effects of a category, in table order: (id, name).
std::vector<std::pair<std::string_view, std::string_view>> effects_of(std::string_view category);
// The built-in instruments in table order: (id, name).
std::vector<std::pair<std::string_view, std::string_view>> builtin_instruments();

// A format's plug-ins sorted by (lower-cased vendor, lower-cased name), stable.
std::vector<MenuPlugin> vendor_sorted(std::vector<MenuPlugin> list);
// The vendors of a sorted list with runs of the same text collapsed (exact comparison).
std::vector<std::string> vendor_list(const std::vector<MenuPlugin>& sorted);
// The submenu label of a vendor text.
std::string_view vendor_label(std::string_view vendor);

// One row of the search results: its text and the identifier a pick gives.
struct SearchRow {
  std::string text;
  std::string id;
  bool operator==(const SearchRow&) const = default;
};
// The search rows: matching built-ins sorted by lower-cased name, then the matching hosted
// plug-ins (name or vendor) sorted by (lower-cased name, format label "AU", "CLAP",
// "VST3").
std::vector<SearchRow> search_rows(const MenuSearch& search, bool instrument, const HostedLists& lists);

// The menu bodies.
// An insert slot's menu.
void plugin_menu(ui::View& view, gui::Ui& ui, std::uint64_t track, std::size_t slot, bool occupied);
// The search results below a search field; the picked identifier.
std::optional<std::string> plugin_search(gui::Ui& ui, const MenuSearch& search, bool instrument);
// The three format submenus; the picked identifier.
std::optional<std::string> hosted_menus(gui::Ui& ui, bool instrument);
// One format's vendor submenus; the picked identifier.
std::optional<std::string> vendor_menus(gui::Ui& ui, const std::vector<MenuPlugin>& list, std::string_view empty_text);

}  // namespace zadoziv::mix_window
