// Which native window comes in front while the mix window is separate.

#include "ui/front.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <utility>

#include "ui/app.hpp"

namespace zadoziv::front {

namespace {

// The windows and panels of the main window that a flag of the UI state shows.
struct Flag {
  std::string_view key;
  // A pointer to member lets the table stay constant while one loop in shown() tests each flag on
  // whichever UiState it is given.
  bool UiState::* flag;
};
// Row order is free because shown() sorts its result. A flag without a row here goes unreported,
// so step() would notice neither its opening nor its closing.
constexpr Flag kFlags[] = {
    {"tracks_list", &UiState::show_tracks_list},
    {"clip_list", &UiState::show_clip_list},
    {"transport", &UiState::show_transport},
    {"memory_locations", &UiState::show_memory_locations},
    {"big_counter", &UiState::show_big_counter},
    {"undo_history", &UiState::show_undo_history},
    {"session_info", &UiState::show_session_info},
    {"audio_health", &UiState::show_audio_health},
    {"about", &UiState::show_about},
    {"midi_editor", &UiState::show_midi_editor},
    {"universe", &UiState::show_universe},
    {"automation", &UiState::show_automation},
    {"color_palette", &UiState::show_color_palette},
    {"disk_usage", &UiState::show_disk_usage},
    {"system_usage", &UiState::show_system_usage},
    {"task_manager", &UiState::show_task_manager},
    {"metadata", &UiState::show_metadata},
    {"event_list", &UiState::show_event_list},
    {"midi_keyboard", &UiState::show_midi_keyboard},
    {"workspace", &UiState::show_workspace},
    {"configurations", &UiState::show_configurations},
    {"playback_engine", &UiState::show_playback_engine},
    {"io_setup", &UiState::show_io_setup},
    {"shortcuts", &UiState::show_shortcuts},
    {"clip_effects", &UiState::show_clip_effects},
    {"beat_detective", &UiState::show_beat_detective},
    {"tempo_ops", &UiState::show_tempo_ops},
    {"time_ops", &UiState::show_time_ops},
    {"midi_ops", &UiState::show_midi_ops},
    {"rtp", &UiState::show_rtp},
    {"score", &UiState::show_score},
    {"video", &UiState::show_video},
    {"video_universe", &UiState::show_video_universe},
};

// Both lists must be sorted, as set_difference requires. For example, {"about", "score"} minus
// {"about"} gives {"score"}.
std::vector<std::string> minus(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  std::vector<std::string> out;
  std::ranges::set_difference(a, b, std::back_inserter(out));
  return out;
}

// Needs sorted input too, and returns sorted output, so the result can be stored in the state and
// passed to these helpers again.
std::vector<std::string> common(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  std::vector<std::string> out;
  std::ranges::set_intersection(a, b, std::back_inserter(out));
  return out;
}

}  // namespace

std::string plugin_key(std::uint64_t track, std::uint64_t slot) { return fmt::format("plugin:{}:{}", track, slot); }

std::vector<std::string> shown(const SoundApp& app, bool record_hint) {
  const UiState& s = app.state;
  std::vector<std::string> out;
  for (const Flag& f : kFlags)
    if (s.*(f.flag)) out.emplace_back(f.key);
  for (const PluginWindow& w : s.plugin_windows) out.push_back(plugin_key(w[0], w[1]));
  if (app.modal_up()) out.emplace_back("modal");
  if (s.show_search) out.emplace_back("palette");
  if (app.open_send) out.emplace_back("send");
  if (record_hint) out.emplace_back("record_hint");
  if (s.dirizazoza) out.emplace_back("dirizazoza");
  if (app.renderer_window) out.emplace_back("renderer");
  if (app.ui_customization_window) out.emplace_back("appearance");
  std::ranges::sort(out);
  // unique drops only adjacent repeats, hence the sort before it. Two plugin_windows entries with
  // the same track and slot collapse into one key.
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

void note(State& state, Window w, const Signs& signs) {
  const bool came_front = signs.focused && !signs.was_focused;
  // Read before the next line clears the flag; in the other order, a raise made by step() would
  // pass for the user's own switch.
  const bool brought = w == Window::Main && state.raised_main;
  // The flag excuses a single arrival. After step() raises the main window, its first focused
  // frame leaves working at Mix; if the user later leaves and returns, that counts as his choice
  // and sets Main.
  if (w == Window::Main && signs.focused) state.raised_main = false;
  if (signs.pressed || signs.typed || (came_front && !brought)) state.working = w;
}

Raise step(State& state, std::vector<std::string> now, const std::vector<std::string>& asked, bool modal,
           bool mix_came_front) {
  // The set operations below and the stored state.shown depend on this order, so the caller's
  // order does not matter.
  std::ranges::sort(now);
  Raise r;
  // exchange clears fresh as it reads it, so just one frame takes this branch. It records what
  // shows as the baseline, without which every window already open would look newly opened.
  if (std::exchange(state.fresh, false)) {
    // What showed before the mix window opened was asked for elsewhere; a modal up then
    // still brings the main window in front of the new window.
    r.main = modal;
  } else {
    std::vector<std::string> again = asked;
    std::ranges::sort(again);
    // Intersecting with now discards asked keys that are not showing. With shown {"send"}, now
    // {"score", "send"} and asked {"send"}, opened is {"score"} and reopened is {"send"}.
    const std::vector<std::string> opened = minus(now, state.shown), reopened = common(again, now);
    std::vector<std::string> asked_now;
    std::ranges::set_union(opened, reopened, std::back_inserter(asked_now));
    // While the user works in the main window nothing becomes owed, so closing such a window later
    // moves no window.
    if (!asked_now.empty() && state.working == Window::Mix) {
      std::vector<std::string> owed;
      // The union is built in a separate list because set_union must not write over its own
      // inputs.
      std::ranges::set_union(state.owed, asked_now, std::back_inserter(owed));
      state.owed = std::move(owed);
      r.main = true;
    }
    // Raising on the change, not on the state, keeps an open modal from pulling the main window
    // forward in every frame.
    if (modal && (!state.modal || mix_came_front)) r.main = true;
    // Something asked for from the mix window closed: the window the user last worked in
    // comes in front (the main one is there already, having taken his click), once no
    // modal holds the input.
    if (!minus(state.owed, now).empty()) state.back = true;
    // Trimmed only after the test above, which needs the old list to see that a key has gone. Left
    // untrimmed, a closed key would set back again in each frame.
    state.owed = common(state.owed, now);
    // A return that cannot happen yet stays in back. If "send" closes under a modal while working
    // is Mix, this is skipped until the modal ends, and then r.mix is set. The r.main test keeps
    // one frame from asking for both windows.
    if (state.back && !modal && !r.main) {
      r.mix = state.working == Window::Mix;
      // Cleared even when working is Main and no raise was requested, so a stale return cannot
      // fire after the user moves to the mix window.
      state.back = false;
    }
  }
  // Tells note() that the main window's coming focus is not the user's doing, which keeps working
  // at Mix for the return.
  if (r.main) state.raised_main = true;
  // Moved last, since the comparisons above still read both the old list and now.
  state.shown = std::move(now);
  state.modal = modal;
  return r;
}

}  // namespace zadoziv::front
