#pragma once
// The persisted UI state: which windows and panels are open, the two docking workspaces,
// the views of the Edit and Mix windows, the recent sessions, the audio device choice,
// the saved window configurations, the theme, the main window's size and the UI scale.
//
// Two JSON forms share one set of 54 keys and one reader: the settings-file text (keys
// in the fixed order of the fields below, pretty-printed) and the object form (a JSON
// value whose keys are sorted, also in nested objects). Every key is optional on
// reading; a known key with a value of the wrong form fails the whole read, except that
// a key whose value holds a number beyond the 32-bit float range keeps its default.
// Recent sessions past kMaxRecentSessions are dropped on reading.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "ui/workspace.hpp"
#include "playback/devices.hpp"

namespace zadoziv {

// Which main window is in front; JSON "Edit" or "Mix".
enum class MainWindow : std::uint8_t { Edit, Mix };
json::Status read(const json::Node& v, MainWindow& out);
void write(json::Writer& w, MainWindow m);

namespace theme {
// The colour theme; JSON "system", "light" or "dark" (exact case), labels "System",
// "Light" and "Dark".
enum class ThemeMode : std::uint8_t { System, Light, Dark };
json::Status read(const json::Node& v, ThemeMode& out);
void write(json::Writer& w, ThemeMode m);
std::string_view name(ThemeMode m);
std::string_view label(ThemeMode m);
// A mode from text typed by a user: the JSON name with white space around it and in any
// ASCII letter case; none for anything else.
std::optional<ThemeMode> parse(std::string_view text);
}  // namespace theme

// A saved window configuration: its name and a UI state in the object form, kept as the
// value that was read (keys sorted); it is read as a UI state only when applied.
struct Configuration {
  std::string name;
  std::shared_ptr<const json::Value> state;  // never null
  bool operator==(const Configuration& o) const;
};
json::Status read(const json::Node& v, Configuration& out);
void write(json::Writer& w, const Configuration& c);

// An open plug-in window: the track's id and the insert slot; kInstrumentSlot stands for
// the track's instrument window.
using PluginWindow = std::array<std::uint64_t, 2>;
inline constexpr std::uint64_t kInstrumentSlot = ~std::uint64_t{0};

// The recent-sessions list holds at most this many paths. Every way in keeps to it: the
// reader (the settings file, "ui.set", a restored window configuration) keeps the first
// ones, and a configuration's stored snapshot is cut to it when read.
inline constexpr std::size_t kMaxRecentSessions = 10;

struct UiState {
  std::vector<std::string> recent_sessions;  // most recent first
  docking::Workspace docking = docking::Workspace::make_default();
  docking::Workspace mix_docking = docking::mix_default();
  MainWindow window = MainWindow::Edit;
  bool show_tracks_list = true;
  bool show_clip_list = true;
  bool show_transport = false;
  bool show_memory_locations = false;
  bool show_big_counter = false;
  bool show_undo_history = false;
  bool show_session_info = false;
  bool show_audio_health = false;
  bool show_about = false;
  bool show_midi_editor = false;
  bool show_universe = false;
  bool narrow_mix = false;
  std::vector<std::string> mix_views{"inserts_ae", "sends_ae", "io", "color"};
  std::vector<std::string> edit_views{"color"};
  float track_tint = 0.5f;
  std::vector<PluginWindow> plugin_windows;
  std::optional<std::string> dirizazoza;  // the offline process whose window is open
  std::string status;                     // the status line
  bool show_automation = false;
  bool show_color_palette = false;
  bool show_disk_usage = false;
  bool show_system_usage = false;
  bool show_task_manager = false;
  bool show_metadata = false;
  bool show_event_list = false;
  bool show_midi_keyboard = false;
  bool show_workspace = false;
  bool show_configurations = false;
  bool show_playback_engine = false;
  devices::AudioConfig audio;
  bool mix_separate = false;
  bool show_io_setup = false;
  bool show_shortcuts = false;
  bool show_clip_effects = false;
  bool show_beat_detective = false;
  bool show_tempo_ops = false;
  bool show_time_ops = false;
  bool show_midi_ops = false;
  bool show_rtp = false;
  bool show_score = false;
  bool show_search = false;
  bool show_video = false;
  bool show_video_universe = false;
  bool video_burn_in = false;
  std::string workspace_dir;  // empty: the home folder
  std::vector<Configuration> configurations;
  theme::ThemeMode theme = theme::ThemeMode::Dark;
  std::array<float, 2> window_size{1600.0f, 1000.0f};
  bool window_maximized = false;
  float ui_scale = 1.0f;

  bool operator==(const UiState&) const = default;

  // The state as the settings file holds it: the status line and the open plug-in
  // windows emptied.
  UiState for_file() const;
};

inline constexpr std::size_t kUiStateKeys = 54;

// Settings-file text: the 54 keys in field order.
void write(json::Writer& w, const UiState& s);
// An object read by key, or an array read by position (at most 54 elements).
json::Status read(const json::Node& v, UiState& out);
// The object form: keys sorted, floats held as their exact 64-bit values.
json::Value to_object(const UiState& s);
json::Result<UiState> from_object(const json::Value& v);

}  // namespace zadoziv
