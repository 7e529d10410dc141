// Whether a window manager runs on an X11 window's display: without one, nothing gives a
// window the keyboard but the program itself (SDL hands it to each window it maps, and
// the keyboard goes nowhere once that window is gone).
// Compiled alone: Xlib's macros (None, Status, Bool) must not meet other files' names.

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "gui/x11.hpp"

namespace zadoziv::gui::x11 {

namespace {

// The window a window's _NET_SUPPORTING_WM_CHECK names; 0 without one.
::Window check_window(::Display* d, ::Window w, Atom check) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  ::Window named = 0;
  if (XGetWindowProperty(d, w, check, 0, 1, False, XA_WINDOW, &type, &format, &count, &after, &data) == Success &&
      data && type == XA_WINDOW && format == 32 && count == 1)
    named = *reinterpret_cast<::Window*>(data);
  if (data) XFree(data);
  return named;
}

}  // namespace

bool managed(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return true;
  ::Display* d = info.info.x11.display;
  const Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
  // The root names the manager's own window, which names itself while the manager runs
  // (the root's word outlives a manager that ended).
  const ::Window wm = check_window(d, DefaultRootWindow(d), check);
  return wm != 0 && check_window(d, wm, check) == wm;
}

}  // namespace zadoziv::gui::x11
