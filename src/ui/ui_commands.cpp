// The table of UI-only commands.

#include "ui/ui_commands.hpp"

#include <algorithm>

namespace zadoziv::menus {

// Rows 52 to 57, 59 and 60 have no menu path of their own: the menus reach them through
// their alias paths ("Setup > I/O..." and the like), which open rather than toggle.
// Row 49's path is not in the menu tree; only its shortcut reaches it.
const std::array<UiCommand, kUiCommands> UI_COMMANDS = {{
    {"ui.dock", "Arrange Panel", "", std::nullopt},
    {"ui.dock.reset", "Reset Panel Layout", "Window > Reset Panel Layout", std::nullopt},
    {"window.mix", "Mix", "Window > Mix", "Cmd+="},
    {"window.edit", "Edit", "Window > Edit", "Cmd+="},
    {"window.toggle_mix_edit", "Toggle Mix/Edit", "", "Cmd+="},
    {"window.mix_separate", "Mix in Separate Window", "", std::nullopt},
    {"window.transport", "Transport", "Window > Transport", "Cmd+1"},
    {"window.big_counter", "Big Counter", "Window > Big Counter", "Cmd+3"},
    {"window.memory_locations", "Memory Locations", "Window > Memory Locations", "Cmd+5"},
    {"window.undo_history", "Undo History", "Window > Undo History", std::nullopt},
    {"window.clip_list", "Clip List", "Window > Clip List", std::nullopt},
    {"window.track_list", "Track List", "View > Other Displays > Track List", std::nullopt},
    {"window.clip_list_view", "Clip List", "View > Other Displays > Clip List", std::nullopt},
    {"window.narrow_mix", "Narrow Mix", "View > Narrow Mix", "Cmd+Alt+M"},
    {"window.session_info", "Session Info", "", std::nullopt},
    {"window.audio_health", "Session Audio Health", "", std::nullopt},
    {"window.about", "About Dazuvoda Ridoz", "", std::nullopt},
    {"window.close", "Close Window", "Window > Close Window", "Cmd+W"},
    {"window.hide_floating", "Hide All Floating Windows", "Window > Hide All Floating Windows", "Cmd+Ctrl+W"},
    {"window.midi_editor", "MIDI Editor", "Window > MIDI Editor", std::nullopt},
    {"window.universe", "Universe", "View > Other Displays > Universe", "Alt+7"},
    {"window.video", "Video", "Window > Video", "Cmd+9"},
    {"window.video_universe", "Video Universe", "Window > Video Universe", std::nullopt},
    {"window.automation", "Automation", "Window > Automation", "Cmd+4"},
    {"window.color_palette", "Color Palette", "Window > Color Palette", std::nullopt},
    {"window.disk_usage", "Disk Usage", "Window > Disk Usage", std::nullopt},
    {"window.system_usage", "System Usage", "Window > System Usage", std::nullopt},
    {"window.task_manager", "Task Manager", "Window > Task Manager", "Alt+'"},
    {"window.metadata", "Metadata Inspector", "Window > Metadata Inspector", std::nullopt},
    {"window.event_list", "MIDI Event List", "Window > MIDI Event List", "Alt+="},
    {"window.midi_keyboard", "MIDI Keyboard", "Window > MIDI Keyboard", "Shift+K"},
    {"window.workspace", "Workspace", "Window > New Workspace > Default", "Alt+I"},
    {"window.workspace_presets", "Workspace", "Window > New Workspace > Track Presets", std::nullopt},
    {"window.workspace_sounds", "Workspace", "Window > New Workspace > Radoravaz", std::nullopt},
    {"window.workspace_front", "Workspaces to Front", "Window > Workspaces > Bring to Front", "Alt+J"},
    {"window.workspace_close", "Close All Workspaces", "Window > Workspaces > Close All Workspaces", std::nullopt},
    {"window.configurations", "Window Configuration List", "Window > Configurations > Window Configuration List", "Cmd+Alt+J"},
    {"window.config_new", "New Configuration", "Window > Configurations > New Configuration...", std::nullopt},
    {"window.config_update", "Update Active Configuration", "Window > Configurations > Update Active Configuration", std::nullopt},
    {"window.config_auto_update", "Auto-Update Active Configuration", "Window > Configurations > Auto-Update Active Configuration", std::nullopt},
    {"window.renderer", "Renderer", "Window > Renderer", std::nullopt},
    {"window.ui_customization", "UI Customization", "Window > UI Customization", std::nullopt},
    {"window.arrange_tile", "Tile", "Window > Arrange > Tile", std::nullopt},
    {"window.arrange_tile_h", "Tile Horizontal", "Window > Arrange > Tile Horizontal", std::nullopt},
    {"window.arrange_tile_v", "Tile Vertical", "Window > Arrange > Tile Vertical", std::nullopt},
    {"window.arrange_cascade", "Cascade", "Window > Arrange > Cascade", std::nullopt},
    {"window.midi_front", "MIDI Editors to Front", "Window > MIDI Editors > Bring to Front", std::nullopt},
    {"window.midi_back", "MIDI Editors to Back", "Window > MIDI Editors > Send to Back", std::nullopt},
    {"window.clip_effects", "Clip Effects", "Window > Clip Effects", std::nullopt},
    {"window.clip_effects_dock", "Clip Effects", "View > Other Displays > Lower Dock > Clip Effects", "Alt+6"},
    {"window.search", "Search", "Window > Vedezod Search", "Cmd+Ctrl+S"},
    {"window.score", "Score Editor", "Window > Score Editor", "Cmd+Ctrl+="},
    {"window.beat_detective", "Dize Vovavuved", "", std::nullopt},
    {"window.tempo_ops", "Tempo Operations", "", std::nullopt},
    {"window.time_ops", "Time Operations", "", std::nullopt},
    {"window.midi_ops", "MIDI Operations", "", std::nullopt},
    {"window.rtp", "MIDI Real-Time Properties", "", std::nullopt},
    {"window.playback_engine", "Playback Engine", "", std::nullopt},
    {"ui.audio_device", "Audio Device", "", std::nullopt},
    {"window.io_setup", "I/O Setup", "", std::nullopt},
    {"window.shortcuts", "Keyboard Shortcuts", "", std::nullopt},
    {"view.mix_section", "Mix Window View", "", std::nullopt},
    {"ui.new_tracks_dialog", "New Tracks…", "", std::nullopt},
    {"ui.bounce_dialog", "Bounce Mix…", "", std::nullopt},
    {"ui.set", "Set UI State", "", std::nullopt},
    {"ui.theme", "Appearance", "", std::nullopt},
}};

// Tells UI commands apart from the rest: an id outside the table, such as "edit.move_clips", gives
// null, so callers must test the result before using it. The id is the only usable key, because
// labels and shortcuts repeat: "Clip List" labels both "window.clip_list" and
// "window.clip_list_view", and "Cmd+=" belongs to "window.mix", "window.edit" and
// "window.toggle_mix_edit". Menu paths do not work either, since many rows leave theirs empty.
const UiCommand* find_ui_command(std::string_view id) {
  // A linear scan in table order that compares the whole id, case included, so "Window.Mix" finds
  // nothing. No order of rows is needed for the search, but ids must stay unique, as a second row
  // with the same id would never be reached. `kUiCommands` must also match the number of rows:
  // with too few, the array would be filled up with blank rows, and an empty id would then match
  // the first of them instead of giving null.
  const auto it = std::ranges::find(UI_COMMANDS, id, &UiCommand::id);
  // The end test has to come before the dereference, as the end iterator refers to no row. The
  // pointer leads into the constant table itself, not to a copy, so it stays valid for as long as
  // the table exists and the caller must not free it.
  return it == UI_COMMANDS.end() ? nullptr : &*it;
}

}  // namespace zadoziv::menus
