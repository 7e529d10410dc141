// The control server's listener, connection threads, line reading, request parsing and
// the peer check through the kernel's TCP tables.

#include "app/control_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "base/log.hpp"
#include "base/utf8.hpp"

namespace zadoziv::control_server {

namespace {

constexpr std::string_view kLog = "zadoziv::control_server";

json::Value failure(std::string_view text) {
  json::Value v = json::Value::object();
  v["error"] = std::string(text);
  v["ok"] = false;
  return v;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void name_thread(const char* name) { pthread_setname_np(pthread_self(), name); }

std::optional<Endpoint> endpoint_of(const sockaddr_storage& s) {
  if (s.ss_family == AF_INET) {
    const auto& a = reinterpret_cast<const sockaddr_in&>(s);
    std::array<std::uint8_t, 4> b{};
    std::memcpy(b.data(), &a.sin_addr, 4);
    return v4(b, ntohs(a.sin_port));
  }
  if (s.ss_family == AF_INET6) {
    const auto& a = reinterpret_cast<const sockaddr_in6&>(s);
    Endpoint e;
    std::memcpy(e.addr.data(), &a.sin6_addr, 16);
    e.port = ntohs(a.sin6_port);
    return e;
  }
  return std::nullopt;
}

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Whether the peer of a connection runs as this process's user.
bool same_user(int fd, const std::string& proc_net) {
  sockaddr_storage self{}, peer{};
  socklen_t ls = sizeof self, lp = sizeof peer;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&self), &ls) != 0 ||
      ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &lp) != 0)
    return false;
  const auto me = endpoint_of(self), them = endpoint_of(peer);
  if (!me || !them) return false;
  for (const char* table : {"/tcp", "/tcp6"})
    if (auto uid = socket_owner(read_text(proc_net + table), *them, *me)) return *uid == ::getuid();
  return false;
}

struct Shared {
  Shared(control::RequestSender r, gui::RepaintHandle h, Options o)
      : requests(std::move(r)), repaint(std::move(h)), options(std::move(o)) {}
  control::RequestSender requests;
  gui::RepaintHandle repaint;
  Options options;
  std::atomic<int> live{0};
};

void serve(int fd, const std::shared_ptr<Shared>& shared) {
  const int rfd = ::dup(fd);
  if (rfd < 0) return;
  LineReader reader([rfd](char* buf, std::size_t n) -> long { return ::recv(rfd, buf, n, 0); });
  std::string line;
  bool first = true;
  for (;;) {
    const LineReader::Status st = reader.next(line);
    if (st == LineReader::Status::End) break;
    if (st == LineReader::Status::Failed) {
      (void)write_all(fd, reply_line(failure(line), std::nullopt));
      break;
    }
    if (st == LineReader::Status::TooLong) {
      (void)write_all(fd, reply_line(failure(fmt::format("request line longer than {} bytes; closing the connection",
                                                         kLineLimit)),
                                     std::nullopt));
      break;
    }
    if (!utf8::valid(line)) break;
    auto parsed = parse_line(line);
    if (!parsed) {
      const bool ok = write_all(fd, reply_line(failure(parsed.error()), std::nullopt));
      // A client whose first request is not JSON speaks another protocol: stop reading.
      if (first || !ok) break;
      continue;
    }
    if (!*parsed) continue;
    first = false;
    Request& r = **parsed;
    auto [sender, receiver] = control::reply_channel();
    if (!shared->requests.send({std::move(r.method), std::move(r.params), std::move(sender)})) break;
    shared->repaint.request_repaint();
    std::optional<json::Value> reply = receiver.wait_for(shared->options.reply_timeout);
    if (!write_all(fd, reply_line(reply ? std::move(*reply) : failure("timeout"), r.id))) break;
  }
  ::close(rfd);
}

void accept_loop(int listener, std::shared_ptr<Shared> shared) {
  name_thread("zadoziv-control");
  for (;;) {
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    if (!same_user(fd, shared->options.proc_net)) {
      (void)write_all(fd, reply_line(failure("control connection refused"), std::nullopt));
      ::close(fd);
      continue;
    }
    if (shared->live.fetch_add(1) >= kMaxConnections) {
      shared->live.fetch_sub(1);
      (void)write_all(fd, reply_line(failure("too many control connections"), std::nullopt));
      ::close(fd);
      continue;
    }
    try {
      std::thread([fd, shared] {
        name_thread("zadoziv-ctl-conn");
        serve(fd, shared);
        ::close(fd);
        shared->live.fetch_sub(1);
      }).detach();
    } catch (const std::exception&) {
      ::close(fd);
      shared->live.fetch_sub(1);
    }
  }
}

}  // namespace

control::RequestReceiver start(std::uint16_t port, gui::RepaintHandle repaint, Options options) {
  auto [sender, receiver] = control::request_channel();
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 128) != 0) {
    log::error(kLog, "control server failed to bind 127.0.0.1:{}: {}", port, std::strerror(errno));
    if (fd >= 0) ::close(fd);
    return std::move(receiver);
  }
  std::uint16_t bound = port;
  socklen_t len = sizeof addr;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) bound = ntohs(addr.sin_port);
  log::info(kLog, "control server listening on 127.0.0.1:{}", bound);
  std::printf("ZADOZIV_CONTROL_PORT=%u\n", static_cast<unsigned>(bound));
  std::fflush(stdout);
  if (options.bound) options.bound(bound);
  auto shared = std::make_shared<Shared>(std::move(sender), std::move(repaint), std::move(options));
  try {
    std::thread(accept_loop, fd, std::move(shared)).detach();
  } catch (const std::exception& e) {
    log::error(kLog, "control thread failed: {}", e.what());
    ::close(fd);
  }
  return std::move(receiver);
}

LineReader::LineReader(std::function<long(char*, std::size_t)> read, std::size_t limit)
    : read_(std::move(read)), limit_(limit) {}

LineReader::Status LineReader::next(std::string& line) {
  line.clear();
  for (;;) {
    if (pos_ == end_) {
      long n;
      do n = read_(buf_.data(), buf_.size());
      while (n < 0 && errno == EINTR);
      if (n < 0) {
        line = std::strerror(errno);
        return Status::Failed;
      }
      if (n == 0) return line.empty() ? Status::End : Status::Line;
      pos_ = 0;
      end_ = static_cast<std::size_t>(n);
    }
    const std::size_t room = limit_ + 1 - line.size();
    const std::size_t avail = std::min(end_ - pos_, room);
    const char* start = buf_.data() + pos_;
    const void* lf = std::memchr(start, '\n', avail);
    const std::size_t take = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - start) + 1 : avail;
    line.append(start, take);
    pos_ += take;
    if (lf) {
      line.pop_back();
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return Status::Line;
    }
    if (line.size() > limit_) return Status::TooLong;
  }
}

std::expected<std::optional<Request>, std::string> parse_line(std::string_view line) {
  const std::string_view text = trim(line);
  if (text.empty()) return std::optional<Request>();
  auto value = json::parse(text);
  if (!value) return std::unexpected("bad JSON: " + value.error().to_string());
  Request r;
  r.params = json::Value::object();
  if (value->is_object()) {
    if (auto it = value->find("id"); it != value->end()) r.id = std::move(*it);
    if (auto it = value->find("method"); it != value->end() && it->is_string()) r.method = it->get<std::string>();
    if (auto it = value->find("params"); it != value->end()) r.params = std::move(*it);
  }
  return std::optional<Request>(std::move(r));
}

std::string reply_line(json::Value reply, const std::optional<json::Value>& id) {
  if (id && reply.is_object()) reply["id"] = *id;
  json::sort_keys(reply);
  std::string out = reply.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
  out += '\n';
  return out;
}

Endpoint v4(std::array<std::uint8_t, 4> a, std::uint16_t port) {
  Endpoint e;
  e.addr[10] = e.addr[11] = 0xff;
  std::copy(a.begin(), a.end(), e.addr.begin() + 12);
  e.port = port;
  return e;
}

namespace {

std::optional<std::uint32_t> hex(std::string_view s) {
  if (s.empty() || s.size() > 8) return std::nullopt;
  std::uint32_t v = 0;
  for (char c : s) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else return std::nullopt;
    v = v << 4 | static_cast<std::uint32_t>(d);
  }
  return v;
}

// "0100007F:1F90" (IPv4) or 32 hex digits and a port (IPv6): each 32-bit word is
// printed as the kernel holds it, in this machine's byte order.
std::optional<Endpoint> parse_endpoint(std::string_view s) {
  const auto colon = s.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view a = s.substr(0, colon);
  const auto port = hex(s.substr(colon + 1));
  if (!port || *port > 0xffff || (a.size() != 8 && a.size() != 32)) return std::nullopt;
  std::array<std::uint8_t, 16> bytes{};
  for (std::size_t w = 0; w < a.size() / 8; ++w) {
    const auto word = hex(a.substr(w * 8, 8));
    if (!word) return std::nullopt;
    std::memcpy(bytes.data() + w * 4, &*word, 4);
  }
  if (a.size() == 8) return v4({bytes[0], bytes[1], bytes[2], bytes[3]}, static_cast<std::uint16_t>(*port));
  return Endpoint{bytes, static_cast<std::uint16_t>(*port)};
}

}  // namespace

std::optional<std::uint32_t> socket_owner(std::string_view table, const Endpoint& local, const Endpoint& remote) {
  bool header = true;
  while (!table.empty()) {
    const auto nl = table.find('\n');
    std::string_view row = table.substr(0, nl);
    table = nl == std::string_view::npos ? std::string_view() : table.substr(nl + 1);
    if (header) {
      header = false;
      continue;
    }
    // Columns: sl local rem st tx:rx tr:when retrnsmt uid ...
    std::array<std::string_view, 8> col{};
    std::size_t n = 0;
    while (n < col.size()) {
      row = trim(row);
      if (row.empty()) break;
      const auto end = row.find_first_of(" \t");
      col[n++] = row.substr(0, end);
      row = end == std::string_view::npos ? std::string_view() : row.substr(end);
    }
    if (n < col.size()) continue;
    const auto l = parse_endpoint(col[1]), r = parse_endpoint(col[2]);
    if (!l || !r || *l != local || *r != remote) continue;
    std::uint32_t uid = 0;
    bool digits = !col[7].empty() && col[7].size() <= 10;
    std::uint64_t v = 0;
    for (char c : col[7]) {
      if (c < '0' || c > '9') digits = false;
      else v = v * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (!digits || v > 0xffffffffu) continue;
    uid = static_cast<std::uint32_t>(v);
    return uid;
  }
  return std::nullopt;
}

}  // namespace zadoziv::control_server
