// The items of a file drop on an X11 window, read from the drop's own data. SDL turns
// each line of the "text/uri-list" into a path itself, but it drops every line that is
// no local file without a word (http://…, another computer, file://localhost/…), makes a
// path of the byte before a relative line and the line, and cuts a path at an escaped
// NUL; here each line is kept as the source sent it, for uri::file_path to decode or
// refuse with its reason.
// Compiled alone: Xlib's macros (None, Status, Bool) must not meet other files' names.

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstring>

#include "gui/x11.hpp"

namespace zadoziv::gui::x11 {

std::vector<std::string> uri_lines(std::string_view list) {
  std::vector<std::string> out;
  while (!list.empty()) {
    const auto end = list.find_first_of("\r\n");
    const std::string_view line = list.substr(0, end);
    if (!line.empty() && !line.starts_with('#')) out.emplace_back(line);
    if (end == std::string_view::npos) break;
    list.remove_prefix(end + 1);
  }
  return out;
}

std::optional<UriList> uri_list(const SDL_Event& event) {
  if (event.type != SDL_SYSWMEVENT || !event.syswm.msg || event.syswm.msg->subsystem != SDL_SYSWM_X11)
    return std::nullopt;
  const XEvent& e = event.syswm.msg->msg.x11.event;
  if (e.type != SelectionNotify || e.xselection.property == None) return std::nullopt;
  ::Display* d = e.xselection.display;
  if (e.xselection.selection != XInternAtom(d, "XdndSelection", False) ||
      e.xselection.target != XInternAtom(d, "text/uri-list", False))
    return std::nullopt;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  // The whole property, left in place for SDL, which reads it next to finish the drop.
  if (XGetWindowProperty(d, e.xselection.requestor, e.xselection.property, 0, 0x1000000, False, AnyPropertyType,
                         &type, &format, &count, &after, &data) != Success)
    return std::nullopt;
  UriList out{e.xselection.requestor, {}};
  if (data && format == 8) out.uris = uri_lines(std::string_view(reinterpret_cast<const char*>(data), count));
  if (data) XFree(data);
  return out;
}

}  // namespace zadoziv::gui::x11
