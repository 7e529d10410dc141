// The UI state's fields, its two JSON forms and its reader.

#include "ui/ui_state.hpp"

#include "ui/records.hpp"

#include <nlohmann/json.hpp>

#include "base/ascii.hpp"
#include "base/enum_table.hpp"
#include "base/json_general.hpp"
#include "base/uri.hpp"

namespace zadoziv {

namespace {

// Carries the UI state to and from JSON. `for_each_field` is the single list of keys and members,
// and both the writer and the reader walk it, so a field added there is stored and restored alike.
// Members holding paths pass through `Paths`, which picks the overloads that convert their text.
// Enumerations are stored as words from the tables here, whose positions are the enumerator
// values. Saved configurations keep their state as general JSON with sorted keys instead of a
// `UiState`.
constexpr std::string_view kWindowNames[] = {"Edit", "Mix"};
// Indexed by the `ThemeMode` value in `name` and cast back from the index when read, so the order
// must follow that enumeration; the labels below run parallel to it.
constexpr std::string_view kThemeNames[] = {"system", "light", "dark"};
constexpr std::string_view kThemeLabels[] = {"System", "Light", "Dark"};

// A field holding paths: stored through path_text, so that a path whose bytes are not
// UTF-8 (a folder named in Latin-1) reads back as the same bytes.
template <class T>
struct Paths {
  // A reference to the state's own member: reading through the wrapper changes the state, and the
  // wrapper must not outlive it.
  T& value;
};

// The const type matches what `for_each_field` deduces when it walks a const state, as the writer
// does.
void write(json::Writer& w, Paths<const std::string> p) { w.string(path_text::to_text(p.value)); }
void write(json::Writer& w, Paths<const std::vector<std::string>> p) {
  w.begin_array();
  for (const std::string& path : p.value) w.string(path_text::to_text(path));
  w.end_array();
}
template <class T>
json::Status read(const json::Node& v, Paths<T> p) {
  // The text is read into the field first and converted in place afterwards; a failed read returns
  // before any conversion.
  if (auto s = json::read(v, p.value); !s) return s;
  if constexpr (std::is_same_v<T, std::string>) p.value = path_text::from_text(p.value);
  else
    for (std::string& path : p.value) path = path_text::from_text(path);
  return {};
}

// Lets the reader below tell path fields from the others at compile time.
template <class T>
constexpr bool is_paths = false;
template <class T>
constexpr bool is_paths<Paths<T>> = true;

// Calls f(key, field) for the 54 persisted fields in the settings file's order.
template <class S, class F>
void for_each_field(S& s, F&& f) {
  f("recent_sessions", Paths{s.recent_sessions});
  f("docking", s.docking);
  f("mix_docking", s.mix_docking);
  f("window", s.window);
  f("show_tracks_list", s.show_tracks_list);
  f("show_clip_list", s.show_clip_list);
  f("show_transport", s.show_transport);
  f("show_memory_locations", s.show_memory_locations);
  f("show_big_counter", s.show_big_counter);
  f("show_undo_history", s.show_undo_history);
  f("show_session_info", s.show_session_info);
  f("show_audio_health", s.show_audio_health);
  f("show_about", s.show_about);
  f("show_midi_editor", s.show_midi_editor);
  f("show_universe", s.show_universe);
  f("narrow_mix", s.narrow_mix);
  f("mix_views", s.mix_views);
  f("edit_views", s.edit_views);
  f("track_tint", s.track_tint);
  f("plugin_windows", s.plugin_windows);
  f("dirizazoza", s.dirizazoza);
  f("status", s.status);
  f("show_automation", s.show_automation);
  f("show_color_palette", s.show_color_palette);
  f("show_disk_usage", s.show_disk_usage);
  f("show_system_usage", s.show_system_usage);
  f("show_task_manager", s.show_task_manager);
  f("show_metadata", s.show_metadata);
  f("show_event_list", s.show_event_list);
  f("show_midi_keyboard", s.show_midi_keyboard);
  f("show_workspace", s.show_workspace);
  f("show_configurations", s.show_configurations);
  f("show_playback_engine", s.show_playback_engine);
  f("audio", s.audio);
  f("mix_separate", s.mix_separate);
  f("show_io_setup", s.show_io_setup);
  f("show_shortcuts", s.show_shortcuts);
  f("show_clip_effects", s.show_clip_effects);
  f("show_beat_detective", s.show_beat_detective);
  f("show_tempo_ops", s.show_tempo_ops);
  f("show_time_ops", s.show_time_ops);
  f("show_midi_ops", s.show_midi_ops);
  f("show_rtp", s.show_rtp);
  f("show_score", s.show_score);
  f("show_search", s.show_search);
  f("show_video", s.show_video);
  f("show_video_universe", s.show_video_universe);
  f("video_burn_in", s.video_burn_in);
  f("workspace_dir", Paths{s.workspace_dir});
  f("configurations", s.configurations);
  f("theme", s.theme);
  f("window_size", s.window_size);
  f("window_maximized", s.window_maximized);
  f("ui_scale", s.ui_scale);
}

// A snapshot's recent sessions past the list's length are dropped, as the reader drops
// them from the state itself.
void cap_recent(json::Value& snapshot) {
  // Snapshots are free-form JSON, so one that is not an object, or whose list is missing or not an
  // array, is left as it is.
  if (!snapshot.is_object()) return;
  const auto it = snapshot.find("recent_sessions");
  // The entries at the front are the ones kept.
  if (it != snapshot.end() && it->is_array() && it->size() > kMaxRecentSessions)
    it->erase(it->begin() + static_cast<std::ptrdiff_t>(kMaxRecentSessions), it->end());
}

}  // namespace

json::Status read(const json::Node& v, MainWindow& out) {
  std::size_t i = 0;
  if (auto s = json::read_unit_variant(v, kWindowNames, i); !s) return s;
  out = static_cast<MainWindow>(i);
  return {};
}

void write(json::Writer& w, MainWindow m) { w.string(kWindowNames[static_cast<std::size_t>(m)]); }

namespace theme {
bool LIGHT_THEME = false;

json::Status read(const json::Node& v, ThemeMode& out) {
  std::size_t i = 0;
  if (auto s = json::read_unit_variant(v, kThemeNames, i); !s) return s;
  out = static_cast<ThemeMode>(i);
  return {};
}

void write(json::Writer& w, ThemeMode m) { w.string(name(m)); }
std::string_view name(ThemeMode m) { return kThemeNames[static_cast<std::size_t>(m)]; }
std::string_view label(ThemeMode m) { return kThemeLabels[static_cast<std::size_t>(m)]; }

std::optional<ThemeMode> parse(std::string_view text) {
  // More lenient than the JSON reader's route: surrounding space and letter case are ignored, so "
  // Dark " gives the dark mode.
  const std::string_view t = ascii::trim(text);
  for (std::size_t i = 0; i < std::size(kThemeNames); ++i)
    if (ascii::iequals(t, kThemeNames[i])) return static_cast<ThemeMode>(i);
  return std::nullopt;
}
}  // namespace theme

bool Configuration::operator==(const Configuration& o) const {
  // Compares snapshots by content, not by pointer. The pointer test settles a shared snapshot or
  // two absent ones at once; when just one is absent the result is false.
  return name == o.name && (state == o.state || (state && o.state && *state == *o.state));
}

json::Status read(const json::Node& v, Configuration& out) {
  // The stored form is a two-element array of name and state, and any other shape or length is an
  // error.
  const std::string what = json::array_expectation(2);
  if (!v.is_array()) return std::unexpected(json::Error::invalid_type(v, what));
  if (v.size() != 2) return std::unexpected(json::Error::invalid_length(v.size(), what));
  if (auto s = json::read(v.element(0), out.name); !s) return s;
  auto state = std::make_shared<json::Value>(json::to_general(v.element(1)));
  // Puts the keys in one order whatever order the input had, the same treatment `to_object` gives
  // a live state.
  json::sort_keys(*state);
  cap_recent(*state);
  // Assigned only once the new snapshot is complete; a snapshot shared with other configurations
  // is replaced here, not altered.
  out.state = std::move(state);
  return {};
}

void write(json::Writer& w, const Configuration& c) {
  w.begin_array();
  w.string(c.name);
  if (c.state) w.value(*c.state);
  else w.null();
  w.end_array();
}

// Works on a copy, so the running state keeps its status and plug-in windows. Both keys are still
// written, with empty values.
UiState UiState::for_file() const {
  UiState s = *this;
  s.status.clear();
  s.plugin_windows.clear();
  return s;
}

void write(json::Writer& w, const UiState& s) {
  w.begin_object();
  for_each_field(s, [&](std::string_view key, const auto& field) {
    using json::write;
    w.key(key);
    // Plain types find their overload through the using-declaration, while `Paths` and the
    // program's own types are found through the namespace of the argument.
    write(w, field);
  });
  w.end_object();
}

json::Status read(const json::Node& v, UiState& out) {
  // Starts from the defaults, so nothing of the caller's earlier state survives, even when reading
  // fails.
  out = UiState{};
  json::RecordReader r(v, "UiState", kUiStateKeys);
  for_each_field(out, [&](std::string_view key, auto&& field) {
    // A number beyond the 32-bit float range anywhere in a field leaves that field at
    // its default and the others as read.
    r.with(key, false, [&](const json::Node& x) {
      // Path fields hold only text, so they need no protection against out-of-range numbers and
      // use the converting reader.
      if constexpr (is_paths<std::decay_t<decltype(field)>>) return read(x, field);
      else return json::read_or_keep(x, field);
    });
  });
  if (out.recent_sessions.size() > kMaxRecentSessions) out.recent_sessions.resize(kMaxRecentSessions);
  // Errors are reported only here, after the walk, so `out` may be partly filled when the status
  // is a failure.
  return r.status();
}

json::Value to_object(const UiState& s) {
  json::Value v = json::to_value(s);
  // Unlike the settings file, which follows the order of `for_each_field`, this form has its keys
  // sorted.
  json::sort_keys(v);
  return v;
}

json::Result<UiState> from_object(const json::Value& v) { return json::from_value<UiState>(v); }

}  // namespace zadoziv
