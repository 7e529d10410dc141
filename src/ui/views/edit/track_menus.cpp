// The track header's context menu and view menu.

#include "ui/views/edit/track_menus.hpp"

#include <algorithm>

#include "dsp/plugins/builtins.hpp"
#include "gui/context.hpp"
#include "model/automation.hpp"
#include "model/session.hpp"
#include "ui/dialogs.hpp"
#include "ui/views/edit/main_rules.hpp"
#include "ui/views/edit/rulers.hpp"
#include "ui/views/edit/selection.hpp"
#include "ui/window.hpp"

namespace zadoziv::edit_window {

namespace {

// Unwraps the ids to plain numbers, the form in which the commands' "tracks" parameter is sent.
std::vector<std::uint64_t> id_list(const std::vector<ids::TrackId>& ids) {
  std::vector<std::uint64_t> a;
  for (ids::TrackId t : ids) a.push_back(t.value);
  return a;
}

bool contains(const std::vector<ids::TrackId>& v, ids::TrackId t) { return std::ranges::find(v, t) != v.end(); }

}  // namespace

// The selection is only read: a click on a track outside it acts on that track and leaves the
// selection as it was.
std::vector<ids::TrackId> menu_targets(const session::Session& s, ids::TrackId clicked) {
  if (contains(s.edit.selected_tracks, clicked)) return s.edit.selected_tracks;
  return {clicked};
}

// Walks the session's tracks rather than the targets, so a track that qualifies twice is listed
// once and an id no longer in the session drops out. Alt+Shift on an unselected track gives that
// track and the selected ones.
std::vector<ids::TrackId> menu_height_targets(const session::Session& s, const std::vector<ids::TrackId>& targets,
                                              bool alt, bool shift) {
  std::vector<ids::TrackId> out;
  for (const auto& t : s.tracks) {
    const bool take = contains(targets, t->id) || (alt && !shift && track_shown(s, *t)) ||
                      (alt && shift && contains(s.edit.selected_tracks, t->id));
    if (take) out.push_back(t->id);
  }
  return out;
}

void track_context_menu(ui::View& view, gui::Ui& ui, ids::TrackId clicked) {
  // `s` and the track pointers below refer into this snapshot, so it must stay in scope until the
  // menu is drawn.
  const auto snapshot = view.session();
  const session::Session& s = *snapshot;
  const std::vector<ids::TrackId> targets = menu_targets(s, clicked);
  const auto run = [&](std::string_view command, json::Box params) {
    (void)view.run(command, params);
    ui.close_menu();
  };
  for (const MenuItem& item : kTrackMenuItems) {
    // menu_item both draws the entry and reports the click, so the loop has to visit every entry
    // on each pass.
    if (!ui.menu_item(item.label).clicked) continue;
    // Renaming opens a dialog instead of running a command, and it concerns the clicked track
    // alone even when several are selected. If the track is gone, the name starts empty.
    if (item.command == "ui.rename_track") {
      const track::Track* t = s.track(clicked);
      view.dialogs().open = dialogs::RenameTrack{t ? t->name : std::string(), clicked};
      ui.close_menu();
    } else {
      run(item.command, json::Box{{"tracks", id_list(targets)}});
    }
  }
  const auto folders = folder_list(s, targets);
  // Without a folder to offer, the submenu is left out altogether.
  if (!folders.empty())
    ui.menu_button("Move to Folder", [&](gui::Ui& m) {
      for (const auto& [id, name] : folders)
        if (m.menu_item(name).clicked) {
          (void)view.run("track.move_to_folder", json::Box{{"tracks", id_list(targets)}, {"folder", id.value}});
          m.close_menu();
        }
    });
  const track::Track* t = s.track(clicked);
  // The clicked track decides whether the entry appears, but the command goes to all targets.
  // menu_item must stay last in the condition, because calling it draws the entry.
  if (t && t->folder && ui.menu_item("Remove from Folder").clicked)
    run("track.remove_from_folder", json::Box{{"tracks", id_list(targets)}});
  ui.separator();
  ui.menu_button("Track Height", [&](gui::Ui& m) {
    for (std::string_view preset : kHeightPresets)
      if (m.menu_item(preset).clicked) {
        // The modifiers are read at the click, so Alt or Shift can be pressed after the menu is
        // open.
        const gui::Modifiers mods = m.ctx().modifiers();
        const auto ids = menu_height_targets(s, targets, mods.alt, mods.shift);
        (void)view.run("track.height", json::Box{{"tracks", id_list(ids)}, {"height", preset}});
        m.close_menu();
      }
  });
  ui.menu_button("Track Color", [&](gui::Ui& m) {
    for (std::size_t i = 0; i < kTrackPalette.size(); ++i) {
      const std::uint32_t c = kTrackPalette[i];
      // Swatches have no label to tell them apart, so the palette index goes into each one's id.
      const gui::Response r = m.allocate({120, 14}, gui::Sense::clicking(), m.id().with("swatch", i));
      // Palette colours are packed as 0xRRGGBB, and the casts keep the low byte after each shift:
      // 0x5684d6 gives 0x56, 0x84 and 0xd6.
      m.painter().rect_filled(r.rect, gui::Rounding::same(2),
                              gui::Color32::rgb(static_cast<std::uint8_t>(c >> 16), static_cast<std::uint8_t>(c >> 8),
                                                static_cast<std::uint8_t>(c)));
      // The command carries the palette index, not the colour, so reordering kTrackPalette changes
      // what an index stands for.
      if (r.clicked) {
        (void)view.run("track.color", json::Box{{"tracks", id_list(targets)}, {"color", static_cast<std::uint64_t>(i)}});
        m.close_menu();
      }
    }
  });
}

// Lists the views particular to the track's kind first, then volume, pan and mute, which every
// kind gets. Kinds not named in the switch offer just those three.
std::vector<ViewEntry> view_entries(const track::Track& t) {
  std::vector<std::string_view> ids;
  switch (t.kind) {
    case track::TrackKind::Midi:
    case track::TrackKind::Instrument: ids = {"notes", "regions", "blocks"}; break;
    case track::TrackKind::Audio:
    case track::TrackKind::Video: ids = {"waveform", "blocks", "clip_gain", "playlists"}; break;
    default: break;
  }
  for (std::string_view a : {"volume", "pan", "mute"}) ids.push_back(a);
  std::vector<ViewEntry> out;
  for (std::string_view id : ids) out.push_back({std::string(id), view_label(id), t.view == id});
  return out;
}

std::vector<PluginViews> plugin_view_entries(const track::Track& t) {
  std::vector<PluginViews> out;
  // Ten slots at most are listed, which keeps the slot letters within 'a' to 'j'.
  for (std::size_t i = 0; i < t.mixer.inserts.size() && i < 10; ++i) {
    const auto& ins = t.mixer.inserts[i];
    // Skipped slots still advance i, so the letter names the slot and not the group's place in the
    // menu: a plug-in in the third slot is 'c' even when the first two are empty.
    if (!ins) continue;
    const auto builtins = dsp::plugins::builtins();
    const auto b = std::ranges::find_if(builtins, [&](const dsp::plugins::BuiltIn& x) { return x.info->id == ins->plugin; });
    // The parameters come from the built-in table, so a plug-in not found there gets no group.
    if (b == builtins.end()) continue;
    PluginViews group{b->info->name, {}};
    const char letter = static_cast<char>('a' + i);
    for (const auto& p : b->info->params)
      group.params.push_back({"plugin:" + std::string(1, letter) + ":" + p.id, p.name, false});
    out.push_back(std::move(group));
  }
  return out;
}

// Unlike the context menu, this acts on the one track given, whatever is selected.
void view_menu(ui::View& view, gui::Ui& ui, const track::Track& t) {
  // Takes the Ui as a parameter so that the same code serves the top level and the plug-in
  // submenus, closing the menu through the one that drew the entry.
  const auto choose = [&](gui::Ui& m, const ViewEntry& e) {
    if (m.selectable(e.selected, e.label).clicked) {
      (void)view.run("track.view", json::Box{{"track", t.id.value}, {"view", e.id}});
      m.close_menu();
    }
  };
  for (const ViewEntry& e : view_entries(t)) choose(ui, e);
  for (const PluginViews& g : plugin_view_entries(t))
    ui.menu_button(g.label, [&](gui::Ui& m) {
      for (const ViewEntry& e : g.params) choose(m, e);
    });
}

}  // namespace zadoziv::edit_window
