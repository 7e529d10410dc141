#pragma once
// The control server: a TCP listener on 127.0.0.1 whose clients send one JSON request
// per line and read one compact JSON reply per line.
//
// Connection threads turn lines into `control::ControlRequest`s for the main thread and
// wait for each reply (at most 90 s). The server is safe by default: a connection whose
// peer socket belongs to another user is refused before any line is read (the owner is
// asked of the kernel's socket diagnostics for that one socket, or looked up in
// /proc/net/tcp and tcp6 where those cannot be asked), and a connection whose first request line is not JSON (a web
// page's HTTP request, say) is answered "bad JSON" and closed. At most 16 connections are
// served at once.
//
// The line protocol's pieces are in control_wire.hpp.

#include <sys/types.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/control_wire.hpp"
#include "base/json.hpp"
#include "gui/context.hpp"
#include "ui/control/channel.hpp"

namespace zadoziv::control_server {

inline constexpr int kMaxConnections = 16;

struct Options {
  std::chrono::milliseconds reply_timeout{90'000};
  // Where the /proc tables are read from when the socket diagnostics cannot be asked.
  std::string proc_net = "/proc/net";
  // Told the bound port (tests read it here rather than from standard output).
  std::function<void(std::uint16_t)> bound;
};

// Binds 127.0.0.1:port (0: a port the system picks), prints "ZADOZIV_CONTROL_PORT={port}"
// on standard output and serves from a thread of its own. When binding fails the
// receiver never yields a request.
control::RequestReceiver start(std::uint16_t port, gui::RepaintHandle repaint, Options options = {});

}  // namespace zadoziv::control_server
