#pragma once
// Internal to the native run loop: the title properties of an X11 window, and showing a
// part of its OpenGL back buffer.

#include <memory>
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

// Puts pixels read back from the back buffer into an X11 window with XPutImage: the
// pixels travel in the request itself and nothing waits for the server, where a copy of
// the GLX back buffer waits for a round trip to the server each time. For windows of a
// 24-bit true-colour visual whose pixels are the bytes blue, green, red, unused, in
// which order the back buffer reads as BGRA; `make` gives none for any other window.
class ImagePut {
 public:
  static std::unique_ptr<ImagePut> make(SDL_Window* window);
  ~ImagePut();
  ImagePut(const ImagePut&) = delete;
  ImagePut& operator=(const ImagePut&) = delete;
  // `bgra`: `height` rows of `width` pixels, top row first, put at (x, y) from the top left.
  void put(const unsigned char* bgra, int x, int y, int width, int height) const;
  // Sends what was put.
  void flush() const;

 private:
  ImagePut() = default;
  void* display_ = nullptr;
  unsigned long window_ = 0;
  void* visual_ = nullptr;
  void* gc_ = nullptr;
};

}  // namespace zadoziv::gui::x11
