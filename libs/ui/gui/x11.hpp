#pragma once
// Internal to the native run loop: the title properties of an X11 window, putting pixels
// into it, how X errors are met, and files dragged over it and dropped.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct SDL_Window;
union SDL_Event;

namespace zadoziv::gui::x11 {

// Writes the title into _NET_WM_NAME (UTF-8, what desktops show) and WM_NAME (Latin-1,
// for older window managers) directly. SDL's own title call converts through the C
// locale, which leaves _NET_WM_NAME unchanged for any non-ASCII title and puts raw UTF-8
// bytes into WM_NAME. Nothing happens for a window that is not an X11 window.
void set_title(SDL_Window* window, const std::string& title);

// A message of a drag and drop between X clients (the XDND protocol) to one of our
// windows: files come over it (Enter), move over it (Position, at a place in the
// window's pixels), go away (Leave) or are dropped (Drop). SDL answers these messages
// itself and reports only the drop's files; its raw window-system events (SDL_SYSWMEVENT,
// once enabled) carry them as they come.
struct DragMessage {
  enum class Kind : std::uint8_t { Enter, Position, Leave, Drop } kind = Kind::Enter;
  unsigned long window = 0;  // the X window the message is for
  int x = 0, y = 0;          // Position: the place in that window, in pixels
};
// The drag message a raw window-system event carries; none for any other event.
std::optional<DragMessage> drag_message(const SDL_Event& e);
// The X window of an SDL window; 0 when it is not an X11 window.
unsigned long window_of(SDL_Window* window);
// The X window a raw window-system event tells was destroyed; none for any other event.
std::optional<unsigned long> destroyed_window(const SDL_Event& e);
// Before SDL destroys a window whose X window another client destroyed: SDL hides a
// window it destroys and, when the server calls it mapped, waits for its UnmapNotify.
// Asked about a window already gone, the server answers with an error, SDL reads the
// attributes it never got and may wait for ever. The event it waits for is put in the
// queue first: found at once, or, when SDL does not wait, dropped later as an event of
// no window SDL knows.
void before_destroying_gone(SDL_Window* window);

// Whether a window manager runs on the display of this X11 window (true for a window of
// another system: there the system gives windows the keyboard).
bool managed(SDL_Window* window);
// SDL marks a window made while no window manager runs as transient for the root window,
// which a window manager started later reads as a window of the whole program, to be kept
// above the program's others: the mark is taken away (a window of another system, or
// without the mark, is left alone).
void drop_root_transient(SDL_Window* window);
// Asks the window manager to bring the window in front and give it the keyboard,
// restoring it first when it is minimised (_NET_ACTIVE_WINDOW), as for a direct action of
// the user: the program asks only to show what the user asked for or must answer, and a
// window manager refuses a mere application's request for a window it did not see the
// user work in (one started after the program, say). False for a window of another
// system.
bool activate(SDL_Window* window);
// The X window that has the keyboard on the display of this X11 window; 0 when none has
// it (the focus is None or follows the pointer) or for a window of another system.
unsigned long keyboard_window(SDL_Window* window);

// Makes an X error that the program can survive (a request the server refused: a
// window gone, a value out of range) a logged warning instead of the end of the process,
// which is what Xlib does by default. The first error of each kind is logged, later
// ones counted at debug level. A broken connection to the server stays fatal: the log
// says so and the process ends at once with status 1, its locks released by the system
// and nothing else written (an autosave stays for the next start to offer). The main
// window (the first SDL window) destroyed by another client ends the process the same way:
// without it the program cannot be seen or closed (seen in SDL's raw window-system events,
// which a window taking drops turns on). Call after SDL's video start.
void log_errors();

// Puts pixels read back from GL into an X11 window with XPutImage: the pixels travel in
// the request itself and nothing waits for the server. The server clips a put to the
// window as it is, so a window that changed size meanwhile is no error. For windows of a
// 24-bit true-colour visual whose pixels are the bytes blue, green, red, unused, in
// which order GL reads them as BGRA; `make` gives none for any other window.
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

// The lines of a "text/uri-list": each line without its CR LF (a lone LF or CR ends one
// too); empty lines and comments ("#…") left out.
std::vector<std::string> uri_lines(std::string_view list);

// One file drop as the window it went to receives it: the X window, and the lines of the
// "text/uri-list" the source sent, byte for byte.
struct UriList {
  unsigned long window = 0;
  std::vector<std::string> uris;
};
// The drop whose data a raw window-system event brings (the SelectionNotify that answers
// SDL's request for the drop's "text/uri-list"), read from the property it names, which
// SDL leaves in place; none for any other event.
std::optional<UriList> uri_list(const SDL_Event& e);

}  // namespace zadoziv::gui::x11
