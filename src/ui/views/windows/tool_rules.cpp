// The tool windows' rules over plain records (see tool_rules.hpp).

#include "ui/views/windows/tool_rules.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/ascii.hpp"
#include "base/utf8.hpp"
#include "commands/table.hpp"
#include "engine/engine.hpp"
#include "model/session.hpp"
#include "ui/app.hpp"
#include "ui/ui_commands.hpp"
#include "ui/ui_state.hpp"
#include "ui/look/shortcut_text.hpp"
#include "ui/views/dialogs/dialogs.hpp"
#include "ui/views/shell/docking.hpp"
#include "ui/views/shell/extra_windows.hpp"

namespace zadoziv::windows {

// The flag is held as a pointer to a UiState member, so one table can read or set it on whichever
// UiState it is applied to. The array length is fixed: an extra row will not compile unless the
// count grows, while a missing row compiles and leaves a default-made entry at the end.
const std::array<WindowRow, 15> kWindowRows = {{
    {"Session Audio Health", &UiState::show_audio_health, {620, 360}},
    {"Automation", &UiState::show_automation, {260, 260}},
    {"Color Palette", &UiState::show_color_palette, {300, 140}},
    {"Disk Usage", &UiState::show_disk_usage, {360, 160}},
    {"System Usage", &UiState::show_system_usage, {320, 140}},
    {"Task Manager", &UiState::show_task_manager, {320, 120}},
    {"Metadata Inspector", &UiState::show_metadata, {380, 260}},
    {"MIDI Event List", &UiState::show_event_list, {420, 360}},
    {"MIDI Keyboard", &UiState::show_midi_keyboard, {640, 110}},
    {"Workspace", &UiState::show_workspace, {460, 420}},
    {"Window Configurations", &UiState::show_configurations, {320, 240}},
    {"Playback Engine", &UiState::show_playback_engine, {460, 360}},
    {"I/O Setup", &UiState::show_io_setup, {420, 300}},
    {"Keyboard Shortcuts", &UiState::show_shortcuts, {520, 480}},
    {"Clip Effects", &UiState::show_clip_effects, {560, 420}},
}};

// ---------------------------------------------------------------------------
// Audio device.

const devices::AudioSystem* chosen_system(const std::vector<devices::AudioSystem>& list,
                                          const std::optional<std::string>& name) {
  // A stored name is matched ignoring ASCII case. If it is not in the list the search falls
  // through to the default system and then to the first one, so the result is null only for an
  // empty list. The pointer refers into `list` and lasts no longer than its elements do.
  if (name)
    for (const auto& s : list)
      if (ascii::iequals(s.name, *name)) return &s;
  for (const auto& s : list)
    if (s.is_default) return &s;
  return list.empty() ? nullptr : &list.front();
}

// Device names must match exactly, unlike system names. A named output that is not present gives
// way to the default one, but there is no fallback to the first device, so callers must handle
// null.
const devices::DeviceInfo* reference_device(const devices::AudioSystem* system, const std::optional<std::string>& output) {
  if (!system) return nullptr;
  if (output)
    for (const auto& d : system->outputs)
      if (d.name == *output) return &d;
  for (const auto& d : system->outputs)
    if (d.is_default) return &d;
  return nullptr;
}

// Without a reference device the standard sizes are offered, so the choices do not depend on a
// device having been found.
std::vector<std::uint32_t> buffer_choices(const devices::DeviceInfo* reference) {
  if (reference) return reference->buffer_sizes();
  return {std::begin(devices::kStandardBufferSizes), std::end(devices::kStandardBufferSizes)};
}

std::string default_device_name(const std::vector<devices::DeviceInfo>& devices) {
  for (const auto& d : devices)
    if (d.is_default) return d.name;
  return "none";
}

std::string default_system_name(const std::vector<devices::AudioSystem>& list) {
  for (const auto& s : list)
    if (s.is_default) return s.name;
  return "none";
}

// A stored choice is shown as it is, even when the list no longer contains it; the list is
// consulted only to name the default.
std::string system_closed_text(const std::vector<devices::AudioSystem>& list, const std::optional<std::string>& system) {
  return system ? *system : fmt::format("Default ({})", default_system_name(list));
}

std::string device_closed_text(const std::vector<devices::DeviceInfo>& devices, const std::optional<std::string>& choice) {
  return choice ? *choice : fmt::format("Default ({})", default_device_name(devices));
}

std::string device_entry(const devices::DeviceInfo& d) { return fmt::format("{} ({} ch)", d.name, d.max_channels); }

std::string number_text(std::optional<std::uint32_t> value, std::string_view unit) {
  return value ? fmt::format("{} {}", *value, unit) : std::string("Device default");
}

// Output and input names belong to the system they were picked under, so a different system clears
// both. Choosing the same system again keeps them, and the sample rate and buffer size are kept
// either way. Going from a named system to no choice counts as a change too.
devices::AudioConfig choose_system(devices::AudioConfig draft, const std::optional<std::string>& system) {
  if (draft.system != system) {
    draft.system = system;
    draft.output.reset();
    draft.input.reset();
  }
  return draft;
}

// Outputs are summed over all systems. One output with a silent engine reads "Refresh devices
// found 1 audio output: use Reconnect audio device to open one."; three with a device open end in
// "3 audio outputs."
std::string refreshed_text(const std::vector<devices::AudioSystem>& systems, bool silent) {
  std::size_t outputs = 0;
  for (const auto& s : systems) outputs += s.outputs.size();
  if (outputs == 0) return "Refresh devices found no audio output.";
  return fmt::format("Refresh devices found {} audio output{}{}", outputs, outputs == 1 ? "" : "s",
                     silent ? ": use Reconnect audio device to open one." : ".");
}

std::string output_text(const std::optional<OutputStatus>& out) {
  if (!out) return "none";
  // The silent case comes before the formatting, so a silent clock's name and rate are not shown
  // as if they were a device's.
  if (out->silent) return "no device (silent clock)";
  const std::string buffer = out->buffer ? fmt::format("{} samples", *out->buffer) : std::string("default buffer");
  return fmt::format("{} · {} Hz · {} ch · {}", out->name, out->sample_rate, out->channels, buffer);
}

std::string input_text(const std::optional<InputStatus>& in) {
  if (!in) return "opened on first record or monitor";
  return fmt::format("{} · {} Hz · {} ch", in->name, in->sample_rate, in->channels);
}

std::string session_rate_text(std::uint32_t session_rate, const std::optional<OutputStatus>& out) {
  // A silent output takes no part in the comparison. A 48000 Hz session on a 44100 Hz device gives
  // "48000 Hz (resampled to the device rate)".
  const bool resampled = out && !out->silent && out->sample_rate != session_rate;
  return fmt::format("{} Hz{}", session_rate, resampled ? " (resampled to the device rate)" : "");
}

namespace {

// A number field of the request: null clears it; a non-negative integer in [lo, hi] sets it.
std::expected<std::optional<std::uint32_t>, std::string> number_field(const json::Value& v, std::string_view key,
                                                                      std::uint32_t lo, std::uint32_t hi) {
  if (v.is_null()) return std::nullopt;
  // Floating-point numbers fail this test, so 48000.0 is refused even though it is a whole number.
  if (v.is_number_unsigned() || v.is_number_integer()) {
    const auto n = v.get<std::int64_t>();
    // Unsigned values are compared as 64-bit unsigned, because one above INT64_MAX would not
    // survive the conversion to `n`. Signed values are compared through `n`, where a negative
    // falls below `lo`. The narrowing cast cannot lose anything, since a value that passes is at
    // most `hi`.
    if (v.is_number_unsigned() ? v.get<std::uint64_t>() <= hi && v.get<std::uint64_t>() >= lo : n >= lo && n <= hi)
      return static_cast<std::uint32_t>(n);
  }
  return std::unexpected(fmt::format("`{}` must be a number in {}..={} or null", key, lo, hi));
}

}  // namespace

// The request starts as a copy of the current configuration, so a key that is left out keeps its
// value. Parameters that are not an object ask for nothing and are not an error.
std::expected<AudioRequest, std::string> read_audio_request(const devices::AudioConfig& current, const json::Value& params) {
  AudioRequest r{current, false, false};
  if (!params.is_object()) return r;
  for (auto [key, field] : {std::pair{"system", &devices::AudioConfig::system}, std::pair{"output", &devices::AudioConfig::output},
                            std::pair{"input", &devices::AudioConfig::input}}) {
    const auto it = params.find(key);
    if (it == params.end()) continue;
    // The key's presence marks a change, even if its value equals the current one.
    r.change = true;
    // Any value that is not a string, null included, clears the choice without an error; the
    // number fields below are stricter. Setting the system here does not clear output and input as
    // choose_system does.
    if (it->is_string()) r.config.*field = it->get<std::string>();
    else (r.config.*field).reset();
  }
  if (const auto it = params.find("sample_rate"); it != params.end()) {
    // Both bounds are inclusive. A null comes back as an empty optional inside a successful
    // result, which clears the rate.
    auto v = number_field(*it, "sample_rate", 8000, 768000);
    if (!v) return std::unexpected(v.error());
    r.config.sample_rate = *v;
    r.change = true;
  }
  if (const auto it = params.find("buffer_size"); it != params.end()) {
    auto v = number_field(*it, "buffer_size", 16, 8192);
    if (!v) return std::unexpected(v.error());
    r.config.buffer_size = *v;
    r.change = true;
  }
  // Only a literal true asks for the list. It leaves `change` alone, so a request that merely
  // lists does not apply a configuration.
  if (const auto it = params.find("list"); it != params.end() && it->is_boolean() && it->get<bool>()) r.list = true;
  return r;
}

// Parameters are read in full before anything is applied, so a bad number leaves the device alone.
// With no recognised keys the command is a plain query.
std::expected<json::Value, std::string> audio_device_command(SoundApp& app, const json::Value& params) {
  auto request = read_audio_request(app.state.audio, params);
  if (!request) return std::unexpected(request.error());
  if (request->change)
    if (auto applied = app.apply_audio_config(request->config); !applied) return std::unexpected(applied.error());
  json::Value out = json::Value::object();
  // The reply is built from the application state after the change was applied, not from the
  // request.
  out["config"] = devices::to_value(app.state.audio);
  // The player is looked at only now, after any apply, so the reply describes the player the
  // application holds at that point. Without one, `device` is null instead of being left out.
  if (app.player) {
    const auto& p = *app.player;
    json::Value device = json::Value::object();
    device["name"] = p.device_name();
    device["sample_rate"] = p.sample_rate();
    device["channels"] = p.channels();
    device["buffer_size"] = p.buffer_size() ? json::Value(*p.buffer_size()) : json::Value(nullptr);
    device["silent"] = p.silent();
    out["device"] = std::move(device);
  } else {
    out["device"] = nullptr;
  }
  if (request->list) {
    // The refresh comes first, so that the reply is built from `app.systems` as it stands
    // afterwards.
    app.refresh_audio_systems();
    out["systems"] = devices::to_value(devices::audio_systems(app.systems));
  }
  return out;
}

// ---------------------------------------------------------------------------
// I/O Setup.

mixer::ChannelFormat main_format(const session::Session& session) {
  // The first output path stands for the main output; a session with no paths is taken as stereo.
  if (session.outputs.empty()) return mixer::ChannelFormat::Kind::Stereo;
  return extra_windows::shown_format(session.outputs.front().format);
}

const std::vector<mixer::ChannelFormat>& main_format_entries() {
  using K = mixer::ChannelFormat::Kind;
  // Built once on first use and kept for the life of the program, so the returned reference stays
  // valid.
  static const std::vector<mixer::ChannelFormat> entries = {
      K::Stereo,    K::Lcr,       K::Quad,      K::Lcrs,      K::Surround50, K::Surround51, K::Surround60, K::Surround61,
      K::Sdds70,    K::Sdds71,    K::Surround70, K::Surround71, K::Atmos702,  K::Atmos712,
      mixer::ChannelFormat::ambisonics(1), mixer::ChannelFormat::ambisonics(2), mixer::ChannelFormat::ambisonics(3),
      K::Atmos502,  K::Atmos512,  K::Atmos504,  K::Atmos514,  K::Atmos704,   K::Atmos714,   K::Atmos706,   K::Atmos716,
      K::Atmos904,  K::Atmos914,  K::Atmos906,  K::Atmos916};
  return entries;
}

std::string output_path_line(const mixer::OutputPath& path) {
  // Channels are stored from zero and shown from one: a path with first_channel 2 reads "from
  // channel 3".
  return fmt::format("{} — {} from channel {}", path.name, path.format.label(), path.first_channel + 1);
}

// ---------------------------------------------------------------------------
// Session Audio Health.

namespace {

// A missing key and a value that is not an object both give a shared null, so lookups need no
// checks of their own. The result refers into `v` or to that static null; do not keep it beyond
// the life of `v`.
const json::Value& member(const json::Value& v, std::string_view key) {
  static const json::Value null;
  if (!v.is_object()) return null;
  const auto it = v.find(key);
  return it == v.end() ? null : *it;
}

std::string text_of(const json::Value& v) { return v.is_string() ? v.get<std::string>() : std::string(); }

}  // namespace

HealthView health_view(const json::Value& cached) {
  HealthView view;
  // A cached string is an error message in place of a report; the other fields of the view then
  // keep their initial values.
  if (cached.is_string()) {
    view.error = cached.get<std::string>();
    return view;
  }
  // The counts are printed as JSON text, so a missing count shows as "null" and does not throw.
  view.summary = fmt::format("{} audio clips checked · {} issues", member(cached, "audio_clips").dump(),
                             member(cached, "issue_count").dump());
  const json::Value& end = member(cached, "active_audio_end_seconds");
  view.end_line = end.is_number() ? fmt::format("Active audio ends at {:.2f} seconds", end.get<double>())
                                  : std::string("Active audio end time is unknown (invalid session sample rate)");
  const json::Value& healthy = member(cached, "healthy");
  // A missing or non-boolean `healthy` counts as not healthy, so an incomplete report does not
  // pass as a good one.
  view.healthy = healthy.is_boolean() && healthy.get<bool>();
  const json::Value& issues = member(cached, "issues");
  if (issues.is_array())
    for (const auto& issue : issues) {
      const json::Value& active = member(issue, "active");
      // An issue without a true `active` is labelled as belonging to an alternate playlist.
      const bool on_active = active.is_boolean() && active.get<bool>();
      HealthIssue row;
      row.title = fmt::format("{} / {} / {}{}", text_of(member(issue, "track")), text_of(member(issue, "playlist")),
                              text_of(member(issue, "clip")), on_active ? "" : " (alternate playlist)");
      row.message = text_of(member(issue, "message"));
      // The row's path is set only from a string; otherwise it keeps its initial value.
      if (const json::Value& path = member(issue, "path"); path.is_string()) row.path = path.get<std::string>();
      view.issues.push_back(std::move(row));
    }
  return view;
}

// ---------------------------------------------------------------------------
// Usage figures.

std::vector<std::string> system_usage_lines(float frame_ms, const std::optional<OutputStatus>& out,
                                            std::size_t plugins, std::size_t tracks, std::size_t undo_steps) {
  return {fmt::format("UI frame time: {:.1f} ms", frame_ms),
          out ? fmt::format("Audio: {} @ {} Hz", out->name, out->sample_rate) : std::string("Audio: no engine"),
          fmt::format("Active plugin instances: {}", plugins), fmt::format("Tracks: {}", tracks),
          fmt::format("Undo steps: {}", undo_steps)};
}

double decoded_megabytes(const std::vector<std::pair<std::uint64_t, std::uint16_t>>& sources) {
  // The sum is kept in double so that long sources cannot overflow an integer. Each sample takes 4
  // bytes: 2880000 stereo frames are 23040000 bytes, about 22.0 MB at 1048576 bytes each.
  double bytes = 0;
  for (const auto& [frames, channels] : sources) bytes += static_cast<double>(frames) * channels * 4.0;
  return bytes / 1048576.0;
}

// Sixty seconds of 3-byte mono samples: at 48000 Hz that is 8640000 bytes, about 8.2 MB.
double recording_megabytes(std::uint32_t sample_rate) { return static_cast<double>(sample_rate) * 60.0 * 3.0 / 1048576.0; }

std::vector<std::string> disk_usage_lines(const session::Session& session, const std::optional<std::string>& path) {
  std::vector<std::pair<std::uint64_t, std::uint16_t>> sizes;
  // `session.sources` is dereferenced without a test, so it must be set, even for a session with
  // no media.
  for (const auto& s : *session.sources) sizes.emplace_back(s.frames, s.channels);
  std::vector<std::string> lines = {
      fmt::format("Session media: {} files, {:.1f} MB in memory (32-bit float)", sizes.size(), decoded_megabytes(sizes)),
      fmt::format("Recording at 24-bit uses {:.1f} MB per mono track-minute", recording_megabytes(session.sample_rate.hz))};
  if (path) lines.push_back(fmt::format("Session file: {}", *path));
  return lines;
}

std::string bounce_line(std::string_view path, float progress) {
  // Going through task_line keeps the wording and rounding the same as for the other tasks.
  return task_line({TaskRow::Kind::Bounce, fmt::format("Bouncing {}", path), progress});
}

// Progress is a fraction, so 0.42 shows as "(42%)". Nothing is clamped here; task_rows does that
// for the rows it builds.
std::string task_line(const TaskRow& row) { return fmt::format("{} ({:.0f}%)", row.title, row.progress * 100.0f); }

// Rows come in a fixed order: bounce, import, edit. A job that is not running adds no row, so an
// idle application gives an empty list.
std::vector<TaskRow> task_rows(const SoundApp& app) {
  std::vector<TaskRow> rows;
  if (app.bounce) {
    const auto& b = *app.bounce;
    rows.push_back({TaskRow::Kind::Bounce, fmt::format("Bouncing {}", b.path().string()),
                    bounce::progress(b.start(), b.end(), b.frames(), b.normalize(), b.measuring())});
  }
  if (app.import_ahead)
    rows.push_back({TaskRow::Kind::Import, app.import_ahead->title, app.import_ahead->job->progress()});
  if (app.edit_job) rows.push_back({TaskRow::Kind::Edit, app.edit_title, app.edit_job->progress()});
  // The finite test must come before the clamp, because std::clamp passes NaN through. NaN and
  // both infinities become 0, while 1.2 becomes 1.
  for (auto& r : rows) r.progress = std::clamp(std::isfinite(r.progress) ? r.progress : 0.0f, 0.0f, 1.0f);
  return rows;
}

// ---------------------------------------------------------------------------
// Automation.

std::string automation_off_flag(std::string_view key) { return fmt::format("automation.enable.{}.off", key); }

bool automation_enabled(const session::Session& session, std::string_view key) {
  // The flag records the off state, so automation counts as enabled for a key with no flag.
  return !session.edit.flag(automation_off_flag(key));
}

void set_automation_enabled(Engine& engine, std::string_view key, bool enabled) {
  auto& flags = engine.session_mut().edit.flags;
  // Enabling removes the flag and stores no "on" value, which is what automation_enabled tests
  // for. Both build the name with automation_off_flag and must go on doing so.
  if (enabled) flags.erase(automation_off_flag(key));
  else flags.insert(automation_off_flag(key));
}

// ---------------------------------------------------------------------------
// Colours.

const std::array<std::array<std::uint8_t, 3>, 16> TRACK_PALETTE = {{{86, 132, 214},
                                                                     {94, 170, 214},
                                                                     {80, 190, 168},
                                                                     {104, 186, 98},
                                                                     {168, 196, 76},
                                                                     {222, 196, 72},
                                                                     {230, 152, 62},
                                                                     {222, 104, 72},
                                                                     {214, 82, 110},
                                                                     {196, 86, 168},
                                                                     {150, 98, 206},
                                                                     {110, 104, 214},
                                                                     {130, 150, 170},
                                                                     {178, 140, 110},
                                                                     {120, 170, 140},
                                                                     {190, 120, 150}}};

// With shift the swatch colours clips and sends the RGB triple; without it the swatch colours
// tracks and sends the index itself. Only the shift path wraps the index: 17 with shift sends {94,
// 170, 214}, entry 1, but without shift it sends 17.
std::pair<std::string_view, json::Value> swatch_command(std::size_t index, bool shift) {
  json::Value params = json::Value::object();
  if (shift) {
    const auto& c = TRACK_PALETTE[index % 16];
    params["color"] = json::Value::array({c[0], c[1], c[2]});
    return {"clip.color", std::move(params)};
  }
  params["color"] = index;
  return {"track.color", std::move(params)};
}

// ---------------------------------------------------------------------------
// The file browser.

std::string browser_folder(std::string_view stored, const char* home) {
  // The stored folder wins, then a non-empty home, then the current directory. `home` may be null.
  if (!stored.empty()) return std::string(stored);
  if (home && *home) return home;
  return ".";
}

bool accepted_file(std::string_view name) {
  static constexpr std::string_view kAccepted[] = {"wav", "aif", "aiff", "flac", "mp3", "ogg",
                                                   "m4a", "m4b", "caf",  "mid",  "midi", "rirav"};
  const auto dot = name.rfind('.');
  // A name without a dot has no extension, and one whose only dot comes first is a hidden name,
  // not an extension.
  if (dot == std::string_view::npos || dot == 0) return false;
  // Only the part after the last dot counts, in lower case: "take.1.WAV" gives "wav" and is
  // accepted.
  const std::string ext = ascii::lower(name.substr(dot + 1));
  return std::ranges::find(kAccepted, std::string_view(ext)) != std::end(kAccepted);
}

void sort_entries(std::vector<BrowserEntry>& entries) {
  // Sort keys computed once: (not folder, lower-cased name, the name's own bytes), compared
  // byte by byte; the bytes order names that read the same (a Latin-1 name and its lossy
  // text) the same way every time.
  std::vector<std::pair<std::string, std::size_t>> keys;
  keys.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // The leading byte puts all folders ahead of all files, whatever their names.
    std::string key(1, entries[i].folder ? '\0' : '\1');
    key += utf8::lower(entries[i].name);
    // The zero byte ends the lower-cased part, so a name sorts before longer names that begin with
    // it. Without it, "b" and "ba" would have the keys "bb" and "baba", and "ba" would come first.
    key += '\0';
    key += entries[i].name;
    keys.emplace_back(std::move(key), i);
  }
  std::ranges::stable_sort(keys, [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<BrowserEntry> sorted;
  sorted.reserve(entries.size());
  // Each index occurs once in the keys, so every entry is moved exactly once. `entries` holds
  // moved-from values until it is replaced below.
  for (const auto& k : keys) sorted.push_back(std::move(entries[k.second]));
  entries = std::move(sorted);
}

std::vector<BrowserEntry> list_folder(const std::string& folder) {
  std::vector<BrowserEntry> out;
  DIR* dir = ::opendir(folder.c_str());
  // A folder that cannot be opened gives an empty list, the same result as an empty folder.
  if (!dir) return out;
  // The descriptor belongs to the directory stream; closedir releases it, so it must not be closed
  // separately.
  const int fd = ::dirfd(dir);
  while (const dirent* e = ::readdir(dir)) {
    std::string name = e->d_name;  // the entry's bytes: a Latin-1 name is kept as it is
    // This drops "." and ".." along with the hidden names.
    if (name.empty() || name.front() == '.') continue;
    unsigned char type = e->d_type;
    // Some file systems do not report a type with the entry, so it has to be looked up.
    if (type == DT_UNKNOWN) {
      // The entry's own type, the link itself when it is one.
      struct stat st {};
      // Not following links matches what readdir reports for them: a link to a folder is not a
      // folder here and is listed only if its name passes accepted_file. A failed lookup also
      // counts as a file.
      type = ::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
    }
    const bool is_folder = type == DT_DIR;
    if (!is_folder && !accepted_file(name)) continue;
    out.push_back({std::move(name), is_folder});
  }
  ::closedir(dir);
  sort_entries(out);
  return out;
}

std::optional<std::string> parent_folder(std::string_view folder) {
  std::string_view s = folder;
  while (s.size() > 1 && s.back() == '/') s.remove_suffix(1);
  // The root and an empty path have no parent. Trailing slashes are already gone, so "/a/" is
  // handled as "/a" and "///" as the root.
  if (s.empty() || s == "/") return std::nullopt;
  const auto slash = s.rfind('/');
  if (slash == std::string_view::npos) return std::string();  // a single relative name: back to the home folder
  // Repeated slashes before the last name are dropped as well, so "/a//b" gives "/a". For "/a"
  // nothing is left before the slash, and the root is returned.
  std::string_view rest = s.substr(0, slash);
  while (rest.size() > 1 && rest.back() == '/') rest.remove_suffix(1);
  return std::string(rest.empty() ? std::string_view("/") : rest);
}

BrowserAction double_click(std::string_view folder, const BrowserEntry& entry) {
  std::string path(folder);
  // A separator is added only when needed, so the root folder gives "/a.wav" and not "//a.wav".
  if (path.empty() || path.back() != '/') path += '/';
  path += entry.name;
  using K = BrowserAction::Kind;
  // Folders are decided before extensions, so a folder named "x.mid" is entered, not imported.
  if (entry.folder) return {K::Enter, std::move(path)};
  if (ascii::iends_with(path, ".rirav")) return {K::OpenSession, std::move(path)};
  if (ascii::iends_with(path, ".mid") || ascii::iends_with(path, ".midi")) return {K::ImportMidi, std::move(path)};
  // Whatever is left is taken as audio. This relies on the entry having come through list_folder,
  // which keeps only accepted names.
  return {K::ImportAudio, std::move(path)};
}

// The folder is read again only when its path or modification time differs from the cached one;
// adding, removing or renaming an entry changes that time. The returned reference points into the
// cache, and a later call may replace its contents.
const std::vector<BrowserEntry>& listing(BrowserCache& cache, const std::string& folder) {
  struct stat st {};
  // The time is taken before the folder is read, so a change made during the reading shows as a
  // newer time on a later call.
  const bool ok = ::stat(folder.c_str(), &st) == 0;
  // Seconds and nanoseconds are joined into one count: 5 s and 250 ns give 5000000250. A failed
  // stat is stored as -1.
  const std::int64_t mtime = ok ? static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec : -1;
  if (!cache.valid || cache.folder != folder || cache.mtime != mtime) {
    cache.entries = ok ? list_folder(folder) : std::vector<BrowserEntry>{};
    cache.folder = folder;
    cache.mtime = mtime;
    // After a failed stat the cache stays invalid, so the next call tries again and the list
    // remains empty until the folder can be reached.
    cache.valid = ok;
  }
  return cache.entries;
}

// ---------------------------------------------------------------------------
// Metadata.

std::vector<std::pair<std::string, std::string>> metadata_rows(const session::Session& session) {
  // Indexed by the numeric value of the session's bit depth, so the order must follow that enum,
  // and a new depth needs a name here or the lookup runs past the end.
  static constexpr std::string_view kDepth[] = {"Int16", "Int24", "Float32"};
  std::size_t clips = 0;
  for (const auto& t : session.tracks)
    if (t->active_playlist < t->playlists.size()) clips += t->playlists[t->active_playlist].clips.size();
  return {{"Sample rate", fmt::format("{} Hz", session.sample_rate.hz)},
          {"Bit depth", std::string(kDepth[static_cast<std::size_t>(session.bit_depth)])},
          {"Timecode rate", std::string(timecode::label(session.frame_rate))},
          {"Tracks", fmt::format("{}", session.tracks.size())},
          {"Clips", fmt::format("{}", clips)},
          {"Audio files", fmt::format("{}", session.sources->size())},
          {"Markers", fmt::format("{}", session.markers.size())},
          {"Length", session.format_position(session.content_end(), format::TimeFormat::MinSecs)}};
}

void set_comments(Engine& engine, const std::string& text) {
  // Unchanged text returns before session_mut, so mutable access is requested only for a real
  // edit.
  if (engine.session().comments == text) return;
  engine.session_mut().comments = text;
}

// ---------------------------------------------------------------------------
// Window configurations.

void new_configuration(UiState& state) {
  UiState copy = state;
  // The list is emptied in the copy, so a snapshot does not carry all the earlier snapshots inside
  // it.
  copy.configurations.clear();
  const std::size_t n = state.configurations.size() + 1;
  state.configurations.push_back(
      Configuration{fmt::format("Configuration {}", n), std::make_shared<const json::Value>(to_object(copy))});
}

// Everything is read and checked on a separate UiState before the live one is replaced, so a
// failed restore leaves the layout as it was. A bad index or an unreadable snapshot returns false
// quietly; a docking layout that fails its check also sets the status line.
bool restore_configuration(SoundApp& app, std::size_t i) {
  auto& list = app.state.configurations;
  if (i >= list.size()) return false;
  auto read = from_object(*list[i].state);
  if (!read) return false;
  UiState next = std::move(*read);
  auto checked = next.docking.validate();
  // The mix layout is checked only if the main one passed, so `checked` holds the first error.
  if (checked) checked = next.mix_docking.validate_mix();
  if (!checked) {
    app.state.status = "Window configuration could not be restored: " + checked.error();
    return false;
  }
  // Snapshots are saved with an empty list, so the current one must be carried over or restoring
  // would lose every configuration. `list` refers into app.state, so the copy has to be made
  // before the state is replaced.
  next.configurations = list;
  // The theme is kept from the running state, and the configurations window stays open whatever
  // the snapshot says.
  next.theme = app.state.theme;
  next.show_configurations = true;
  // These calls need both the old and the new layout, so they must come before the assignment to
  // app.state.
  docking::cancel_replaced_workspace(app, app.state.docking, next.docking, true);
  docking::cancel_replaced_workspace(app, app.state.mix_docking, next.mix_docking, false);
  app.state = std::move(next);
  return true;
}

void remove_configuration(UiState& state, std::size_t i) {
  // An index past the end is ignored.
  if (i < state.configurations.size()) state.configurations.erase(state.configurations.begin() + static_cast<std::ptrdiff_t>(i));
}

// ---------------------------------------------------------------------------
// Keyboard shortcuts.

std::vector<ShortcutRow> shortcut_rows(bool apple) {
  std::vector<ShortcutRow> rows;
  for (const auto& command : cmd::command_specs()) {
    if (!command.shortcut) continue;
    std::string path;
    for (std::size_t k = 0; k < command.menu.size(); ++k) {
      if (k) path += " › ";
      path += command.menu[k];
    }
    rows.push_back({shortcuts::shortcut_label(*command.shortcut, apple), std::string(command.label), std::move(path)});
  }
  for (const auto& row : menus::UI_COMMANDS) {
    if (!row.shortcut) continue;
    std::string path;
    // Here the menu path is one string with " > " between its parts, rewritten to the separator
    // used above. "A > B" adds "A" and the separator, skips three characters, then adds "B" and
    // stops because no separator is left.
    for (std::string_view rest = row.menu; !rest.empty();) {
      const auto at = rest.find(" > ");
      path += rest.substr(0, at);
      if (at == std::string_view::npos) break;
      path += " › ";
      rest.remove_prefix(at + 3);
    }
    rows.push_back({shortcuts::shortcut_label(*row.shortcut, apple), std::string(row.label), std::move(path)});
  }
  return rows;
}

// ---------------------------------------------------------------------------
// Clip Effects.

std::optional<std::uint64_t> target_clip(const session::Session& session) {
  const auto& edit = session.edit;
  // A selected clip wins outright, and its content type is not checked. The search below accepts
  // audio clips only.
  if (!edit.selected_clips.empty()) return edit.selected_clips.front().value;
  const std::int64_t at = edit.selection.start;
  for (const auto& t : session.tracks) {
    if (std::ranges::find(edit.selected_tracks, t->id) == edit.selected_tracks.end()) continue;
    // An active index out of range means the track has no playlist to search.
    if (t->active_playlist >= t->playlists.size()) continue;
    for (const auto& c : t->playlists[t->active_playlist].clips) {
      std::int64_t end = 0;
      // A clip whose end would overflow is treated as reaching the largest position, so it can
      // still be found.
      if (__builtin_add_overflow(c.start, c.length, &end)) end = INT64_MAX;
      // The end is exclusive: a clip at 100 with length 50 covers 100 to 149. At 150 an adjoining
      // clip is found instead. The first match in track order is returned.
      if (c.start <= at && at < end && std::holds_alternative<clip::AudioContent>(c.content)) return c.id.value;
    }
  }
  return std::nullopt;
}

std::string clip_name(const session::Session& session, std::uint64_t clip) {
  const auto found = session.find_clip(ids::ClipId{clip});
  // A clip that is no longer in the session gives an empty name.
  return found ? found->clip->name : std::string();
}

float clip_effect_value(const session::Session& session, std::uint64_t clip, std::string_view key, float dflt) {
  // Values are stored per clip and key, so key "k" of clip 7 is read from "clip_fx.7.k". An absent
  // entry gives the caller's default.
  const auto it = session.edit.values.find(fmt::format("clip_fx.{}.{}", clip, key));
  return it == session.edit.values.end() ? dflt : static_cast<float>(it->second);
}

// The clip number and the key are both part of the text, so different clips or different keys do
// not share a merge key.
std::string clip_effect_merge_key(std::uint64_t clip, std::string_view key) { return fmt::format("cfx:{}:{}", clip, key); }

}  // namespace zadoziv::windows
