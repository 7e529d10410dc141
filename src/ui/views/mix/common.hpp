#pragma once
// Small helpers the mix window's files share: continuous gestures run on the engine with a
// merge key (their results, errors included, are dropped), levels and pans as JSON
// numbers (null when not finite), slot letters.

#include <string>
#include <string_view>

#include "base/json_box.hpp"
#include "model/ids.hpp"

namespace zadoziv {
class Engine;
}
namespace zadoziv::ui {
class View;
}

namespace zadoziv::mix_window {

// Runs the command on the engine, folded into the undo step of the last command with the
// same key; the result is dropped.
void run_gesture(ui::View& view, std::string_view key, std::string_view command, const json::Value& params);

// A track's comments field handing its text to the session ("track.comments", merged
// under "comments:{id}"). A text equal to the session's issues nothing; a text equal to
// the one the field's open merge run started from (Escape put it back, or the typing was
// undone by hand) takes that run back, so the history is as it was before the field was
// touched, with no step that changes nothing.
void commit_comments(Engine& engine, ids::TrackId track, const std::string& text);

// A 32-bit value as a JSON number widened to 64 bits; null when not finite.
json::Box::Arg number(float v);

// "A" to "J" (or "a" to "j") for a slot index 0 to 9.
std::string slot_letter(std::size_t slot, bool upper = true);

}  // namespace zadoziv::mix_window
