// A drag source of the tests' own: drags files over an X window by the XDND protocol,
// as a file manager does, one step for each line read from standard input, and answers
// each step with a line:
//
//   enter      files come over the window (XdndEnter, the items as text/uri-list)  -> "ok"
//   move X Y   they move to (X, Y) on the screen (XdndPosition); waits for the
//              window's XdndStatus                             -> "accept" or "refuse"
//   leave      they go away again (XdndLeave)                                      -> "ok"
//   drop       they are dropped (XdndDrop); serves the window's request for the data
//              and waits for its XdndFinished                  -> "finished" or "refused"
//
// usage: xdnd_source <target window id> <item>...
// An item that begins with "/" is a file's path: it travels as its file URI, each byte
// but the unreserved characters and "/" escaped (a Latin-1 "\xE9" as "%E9", as file
// managers send it). Any other item is sent as it is (a URI, or a line that is none).
// Any step the window does not answer within ten seconds ends the helper with status 1.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>

namespace {

Display* d = nullptr;
Window source = 0, target = 0;
std::string uri_list;
Atom aware, selection, enter, position, status, leave, drop, finished, copy, uri_type;

std::string file_uri(const std::string& path) {
  std::string out = "file://";
  for (const unsigned char c : path) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += "0123456789ABCDEF"[c >> 4];
      out += "0123456789ABCDEF"[c & 15];
    }
  }
  return out;
}

void send(Atom type, long l1, long l2, long l3, long l4) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = target;
  e.xclient.message_type = type;
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(source);
  e.xclient.data.l[1] = l1;
  e.xclient.data.l[2] = l2;
  e.xclient.data.l[3] = l3;
  e.xclient.data.l[4] = l4;
  XSendEvent(d, target, False, NoEventMask, &e);
  XFlush(d);
}

// Gives the window the file list it asks for.
void serve(const XSelectionRequestEvent& r) {
  XEvent reply{};
  reply.xselection.type = SelectionNotify;
  reply.xselection.requestor = r.requestor;
  reply.xselection.selection = r.selection;
  reply.xselection.target = r.target;
  reply.xselection.time = r.time;
  reply.xselection.property = None;
  if (r.target == uri_type && r.property != None) {
    XChangeProperty(d, r.requestor, r.property, uri_type, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(uri_list.data()), static_cast<int>(uri_list.size()));
    reply.xselection.property = r.property;
  }
  XSendEvent(d, r.requestor, False, NoEventMask, &reply);
  XFlush(d);
}

// Waits for a client message of `type` from the target, serving data requests meanwhile.
bool wait_for(Atom type, XClientMessageEvent& out) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    while (XPending(d) > 0) {
      XEvent e;
      XNextEvent(d, &e);
      if (e.type == SelectionRequest) serve(e.xselectionrequest);
      if (e.type == ClientMessage && e.xclient.message_type == type) {
        out = e.xclient;
        return true;
      }
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    pollfd p{ConnectionNumber(d), POLLIN, 0};
    poll(&p, 1, static_cast<int>(left));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: xdnd_source <target window id> <item>...\n");
    return 2;
  }
  d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "xdnd_source: no display\n");
    return 1;
  }
  target = static_cast<Window>(std::strtoul(argv[1], nullptr, 0));
  for (int i = 2; i < argc; ++i) uri_list += (argv[i][0] == '/' ? file_uri(argv[i]) : std::string(argv[i])) + "\r\n";
  aware = XInternAtom(d, "XdndAware", False);
  selection = XInternAtom(d, "XdndSelection", False);
  enter = XInternAtom(d, "XdndEnter", False);
  position = XInternAtom(d, "XdndPosition", False);
  status = XInternAtom(d, "XdndStatus", False);
  leave = XInternAtom(d, "XdndLeave", False);
  drop = XInternAtom(d, "XdndDrop", False);
  finished = XInternAtom(d, "XdndFinished", False);
  copy = XInternAtom(d, "XdndActionCopy", False);
  uri_type = XInternAtom(d, "text/uri-list", False);
  source = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  XSetSelectionOwner(d, selection, source, CurrentTime);
  // The protocol version the window speaks, from its XdndAware property.
  long version = 5;
  Atom type = None;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, target, aware, 0, 1, False, AnyPropertyType, &type, &format, &n, &after, &data) != Success ||
      n == 0) {
    std::fprintf(stderr, "xdnd_source: the window takes no drops\n");
    return 1;
  }
  version = std::min(version, *reinterpret_cast<long*>(data));
  XFree(data);

  for (std::string line; std::getline(std::cin, line);) {
    std::istringstream words(line);
    std::string step;
    words >> step;
    XClientMessageEvent answer{};
    if (step == "enter") {
      send(enter, version << 24, static_cast<long>(uri_type), 0, 0);
      std::cout << "ok" << std::endl;
    } else if (step == "move") {
      long x = 0, y = 0;
      words >> x >> y;
      send(position, 0, (x << 16) | (y & 0xFFFF), CurrentTime, static_cast<long>(copy));
      if (!wait_for(status, answer)) return 1;
      std::cout << ((answer.data.l[1] & 1) ? "accept" : "refuse") << std::endl;
    } else if (step == "leave") {
      send(leave, 0, 0, 0, 0);
      std::cout << "ok" << std::endl;
    } else if (step == "drop") {
      send(drop, 0, CurrentTime, 0, 0);
      if (!wait_for(finished, answer)) return 1;
      std::cout << ((version < 5 || (answer.data.l[1] & 1)) ? "finished" : "refused") << std::endl;
    } else {
      std::fprintf(stderr, "xdnd_source: unknown step `%s`\n", step.c_str());
      return 2;
    }
  }
  XCloseDisplay(d);
  return 0;
}
