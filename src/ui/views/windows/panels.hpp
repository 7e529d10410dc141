#pragma once
// The floating panels: the Transport window, the Big Counter, the plug-in windows, the mix
// window's send window, the About window and the Session Info window, each shown while its
// UI-state flag (or, for plug-in windows, its list entry) says so; and two small pieces the
// docked list panels share, the panel header and the gutter scroll bar.
//
// The rules are plain functions over plain records (which Transport sections show, the
// counter's size, the gutter's thumb and page clicks, which plug-in windows still have a
// target, choice indices, slider tapers, the EQ curve's points, the preset file format);
// `floating` draws them.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json_box.hpp"
#include "gui/types.hpp"
#include "model/mixer.hpp"

namespace zadoziv::session {
struct Session;
}
namespace zadoziv::dsp {
struct PluginInfo;
struct ParamInfo;
}  // namespace zadoziv::dsp
namespace zadoziv::gui {
class Ui;
class Context;
}  // namespace zadoziv::gui
namespace zadoziv::ui {
class View;
}

namespace zadoziv::panels {

// --- the frame
// Every floating panel, once per frame, in their order.
void floating(ui::View& view, gui::Context& ctx);
// A 22-point title strip across the available width.
void panel_header(gui::Ui& ui, std::string_view text);

// --- gutter scroll bar
struct Gutter {
  bool shown = false;  // false when the content fits (c <= h + 0.5)
  float top = 0, length = 0;  // the thumb
  float travel = 0, max_offset = 0;
};
// Viewport height h, content height c, offset o, inner top of the scroll area.
Gutter gutter_thumb(float h, float c, float o, float inner_top);
// The new offset after a frame: dragging by dy, or a click at height y (one page up or
// down, none on the thumb); none when nothing changes. Clamped to 0..max offset.
std::optional<float> gutter_offset(const Gutter& g, float h, float o, bool dragging, float dy,
                                   std::optional<float> click_y);
// The scroll area's state the gutter reads and sets.
struct ScrollInfo {
  std::uint64_t id = 0;  // the scroll area's identity
  float offset = 0;
  float content_height = 0;
  gui::Rect inner;
};
void gutter_scroll(gui::Ui& ui, gui::Rect gutter, const ScrollInfo& area);

// --- Transport window and Big Counter
struct TransportSections {
  bool counter = false, expanded = false, midi_controls = false, output_meters = false;
};
TransportSections transport_sections(const std::set<std::string, std::less<>>& flags);
// "♩ = 120.00   4/4".
std::string tempo_meter_label(double bpm, std::uint32_t numerator, std::uint32_t denominator);
// 0.6 × the height, within 20..120 points.
float big_counter_size(float height);
void transport_body(ui::View& view, gui::Ui& ui, gui::Color32 counter_colour);
void big_counter_body(ui::View& view, gui::Ui& ui);
void about_body(gui::Ui& ui, std::string_view tab_memory);

// --- plug-in windows
inline constexpr std::uint64_t kInstrument = ~std::uint64_t{0};
// "a" to "j", or "instrument".
std::string slot_label(std::uint64_t slot);
// Ids beginning "clap:", "vst3:" or "au:".
bool hosted(std::string_view plugin_id);
// What an open window shows: its track, slot, a copy of the insert, the plug-in's
// description and the title; none when the track, the slot's insert or the description
// is gone.
struct PluginTarget {
  std::uint64_t track = 0, slot = 0;
  mixer::Insert insert;
  const dsp::PluginInfo* info = nullptr;
  std::string title;
};
using Describe = const dsp::PluginInfo* (*)(std::string_view id);
std::optional<PluginTarget> plugin_target(const session::Session& s, std::uint64_t track, std::uint64_t slot,
                                          Describe describe);
// The index a choice box shows for a value: rounded half away from zero, negatives 0;
// none ("?") when beyond the choices.
std::optional<std::size_t> choice_index(float value, std::size_t choices);
// Whether a slider moves logarithmically: Log taper with a minimum above 0.
bool log_slider(const dsp::ParamInfo& p);
// A change counts when it moves the value by more than the 32-bit epsilon.
bool param_changed(float current, float next);
// The merged command of a parameter change: (merge key, id, parameters).
struct MergedCommand {
  std::string key, id;
  json::Box params;
};
MergedCommand param_command(std::uint64_t track, std::uint64_t slot, std::string_view param, float value);
void plugin_windows(ui::View& view, gui::Context& ctx);

// --- EQ curve
inline constexpr std::size_t kCurvePoints = 160;
// 20 Hz to 20 kHz, evenly spaced on a log axis.
std::vector<float> curve_frequencies();
// The curve's points in the rectangle (±18 dB, clamped).
std::vector<gui::Vec2> eq_curve(std::span<const float> db, gui::Rect r);
// The magnitudes of the 7-band or 1-band EQ for an insert's stored values, at 48 kHz.
std::vector<float> eq_magnitudes(std::string_view plugin_id, const std::map<std::string, float>& params);

// --- presets
inline constexpr std::string_view kPresetFormat = "zadoziv-plugin-preset";
// The preset file's text: compact, keys sorted, ASCII only, values widened to 64 bits
// (null when not finite).
std::string preset_document(std::string_view plugin_id, const std::map<std::string, float>& params);
// The values of a preset file's text that the plug-in knows and that are finite numbers;
// none when the text is not JSON.
std::optional<std::vector<std::pair<std::string, double>>> preset_values(std::string_view text,
                                                                          const dsp::PluginInfo& info);
// The most bytes a preset file may hold.
inline constexpr std::size_t kPresetFileLimit = std::size_t{4} << 20;
// preset_values of the file at `path`, or why it cannot be loaded: "not a regular file"
// (a FIFO, a folder or a device is refused without waiting), "larger than 4194304 bytes",
// the system's reason it cannot be read, or "not a preset file" when its text is not
// JSON.
std::expected<std::vector<std::pair<std::string, double>>, std::string> read_preset(const std::filesystem::path& path,
                                                                                   const dsp::PluginInfo& info);
// The preset an entry of the plug-in's folder stands for: "Warm.json" is "Warm"; none for
// any other name (a hidden entry such as the temporary ".Warm.json.tmp" a save leaves
// when it is cut short, "notes.txt", a name that is not UTF-8).
std::optional<std::string> preset_name(std::string_view entry);
// The names of the folder's presets, in byte order; none for a missing or unreadable
// folder. Entries are not looked into: one that cannot be read says so when clicked.
std::vector<std::string> preset_names(const std::filesystem::path& folder);
// Writes the preset durably under the sanitised name: the name, or an error text.
struct Saved {
  std::string name;
  bool ok = false;
};
Saved save_preset(const std::filesystem::path& presets_root, std::string_view plugin_id, std::string_view draft,
                  const std::map<std::string, float>& params);
// The three commands of the menu: "mix.insert_params" parameters.
json::Box factory_params(std::uint64_t track, std::uint64_t slot, const dsp::PluginInfo& info);
json::Box preset_params(std::uint64_t track, std::uint64_t slot, std::span<const std::pair<std::string, double>> values,
                        std::string_view name);
void preset_menu(ui::View& view, gui::Ui& ui, std::uint64_t track, std::uint64_t slot, const dsp::PluginInfo& info,
                 const mixer::Insert& insert);

}  // namespace zadoziv::panels
