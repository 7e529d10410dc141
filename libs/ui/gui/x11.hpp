#pragma once
// Internal to the native run loop: the title properties of an X11 window.

#include <string>

struct SDL_Window;

namespace zadoziv::gui::x11 {

// Writes the title into _NET_WM_NAME (UTF-8, what desktops show) and WM_NAME (Latin-1,
// for older window managers) directly. SDL's own title call converts through the C
// locale, which leaves _NET_WM_NAME unchanged for any non-ASCII title and puts raw UTF-8
// bytes into WM_NAME. Nothing happens for a window that is not an X11 window.
void set_title(SDL_Window* window, const std::string& title);

}  // namespace zadoziv::gui::x11
