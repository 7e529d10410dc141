#pragma once
// The native display the windows open on. `reachable_displays` probes, before any window
// opens, whether the X server named by DISPLAY or the Wayland compositor named by
// WAYLAND_DISPLAY answers, so that a missing display is reported instead of being met by
// a silent fall-back to an off-screen driver. `latin1_title` is a window title as X11's
// legacy WM_NAME property holds it.

#include <string>
#include <string_view>

namespace zadoziv::gui {

struct Displays {
  bool x11 = false;
  bool wayland = false;
  bool any() const { return x11 || wayland; }
};

// Opens (and closes) the X display named by DISPLAY; connects to the socket named by
// WAYLAND_DISPLAY (absolute, or in XDG_RUNTIME_DIR). An unset or empty variable answers
// false.
Displays reachable_displays();

// The title in ISO Latin-1, the encoding of WM_NAME's STRING type: en and em dashes
// become "-", other characters outside Latin-1 "?", control characters are dropped.
std::string latin1_title(std::string_view utf8);

}  // namespace zadoziv::gui
