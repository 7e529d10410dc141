// The plug-in menus: lists, search rows and the menu bodies.

#include "ui/views/mix/plugin_menus.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <tuple>

#include "au-host/registry.hpp"
#include "base/utf8.hpp"
#include "clap-host/registry.hpp"
#include "dsp/info.hpp"
#include "dsp/plugins/builtins.hpp"
#include "commands/clap.hpp"
#include "vst3-host/registry.hpp"
#include "ui/window.hpp"

namespace zadoziv::mix_window {

namespace {

// Keeps either the instruments or the effects, in the list's order. The vendor's field name
// differs between descriptor types, so it is chosen at compile time.
template <class Descriptor>
std::vector<MenuPlugin> convert(const std::vector<Descriptor>& list, bool instrument) {
  std::vector<MenuPlugin> out;
  for (const Descriptor& d : list) {
    if (d.is_instrument != instrument) continue;
    if constexpr (requires { d.manufacturer; }) out.push_back({d.id, d.name, d.manufacturer});
    else out.push_back({d.id, d.name, d.vendor});
  }
  return out;
}

// Keeps "nothing remembered" apart from a remembered list that is empty.
template <class Descriptor>
std::optional<std::vector<MenuPlugin>> convert(const std::optional<std::vector<Descriptor>>& list, bool instrument) {
  if (!list) return std::nullopt;
  return convert(*list, instrument);
}

}  // namespace

// CLAP and VST3 come from their caches and may be absent, so building search rows starts no scan
// of them. Audio Units come straight from their registry's scan.
HostedLists remembered_lists(bool instrument) {
  return {convert(clap_host::registry::cached(), instrument), convert(vst3_host::registry::cached(), instrument),
          convert(au_host::registry::scan(), instrument)};
}

// Any format other than the two named here is taken as Audio Units.
std::vector<MenuPlugin> scanned_list(std::string_view format, bool instrument) {
  if (format == "CLAP") return convert(clap_host::registry::scan(), instrument);
  if (format == "VST3") return convert(vst3_host::registry::scan(), instrument);
  return convert(au_host::registry::scan(), instrument);
}

const dsp::PluginInfo* describe(std::string_view id) { return cmd::clap::plugin_info(id); }

// Categories come in the order of their first effect, and one that holds only instruments is left
// out.
std::vector<std::string_view> effect_categories() {
  std::vector<std::string_view> out;
  for (const auto& b : dsp::plugins::builtins()) {
    if (b.info->is_instrument) continue;
    const std::string_view name = dsp::to_text(b.info->category);
    if (std::ranges::find(out, name) == out.end()) out.push_back(name);
  }
  return out;
}

// Matches on the category's text, so a name from effect_categories can be passed back as it is.
// Each pair is id first, then name.
std::vector<std::pair<std::string_view, std::string_view>> effects_of(std::string_view category) {
  std::vector<std::pair<std::string_view, std::string_view>> out;
  for (const auto& b : dsp::plugins::builtins())
    if (!b.info->is_instrument && dsp::to_text(b.info->category) == category) out.emplace_back(b.info->id, b.info->name);
  return out;
}

std::vector<std::pair<std::string_view, std::string_view>> builtin_instruments() {
  std::vector<std::pair<std::string_view, std::string_view>> out;
  for (const auto& b : dsp::plugins::builtins())
    if (b.info->is_instrument) out.emplace_back(b.info->id, b.info->name);
  return out;
}

// Sorts by vendor, then name, both without regard to case. Each position occurs once in the keys,
// so no entry is moved from twice.
std::vector<MenuPlugin> vendor_sorted(std::vector<MenuPlugin> list) {
  // Keys made once per entry; the position breaks ties.
  std::vector<std::tuple<std::string, std::string, std::size_t>> keys;
  keys.reserve(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) keys.emplace_back(utf8::lower(list[i].vendor), utf8::lower(list[i].name), i);
  std::ranges::sort(keys);
  std::vector<MenuPlugin> out;
  out.reserve(list.size());
  for (const auto& k : keys) out.push_back(std::move(list[std::get<2>(k)]));
  return out;
}

// Compares with the last vendor added only, so equal vendors must already be adjacent: Acme, Beta,
// Acme would list Acme twice.
std::vector<std::string> vendor_list(const std::vector<MenuPlugin>& sorted) {
  std::vector<std::string> out;
  for (const MenuPlugin& p : sorted)
    if (out.empty() || out.back() != p.vendor) out.push_back(p.vendor);
  return out;
}

std::string_view vendor_label(std::string_view vendor) { return vendor.empty() ? "Unknown vendor" : vendor; }

// Built-in plug-ins come first, by name, then the hosted ones of all formats mixed by name.
// Built-ins match on their name alone, hosted ones on name or vendor.
std::vector<SearchRow> search_rows(const MenuSearch& search, bool instrument, const HostedLists& lists) {
  std::vector<SearchRow> rows;
  {
    std::vector<std::tuple<std::string, std::size_t, const dsp::PluginInfo*>> builtins;
    // Counts the plug-ins that do not match too, so equal names keep their built-in order.
    std::size_t i = 0;
    for (const auto& b : dsp::plugins::builtins()) {
      if (b.info->is_instrument == instrument && search.matches(b.info->name))
        builtins.emplace_back(utf8::lower(b.info->name), i, b.info);
      ++i;
    }
    // Leaves the info pointer out of the comparison, so the order does not depend on addresses.
    std::ranges::sort(builtins, [](const auto& a, const auto& b) {
      return std::tie(std::get<0>(a), std::get<1>(a)) < std::tie(std::get<0>(b), std::get<1>(b));
    });
    for (const auto& [key, pos, info] : builtins) rows.push_back({info->name, info->id});
  }
  // Points into the caller's lists, which stay alive and unchanged until the rows are made; the
  // rows then hold the hosted texts they show.
  struct Hosted {
    std::string name_key;
    std::string_view label;
    std::size_t pos;
    const MenuPlugin* plugin;
  };
  std::vector<Hosted> hosted;
  auto add = [&](const std::vector<MenuPlugin>& list, std::string_view label) {
    for (const MenuPlugin& p : list)
      if (search.matches(p.name) || search.matches(p.vendor))
        hosted.push_back({utf8::lower(p.name), label, hosted.size(), &p});
  };
  if (lists.clap) add(*lists.clap, "CLAP");
  if (lists.vst3) add(*lists.vst3, "VST3");
  add(lists.au, "AU");
  // One plug-in installed in several formats shows as neighbouring rows in label order: AU, CLAP,
  // VST3.
  std::ranges::sort(hosted, [](const Hosted& a, const Hosted& b) {
    return std::tie(a.name_key, a.label, a.pos) < std::tie(b.name_key, b.label, b.pos);
  });
  for (const Hosted& h : hosted) {
    const MenuPlugin& p = *h.plugin;
    // A plug-in Comp by Acme reads "Comp — Acme (CLAP)", and without a vendor "Comp (CLAP)".
    rows.push_back({p.vendor.empty() ? fmt::format("{} ({})", p.name, h.label)
                                     : fmt::format("{} \u2014 {} ({})", p.name, p.vendor, h.label),
                    p.id});
  }
  return rows;
}

// Rebuilds the rows on each call and returns the picked plug-in's id, or nothing while none is
// picked.
std::optional<std::string> plugin_search(gui::Ui& ui, const MenuSearch& search, bool instrument) {
  const std::vector<SearchRow> rows = search_rows(search, instrument, remembered_lists(instrument));
  std::optional<std::string> picked;
  std::vector<std::string> texts;
  texts.reserve(rows.size());
  for (const SearchRow& r : rows) texts.push_back(r.text);
  // Measured over all the rows, so the width does not depend on which of them are in view.
  const float width = row_list_width(ui.ctx(), texts);
  const auto index = search.rows(ui, rows.size(), 320, width, [&](gui::Ui& list, std::size_t i, bool highlighted) {
    return menu_row(list, highlighted, rows[i].text, search.id.with("row", i));
  });
  if (index && *index < rows.size()) picked = rows[*index].id;
  if (rows.empty()) ui.weak_label("No matches");
  // Scan buttons show only for formats with nothing remembered. The rows above are already built,
  // so what a scan finds cannot appear before a later call. Audio Units need no button, since
  // their rows come from a scan already.
  const bool clap = clap_host::registry::cached().has_value();
  const bool vst3 = vst3_host::registry::cached().has_value();
  if (!clap || !vst3) {
    ui.separator();
    ui.horizontal([&](gui::Ui& row) {
      if (!clap && row.small_button("Scan CLAP").clicked) (void)clap_host::registry::scan();
      if (!vst3 && row.small_button("Scan VST3").clicked) (void)vst3_host::registry::scan();
    });
  }
  return picked;
}

// One submenu per vendor, in sorted order. An empty list shows the given text instead.
std::optional<std::string> vendor_menus(gui::Ui& ui, const std::vector<MenuPlugin>& list, std::string_view empty_text) {
  if (list.empty()) {
    ui.label(empty_text);
    return std::nullopt;
  }
  const std::vector<MenuPlugin> sorted = vendor_sorted(list);
  const std::vector<std::string> vendors = vendor_list(sorted);
  // Leaves 80 points of the screen free but never goes below 160: a height of 1000 gives 920, and
  // 200 gives 160.
  const float limit = std::max(ui.ctx().screen_rect().height() - 80, 160.0f);
  std::optional<std::string> picked;
  for (const std::string& vendor : vendors) {
    ui.menu_button(
        vendor_label(vendor),
        [&](gui::Ui& menu) {
          // Compares the vendor itself, not its label, so plug-ins with an empty vendor are found
          // under "Unknown vendor".
          for (const MenuPlugin& p : sorted)
            if (p.vendor == vendor && menu.menu_item(p.name).clicked) picked = p.id;
        },
        limit);
  }
  return picked;
}

std::optional<std::string> hosted_menus(gui::Ui& ui, bool instrument) {
  // Each row holds the menu's label, the format name scanned_list expects and the text for an
  // empty list.
  static constexpr std::array<std::array<std::string_view, 3>, 3> kFormats{{
      {"CLAP", "CLAP", "No CLAP plugins found"},
      {"VST3", "VST3", "No VST3 plugins found"},
      {"Audio Units", "AU", "No Audio Units found"},
  }};
  const float limit = std::max(ui.ctx().screen_rect().height() - 80, 160.0f);
  std::optional<std::string> picked;
  for (const auto& [label, format, empty] : kFormats) {
    ui.menu_button(
        label,
        [&](gui::Ui& menu) {
          // The scan is called from the menu's body, so a format is scanned only when its body
          // runs.
          if (auto p = vendor_menus(menu, scanned_list(format, instrument), empty)) picked = std::move(p);
        },
        limit);
  }
  return picked;
}

// Typing a search replaces the whole menu with matching rows; otherwise the slot's own actions
// come first, then built-in effects by category, then hosted formats. Picks go through run_pick as
// commands.
void plugin_menu(ui::View& view, gui::Ui& ui, std::uint64_t track, std::size_t slot, bool occupied) {
  // The id includes track and slot, so the search text of one slot is not shared with another.
  const MenuSearch search = MenuSearch::show(ui, gui::Id::make("plugin-search").with("track", track).with_value(slot),
                                             "Search plugins\u2026");
  auto insert = [&](std::string_view plugin) {
    run_pick(view, ui, "mix.insert", json::Box{{"track", track}, {"slot", slot}, {"plugin", std::string(plugin)}});
  };
  if (!search.query.empty()) {
    // False asks for effects, here and in the hosted menus below, so instruments are not offered
    // for an insert slot.
    if (auto id = plugin_search(ui, search, false)) insert(*id);
    return;
  }
  // Bypass and removal act on an existing insert, so an empty slot does not offer them.
  if (occupied) {
    if (ui.button("Bypass").clicked) run_pick(view, ui, "mix.insert_bypass", json::Box{{"track", track}, {"slot", slot}});
    if (ui.button("no insert").clicked)
      run_pick(view, ui, "mix.insert_remove", json::Box{{"track", track}, {"slot", slot}});
    ui.separator();
  }
  for (std::string_view category : effect_categories()) {
    ui.menu_button(category, [&](gui::Ui& menu) {
      for (const auto& [id, name] : effects_of(category))
        if (menu.menu_item(name).clicked) insert(id);
    });
  }
  if (auto id = hosted_menus(ui, false)) insert(*id);
}

}  // namespace zadoziv::mix_window
