#pragma once
// The save-changes prompt in front of the commands that throw the open session away
// ("app.quit", "session.new", "session.open", "session.close", "session.revert"):
// `ask_to_save` takes such a command over while the session has unsaved changes and
// holds it; `show_save_prompt` draws the modal prompt each frame and, on the user's
// answer, saves first ("Save"), runs the command without saving ("Don't Save") or drops
// it ("Cancel").

#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"

namespace zadoziv {
class SoundApp;
namespace gui {
class Context;
}
}  // namespace zadoziv

namespace zadoziv::app {

// The command waiting for the user's answer.
struct HeldCommand {
  std::string command;
  std::string params;  // the parameters as JSON text
};

// The dialog name the prompt shows under in the application's dialog slot.
inline constexpr std::string_view kSaveChanges = "save_changes";

// True when the prompt took the command (the caller then runs nothing); false when the
// command is not one of the five or the session has no unsaved changes. A recording is
// stopped first.
bool ask_to_save(SoundApp& app, std::optional<HeldCommand>& held, std::string_view command, const json::Value& params);

// What the prompt's buttons do; `show_save_prompt` calls it for a click.
enum class SaveAnswer : std::uint8_t { Save, DontSave, Cancel };
void answer_save_prompt(SoundApp& app, std::optional<HeldCommand>& held, SaveAnswer answer);

// Draws the prompt while a command is held.
void show_save_prompt(gui::Context& ctx, SoundApp& app, std::optional<HeldCommand>& held);

}  // namespace zadoziv::app
