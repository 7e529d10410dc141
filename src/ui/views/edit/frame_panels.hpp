#pragma once
// The panels around the edit window's main area: the toolbar panel's hand-off, the
// status bar ("edit_status"), the lower-dock tab bar ("lower_dock_tabs") and the
// overview of the whole session ("universe"); the zoom toggle the shortcuts and the
// toolbar send; and the two small routines of the waveform drawer.
//
// Each panel is a rule over plain records (texts, tab rectangles, overview geometry),
// tested without a window, and a thin function that paints it and turns its clicks into
// commands.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gui/types.hpp"

namespace zadoziv::gui {
class Ui;
}
namespace zadoziv::session {
struct Session;
}
namespace zadoziv::ui {
class View;
}

namespace zadoziv::edit_window {

// Panel heights, points.
inline constexpr float kToolbarHeight = 78;
inline constexpr float kUniverseHeight = 64;
inline constexpr float kDockTabsHeight = 22;
inline constexpr float kStatusHeight = 22;

// The colours of the panels in one look.
struct PanelColors {
  gui::Color32 text;  // status texts and inactive tabs
  gui::Color32 tab_fill, tab_text;
  gui::Color32 universe_bg, view_outline, playhead;
};
const PanelColors& panel_colors(bool light);

// --- toolbar
// The toolbar panel draws the toolbar of the menus family; until it is set, nothing.
std::function<void(ui::View&, gui::Ui&)>& toolbar_hook();
void toolbar_panel(ui::View& view, gui::Ui& ui);

// --- status bar
// "{name} · {rate} Hz · {bit depth} · {n} tracks · {status}" (without " · {status}" when
// the status is empty), cut to 1024 characters.
std::string status_left(const session::Session& session, std::string_view status);
// "Undo {label}" (empty without an undo step), with "   {ms:.1f} ms/frame" added while
// the frame time is below 50 ms.
std::string status_right(std::string_view undo_label, float frame_ms);
void status_bar(ui::View& view, gui::Ui& ui, gui::Rect r);

// --- lower-dock tabs
struct DockTab {
  std::string_view label;    // "MIDI EDITOR"
  std::string_view command;  // "window.midi_editor"
  bool active = false;
  gui::Rect rect;
  bool operator==(const DockTab&) const = default;
};
// The three tabs laid out in the bar from their label widths (bold 10.5 points) and
// whether each window is shown.
std::array<DockTab, 3> dock_tabs(gui::Rect bar, std::array<float, 3> label_widths, std::array<bool, 3> active);
void dock_tab_bar(ui::View& view, gui::Ui& ui, gui::Rect r);

// --- overview
struct UniverseClip {
  gui::Rect rect;
  gui::Color32 color;
  bool operator==(const UniverseClip&) const = default;
};
struct UniverseLayout {
  gui::Rect inner;
  std::int64_t length = 1;        // samples the width stands for
  std::size_t tracks = 0;         // strips
  float strip_height = 1;
  double view_start = 0, view_end = 0;  // fractions of the width, before clamping
  gui::Rect view_window;
  std::optional<float> playhead;  // x, while playing
};
// The overview's geometry in a panel; `timeline_width` from the layout record;
// `content_end` the session's, when the caller has it already (it walks every clip).
UniverseLayout universe_layout(const session::Session& session, gui::Rect panel, float timeline_width, bool playing,
                               std::int64_t position, std::optional<std::int64_t> content_end = std::nullopt);
// The clip rectangles of the overview's strips from `first` up to `end` (strip indices),
// in strip and playlist order.
void universe_clips(const session::Session& session, const UniverseLayout& layout, std::size_t first,
                    std::size_t end, std::vector<UniverseClip>& out);
// The scroll position a click or drag at pointer x asks for: the view centred there,
// clamped to the session.
std::int64_t universe_scroll(const UniverseLayout& layout, float pointer_x);
void universe_panel(ui::View& view, gui::Ui& ui, gui::Rect r);

// --- zoom toggle
// Sends "view.zoom_toggle" with the timeline's size from the layout record (null for a
// size that is not finite).
void zoom_toggle(ui::View& view);

// --- waveform routines
// A column's RMS value as the span from -v to +v; none stays none.
std::optional<std::pair<float, float>> rms_span(std::optional<float> rms);
// The points of a waveform drawn sample by sample: sample i at x0 + i × dx, its value v
// at centre_y − v × half_height.
void sample_points(std::span<const float> samples, float x0, float dx, float centre_y, float half_height,
                   std::vector<gui::Vec2>& out);

}  // namespace zadoziv::edit_window
