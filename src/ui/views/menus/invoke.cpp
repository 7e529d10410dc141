// Choosing a menu item, and the dialog and save decisions of keyboard shortcuts.

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>

#include "ui/app.hpp"
#include "ui/dialogs.hpp"
#include "ui/views/menus/model.hpp"

namespace zadoziv::menus {

namespace {

// Decides whether a chosen command opens a dialog, asks about saving or runs at once. invoke_menu
// tries the special cases first, then a dialog, then the save question, and runs the command only
// when none of them took it. invoke_shortcut_dialog makes the same dialog and save checks for a
// key press but leaves the running to its caller.
constexpr std::array<std::string_view, 20> kDialogCommands = {
    "track.new",        "clip.clear",       "session.new",       "session.open",     "session.save",
    "session.save_as",  "session.save_copy", "file.bounce_mix",  "file.import_midi", "file.import_audio",
    "file.score_setup", "track.group",      "edit.repeat",       "edit.shift",       "edit.fades_create",
    "edit.strip_silence", "event.quantize", "event.transpose",   "setup.session",    "clip.rename"};

}  // namespace

bool is_dialog_command(cmd::CommandTable table, std::string_view command) {
  return std::ranges::find(kDialogCommands, command) != kDialogCommands.end() ||
         dialogs::path_key(table, command).has_value();
}

void invoke_menu(SoundApp& app, std::string_view command, std::string_view path) {
  // A tool window's alias path opens its window rather than toggling it.
  if (auto it = std::ranges::find(MENU_ALIASES, path, &catalog::Alias::path);
      it != MENU_ALIASES.end() && it->command.starts_with("window.")) {
    json::Value open = json::Value::object();
    open["value"] = true;
    (void)app.run(it->command, open);
    return;
  }
  // Only sets which process is selected in the state; without a string "process" parameter the
  // selection is cleared.
  if (command == "dirizazoza.process") {
    const json::Value params = params_for(path, command);
    const auto process = params.find("process");
    if (process != params.end() && process->is_string()) app.state.dirizazoza = process->get<std::string>();
    else app.state.dirizazoza.reset();
    return;
  }
  // A listed command whose dialog does not open falls through to the steps below.
  if (is_dialog_command(app.engine.table(), command) && app.dialogs.open_for_command(app.engine, command)) return;
  if (command == "ui.bounce_dialog" || command == "ui.new_tracks_dialog") {
    app.dialogs.open_for_command(app.engine, command == "ui.bounce_dialog" ? "file.bounce_mix" : "track.new");
    return;
  }
  const json::Value params = params_for(path, command);
  // Must come before the run, since a true return means the command is not to run now.
  if (dialogs::ask_to_save(app, command, params)) return;
  (void)app.run(command, params);
}

bool invoke_shortcut_dialog(SoundApp& app, std::string_view command) {
  // True means the key press was taken by a dialog or the save question; false means nothing has
  // run yet.
  if (is_dialog_command(app.engine.table(), command) && app.dialogs.open_for_command(app.engine, command)) return true;
  return dialogs::ask_to_save(app, command, json::Value::object());
}

}  // namespace zadoziv::menus
