#pragma once
// The prompt that offers the work an earlier run left in its autosave folder: a small
// fixed window about the first leftover, newest first, with "Discard" and "Recover".
// Closing it, or either answer, takes the leftover off the list for this run; Discard
// also deletes its folder, Recover hands it to the application object.

#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>

#include "files/recovery.hpp"

namespace zadoziv {
class SoundApp;
namespace gui {
class Context;
}
}  // namespace zadoziv

namespace zadoziv::recovery {

// How long ago the leftover was autosaved: "recently" (in the future), "less than a
// minute ago", "1 minute ago", "2 hours ago", "3 days ago".
std::string age(std::chrono::system_clock::time_point now, timespec saved);
// “{name}” has unsaved changes[ and an unfinished recording] from an earlier run,
// autosaved {age}.
std::string message(const autosave::Leftover& leftover, std::string_view age);

enum class Choice : std::uint8_t { None, Discard, Recover };
// What the prompt does once the window was closed or answered: the leftover leaves the
// list, then Discard deletes its folder and Recover recovers it. Nothing when the window
// is open and nothing was chosen.
void finish(SoundApp& app, const autosave::Leftover& leftover, bool closed, Choice choice);
// Draws the prompt for the first leftover, if any, and carries out the choice.
void show(SoundApp& app, gui::Context& ctx);

}  // namespace zadoziv::recovery
