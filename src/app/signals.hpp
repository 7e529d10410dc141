#pragma once
// Requests to end the program by signal (SIGTERM, SIGINT). The handler only counts the
// signal and wakes a watcher thread; the watcher asks the window loop for a frame, whose
// logic takes the count and decides with `answer`.

#include <chrono>
#include <functional>
#include <optional>

namespace zadoziv::app::signals {

// Two signals at most this far apart end the program without asking.
inline constexpr std::chrono::seconds kRepeat{3};

enum class Answer {
  Quit,  // end the program now; a session with changes keeps its autosave for recovery
  Ask,   // ask about the changes through the window, as closing it does
};

// What one signal does: a session with changes and a window on screen asks, unless the
// previous signal came within kRepeat; everything else quits at once.
Answer answer(bool dirty, bool window_shown, std::optional<std::chrono::steady_clock::time_point> previous,
              std::chrono::steady_clock::time_point now);

// Installs the handlers in place of the window library's and starts the watcher thread
// ("zadoziv-signals"), which calls `wake` after each signal. Once per process.
void install(std::function<void()> wake);

// The number of signals received since the last call.
unsigned take();

}  // namespace zadoziv::app::signals
