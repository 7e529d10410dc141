#pragma once
// Shortcut texts as the command tables carry them ("Cmd+Shift+Z": modifier words and one
// key name joined by "+"): reading one into a key with its modifiers, and the form a
// menu, the palette or a toolbar shows.
//
// "Cmd" is the platform's command key: Command on Apple systems, Control elsewhere.
// Off Apple systems a text naming Ctrl cannot be told from one naming Cmd, so such
// texts are shown as nothing (and the keyboard never matches them), except the four
// texts of the clip-gain nudges.

#include <optional>
#include <string>
#include <string_view>

#include "gui/input.hpp"

namespace zadoziv::shortcuts {

struct Shortcut {
  gui::Key key = gui::Key::A;
  bool cmd = false;
  bool alt = false;
  bool ctrl = false;
  bool shift = false;
  bool operator==(const Shortcut&) const = default;
};

// The text split at "+", each piece trimmed, empty pieces skipped; "Cmd", "Alt", "Ctrl"
// and "Shift" (as written) set a modifier, any other piece is the key (the punctuation
// ' , . / = [ ] or a key name). None for no key, two keys or an unknown name, so texts
// describing several keys ("F1-F4, Alt+1-4, `") read as nothing.
std::optional<Shortcut> parse(std::string_view text);

// Every piece exactly "Cmd" becomes "Ctrl"; pieces, empty ones too, keep their order.
std::string cmd_as_ctrl(std::string_view text);

// What a menu shows for the text: as written on Apple systems or without Cmd and Ctrl;
// "Ctrl+Up", "Ctrl+Down", "Ctrl+Shift+Up" and "Ctrl+Shift+Down" as written; any other
// text with a Ctrl piece empty; else Cmd shown as Ctrl.
std::string shortcut_label(std::string_view text, bool apple);

}  // namespace zadoziv::shortcuts
