#pragma once
// The rules of the tool windows as plain functions over plain records: which windows
// exist with their flags and sizes, the audio device choices and the "ui.audio_device"
// command's parameters, I/O Setup's main format, the health report's lines, the usage
// figures, the automation switches, the colour swatches, the file browser's listing and
// navigation, the metadata rows, the window configurations, the shortcut rows and the
// Clip Effects target. The windows (tool_windows.cpp) draw what these return.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "gui/types.hpp"
#include "model/channel_format.hpp"
#include "playback/devices.hpp"

namespace zadoziv {
class Engine;
class SoundApp;
struct UiState;
namespace session {
struct Session;
}
namespace mixer {
struct OutputPath;
}
}  // namespace zadoziv

namespace zadoziv::windows {

// ---------------------------------------------------------------------------
// The windows.

struct WindowRow {
  std::string_view title;
  bool UiState::* flag;
  gui::Vec2 size;
};
// The fifteen tool windows in drawing order.
extern const std::array<WindowRow, 15> kWindowRows;

// ---------------------------------------------------------------------------
// Audio device.

// The system named `name` (ASCII case ignored); otherwise the first default one, else the
// first; null only for an empty list.
const devices::AudioSystem* chosen_system(const std::vector<devices::AudioSystem>& list,
                                          const std::optional<std::string>& name);
// The output named `output` exactly, else the first default output, else null.
const devices::DeviceInfo* reference_device(const devices::AudioSystem* system, const std::optional<std::string>& output);
// The buffer sizes offered for a reference device (all nine without one).
std::vector<std::uint32_t> buffer_choices(const devices::DeviceInfo* reference);
// The status line after "Refresh devices" listed every system: how many outputs it found
// and, while the output is silent, how to open one.
std::string refreshed_text(const std::vector<devices::AudioSystem>& systems, bool silent);
// The name of the first device (or system) marked default, "none" without one.
std::string default_device_name(const std::vector<devices::DeviceInfo>& devices);
std::string default_system_name(const std::vector<devices::AudioSystem>& list);
// Closed texts and entries of the combo boxes.
std::string system_closed_text(const std::vector<devices::AudioSystem>& list, const std::optional<std::string>& system);
std::string device_closed_text(const std::vector<devices::DeviceInfo>& devices, const std::optional<std::string>& choice);
std::string device_entry(const devices::DeviceInfo& d);  // "{name} ({max_channels} ch)"
std::string number_text(std::optional<std::uint32_t> value, std::string_view unit);  // "Device default" for none
// The draft after choosing a system (none: the default): a new system clears the devices.
devices::AudioConfig choose_system(devices::AudioConfig draft, const std::optional<std::string>& system);

// What is open now, as the window's state grid shows it.
struct OutputStatus {
  std::string name;
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  std::optional<std::uint32_t> buffer;
  bool silent = false;
};
struct InputStatus {
  std::string name;
  std::uint32_t sample_rate = 0;
  std::uint32_t channels = 0;
};
std::string output_text(const std::optional<OutputStatus>& out);
std::string input_text(const std::optional<InputStatus>& in);
std::string session_rate_text(std::uint32_t session_rate, const std::optional<OutputStatus>& out);

// The "ui.audio_device" parameters read over a configuration: the new configuration and
// whether any of its five keys was given; the error of a bad rate or buffer size.
struct AudioRequest {
  devices::AudioConfig config;
  bool change = false;
  bool list = false;
};
std::expected<AudioRequest, std::string> read_audio_request(const devices::AudioConfig& current, const json::Value& params);

// The command's handler over the application object.
std::expected<json::Value, std::string> audio_device_command(SoundApp& app, const json::Value& params);

// ---------------------------------------------------------------------------
// I/O Setup.

// The main output's format as the list shows it (Mono and Ambisonics above 3rd order as
// Stereo, Stereo without an output path).
mixer::ChannelFormat main_format(const session::Session& session);
// The 29 formats offered for the main output, in list order.
const std::vector<mixer::ChannelFormat>& main_format_entries();
// "{name} — {format} from channel {first + 1}".
std::string output_path_line(const mixer::OutputPath& path);

// ---------------------------------------------------------------------------
// Session Audio Health.

struct HealthIssue {
  std::string title;    // "{track} / {playlist} / {clip}" with " (alternate playlist)" unless active
  std::string message;
  std::optional<std::string> path;
  bool operator==(const HealthIssue&) const = default;
};
struct HealthView {
  std::optional<std::string> error;  // in place of the report
  std::string summary;               // "{} audio clips checked · {} issues"
  std::string end_line;
  bool healthy = false;
  std::vector<HealthIssue> issues;
};
// The report cache as shown: a JSON string holds the check's error text.
HealthView health_view(const json::Value& cached);

// ---------------------------------------------------------------------------
// Usage figures.

std::vector<std::string> system_usage_lines(float frame_ms, const std::optional<OutputStatus>& out,
                                            std::size_t plugins, std::size_t tracks, std::size_t undo_steps);
// Megabytes of decoded 32-bit audio for these (frames, channels) sources.
double decoded_megabytes(const std::vector<std::pair<std::uint64_t, std::uint16_t>>& sources);
// Megabytes per mono track-minute at 24 bits.
double recording_megabytes(std::uint32_t sample_rate);
std::vector<std::string> disk_usage_lines(const session::Session& session, const std::optional<std::string>& path);
std::string bounce_line(std::string_view path, float progress);

// Task Manager: the long work running now, each piece with its title ("Bouncing …",
// "Importing …", "Opening …", "Recovering “…”", "Saving “…”", "Rendering “…”") and its
// progress (0 to 1): the bounce, the import, open or recovery whose audio is decoded
// beside the window, and the long edit or save. The window only shows them: each runs
// under its own progress window, whose Cancel stops it.
struct TaskRow {
  enum class Kind : std::uint8_t { Bounce, Import, Edit };
  Kind kind = Kind::Bounce;
  std::string title;
  float progress = 0;
  bool operator==(const TaskRow&) const = default;
};
std::vector<TaskRow> task_rows(const SoundApp& app);
// "{title} ({:.0f}%)".
std::string task_line(const TaskRow& row);
// Task Manager's last line, in the muted colour.
inline constexpr std::string_view kTasksNote =
    "Bounces, imports, openings, recoveries, saves and long edits show here.";

// ---------------------------------------------------------------------------
// Automation.

inline constexpr std::array<std::string_view, 7> kAutomationModes = {"off",   "read",  "touch", "latch",
                                                                       "touch/latch", "write", "trim"};
struct AutomationParam {
  std::string_view name;
  std::string_view key;
};
inline constexpr std::array<AutomationParam, 7> kAutomationParams = {{{"volume", "volume"},
                                                                        {"pan", "pan"},
                                                                        {"mute", "mute"},
                                                                        {"send level", "send_level"},
                                                                        {"send pan", "send_pan"},
                                                                        {"send mute", "send_mute"},
                                                                        {"plugin", "plugin"}}};
std::string automation_off_flag(std::string_view key);  // "automation.enable.{key}.off"
bool automation_enabled(const session::Session& session, std::string_view key);
// Switches a parameter type on or off in the session's edit state directly: the revision
// rises and the session is marked modified; no undo step, no journal entry.
void set_automation_enabled(Engine& engine, std::string_view key, bool enabled);

// ---------------------------------------------------------------------------
// Colours.

extern const std::array<std::array<std::uint8_t, 3>, 16> TRACK_PALETTE;
// The command a click on swatch `index` runs, with or without Shift.
std::pair<std::string_view, json::Value> swatch_command(std::size_t index, bool shift);

// ---------------------------------------------------------------------------
// The file browser.

struct BrowserEntry {
  std::string name;  // the entry's bytes, UTF-8 or not; shown through utf8::lossy
  bool folder = false;
  bool operator==(const BrowserEntry&) const = default;
};
inline constexpr std::size_t kBrowserRows = 2000;
// The folder shown: the stored one, else HOME (when set and not empty), else ".".
std::string browser_folder(std::string_view stored, const char* home);
// Whether a file name has an accepted extension.
bool accepted_file(std::string_view name);
// Sorts folders first, then by lower-cased name, byte by byte; stable.
void sort_entries(std::vector<BrowserEntry>& entries);
// The folder's kept entries, sorted; empty when it cannot be read. Links are not followed;
// names keep their bytes (two names whose bytes differ are two entries, whatever their
// text shows), sorted by their lossy text.
std::vector<BrowserEntry> list_folder(const std::string& folder);
// The parent folder for "⬆"; none at the root.
std::optional<std::string> parent_folder(std::string_view folder);
// What a double-click on an entry does.
struct BrowserAction {
  enum class Kind : std::uint8_t { Enter, OpenSession, ImportMidi, ImportAudio } kind = Kind::Enter;
  std::string path;
  bool operator==(const BrowserAction&) const = default;
};
BrowserAction double_click(std::string_view folder, const BrowserEntry& entry);
// The folder's listing kept while its modification time stays the same.
struct BrowserCache {
  std::string folder;
  std::int64_t mtime = 0;
  bool valid = false;
  std::vector<BrowserEntry> entries;
};
const std::vector<BrowserEntry>& listing(BrowserCache& cache, const std::string& folder);

// ---------------------------------------------------------------------------
// Metadata.

std::vector<std::pair<std::string, std::string>> metadata_rows(const session::Session& session);
// Replaces the session's comments directly (revision up, modified, no undo step); nothing
// when the text is the same.
void set_comments(Engine& engine, const std::string& text);

// ---------------------------------------------------------------------------
// Window configurations.

// Appends "Configuration {n}" with a snapshot of the state (its own list emptied).
void new_configuration(UiState& state);
// Restores entry i: nothing for a snapshot that is no UI state, the status text for
// layouts that fail their checks, else the whole state replaced (list, theme and this
// window's flag kept). Returns whether the state was replaced.
bool restore_configuration(SoundApp& app, std::size_t i);
void remove_configuration(UiState& state, std::size_t i);

// ---------------------------------------------------------------------------
// Keyboard shortcuts.

struct ShortcutRow {
  std::string shortcut;  // as labelled for the platform
  std::string label;
  std::string path;  // levels joined by " › "
  bool operator==(const ShortcutRow&) const = default;
};
std::vector<ShortcutRow> shortcut_rows(bool apple);

// ---------------------------------------------------------------------------
// Clip Effects.

// The clip the window edits: the first selected clip, else the first audio clip under the
// selection's start on a selected track (tracks in session order); none without either.
std::optional<std::uint64_t> target_clip(const session::Session& session);
std::string clip_name(const session::Session& session, std::uint64_t clip);
// A parameter's shown value: the stored one narrowed to 32 bits, else the default.
float clip_effect_value(const session::Session& session, std::uint64_t clip, std::string_view key, float dflt);
// "cfx:{clip}:{key}".
std::string clip_effect_merge_key(std::uint64_t clip, std::string_view key);

}  // namespace zadoziv::windows
