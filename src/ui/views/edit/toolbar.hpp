#pragma once
// The edit toolbar: one sideways-scrolling row of eight groups across the top of the edit
// window (edit modes, zoom, tools and options, counters, grid and nudge, transport,
// count-off/meter/tempo/click, master meters). It keeps no state of its own: every frame
// it reads the session's edit state, the transport and a few fields of the application,
// and every click becomes a command through the command entry; only the tempo field runs
// its command on the engine directly, merged, so that one drag is one undo step.
//
// The rules are plain functions over plain records (what a click sends, what is lit,
// which texts show), tested without a window; the drawing functions lay them out.
// `show` is what the edit window calls for its toolbar strip.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json_box.hpp"
#include "gui/types.hpp"

namespace zadoziv::session {
struct Session;
struct EditState;
enum class EditMode : std::uint8_t;
enum class Tool : std::uint8_t;
}  // namespace zadoziv::session
namespace zadoziv::tempo {
struct TempoMap;
class TempoIndex;
}  // namespace zadoziv::tempo
namespace zadoziv::gui {
class Ui;
}
namespace zadoziv::ui {
class View;
}
namespace zadoziv {
struct UiState;
}

namespace zadoziv::toolbar {

// A command as a control sends it.
struct Command {
  std::string id;
  json::Box params;
};

// --- sizes
inline constexpr float kStripHeight = 78;
inline constexpr float kTopSpace = 4;
inline constexpr float kLeftSpace = 8;
inline constexpr float kGroupSpacing = 8;

// --- edit modes
enum class ModeKey : std::uint8_t { Shuffle, Spot, Slip, Grid };
struct ModeKeyInfo {
  ModeKey key;
  std::string_view label;
  int column, row;
  std::string_view fkey;  // the key named in its hover text
};
inline constexpr ModeKeyInfo kModeKeys[] = {
    {ModeKey::Shuffle, "SHUFFLE", 0, 0, "F1"},
    {ModeKey::Spot, "SPOT", 1, 0, "F3"},
    {ModeKey::Slip, "SLIP", 0, 1, "F2"},
    {ModeKey::Grid, "GRID", 1, 1, "F4"},
};
// The key's label in this mode ("REL GRID" on the Grid key in relative grid).
std::string_view mode_label(ModeKey key, session::EditMode mode);
// Lit while its mode is the edit mode (the Grid key also in relative grid).
bool mode_lit(ModeKey key, session::EditMode mode);
// What a click sends, with Shift and the command modifier as held.
Command mode_click(ModeKey key, const session::EditState& edit, bool shift, bool cmd);
// The hover text; `cmd_name` is the command modifier's display name.
std::string mode_hover(ModeKey key, const session::EditState& edit, std::string_view cmd_name);

// A hover text with every "Cmd" as the running system names the command modifier
// (`cmd_name`, from shortcut_label): "Loop Playback (Cmd+Shift+L)" reads "(Ctrl+Shift+L)"
// off Apple systems.
std::string with_cmd(std::string_view text, std::string_view cmd_name);

// --- tools
struct ToolKeyInfo {
  std::string_view icon, name, fkey, id;
};
// Zoomer, Trim, Selector, Grabber, Scrubber, Pencil, in row order after Zoom Toggle.
extern const ToolKeyInfo kToolKeys[6];
// Whether the tool key of index 0..5 is lit under the current tool (Smart lights Trim,
// Selector and Grabber).
bool tool_lit(std::size_t key, session::Tool current);
// The Smart Tool bar from the left edge of row 1 and the box's top: painted and sensed.
struct SmartBar {
  gui::Rect painted, sensed;
};
SmartBar smart_bar(float x0, float y0);
struct OptionToggle {
  std::string_view icon;  // empty for the "a-z" text toggle
  std::string_view hover, command;
};
extern const OptionToggle kOptionToggles[6];
bool option_lit(std::size_t toggle, const session::EditState& edit);

// --- counters
// The transport position while playing, otherwise the start of the edit selection.
std::int64_t display_position(const session::EditState& edit, bool playing, std::int64_t position);
struct CounterTexts {
  std::string main, start, end, length, sub;
};
CounterTexts counter_texts(const session::Session& session, std::int64_t display);
// "saved · audio on" and its other forms.
std::string status_line(bool dirty, bool has_player, bool silent_clock);
// The grid and nudge menu: labels with the value each sends; a separator follows index 9.
struct ValueEntry {
  std::string_view label;
  json::Box value;
};
const std::vector<ValueEntry>& value_entries();
inline constexpr std::size_t kValueSeparatorAfter = 9;
Command value_pick(std::string_view command, std::size_t entry);

// --- zoom
// Fill window: the width of the lanes as the edit window last drew them; before it drew
// any, the content width less 420 points (null when not finite).
Command fill_window(float content_width, float lanes_width = 0);
Command zoom_preset(int preset, bool cmd);

// --- meter and tempo at the display position (also the Transport window's)
struct InForce {
  std::int64_t tick = 0;        // the display position in ticks
  double bpm = 120;             // the tempo in force
  std::uint32_t numerator = 4;  // the meter in force
  std::uint32_t denominator = 4;
  std::int64_t event_tick = 0;  // the tick of the tempo event in force (0 without one)
};
InForce in_force(const tempo::TempoMap& map, const tempo::TempoIndex& index, std::int64_t position);
// The tempo field's change: the tempo clamped to 5..1000 at the in-force event's sample
// position, with the merge key "toolbar_tempo".
inline constexpr std::string_view kTempoMergeKey = "toolbar_tempo";
Command tempo_change(const tempo::TempoIndex& index, const InForce& at, double bpm);
// "120.0000".
std::string tempo_text(double bpm);

// --- transport
// Whether the record hint shows: set less than 4 seconds ago (a missing frame time counts
// as 0) and no track armed.
bool record_hint_shown(const std::optional<std::pair<double, std::string>>& hint, std::optional<double> now,
                       const session::Session& session);
// Where the record hint shows: at the one Record key the user can see, whichever key or
// shortcut asked to record. The Transport window floats in front of both main windows:
// its key while it is open and not folded to its title bar; else the toolbar's while the
// edit window is drawn (in front, or beside a separate mix window); else the mix window is
// in front, which has no Record key of its own: the record button of its first strip
// shown that has one (the button the hint tells the user to click).
enum class RecordHintAt : std::uint8_t { Transport, Toolbar, Strips };
RecordHintAt record_hint_at(const UiState& state, bool transport_folded);

// --- drawing
// The whole toolbar into the area (the edit window's 78-point strip).
void show(ui::View& view, gui::Ui& ui);
void edit_modes(ui::View& view, gui::Ui& ui);
void zoom_group(ui::View& view, gui::Ui& ui);
void tools(ui::View& view, gui::Ui& ui);
void counters(ui::View& view, gui::Ui& ui);
void value_menu(ui::View& view, gui::Ui& ui, std::string_view command);
void transport(ui::View& view, gui::Ui& ui);

}  // namespace zadoziv::toolbar
