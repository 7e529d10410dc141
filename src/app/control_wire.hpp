#pragma once
// The control channel's line protocol, apart from sockets and threads: reading request
// lines within the length limit, taking a request from a line, writing a reply line, and
// finding the owner of a TCP socket in the kernel's /proc/net/tcp and tcp6 tables. Kept
// on `base` alone, so the fuzz targets build without the program around it.

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>  // requests hold their values; included only by the control server

#include "base/json.hpp"

namespace zadoziv::control_server {

inline constexpr std::size_t kLineLimit = 90'527'064;

// Reads request lines through an 8 KiB buffer from a read function (bytes read, 0 at
// the end, -1 with errno on failure).
class LineReader {
 public:
  enum class Status : std::uint8_t { Line, End, TooLong, Failed };
  explicit LineReader(std::function<long(char*, std::size_t)> read, std::size_t limit = kLineLimit);
  // The next line without its LF (and a CR before it); a last line without LF counts.
  // TooLong after limit + 1 bytes without LF; Failed with the error's text in `line`.
  Status next(std::string& line);

 private:
  std::function<long(char*, std::size_t)> read_;
  std::size_t limit_;
  std::array<char, 8192> buf_{};
  std::size_t pos_ = 0, end_ = 0;
};

// A request taken from a line.
struct Request {
  json::Value id;  // null when absent
  std::string method;
  json::Value params;
};
// None for a blank line, the "bad JSON: ..." text for a line that is not one JSON value.
std::expected<std::optional<Request>, std::string> parse_line(std::string_view line);

// The reply line: the request's id set on an object (none for the server's own
// replies), compact JSON with sorted keys, LF.
std::string reply_line(json::Value reply, const std::optional<json::Value>& id);

// A TCP endpoint as /proc/net/tcp6 spells it: an IPv6 address (IPv4 ones mapped) and port.
struct Endpoint {
  std::array<std::uint8_t, 16> addr{};
  std::uint16_t port = 0;
  bool operator==(const Endpoint&) const = default;
};
Endpoint v4(std::array<std::uint8_t, 4> a, std::uint16_t port);
// The uid owning the socket with this local and remote endpoint in a /proc/net/tcp or
// tcp6 table text; none when no row matches.
std::optional<std::uint32_t> socket_owner(std::string_view table, const Endpoint& local, const Endpoint& remote);

}  // namespace zadoziv::control_server
