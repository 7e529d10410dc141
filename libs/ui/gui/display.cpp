// Probing the native displays, and the X11 title properties.

#include "gui/display.hpp"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "base/utf8.hpp"
#include "gui/x11.hpp"

namespace zadoziv::gui {

namespace {

const char* env(const char* name) {
  const char* v = std::getenv(name);
  return v && *v ? v : nullptr;
}

bool x11_answers() {
  const char* name = env("DISPLAY");
  if (!name) return false;
  Display* d = XOpenDisplay(name);
  if (!d) return false;
  XCloseDisplay(d);
  return true;
}

bool wayland_answers() {
  const char* name = env("WAYLAND_DISPLAY");
  if (!name) return false;
  std::filesystem::path path(name);
  if (!path.is_absolute()) {
    const char* runtime = env("XDG_RUNTIME_DIR");
    if (!runtime) return false;
    path = std::filesystem::path(runtime) / path;
  }
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string& text = path.native();
  if (text.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, text.c_str(), text.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

Displays reachable_displays() { return {x11_answers(), wayland_answers()}; }

std::string latin1_title(std::string_view utf8) {
  std::string out;
  utf8::for_each_lossy(utf8, [&](char32_t c) {
    if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return;
    if (c == 0x2013 || c == 0x2014) out += '-';
    else if (c < 0x100) out += static_cast<char>(static_cast<unsigned char>(c));
    else out += '?';
  });
  return out;
}

namespace x11 {

std::optional<SubBufferCopy> SubBufferCopy::make() {
  if (std::strcmp(SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "", "x11") != 0) return std::nullopt;
  using CurrentDisplay = void* (*)();
  using Extensions = const char* (*)(void*, int);
  const auto display = reinterpret_cast<CurrentDisplay>(SDL_GL_GetProcAddress("glXGetCurrentDisplay"));
  const auto extensions = reinterpret_cast<Extensions>(SDL_GL_GetProcAddress("glXQueryExtensionsString"));
  SubBufferCopy c;
  c.copy_ = reinterpret_cast<Fn>(SDL_GL_GetProcAddress("glXCopySubBufferMESA"));
  c.drawable_ = reinterpret_cast<Drawable>(SDL_GL_GetProcAddress("glXGetCurrentDrawable"));
  if (!display || !extensions || !c.copy_ || !c.drawable_) return std::nullopt;
  c.display_ = display();
  if (!c.display_ || !c.drawable_()) return std::nullopt;
  const char* list = extensions(c.display_, XDefaultScreen(static_cast<::Display*>(c.display_)));
  // A whole word of the list: the name followed by a space or the end.
  constexpr std::string_view kName = "GLX_MESA_copy_sub_buffer";
  for (std::string_view rest = list ? list : ""; !rest.empty();) {
    const std::size_t space = rest.find(' ');
    if (rest.substr(0, space) == kName) return c;
    if (space == std::string_view::npos) break;
    rest.remove_prefix(space + 1);
  }
  return std::nullopt;
}

void SubBufferCopy::copy(int x, int y, int width, int height) const {
  copy_(display_, drawable_(), x, y, width, height);
}

std::unique_ptr<ImagePut> ImagePut::make(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return nullptr;
  ::Display* d = info.info.x11.display;
  XWindowAttributes a;
  if (!XGetWindowAttributes(d, info.info.x11.window, &a) || !a.visual) return nullptr;
  // Direct colour too: the GL library's own sub-buffer copy puts the same bytes to the
  // same window, and SDL gives a direct-colour window a straight ramp.
  const Visual* v = a.visual;
  if (a.depth != 24 || (v->c_class != TrueColor && v->c_class != DirectColor) || v->red_mask != 0xFF0000 || v->green_mask != 0xFF00 ||
      v->blue_mask != 0xFF || ImageByteOrder(d) != LSBFirst)
    return nullptr;
  // Pixels of depth 24 must take four bytes each.
  int formats = 0;
  XPixmapFormatValues* list = XListPixmapFormats(d, &formats);
  bool four = false;
  for (int i = 0; i < formats; ++i) four = four || (list[i].depth == 24 && list[i].bits_per_pixel == 32);
  if (list) XFree(list);
  if (!four) return nullptr;
  std::unique_ptr<ImagePut> p(new ImagePut);
  p->display_ = d;
  p->window_ = info.info.x11.window;
  p->visual_ = a.visual;
  p->gc_ = XCreateGC(d, info.info.x11.window, 0, nullptr);
  if (!p->gc_) return nullptr;
  return p;
}

ImagePut::~ImagePut() {
  if (gc_) XFreeGC(static_cast<::Display*>(display_), static_cast<GC>(gc_));
}

void ImagePut::put(const unsigned char* bgra, int x, int y, int width, int height) const {
  if (width <= 0 || height <= 0) return;
  ::Display* d = static_cast<::Display*>(display_);
  XImage* img = XCreateImage(d, static_cast<Visual*>(visual_), 24, ZPixmap, 0,
                             const_cast<char*>(reinterpret_cast<const char*>(bgra)), static_cast<unsigned>(width),
                             static_cast<unsigned>(height), 32, width * 4);
  if (!img) return;
  XPutImage(d, window_, static_cast<GC>(gc_), img, 0, 0, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height));
  img->data = nullptr;  // the caller's pixels
  XDestroyImage(img);
}

void ImagePut::flush() const { XFlush(static_cast<::Display*>(display_)); }

void set_title(SDL_Window* window, const std::string& title) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return;
  ::Display* d = info.info.x11.display;
  const ::Window w = info.info.x11.window;
  const auto put = [&](Atom property, Atom type, const std::string& value) {
    XChangeProperty(d, w, property, type, 8, PropModeReplace, reinterpret_cast<const unsigned char*>(value.data()),
                    static_cast<int>(value.size()));
  };
  put(XInternAtom(d, "_NET_WM_NAME", False), XInternAtom(d, "UTF8_STRING", False), utf8::lossy(title));
  put(XA_WM_NAME, XA_STRING, latin1_title(title));
  XFlush(d);
}

}  // namespace x11

}  // namespace zadoziv::gui
