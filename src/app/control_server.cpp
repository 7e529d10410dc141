// The control server's listener, connection threads, line reading, request parsing and
// the peer check through the kernel's socket diagnostics (its TCP tables where those
// cannot be asked).

#include "app/control_server.hpp"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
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
#include <span>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "base/log.hpp"
#include "base/utf8.hpp"

namespace zadoziv::control_server {

namespace {

// Accepts TCP connections on the loopback address and turns the lines they send into requests for
// the receiver that start returns. One detached thread accepts, checks the peer's user and the
// number of connections, then gives the socket to a detached thread of its own. That thread sends
// a request together with a reply channel, asks for a repaint and waits for the reply or the
// timeout before reading the next line. The threads hold Shared through a shared_ptr, so it lives
// as long as one of them needs it.
constexpr std::string_view kLog = "zadoziv::control_server";

json::Value failure(std::string_view text) {
  json::Value v = json::Value::object();
  v["error"] = std::string(text);
  v["ok"] = false;
  return v;
}

// send may take just part of the text, so the loop goes on with the rest. MSG_NOSIGNAL makes a
// closed peer an error here instead of a SIGPIPE, which by default ends the process.
bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// The kernel keeps at most 15 bytes of a thread's name and refuses longer ones.
template <std::size_t N>
void name_thread(const char (&name)[N]) {
  static_assert(N - 1 <= 15, "thread names have at most 15 bytes");
  pthread_setname_np(pthread_self(), name);
}

// The port is turned to host order here, unlike in port_and_address, whose result goes into a
// netlink request as it is.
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

// A file that cannot be opened gives an empty text, not an error.
std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The port (in network order) and the address bytes of an IPv4 or IPv6 address.
std::optional<std::pair<std::uint16_t, std::span<const std::uint8_t>>> port_and_address(const sockaddr_storage& s) {
  // The span points into the caller's sockaddr_storage, which must outlive the result.
  const auto bytes = [](const auto& a) { return std::span(reinterpret_cast<const std::uint8_t*>(&a), sizeof a); };
  if (s.ss_family == AF_INET) {
    const auto& a = reinterpret_cast<const sockaddr_in&>(s);
    return std::pair(a.sin_port, bytes(a.sin_addr));
  }
  if (s.ss_family == AF_INET6) {
    const auto& a = reinterpret_cast<const sockaddr_in6&>(s);
    return std::pair(a.sin6_port, bytes(a.sin6_addr));
  }
  return std::nullopt;
}

// The owner of one TCP socket, asked of the kernel's socket diagnostics by its exact
// source and destination: the answer for that socket alone, however many others the
// machine has. Absent when no such socket exists (the peer has gone); an error when the
// diagnostics cannot be asked.
std::expected<std::optional<std::uint32_t>, int> diag_owner(const sockaddr_storage& src, const sockaddr_storage& dst) {
  struct Request {
    nlmsghdr header;
    inet_diag_req_v2 body;
  } req{};
  req.header.nlmsg_len = sizeof req;
  req.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  // Without NLM_F_DUMP this asks for one socket, not for a list.
  req.header.nlmsg_flags = NLM_F_REQUEST;
  req.body.sdiag_family = static_cast<std::uint8_t>(src.ss_family);
  req.body.sdiag_protocol = IPPROTO_TCP;
  req.body.idiag_states = ~0u;
  // No cookie is known for the peer's socket, so the kernel is told not to compare one.
  req.body.id.idiag_cookie[0] = req.body.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  const auto src_at = port_and_address(src), dst_at = port_and_address(dst);
  // Tested before the netlink socket is opened, so there is nothing to close on this return.
  if (!src_at || !dst_at || src.ss_family != dst.ss_family) return std::unexpected(EAFNOSUPPORT);
  req.body.id.idiag_sport = src_at->first;
  req.body.id.idiag_dport = dst_at->first;
  // An IPv4 address fills 4 of the 16 bytes. The others stay zero from `req{}`, and the comparison
  // with the answer covers all 16.
  std::memcpy(req.body.id.idiag_src, src_at->second.data(), src_at->second.size());
  std::memcpy(req.body.id.idiag_dst, dst_at->second.data(), dst_at->second.size());
  const int nl = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (nl < 0) return std::unexpected(errno);
  // The kernel answers at once; the wait only keeps a silent one from stopping accepts.
  const timeval patience{1, 0};
  (void)::setsockopt(nl, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  alignas(nlmsghdr) std::array<char, 8192> buf;
  ssize_t n = ::sendto(nl, &req, sizeof req, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel);
  if (n == static_cast<ssize_t>(sizeof req)) {
    do n = ::recv(nl, buf.data(), buf.size(), 0);
    while (n < 0 && errno == EINTR);
  }
  // errno is saved before close, which may overwrite it.
  const int error = n < 0 ? errno : EPROTO;
  ::close(nl);
  if (n < 0) return std::unexpected(error);
  auto len = static_cast<unsigned>(n);
  for (auto* h = reinterpret_cast<const nlmsghdr*>(buf.data()); NLMSG_OK(h, len); h = NLMSG_NEXT(h, len)) {
    if (h->nlmsg_type == NLMSG_ERROR) {
      const auto* e = static_cast<const nlmsgerr*>(NLMSG_DATA(h));
      if (h->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) break;
      // A definite answer that the socket does not exist, so same_user refuses at once; an error
      // would send it on to the TCP tables.
      if (e->error == -ENOENT) return std::optional<std::uint32_t>();
      return std::unexpected(-e->error);
    }
    if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) continue;
    const auto* m = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
    // The owner counts only when the answer names the very endpoints asked for. Both sides are in
    // network order, so no conversion is needed.
    if (m->id.idiag_sport == req.body.id.idiag_sport && m->id.idiag_dport == req.body.id.idiag_dport &&
        std::memcmp(m->id.idiag_src, req.body.id.idiag_src, sizeof m->id.idiag_src) == 0 &&
        std::memcmp(m->id.idiag_dst, req.body.id.idiag_dst, sizeof m->id.idiag_dst) == 0)
      return std::optional<std::uint32_t>(m->idiag_uid);
  }
  // No message matched; as an error, this lets same_user fall back to the tables.
  return std::unexpected(EPROTO);
}

// Whether the peer of a connection runs as this process's user: the owner of the peer's
// socket, asked of the kernel by its exact endpoints, or, where the kernel's socket
// diagnostics cannot be asked, looked up in its TCP tables. A peer that has gone, or is
// found nowhere, is refused.
bool same_user(int fd, const std::string& proc_net) {
  sockaddr_storage self{}, peer{};
  socklen_t ls = sizeof self, lp = sizeof peer;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&self), &ls) != 0 ||
      ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &lp) != 0)
    return false;
  // The peer comes first because its own socket has the peer's address as source. For a client at
  // port 50000 connected to 9000, this asks for the socket from 50000 to 9000; swapped, it would
  // find this process's own end and match whoever the client is.
  if (auto owner = diag_owner(peer, self)) return *owner && **owner == ::getuid();
  const auto me = endpoint_of(self), them = endpoint_of(peer);
  if (!me || !them) return false;
  // A client may reach an IPv4 address through an IPv6 socket, which is listed in the second
  // table.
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
  // Connections being served: raised by the accepting thread and lowered by the connection
  // threads, hence atomic.
  std::atomic<int> live{0};
};

// Runs one connection to its end. The caller keeps ownership of fd and closes it; the duplicate
// used for reading belongs to this function.
void serve(int fd, const std::shared_ptr<Shared>& shared) {
  const int rfd = ::dup(fd);
  if (rfd < 0) return;
  LineReader reader([rfd](char* buf, std::size_t n) -> long { return ::recv(rfd, buf, n, 0); });
  std::string line;
  bool first = true;
  for (;;) {
    const LineReader::Status st = reader.next(line);
    if (st == LineReader::Status::End) break;
    // For this status `line` carries the error text, not a request.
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
    // Text that is not valid UTF-8 ends the connection without a reply.
    if (!utf8::valid(line)) break;
    auto parsed = parse_line(line);
    if (!parsed) {
      const bool ok = write_all(fd, reply_line(failure(parsed.error()), std::nullopt));
      // A client whose first request is not JSON speaks another protocol: stop reading.
      if (first || !ok) break;
      continue;
    }
    // A line that holds no request gets no reply and leaves `first` set, so a malformed line after
    // it still ends the connection.
    if (!*parsed) continue;
    first = false;
    Request& r = **parsed;
    auto [sender, receiver] = control::reply_channel();
    if (!shared->requests.send({std::move(r.method), std::move(r.params), std::move(sender)})) break;
    // Comes after the send, so that the frame it brings about can find the request already
    // waiting.
    shared->repaint.request_repaint();
    std::optional<json::Value> reply = receiver.wait_for(shared->options.reply_timeout);
    // A timeout is answered under the request's id and leaves the connection open. Only the method
    // and the parameters were moved out of r, so the id is still intact.
    if (!write_all(fd, reply_line(reply ? std::move(*reply) : failure("timeout"), r.id))) break;
  }
  ::close(rfd);
}

void accept_loop(int listener, std::shared_ptr<Shared> shared) {
  name_thread("zadoziv-control");
  for (;;) {
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Checked before counting, so a refused peer takes no place among the connections.
    if (!same_user(fd, shared->options.proc_net)) {
      (void)write_all(fd, reply_line(failure("control connection refused"), std::nullopt));
      ::close(fd);
      continue;
    }
    // fetch_add returns the count before this connection, so a result equal to the limit means all
    // places were taken, and the one just added is given back.
    if (shared->live.fetch_add(1) >= kMaxConnections) {
      shared->live.fetch_sub(1);
      (void)write_all(fd, reply_line(failure("too many control connections"), std::nullopt));
      ::close(fd);
      continue;
    }
    // Creating a thread can throw. The lambda has not run then, so the handler must close the
    // socket and give back the place itself.
    try {
      std::thread([fd, shared] {
        name_thread("zadoziv-ctlconn");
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

// Returns a receiver even when the server cannot start; its sender is then destroyed with this
// call, and no request will arrive.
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
  // With port 0 the system picks a free port, so the real number is read back before it is logged,
  // printed and passed on.
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) bound = ntohs(addr.sin_port);
  log::info(kLog, "control server listening on 127.0.0.1:{}", bound);
  std::printf("ZADOZIV_CONTROL_PORT=%u\n", static_cast<unsigned>(bound));
  // Output to a pipe is buffered, so without the flush a program waiting for this line might not
  // see it.
  std::fflush(stdout);
  // Must run before `options` is moved into Shared. The socket is already listening, so a client
  // told the port here can connect and waits in the queue until the thread accepts.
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

}  // namespace zadoziv::control_server
