/*
 * Opens, resizes, raises and closes top-level X11 windows behind the Backend interface, and wraps
 * each native id in a HostWindow that destroys it at the end. HostWindow::create takes the backend
 * in force and keeps its own pointer, so a later set_backend does not affect windows already open.
 * The X11 side shares one display connection among its windows and tracks them in a map. It reads
 * events only when visibility is asked, so a close request takes effect at the next such query.
 */
#include "vst3-host/window.hpp"

#include "hosting/thread.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <map>
#include <mutex>
#include <string>

namespace zadoziv::vst3_host::window {

namespace {

// The X11 backend: one display connection, opened with the first window and closed with
// the last.
class X11Backend final : public Backend {
 public:
  std::expected<std::uint64_t, std::string> create(std::string_view title, std::int32_t width,
                                                   std::int32_t height) override {
    if (!display_) {
      display_ = ::XOpenDisplay(nullptr);
      if (!display_) return std::unexpected("cannot open the X display");
      delete_atom_ = ::XInternAtom(display_, "WM_DELETE_WINDOW", False);
    }
    const int screen = DefaultScreen(display_);
    const Window w = ::XCreateSimpleWindow(display_, RootWindow(display_, screen), 200, 200,
                                           static_cast<unsigned>(width), static_cast<unsigned>(height), 0,
                                           BlackPixel(display_, screen), BlackPixel(display_, screen));
    if (!w) return std::unexpected("cannot create an X window");
    const std::string t(title);
    ::XStoreName(display_, w, t.c_str());
    ::XSetWMProtocols(display_, w, &delete_atom_, 1);
    ::XSelectInput(display_, w, StructureNotifyMask);
    fix_size(w, width, height);
    ::XMapRaised(display_, w);
    ::XSync(display_, False);
    // The entry also holds the connection open, since destroy closes the display once the map is
    // empty.
    shown_[w] = true;
    return static_cast<std::uint64_t>(w);
  }
  void destroy(std::uint64_t id) override {
    if (!display_) return;
    ::XDestroyWindow(display_, static_cast<Window>(id));
    ::XSync(display_, False);
    shown_.erase(static_cast<Window>(id));
    if (shown_.empty()) {
      ::XCloseDisplay(display_);
      display_ = nullptr;
    }
  }
  void raise(std::uint64_t id) override {
    if (!display_) return;
    ::XMapRaised(display_, static_cast<Window>(id));
    ::XFlush(display_);
  }
  void resize(std::uint64_t id, std::int32_t width, std::int32_t height) override {
    if (!display_) return;
    // The hints change first, because a window manager that honours the old ones could hold the
    // window at its former size.
    fix_size(static_cast<Window>(id), width, height);
    ::XResizeWindow(display_, static_cast<Window>(id), static_cast<unsigned>(width), static_cast<unsigned>(height));
    ::XSync(display_, False);
  }
  bool visible(std::uint64_t id) override {
    if (!display_) return false;
    // Queued events are taken first, so that a close request already waiting counts in this
    // answer.
    pump();
    auto it = shown_.find(static_cast<Window>(id));
    return it != shown_.end() && it->second;
  }

 private:
  // Neither resizable by the user nor by the window manager's hints.
  void fix_size(Window w, std::int32_t width, std::int32_t height) {
    XSizeHints hints{};
    hints.flags = PMinSize | PMaxSize;
    hints.min_width = hints.max_width = width;
    hints.min_height = hints.max_height = height;
    ::XSetWMNormalHints(display_, w, &hints);
  }
  // Takes the pending events: a close request from the window manager hides the window.
  void pump() {
    while (::XPending(display_) > 0) {
      XEvent e;
      ::XNextEvent(display_, &e);
      // Registering WM_DELETE_WINDOW in create makes the window manager send this message instead
      // of cutting the connection. The window is only unmapped, so its id stays valid until
      // destroy.
      if (e.type == ClientMessage && static_cast<Atom>(e.xclient.data.l[0]) == delete_atom_) {
        auto it = shown_.find(e.xclient.window);
        if (it != shown_.end() && it->second) {
          it->second = false;
          ::XUnmapWindow(display_, e.xclient.window);
          ::XFlush(display_);
        }
      } else if (e.type == DestroyNotify) {
        // The event for a window that destroy removed can arrive after its entry is gone. A lookup
        // with operator[] would add it again, and the map would never become empty to close the
        // display.
        auto it = shown_.find(e.xdestroywindow.window);
        if (it != shown_.end()) it->second = false;
      }
    }
  }

  Display* display_ = nullptr;
  Atom delete_atom_ = 0;
  // True while shown, false once closed by the user; a closed window keeps its entry until
  // destroy.
  std::map<Window, bool> shown_;
};

std::mutex g_mutex;
std::shared_ptr<Backend> g_installed;

std::shared_ptr<Backend> x11() {
  static const std::shared_ptr<Backend> b = std::make_shared<X11Backend>();
  return b;
}

}  // namespace

std::shared_ptr<Backend> backend() {
  std::lock_guard lock(g_mutex);
  // The caller gets a shared pointer, so a backend replaced later lives on while a window still
  // uses it.
  return g_installed ? g_installed : x11();
}

void set_backend(std::shared_ptr<Backend> b) {
  std::lock_guard lock(g_mutex);
  g_installed = std::move(b);
}

std::expected<std::unique_ptr<HostWindow>, std::string> HostWindow::create(std::string_view title, std::int32_t width,
                                                                          std::int32_t height) {
  if (!hosting::is_main_thread()) return std::unexpected("not on the main thread");
  auto b = backend();
  auto id = b->create(title, width, height);
  if (!id) return std::unexpected(std::move(id).error());
  // The constructor is private, so std::make_unique could not call it.
  return std::unique_ptr<HostWindow>(new HostWindow(std::move(b), *id));
}

HostWindow::~HostWindow() {
  // An id of 0 means abandon was called, and the native window then stays open.
  if (id_ != 0 && hosting::is_main_thread()) backend_->destroy(id_);
}

void HostWindow::raise() {
  if (id_ != 0 && hosting::is_main_thread()) backend_->raise(id_);
}

void HostWindow::resize(std::int32_t width, std::int32_t height) {
  if (id_ != 0 && hosting::is_main_thread()) backend_->resize(id_, width, height);
}

bool HostWindow::is_visible() { return id_ != 0 && backend_->visible(id_); }

std::optional<std::uint64_t> HostWindow::parent() const {
  if (id_ == 0 || !hosting::is_main_thread()) return std::nullopt;
  return id_;
}

}  // namespace zadoziv::vst3_host::window
