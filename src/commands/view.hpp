#pragma once
// The handlers of the command table's own view rows: the Edit window's zoom and scroll
// (view-only: they change only the edit state's zoom, raise no revision and make no undo
// step), the basic ruler switch, the counter formats, the grid, its lines and the nudge.
//
//   "view.zoom_in" / "view.zoom_out"  halve / double the samples per pixel, holding the
//                                     insertion point where it is when it is on screen
//   "view.zoom_by"      {factor > 0, x?}  zoom by 1/factor around pixel x
//                                     ("factor must be a positive number")
//   "view.zoom_set"     {samples_per_px}  (1024 without a finite number)
//   "view.zoom_preset"  {preset: 1..5, store?}  recall or store a preset
//   "view.zoom_to_selection" / "view.zoom_fit"  {width_px?: 1200, at least 100}
//   "view.scroll"       {to?: position, by_px?}
//   "view.waveform_zoom" {value? | factor?: 2}  within 0.25..64
//   "view.ruler"        {ruler, visible?}  ("unknown ruler")
//   "view.main_counter" {format} ("unknown format"); "view.sub_counter" {format?}
//   "view.grid"         {value | step, lines?} ("unknown grid value")
//   "view.grid_lines"   {value?}; "view.nudge" {value | step} ("unknown nudge value")
//
// Samples per pixel stay within 0.25 .. 1,000,000 and the scroll within 0 .. 2^40.

#include "base/json.hpp"
#include "engine/command.hpp"
#include "time/grid.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

namespace zadoziv {
class Engine;
}

namespace zadoziv::cmd::view {

inline constexpr double kMinSamplesPerPx = 0.25;
inline constexpr double kMaxSamplesPerPx = 1'000'000.0;
inline constexpr std::int64_t kMaxScroll = std::int64_t{1} << 40;
// The widths in pixels that zooming to a range assumes without, and at least with, a
// width parameter.
inline constexpr double kDefaultWidthPx = 1200.0;
inline constexpr double kMinWidthPx = 100.0;

// Multiplies the samples per pixel by `factor` (clamped), keeping the sample under the
// anchor pixel in place; without an anchor, the insertion point's pixel when it lies in
// 0 .. 4000, else the left edge. Answers {"samples_per_px", "scroll"}.
json::Value zoom(Engine& engine, std::optional<double> anchor, double factor);

// The width parameter of the range zooms: a finite `width_px` raised to 100, else 1200.
double width_param(const json::Value& params);
// Samples per pixel that show [start, end) in `width` pixels, clamped.
double samples_per_px_for(std::int64_t start, std::int64_t end, double width);

// A grid or nudge value from the parameters: `step` ladder steps from `current` (at most
// 16), else `value` as a note text or a {seconds | frames | samples} object; none when
// neither reads.
std::optional<grid::GridValue> value_or_step(const json::Value& params, const grid::GridValue& current);
// A note value text: "1/16", "1 bar", "1/8t", "1/4.", "1/8 triplet", "1/4 note dotted" and
// every label grid::GridValue::label gives a note value.
std::optional<grid::GridValue> grid_param(std::string_view text);

// The place of a ruler id in the basic order of "view.ruler"; none for ids it does not
// list (they sort first).
std::optional<int> basic_ruler_rank(std::string_view id);

Result zoom_in(Engine& engine, const json::Value& params);
Result zoom_out(Engine& engine, const json::Value& params);
Result zoom_by(Engine& engine, const json::Value& params);
Result zoom_set(Engine& engine, const json::Value& params);
Result zoom_preset(Engine& engine, const json::Value& params);
Result zoom_to_selection(Engine& engine, const json::Value& params);
Result zoom_fit(Engine& engine, const json::Value& params);
Result scroll(Engine& engine, const json::Value& params);
Result waveform_zoom(Engine& engine, const json::Value& params);
Result ruler(Engine& engine, const json::Value& params);
Result main_counter(Engine& engine, const json::Value& params);
Result sub_counter(Engine& engine, const json::Value& params);
Result grid(Engine& engine, const json::Value& params);
Result grid_lines(Engine& engine, const json::Value& params);
Result nudge(Engine& engine, const json::Value& params);

}  // namespace zadoziv::cmd::view
