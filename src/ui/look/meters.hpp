#pragma once
// Level widgets: the meter and fader laws, the channel fader with its dB scale, the
// level meter, a row of meters for a multichannel strip, the dB scale drawn beside
// meters, and the groove line between parts of a row.
//
// Each widget is a plain geometry or gesture rule over plain records (tested without a
// window) and a thin drawing function over the GUI facade that paints this frame. Only
// the fader reads the pointer. None of them sends a command: the caller turns the
// fader's value into one.
//
// Laws (fractions of a length, measured from the bottom):
// - meter: 0 at or below -80 dB (and for NaN), 0.1 at -40, 0.3 at -20, 1 at 0 dB and
//   above, straight lines between; the edit window's track-header meters use it too;
// - fader: 0 at or below -144 dB (NaN counts as -144), a 2/3-power curve up to 0.25 at
//   -24 dB, then straight to 0.75 at 0 dB and 1 at +12 dB and above; its inverse
//   clamps to -144 .. +12 dB (a NaN position counts as 0).

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "gui/types.hpp"

namespace zadoziv::gui {
class Ui;
class Painter;
}  // namespace zadoziv::gui

namespace zadoziv::widgets {

inline constexpr float SILENCE_DB = -144.0f;  // silence, and the bottom of the fader
inline constexpr float SILENT_LEVEL = 0.000001f;  // linear levels at or below are silence

// ---------------------------------------------------------------------------
// Laws.

float meter_fraction(float db);
float fader_position(float db);
float fader_db(float position);
// 20 log10 of a linear amplitude; SILENCE_DB at or below SILENT_LEVEL and for NaN.
float level_db(float level);

// ---------------------------------------------------------------------------
// Colours of the level widgets in one look (light or dark).

struct LevelColors {
  gui::Color32 green, yellow, red;  // the meter zones; red also lights the clip lamp
  gui::Color32 lamp_dark;           // the clip lamp unlit
  gui::Color32 background;          // behind the meter bar
  gui::Color32 scale_text;
  gui::Color32 scale_tick;          // the scale text at 70 % opacity
  gui::Color32 fader_slot;
  bool operator==(const LevelColors&) const = default;
};
const LevelColors& level_colors(bool light);

// ---------------------------------------------------------------------------
// Fader.

inline constexpr std::size_t kFaderMarks = 10;
struct FaderMark {
  float db = 0;
  std::string_view label;  // the mark without its sign: "12", "6", "0", "5" ...
  float y = 0;             // the tick's line
  bool labelled = false;   // its label is drawn
};

// Where a fader's parts go in a rectangle. The slot runs from `top` to `bottom`, 20
// points inside the rectangle's ends; in rectangles 40 points tall or less it is empty
// or upside down (length 0 or below) and is drawn so, while drags divide by
// `drag_length`, at least 1, so that they stay finite and follow the pointer.
struct FaderLayout {
  float cx = 0;
  float top = 0, bottom = 0, length = 0, drag_length = 1;
  float cap_width = 16;
  bool labels = false;   // room for labels left of the cap
  float label_right = 0;  // labels end here, right-aligned
  std::array<FaderMark, kFaderMarks> marks{};
  // The value line of a gain: the cap's centre.
  float value_y(float db) const { return bottom - fader_position(db) * length; }
};
FaderLayout fader_layout(gui::Rect r);

// One frame of pointer and keys on a fader, as its response gives them.
struct FaderInput {
  bool double_clicked = false;  // with the primary button
  bool alt_activated = false;   // a primary click or keyboard activation, Alt held
  bool dragged = false;
  float dy = 0;                 // vertical pointer movement of this frame
  bool fine = false;            // Ctrl or Cmd held
};
// The new gain, if this frame gives one: 0 dB for a double click or an Alt activation;
// while dragged, every frame, the gain the position moved by dy (down lowers it; a
// tenth as far with `fine`) comes to, even when it stays the same.
std::optional<float> fader_gesture(float gain_db, float drag_length, const FaderInput& in);

// Draws a fader in `rect` and handles its pointer and keys; the new gain when changed.
std::optional<float> fader(gui::Ui& ui, gui::Rect rect, gui::Id id, float gain_db);

// ---------------------------------------------------------------------------
// Meter.

// A band of colour: a rectangle and its fill.
struct Band {
  gui::Rect rect;
  gui::Color32 color;
  bool operator==(const Band&) const = default;
};

inline constexpr std::size_t kScaleMarks = 8;  // 0, -5, -10, -15, -20, -30, -40, -60 dB
inline constexpr std::array<float, kScaleMarks> kScaleDb = {0, -5, -10, -15, -20, -30, -40, -60};
inline constexpr std::array<std::string_view, kScaleMarks> kScaleLabels = {"0", "5", "10", "15", "20", "30", "40", "60"};

// The parts of a meter in a rectangle: the clip lamp, the background, the bar area, the
// lit and dim bands of the three zones, the ticks (the tops of 1-pixel lines, each on the
// physical pixel boundary nearest its level) and the peak line.
struct MeterLayout {
  Band lamp;
  Band background;
  gui::Rect bar;
  std::array<Band, 6> bands{};
  std::size_t band_count = 0;
  std::array<float, kScaleMarks> ticks{};
  std::size_t tick_count = 0;
  std::optional<Band> peak;
};
// `level` and `peak` are linear amplitudes; `pixels_per_point` places the ticks.
MeterLayout meter_layout(gui::Rect r, bool clip, float level, float peak, const LevelColors& colors,
                         float pixels_per_point = 1.0f);
// The dim factor of the unlit part of the zones over a background.
double meter_dim_factor(gui::Color32 background);

void meter(gui::Ui& ui, gui::Rect rect, bool clip, float level, float peak);

// A row of n meters in a rectangle: meter i's rectangle (1-point gaps, half a point where
// bars a point wide would not fit; 16 points left
// below for labels), and where a label of that size is anchored (its top-left corner
// before it is turned a quarter turn counter-clockwise).
gui::Rect multi_meter_cell(gui::Rect r, std::size_t n, std::size_t i, float label_room = 16);
gui::Vec2 multi_meter_label_anchor(gui::Rect cell, float bottom, gui::Vec2 label_size);
// Where the labels go when the meters are too narrow to stand them on their side (12 or 16
// bars in a strip): upright, label i centred under meter i of n (kept inside the row),
// staggered over the fewest tiers in which no two labels of one tier come closer than
// `gap`; label i is in tier i mod tiers. `widths` are the labels' widths (0 for none).
struct StaggeredLabels {
  std::size_t tiers = 1;
  std::vector<float> left;  // each label's left edge
};
StaggeredLabels stagger_labels(gui::Rect r, std::span<const float> widths, float gap);
void multi_meter(gui::Ui& ui, gui::Rect rect, std::span<const float> levels, std::span<const std::string> labels,
                 bool clip);

// The dB scale beside a meter in `meter_rect`, right-aligned at x: the marks that are
// drawn (at least 9 points apart), each with its line's y.
struct ScaleMark {
  float db = 0;
  std::string_view label;
  float y = 0;
};
std::size_t meter_scale_marks(gui::Rect meter_rect, std::array<ScaleMark, kScaleMarks>& out);
void meter_scale(const gui::Painter& painter, gui::Rect meter_rect, float x);

// ---------------------------------------------------------------------------
// Groove: a shadow line at x and a highlight line at x + 1 over y0 .. y1.

struct GrooveColors {
  gui::Color32 shadow, highlight;
  bool operator==(const GrooveColors&) const = default;
};
GrooveColors groove_colors(gui::Color32 color);
void groove(const gui::Painter& painter, float y0, float y1, gui::Color32 color, float x);

}  // namespace zadoziv::widgets
