#pragma once
// Internal to the native run loop: the title properties of an X11 window, and showing a
// part of its OpenGL back buffer.

#include <optional>
#include <string>

struct SDL_Window;

namespace zadoziv::gui::x11 {

// Writes the title into _NET_WM_NAME (UTF-8, what desktops show) and WM_NAME (Latin-1,
// for older window managers) directly. SDL's own title call converts through the C
// locale, which leaves _NET_WM_NAME unchanged for any non-ASCII title and puts raw UTF-8
// bytes into WM_NAME. Nothing happens for a window that is not an X11 window.
void set_title(SDL_Window* window, const std::string& title);

// Copies rectangles of the current GLX drawable's back buffer to the window (GL's
// bottom-up pixels: x, y, width, height) and leaves the back buffer as it is, so that
// the next frame can repaint only what changed in it. Mesa's drivers offer it
// (GLX_MESA_copy_sub_buffer); `make` gives none elsewhere (another driver, Wayland,
// EGL), and the caller presents by swapping.
class SubBufferCopy {
 public:
  static std::optional<SubBufferCopy> make();
  void copy(int x, int y, int width, int height) const;

 private:
  using Fn = void (*)(void*, unsigned long, int, int, int, int);
  using Drawable = unsigned long (*)();
  void* display_ = nullptr;
  Fn copy_ = nullptr;
  Drawable drawable_ = nullptr;
};

}  // namespace zadoziv::gui::x11
