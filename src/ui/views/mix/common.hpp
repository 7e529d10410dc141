#pragma once
// Small helpers the mix window's files share: continuous gestures run on the engine with a
// merge key (their results, errors included, are dropped), levels and pans as JSON
// numbers (null when not finite), slot letters.

#include <string>
#include <string_view>

#include "base/json_box.hpp"

namespace zadoziv::ui {
class View;
}

namespace zadoziv::mix_window {

// Runs the command on the engine, folded into the undo step of the last command with the
// same key; the result is dropped.
void run_gesture(ui::View& view, std::string_view key, std::string_view command, const json::Value& params);

// A 32-bit value as a JSON number widened to 64 bits; null when not finite.
json::Box::Arg number(float v);

// "A" to "J" (or "a" to "j") for a slot index 0 to 9.
std::string slot_letter(std::size_t slot, bool upper = true);

}  // namespace zadoziv::mix_window
