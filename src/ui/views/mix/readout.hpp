#pragma once
// The small value readouts under a strip's pan knobs and fader and in the send window: a
// text that turns into a field on a click (Return or leaving the field commits a value
// that parses, Escape cancels, Alt-click resets), and the two parsers that read what the
// user types into a gain in dB and a pan position.

#include <optional>
#include <string_view>

#include "gui/context.hpp"

namespace zadoziv::mix_window {

// A gain in dB from typed text: trimmed, ASCII lower case, every "db" removed, commas as
// decimal points, trimmed again; "off", "-inf" and "-infinity" are -144; otherwise a
// decimal number (an optional sign, digits with an optional point, an optional exponent)
// limited to -144 .. +12. Nothing for anything else and for values that are not finite.
std::optional<float> parse_db(std::string_view text);

// A pan position from typed text: "<" or "l" in front means left, ">" behind or "r" in
// front right, a bare number is signed; a number with a decimal point within -1 .. 1 is
// the position itself, any other a percentage. Limited to -1 .. 1; nothing for text that
// does not read.
std::optional<float> parse_pan(std::string_view text);

using Parser = std::optional<float> (*)(std::string_view);

struct ReadoutResult {
  gui::Response response;
  bool committed = false;
  float value = 0;  // meaningful only when committed
};

// The readout in `rect` under `id`: shows `display` while idle; a click starts editing with
// `edit_text`; Alt-click commits `reset`; Return or focus loss commits what `parse` reads.
ReadoutResult editable_readout(gui::Ui& ui, gui::Rect rect, gui::Id id, std::string_view display, float reset,
                               std::string_view edit_text, Parser parse);

// The readout's text colour in the installed look.
gui::Color32 readout_color();

}  // namespace zadoziv::mix_window
