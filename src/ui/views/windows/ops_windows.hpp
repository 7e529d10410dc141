#pragma once
// The operation windows: Dize Vovavuved (beats in the edit selection), Tempo Operations,
// Time Operations, MIDI Operations and MIDI Real-Time Properties. Each is shown while its
// UI-state flag is set and keeps its settings in the application's `OpsState`; every
// button ends in a command. The rules (which command with which parameters, the result
// line's text) are plain functions over the state, drawn by thin bodies.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "base/json_box.hpp"
#include "gui/types.hpp"
#include "ui/ops_state.hpp"

namespace zadoziv::gui {
class Ui;
}
namespace zadoziv::ui {
class View;
class Registry;
}  // namespace zadoziv::ui

namespace zadoziv::ops_windows {

// A command to run: its id and parameters.
struct Command {
  std::string id;
  json::Box params;
};

// A float as a JSON number, or null when it is not finite.
json::Box::Arg number(double x);

// Beat detection: Analyze (detect only) or Apply; Set Tempo.
Command beat_detective(const OpsState& s, bool apply);
Command identify_beat(const OpsState& s);
// The Apply buttons of the tempo, time and MIDI windows; `selection_start` is the start
// of the edit selection when Apply is pressed.
Command tempo_apply(const OpsState& s);
Command time_apply(const OpsState& s, std::int64_t selection_start);
Command midi_apply(const OpsState& s);

// The real-time properties a slider move sends: only the property that moved.
enum class Rtp : std::uint8_t { Velocity, Transpose, Duration, Delay };
json::Box rtp_params(const OpsState& s, Rtp moved);
// Back to 0, 0, 100 %, 0.
void reset_rtp(OpsState& s);

// A JSON value as compact text with its objects' keys sorted.
std::string compact_sorted(const json::Value& value);
// The text itself when it has at most `max` bytes; else its first `max` bytes (cut back
// to a character boundary) followed by "…".
std::string cut_text(std::string_view text, std::size_t max);

// The result line: the text and colour shown for a command's result or error.
struct Line {
  std::string text;
  gui::Color32 color;
};
Line result_text(const std::expected<json::Box, std::string>& result, bool light);
void result_line(gui::Ui& ui, const std::expected<json::Box, std::string>& result, bool light);

// The five bodies.
void beat_detective_body(ui::View& view, gui::Ui& ui);
void tempo_ops_body(ui::View& view, gui::Ui& ui);
void time_ops_body(ui::View& view, gui::Ui& ui);
void midi_ops_body(ui::View& view, gui::Ui& ui);
void rtp_body(ui::View& view, gui::Ui& ui);

// Draws each window whose flag is set, in order; the close button clears the flag.
void show(ui::View& view);

void register_windows(ui::Registry& registry);

}  // namespace zadoziv::ops_windows
