#pragma once
// Which of the program's two native windows comes in front while the mix window is
// separate. Everything shown over the windows (plug-in, send and tool windows, the
// record hint, the palette, dialogs, prompts, progress) is drawn in the main window. What
// the user asks for while working in the mix window brings the main window in front
// (restored first when minimised); whenever something asked for so closes, the window the
// user last clicked or typed in comes in front, whatever else is still open. A modal (or
// the palette) holds every window's input, so whenever one comes up, or the mix window
// comes in front while one is up, the main window is brought in front whoever asked.
// Plain functions over plain records; GUI-free.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zadoziv {
class SoundApp;
}

namespace zadoziv::front {

// The native window the user works in: the one that last took a click or a key press on
// what is its own, or that the user brought in front.
enum class Window : std::uint8_t { Main, Mix };

// What shows over the windows now, one key each, sorted: "modal" (a dialog, a prompt or
// progress), "palette", "plugin:{track}:{slot}", "send", "record_hint" and each tool
// window and panel by its flag's name. `record_hint`: the record hint shows.
std::vector<std::string> shown(const SoundApp& app, bool record_hint);
// The key of a plug-in window.
std::string plugin_key(std::uint64_t track, std::uint64_t slot);

// What the rule keeps from frame to frame while the mix window is separate.
struct State {
  bool fresh = true;               // the mix window has just opened
  std::vector<std::string> shown;  // as last seen
  std::vector<std::string> owed;   // asked for from the mix window and still shown
  bool modal = false;              // a modal or the palette was up
  Window working = Window::Main;   // where the user works (see `note`)
  bool raised_main = false;        // the rule brought the main window in front, not the user
  bool back = false;               // something asked for from the mix window closed under a modal
  bool operator==(const State&) const = default;
};

// What one frame of a native window tells of the user's work in it.
struct Signs {
  bool pressed = false;      // a button or a finger went down on what is its own (not on a
                             // window shown over it, nor while a modal holds the input)
  bool typed = false;        // a key went down in it
  bool focused = false;      // it has the keyboard now
  bool was_focused = false;  // it had it in its last frame
  bool operator==(const Signs&) const = default;
};

// Notes one frame of window `w`: where the user presses or types is where he works, and
// so is a window that comes in front, unless this rule brought it there for what was
// asked.
void note(State& state, Window w, const Signs& signs);

// What one frame asks: the main window in front, or the mix window.
struct Raise {
  bool main = false, mix = false;
  bool operator==(const Raise&) const = default;
};

// One frame of the rule. `now`: what shows (front::shown); `asked`: keys asked for again
// in this frame although already shown (a click on an insert whose window is open);
// `modal`: a modal or the palette is up; `mix_came_front`: the mix window came in front
// since the last frame. Where the user works is `state.working`.
Raise step(State& state, std::vector<std::string> now, const std::vector<std::string>& asked, bool modal,
           bool mix_came_front);

}  // namespace zadoziv::front
