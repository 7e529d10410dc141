#pragma once
// Which of the program's two native windows comes in front while the mix window is
// separate. Everything shown over the windows (plug-in, send and tool windows, the
// record hint, the palette, dialogs, prompts, progress) is drawn in the main window. What
// the user asks for while working in the mix window brings the main window in front
// (restored first when minimised); once all of it has closed, the mix window comes in
// front again. A modal (or the palette) holds every window's input, so whenever one comes
// up, or the mix window comes in front while one is up, the main window is brought in
// front whoever asked. Plain functions over plain records; GUI-free.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zadoziv {
class SoundApp;
}

namespace zadoziv::front {

// The native window the user works in: the one that last took a click or a key press, or
// came in front.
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
  bool operator==(const State&) const = default;
};

// What one frame asks: the main window in front, or the mix window.
struct Raise {
  bool main = false, mix = false;
  bool operator==(const Raise&) const = default;
};

// One frame of the rule. `now`: what shows (front::shown); `asked`: keys asked for again
// in this frame although already shown (a click on an insert whose window is open);
// `working`: where the user works; `modal`: a modal or the palette is up; `mix_came_front`:
// the mix window came in front since the last frame.
Raise step(State& state, std::vector<std::string> now, const std::vector<std::string>& asked, Window working,
           bool modal, bool mix_came_front);

}  // namespace zadoziv::front
