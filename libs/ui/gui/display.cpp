// Probing the native displays; the X11 title properties, pixels put into a window, and
// X errors logged.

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
#include <map>
#include <tuple>

#include "base/log.hpp"
#include "base/utf8.hpp"
#include "gui/x11.hpp"

namespace zadoziv::gui {

namespace {

// A variable set to the empty string counts as unset, so callers need only the null test. The text
// belongs to the environment and must not be freed.
const char* env(const char* name) {
  const char* v = std::getenv(name);
  return v && *v ? v : nullptr;
}

// XOpenDisplay completes the connection setup, so true means that the server accepted this client,
// not merely that DISPLAY is set.
bool x11_answers() {
  const char* name = env("DISPLAY");
  if (!name) return false;
  Display* d = XOpenDisplay(name);
  if (!d) return false;
  XCloseDisplay(d);
  return true;
}

// Tests only that something accepts a connection on the socket; no Wayland message is exchanged.
bool wayland_answers() {
  const char* name = env("WAYLAND_DISPLAY");
  if (!name) return false;
  std::filesystem::path path(name);
  // With XDG_RUNTIME_DIR at /run/user/1000, the name wayland-0 becomes /run/user/1000/wayland-0. A
  // relative name without that directory cannot be resolved and answers false.
  if (!path.is_absolute()) {
    const char* runtime = env("XDG_RUNTIME_DIR");
    if (!runtime) return false;
    path = std::filesystem::path(runtime) / path;
  }
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string& text = path.native();
  // Equality is refused too, because the copy below takes size() + 1 bytes: in an array of 108, a
  // path of 107 characters still fits with its terminating zero.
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

// Each character kept yields exactly one byte: "é – 日" comes out as E9 20 2D 20 3F.
std::string latin1_title(std::string_view utf8) {
  std::string out;
  utf8::for_each_lossy(utf8, [&](char32_t c) {
    if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return;
    // The dashes lie above 0xFF, so they must be tested before the range checks or they would end
    // as "?".
    if (c == 0x2013 || c == 0x2014) out += '-';
    else if (c < 0x100) out += static_cast<char>(static_cast<unsigned char>(c));
    else out += '?';
  });
  return out;
}

namespace x11 {

namespace {

constexpr std::string_view kLog = "zadoziv::gui";

// Xlib's default handler would end the process; returning from this one lets it go on. An error
// handler must not send requests to the server, and XGetErrorText only looks the text up locally.
int log_error(::Display* d, XErrorEvent* e) {
  // Per kind (the error and the request it answered): how many were met.
  static std::map<std::tuple<int, int, int>, std::uint64_t> seen;
  // A new key starts at zero, so the first error of a kind gives 1 and is a warning; repeats go to
  // the debug level with their count.
  const std::uint64_t n = ++seen[{e->error_code, e->request_code, e->minor_code}];
  char text[160] = {};
  XGetErrorText(d, e->error_code, text, sizeof text);
  if (n == 1)
    log::warn(kLog, "X error, the program goes on: {} (request {}.{}, resource 0x{:x})", text, e->request_code,
              e->minor_code, e->resourceid);
  else
    log::debug(kLog, "X error {} times: {} (request {}.{})", n, text, e->request_code, e->minor_code);
  return 0;
}

// Ends the process as a lost connection to the display does: what is open stays as it is
// (an autosave is offered at the next start), the system releases the locks.
[[noreturn]] void end_without_display(std::string_view why) {
  log::error(kLog, "{}; the program ends (unsaved work stays in its autosave)", why);
  // _Exit runs neither exit handlers nor static destructors, so the log has to be flushed by hand.
  // Skipping them also keeps clean-up code from calling Xlib on a dead connection.
  log::flush();
  std::_Exit(1);
}

// Xlib ends the process itself if an I/O error handler returns, so the message must be logged
// before that.
int lost_connection(::Display*) { end_without_display("the connection to the X display was lost"); }

// The first SDL window that still exists: the main window, made first and kept to the end.
SDL_Window* main_window() {
  // SDL hands out window ids upwards, so the lowest id still alive is the oldest window.
  for (Uint32 id = 0; id < 4096; ++id)
    if (SDL_Window* w = SDL_GetWindowFromID(id)) return w;
  return nullptr;
}

// SDL does not act on a window destroyed by another client; its raw event does tell.
int watch_destroyed(void*, SDL_Event* e) {
  const auto gone = destroyed_window(*e);
  SDL_Window* main = gone ? main_window() : nullptr;
  // Destroyed windows other than the main one, such as a closed dialog, pass without effect.
  if (main && window_of(main) == *gone) end_without_display("the main window was destroyed by another X client");
  return 1;
}

}  // namespace

// SDL delivers these raw events only while SDL_SYSWMEVENT is enabled. The type is tested first
// because the syswm member of the union is valid for that type alone.
std::optional<unsigned long> destroyed_window(const SDL_Event& e) {
  if (e.type != SDL_SYSWMEVENT || !e.syswm.msg || e.syswm.msg->subsystem != SDL_SYSWM_X11) return std::nullopt;
  const XEvent& x = e.syswm.msg->msg.x11.event;
  // The two ids differ when the notice comes through a parent window that watches its children;
  // only a window's report about itself counts.
  if (x.type != DestroyNotify || x.xdestroywindow.window != x.xdestroywindow.event) return std::nullopt;
  return x.xdestroywindow.window;
}

// The two Xlib handlers are process-wide and replace earlier ones, while each call adds one more
// event watch, so call this once.
void log_errors() {
  XSetErrorHandler(&log_error);
  XSetIOErrorHandler(&lost_connection);
  SDL_AddEventWatch(&watch_destroyed, nullptr);
}

std::optional<DragMessage> drag_message(const SDL_Event& e) {
  if (e.type != SDL_SYSWMEVENT || !e.syswm.msg || e.syswm.msg->subsystem != SDL_SYSWM_X11) return std::nullopt;
  const XEvent& x = e.syswm.msg->msg.x11.event;
  // Format 32 means that the payload is held as longs, which the read of data.l below relies on.
  if (x.type != ClientMessage || x.xclient.format != 32) return std::nullopt;
  ::Display* d = x.xclient.display;
  // The protocol's atoms, asked of the server once for its connection.
  struct Atoms {
    ::Display* display = nullptr;
    Atom enter = None, position = None, leave = None, drop = None;
  };
  static Atoms atoms;
  if (atoms.display != d) {
    atoms = {d, XInternAtom(d, "XdndEnter", False), XInternAtom(d, "XdndPosition", False),
             XInternAtom(d, "XdndLeave", False), XInternAtom(d, "XdndDrop", False)};
  }
  const Atom type = x.xclient.message_type;
  DragMessage m;
  m.window = x.xclient.window;
  if (type == atoms.enter) {
    m.kind = DragMessage::Kind::Enter;
  } else if (type == atoms.leave) {
    m.kind = DragMessage::Kind::Leave;
  } else if (type == atoms.drop) {
    m.kind = DragMessage::Kind::Drop;
  } else if (type == atoms.position) {
    // The pointer's place on the root window: x in the high 16 bits, y in the low.
    const auto root_xy = static_cast<unsigned long>(x.xclient.data.l[2]);
    // For example, 0x01F4012C gives x = 500 and y = 300.
    const int rx = static_cast<int>((root_xy >> 16) & 0xFFFF), ry = static_cast<int>(root_xy & 0xFFFF);
    ::Window child = 0;
    // Turns root coordinates into the window's own, at the cost of a round trip to the server. It
    // fails when the window is on another screen, and the message is then dropped.
    if (!XTranslateCoordinates(d, DefaultRootWindow(d), m.window, rx, ry, &m.x, &m.y, &child)) return std::nullopt;
    m.kind = DragMessage::Kind::Position;
  } else {
    return std::nullopt;
  }
  return m;
}

unsigned long window_of(SDL_Window* window) {
  SDL_SysWMinfo info;
  // SDL fills the structure only if the caller's version is set beforehand.
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return 0;
  return info.info.x11.window;
}

// Call it just before SDL destroys a window that the server no longer has. SDL hides the window
// first and waits for its UnmapNotify, which would never come; the one put at the head of Xlib's
// local queue ends that wait.
void before_destroying_gone(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return;
  XEvent e{};
  e.xunmap.type = UnmapNotify;
  e.xunmap.display = info.info.x11.display;
  e.xunmap.event = e.xunmap.window = info.info.x11.window;
  XPutBackEvent(info.info.x11.display, &e);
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
  // These masks with the low byte first store a pixel as blue, green, red and an unused byte, so
  // put() can send its BGRA bytes unconverted.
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
  // The display is borrowed from SDL, so this object must be destroyed before SDL closes the
  // connection.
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
  // Wraps the caller's pixels without copying them. Rows must be packed tightly, width * 4 bytes
  // each: 12 bytes for 3 pixels.
  XImage* img = XCreateImage(d, static_cast<Visual*>(visual_), 24, ZPixmap, 0,
                             const_cast<char*>(reinterpret_cast<const char*>(bgra)), static_cast<unsigned>(width),
                             static_cast<unsigned>(height), 32, width * 4);
  if (!img) return;
  XPutImage(d, window_, static_cast<GC>(gc_), img, 0, 0, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height));
  // XDestroyImage frees the data it points to, so the pointer is cleared first.
  img->data = nullptr;  // the caller's pixels
  XDestroyImage(img);
}

// Apart from put(), so that several rectangles can be queued and sent together.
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
  // Property changes wait in Xlib's output buffer; without the flush the new title could show
  // late.
  XFlush(d);
}

}  // namespace x11

}  // namespace zadoziv::gui
