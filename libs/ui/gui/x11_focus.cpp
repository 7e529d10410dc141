// Whether a window manager runs on an X11 window's display: without one, nothing gives a
// window the keyboard but the program itself (SDL hands it to each window it maps, and
// the keyboard goes nowhere once that window is gone); and which window has it.
// Compiled alone: Xlib's macros (None, Status, Bool) must not meet other files' names.

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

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

void drop_root_transient(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return;
  ::Display* d = info.info.x11.display;
  ::Window for_window = 0;
  if (XGetTransientForHint(d, info.info.x11.window, &for_window) && for_window == DefaultRootWindow(d))
    XDeleteProperty(d, info.info.x11.window, XA_WM_TRANSIENT_FOR);
}

bool activate(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return false;
  ::Display* d = info.info.x11.display;
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = info.info.x11.window;
  e.xclient.message_type = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = 2;  // the source: a direct action of the user
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
  XFlush(d);
  return true;
}

unsigned long keyboard_window(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return 0;
  ::Window focus = 0;
  int revert = 0;
  XGetInputFocus(info.info.x11.display, &focus, &revert);
  return focus == None || focus == PointerRoot ? 0 : focus;
}

}  // namespace zadoziv::gui::x11
