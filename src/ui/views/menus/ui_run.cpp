// The UI-only commands.

#include <algorithm>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "ui/app.hpp"
#include "ui/ui_commands.hpp"
#include "ui/views/menus/model.hpp"

namespace zadoziv::menus {

namespace {

// Commands that set or flip one UiState flag.
struct Toggle {
  // Compared whole with the command id in answer(), so an entry matches one exact spelling.
  std::string_view id;
  // A pointer to member names the field without a UiState at hand, which lets the table be
  // constexpr; answer() applies it to the live state with s.*(t->flag).
  bool UiState::* flag;
};
// Two ids may share a flag: window.clip_list and window.clip_list_view both act on show_clip_list,
// so either one undoes the other. window.audio_health and window.mix_separate have a row here and
// extra steps in answer().
constexpr Toggle kToggles[] = {
    {"window.transport", &UiState::show_transport},
    {"window.big_counter", &UiState::show_big_counter},
    {"window.memory_locations", &UiState::show_memory_locations},
    {"window.undo_history", &UiState::show_undo_history},
    {"window.clip_list", &UiState::show_clip_list},
    {"window.track_list", &UiState::show_tracks_list},
    {"window.clip_list_view", &UiState::show_clip_list},
    {"window.narrow_mix", &UiState::narrow_mix},
    {"window.session_info", &UiState::show_session_info},
    {"window.audio_health", &UiState::show_audio_health},
    {"window.about", &UiState::show_about},
    {"window.midi_editor", &UiState::show_midi_editor},
    {"window.universe", &UiState::show_universe},
    {"window.video", &UiState::show_video},
    {"window.video_universe", &UiState::show_video_universe},
    {"window.automation", &UiState::show_automation},
    {"window.color_palette", &UiState::show_color_palette},
    {"window.disk_usage", &UiState::show_disk_usage},
    {"window.system_usage", &UiState::show_system_usage},
    {"window.task_manager", &UiState::show_task_manager},
    {"window.metadata", &UiState::show_metadata},
    {"window.event_list", &UiState::show_event_list},
    {"window.midi_keyboard", &UiState::show_midi_keyboard},
    {"window.configurations", &UiState::show_configurations},
    {"window.clip_effects", &UiState::show_clip_effects},
    {"window.clip_effects_dock", &UiState::show_clip_effects},
    {"window.search", &UiState::show_search},
    {"window.score", &UiState::show_score},
    {"window.beat_detective", &UiState::show_beat_detective},
    {"window.tempo_ops", &UiState::show_tempo_ops},
    {"window.time_ops", &UiState::show_time_ops},
    {"window.midi_ops", &UiState::show_midi_ops},
    {"window.rtp", &UiState::show_rtp},
    {"window.playback_engine", &UiState::show_playback_engine},
    {"window.io_setup", &UiState::show_io_setup},
    {"window.shortcuts", &UiState::show_shortcuts},
    {"window.mix_separate", &UiState::mix_separate},
};

// Ids that set show_workspace to true and never flip it; window.workspace_close is the way back.
constexpr std::string_view kWorkspaceOpeners[] = {"window.workspace", "window.workspace_presets",
                                                  "window.workspace_sounds", "window.workspace_front"};
constexpr std::string_view kArrangers[] = {"window.arrange_tile", "window.arrange_tile_h", "window.arrange_tile_v",
                                           "window.arrange_cascade"};

json::Value object(std::string_view key, json::Value value) {
  json::Value o = json::Value::object();
  o[std::string(key)] = std::move(value);
  return o;
}

// The flag takes a boolean "value", else flips; answers {"value": the new state}.
json::Value toggle(bool& flag, const json::Value& params) {
  // Parameters that are not an object give end(), so they are handled as if "value" were missing.
  const auto v = params.is_object() ? params.find("value") : params.end();
  // With the flag true, {"value": true} keeps it true and {} turns it false; {"value": 1} also
  // flips it, since a number is not a boolean.
  flag = v != params.end() && v->is_boolean() ? v->get<bool>() : !flag;
  return object("value", flag);
}

// The answer for a known command whose hook is unset: an error with a reason, not the nullopt that
// means the id was not recognised.
UiResult unavailable(std::string_view what) { return std::unexpected(fmt::format("{} is not available", what)); }

// Both workspaces of a state, Edit first.
std::expected<void, std::string> validate(const UiState& s) {
  // The first failure is returned as it is, so the Mix workspace is checked only once the Edit one
  // has passed.
  if (auto r = s.docking.validate(); !r) return r;
  return s.mix_docking.validate_mix();
}

// Stores the present UI state as a JSON snapshot, as a new entry or, with `update`, in place of
// the last entry's state, whose name stays. A state that fails validate() is refused before the
// list is touched.
UiResult configuration(SoundApp& app, bool update) {
  if (auto r = validate(app.state); !r) return std::unexpected(r.error());
  UiState copy = app.state;
  // A snapshot leaves out the stored configurations; otherwise each would contain all those before
  // it and the state would swell with every save.
  copy.configurations.clear();
  auto snapshot = std::make_shared<const json::Value>(to_object(copy));
  auto& list = app.state.configurations;
  // An update with nothing stored yet falls through to the append, so it creates "Configuration 1"
  // instead of failing.
  if (update && !list.empty()) list.back().state = std::move(snapshot);
  else list.push_back(Configuration{fmt::format("Configuration {}", list.size() + 1), std::move(snapshot)});
  return object("configurations", list.size());
}

// Sets or flips the sections shown in the Mix window: "all" and "minimal" replace the whole list,
// while another name is removed if present and appended if not. With io and color shown, "io"
// leaves color, and a second "io" gives color, io.
UiResult mix_section(UiState& state, const json::Value& params) {
  const auto s = params.is_object() ? params.find("section") : params.end();
  if (s == params.end() || !s->is_string() || s->get_ref<const std::string&>().empty())
    return std::unexpected(std::string("`section` required"));
  // The reference points into params, not into the list, so it still holds while std::erase
  // removes the equal entry from views.
  const std::string& section = s->get_ref<const std::string&>();
  auto& views = state.mix_views;
  if (section == "all") views = {"inserts_ae", "inserts_fj", "sends_ae", "sends_fj", "io", "comments", "color"};
  else if (section == "minimal") views.clear();
  else if (std::ranges::find(views, section) != views.end()) std::erase(views, section);
  else views.push_back(section);
  json::Value list = json::Value::array();
  for (const auto& v : views) list.push_back(v);
  return object("mix_views", std::move(list));
}

// Lays the given keys over the current state and reads the result back as a whole. The live state
// is assigned only after both parsing and validation succeed, so a refused command changes
// nothing. The merge is one level deep: a nested object replaces the old value under its key
// entirely.
UiResult set_state(SoundApp& app, const json::Value& params) {
  json::Value merged = to_object(app.state);
  // Reading back takes the state's own keys only, so only those are merged. Each given
  // key is looked for among those few: the work grows with the keys given, where adding
  // each one to an object that keeps its keys in order grew with their square.
  if (params.is_object())
    for (auto it = params.begin(); it != params.end(); ++it)
      if (auto at = merged.find(it.key()); at != merged.end()) *at = it.value();
  auto read = from_object(merged);
  if (!read) return std::unexpected("bad ui state: " + read.error().to_string());
  if (auto r = validate(*read); !r) return std::unexpected(r.error());
  // Has to run before the assignment, while app still holds the old state and the new one can be
  // passed beside it.
  if (hooks().cancel_replaced_state) hooks().cancel_replaced_state(app, *read);
  app.state = std::move(*read);
  // Built from app.state because *read has been moved from by now.
  return object("ui", to_object(app.state));
}

// Closes a fixed set of windows and clears the plugin windows; flags not named here, such as
// show_clip_list or show_midi_editor, keep their value.
void hide_floating(SoundApp& app) {
  UiState& s = app.state;
  s.show_transport = s.show_memory_locations = s.show_big_counter = s.show_undo_history = false;
  s.show_session_info = s.show_audio_health = s.show_automation = false;
  s.plugin_windows.clear();
  s.dirizazoza.reset();
}

// Gives nullopt for an id with no branch here, an error for a known command that could not run,
// and otherwise the command's JSON answer.
std::optional<UiResult> answer(SoundApp& app, std::string_view id, const json::Value& params) {
  UiState& s = app.state;
  if (id == "ui.dock" || id == "ui.dock.reset") {
    if (!hooks().dock) return unavailable("Arranging panels");
    return hooks().dock(app, id == "ui.dock.reset", params);
  }
  // These three flags belong to SoundApp, so they cannot have rows in kToggles, whose pointers are
  // to UiState members.
  if (id == "window.renderer") return toggle(app.renderer_window, params);
  if (id == "window.ui_customization") return toggle(app.ui_customization_window, params);
  if (id == "window.config_auto_update") return toggle(app.config_auto_update, params);
  if (id == "window.mix") {
    s.window = MainWindow::Mix;
    // Raising applies only while Mix is a window of its own; otherwise setting s.window is what
    // brings it into view.
    app.raise_mix = s.mix_separate;
    return object("window", "mix");
  }
  if (id == "window.edit") {
    s.window = MainWindow::Edit;
    return object("window", "edit");
  }
  if (id == "window.toggle_mix_edit") {
    // With the Mix window separate, the other window of the two comes in front.
    if (s.mix_separate) {
      // The focus decides the direction: with Mix focused the main window is raised and the answer
      // is "Edit", else Mix is raised and the answer is "Mix". s.window is left alone.
      if (app.mix_focused) app.raise_main = true;
      else app.raise_mix = true;
      return object("window", app.mix_focused ? "Edit" : "Mix");
    }
    s.window = s.window == MainWindow::Edit ? MainWindow::Mix : MainWindow::Edit;
    return object("window", s.window == MainWindow::Edit ? "Edit" : "Mix");
  }
  // No return here: the report is dropped whether the window opens or closes, and the id then goes
  // on to its row in kToggles.
  if (id == "window.audio_health") app.health_report.reset();
  if (auto t = std::ranges::find(kToggles, id, &Toggle::id); t != std::end(kToggles)) {
    json::Value r = toggle(s.*(t->flag), params);
    if (id == "window.mix_separate") {
      // Set from the new value, so joining the windows also withdraws a raise still waiting.
      app.raise_mix = s.mix_separate;
      // Once the windows are joined there is no separate Mix window to hold the focus or a popup,
      // so both marks are cleared.
      if (!s.mix_separate) app.mix_focused = app.mix_popup_open = false;
    }
    return r;
  }
  if (id == "window.close" || id == "window.hide_floating") {
    hide_floating(app);
    return json::Value::object();
  }
  if (std::ranges::find(kWorkspaceOpeners, id) != std::end(kWorkspaceOpeners)) {
    s.show_workspace = true;
    return object("value", true);
  }
  if (id == "window.workspace_close") {
    s.show_workspace = false;
    return object("value", false);
  }
  if (id == "window.config_new" || id == "window.config_update") return configuration(app, id == "window.config_update");
  if (std::ranges::find(kArrangers, id) != std::end(kArrangers)) {
    // A missing hook is turned into the same kind of error a failed arrangement gives, so the
    // status line below covers both.
    auto r = hooks().arrange ? hooks().arrange(app) : std::expected<void, std::string>(std::unexpected(
                                                          std::string("no workspace to arrange")));
    // The failure is reported in the status text alone; the command still answers an empty object
    // and reset_areas is set either way.
    if (!r) s.status = "Panel windows could not be arranged: " + r.error();
    app.reset_areas = true;
    return json::Value::object();
  }
  // Unlike window.midi_editor, which flips the flag, the front and back commands set it, so
  // repeating one has no further effect.
  if (id == "window.midi_front") {
    s.show_midi_editor = true;
    return object("value", true);
  }
  if (id == "window.midi_back") {
    s.show_midi_editor = false;
    return json::Value::object();
  }
  if (id == "ui.audio_device") {
    if (!hooks().audio_device) return unavailable("The audio device");
    return hooks().audio_device(app, params);
  }
  if (id == "view.mix_section") return mix_section(s, params);
  // Answered with an error and not nullopt, so a caller learns which command to use instead.
  if (id == "ui.new_tracks_dialog")
    return std::unexpected(
        std::string("ui.new_tracks_dialog opens a dialog from the menu only; call track.new with parameters"));
  if (id == "ui.bounce_dialog")
    return std::unexpected(
        std::string("ui.bounce_dialog opens a dialog from the menu only; call file.bounce_mix with a path"));
  if (id == "ui.set") return set_state(app, params);
  if (id == "ui.theme") return theme_command(app, params);
  return std::nullopt;
}

}  // namespace

// One instance for the whole program, built on the first call and handed out by reference so that
// hooks can be assigned through it. Each member may be empty and is tested before it is called.
Hooks& hooks() {
  static Hooks h;
  return h;
}

std::optional<UiResult> run_ui_command(SoundApp& app, std::string_view id, const json::Value& params) {
  // The command list is the gate: an id it lacks never reaches answer(), so a new command needs an
  // entry there as well as a branch here.
  if (!find_ui_command(id)) return std::nullopt;
  std::optional<UiResult> r = answer(app, id, params);
  // The first test asks whether the id was handled, the second whether it succeeded; an error
  // leaves ui_changed as it was.
  if (r && *r) app.ui_changed = true;
  return r;
}

}  // namespace zadoziv::menus
