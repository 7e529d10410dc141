#pragma once
// The ruler stack above the edit window's track rows: time scales (bars and beats,
// minutes and seconds, timecode, a second timecode, feet and frames, samples), the tempo,
// meter and key strips, the tempo editor (a small bpm graph) and the marker rulers. A
// click on a time scale moves the playhead; double clicks add or edit tempo changes, key
// changes and markers; a click on a marker recalls it.
//
// The rules are plain functions over the session (which rows, where the ticks fall and
// what they say, snapping, the tempo editor's range and clicks), tested without a
// window; `draw_rulers` paints them and turns the pointer into commands and dialogs. All
// conversions of one frame go through one `RulerTime`, built once per frame.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gui/types.hpp"
#include "time/format.hpp"
#include "time/tempo.hpp"
#include "time/timecode.hpp"
#include "ui/views/edit/main_rules.hpp"

namespace zadoziv::gui {
class Context;
class Painter;
class Ui;
}  // namespace zadoziv::gui
namespace zadoziv::session {
struct Session;
struct EditState;
}  // namespace zadoziv::session
namespace zadoziv::ui {
class View;
}

namespace zadoziv::edit_window {

// --- rows

enum class RulerKind : std::uint8_t { TimeScale, Tempo, TempoEditor, Meter, Key, Markers, Other };
struct RulerRow {
  std::string_view label;  // "" for the tempo editor and unknown ids
  float height = 17;
  RulerKind kind = RulerKind::Other;
  std::optional<format::TimeFormat> format;  // time scales (and unknown ids naming a format)
  bool second_timecode = false;              // "timecode2": no pointer, no counter mark
  int lane = 0;                              // marker rulers: 1..5
};
RulerRow ruler_row(std::string_view id);
// The rows the main area shows: the edit state's ruler list, with "tempo_editor" after
// the first "tempo" while "view.ruler.tempo_editor" is set.
std::vector<std::string> ruler_ids(const session::EditState& edit);
// The stack's height: 3 points above and below the rows.
float rulers_height(const std::vector<std::string>& ids);

// --- time

// The tick and sample conversions and the bar arithmetic of one frame, exactly as the
// tempo map gives them. Indexed (the default) it converts by binary search over tables
// built once; otherwise it walks the map each time (kept for comparison).
class RulerTime {
 public:
  explicit RulerTime(const session::Session& session, bool indexed = true);
  // Over a map that outlives it.
  RulerTime(const tempo::TempoMap& map, std::uint32_t rate, bool indexed = true);

  std::uint32_t rate() const { return rate_; }
  const tempo::TempoMap& map() const { return *map_; }
  std::int64_t tick_to_samples(std::int64_t tick) const;
  std::int64_t samples_to_ticks(std::int64_t samples) const;
  tempo::BarBeat bar_beat_at_tick(std::int64_t tick) const;
  std::int64_t bar_start_tick(std::int64_t bar) const;
  // The length in samples of the bar-long grid step at a position (at least 1).
  std::int64_t bar_length_at(std::int64_t position) const;
  // The tempo in force at a sample position (120 without tempo events).
  double bpm_at_position(std::int64_t position) const;

 private:
  const tempo::TempoMap* map_;
  std::uint32_t rate_;
  bool indexed_;
  tempo::TempoIndex index_;
  bool bars_indexed_ = false;
  std::vector<std::int64_t> seg_tick_;  // where each meter's bars start counting
  std::vector<__int128> seg_bar_;       // the bar number there
};

// Pixel and sample coordinates of the timeline (x0 its left edge, scroll the sample at
// x0, spp samples per point).
float ruler_x_of(std::int64_t position, float x0, std::int64_t scroll, double spp);
std::int64_t ruler_sample_at(float x, float x0, std::int64_t scroll, double spp);
// The visible range [scroll, scroll + round((x1 - x0) spp)], ordered.
std::pair<std::int64_t, std::int64_t> visible_range(float x0, float x1, std::int64_t scroll, double spp);

// Whether the edit mode and flags ask for snapping, and the position snapped to the
// session's grid (ties to the earlier line); unchanged without snapping.
bool snaps(const session::EditState& edit);
std::int64_t snap_position(const session::Session& session, std::int64_t position);

// --- time scales

struct Tick {
  std::int64_t pos = 0;
  bool major = true;
  bool operator==(const Tick&) const = default;
};
// The ticks of a time scale over the visible range at spp samples per point.
std::vector<Tick> scale_ticks(format::TimeFormat format, const RulerTime& time, std::int64_t start,
                              std::int64_t end, double spp);
// The label of a major tick.
std::string tick_label(const session::Session& session, const RulerTime& time, format::TimeFormat format,
                       timecode::FrameRate frame_rate, std::int64_t position);
// The frame rate of the second timecode: 30 fps for a 25 fps session, else 25 fps.
timecode::FrameRate second_timecode_rate(timecode::FrameRate session_rate);

// --- tempo strip and editor

// The tempo label: the bpm rounded to two decimals in its shortest form ("120", "97.5").
std::string bpm_label(double bpm);
// Which tempo events get a label at these x positions (the first always; then one more
// than 46 points right of the last labelled).
std::vector<bool> labelled_tempos(const std::vector<float>& xs);

struct TempoRange {
  double lo = 20, hi = 400;
  bool operator==(const TempoRange&) const = default;
};
// The editor's bpm range: 20 below the lowest tempo and 20 above the highest, kept
// within 20 and 400 bpm unless an event lies outside them.
TempoRange tempo_range(const tempo::TempoMap& map);
// The y of a bpm in a row, and the bpm of a click at y (one decimal).
float tempo_y(double bpm, TempoRange range, float top, float bottom);
double tempo_at_y(float y, TempoRange range, float top, float bottom);
// The tempo event an Alt-click at x removes: the nearest after tick 0 (the first of
// equally near ones); none when there is only the first.
std::optional<std::size_t> tempo_to_remove(const std::vector<float>& xs, const tempo::TempoMap& map, float x);

// --- marker rulers

// Whether the row of this id shows the main counter's mark: one of the five named time
// scales ("timecode2" never) in the main counter's format.
bool shows_counter_mark(std::string_view id, format::TimeFormat main_counter);
// The rows of a stack drawn in an area whose left edge is `left` and top `top`, as the
// "Views" box sees them (labels measured in their font).
std::vector<RulerSlot> ruler_slots(gui::Context& ctx, float left, float top, const std::vector<std::string>& ids,
                                   format::TimeFormat main_counter);

// Whether a marker with this ruler lane shows on a row of `lane` ("markers" is lane 1 and
// also shows markers without a lane).
bool marker_on_row(int marker_ruler, int lane);

// --- drawing

// Draws and handles the ruler stack: `area` spans the header column and the timeline,
// x0 and x1 are the timeline's edges.
void draw_rulers(ui::View& view, gui::Ui& ui, gui::Rect area, float x0, float x1, const std::vector<std::string>& ids);
// Draws one time scale's ticks and labels in a row.
void timebase_ruler(const gui::Painter& painter, const session::Session& session, const RulerTime& time,
                    std::int64_t start, std::int64_t end, format::TimeFormat format, timecode::FrameRate frame_rate,
                    float x0, float x1, float top, float bottom, bool last);

// A track view's name: an automation parameter's label, else the id itself.
std::string view_label(std::string_view view);

}  // namespace zadoziv::edit_window
