// The control server: line reading, request parsing, reply lines, the peer check and a
// live server answered by a stand-in for the main thread.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <future>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/control_server.hpp"

using namespace zadoziv;
using namespace zadoziv::control_server;
using namespace std::chrono_literals;

namespace {

// Feeds a reader from chunks of text.
struct Chunks {
  std::vector<std::string> parts;
  std::size_t next = 0;
  long operator()(char* buf, std::size_t n) {
    if (next == parts.size()) return 0;
    std::string& p = parts[next];
    const std::size_t k = std::min(n, p.size());
    std::memcpy(buf, p.data(), k);
    p.erase(0, k);
    if (p.empty()) ++next;
    return static_cast<long>(k);
  }
};

std::vector<std::string> read_lines(std::vector<std::string> parts, std::size_t limit) {
  // Shared, so that a copy of the callback goes on from the same position instead of starting
  // over.
  auto chunks = std::make_shared<Chunks>(Chunks{std::move(parts)});
  LineReader r([chunks](char* b, std::size_t n) { return (*chunks)(b, n); }, limit);
  std::vector<std::string> out;
  std::string line;
  for (;;) {
    auto st = r.next(line);
    if (st == LineReader::Status::End) break;
    if (st == LineReader::Status::TooLong) {
      out.push_back("<too long>");
      break;
    }
    out.push_back(line);
  }
  return out;
}

// A client connection with line reads that give up after a few seconds.
class Client {
 public:
  explicit Client(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A read that gets nothing for 10 s fails instead of blocking, so a silent server fails a
    // comparison rather than hanging the test.
    timeval tv{10, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~Client() { ::close(fd_); }
  bool connected() const { return connected_; }
  void send(std::string_view text) {
    while (!text.empty()) {
      // MSG_NOSIGNAL turns a write to a connection the server has closed into an error return;
      // without it SIGPIPE would end the whole test program.
      const ssize_t n = ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL);
      if (n <= 0) return;
      text.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  // The next line, or none at the end of the stream.
  std::optional<std::string> line() {
    for (;;) {
      // Bytes after the line feed stay in buf_ for the next call, so several replies that arrive
      // in one recv still come out one at a time.
      if (auto nl = buf_.find('\n'); nl != std::string::npos) {
        std::string l = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        return l;
      }
      char tmp[65536];
      const ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
      // End of stream, an error and the receive timeout all end here as no line; bytes of an
      // unfinished line stay in buf_.
      if (n <= 0) return std::nullopt;
      buf_.append(tmp, static_cast<std::size_t>(n));
    }
  }
  std::string call(std::string_view request) {
    send(request);
    return line().value_or("<closed>");
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
  std::string buf_;
};

// A server whose requests a thread of the test answers: {"echo": method, "params": ...};
// the method "hold" is kept unanswered until the test lets it go, "drop" is dropped.
struct Served : ::testing::Test {
  // SetUp reads this, so a derived fixture has to change it in its constructor, which GoogleTest
  // runs first.
  std::string proc_net = "/proc/net";
  gui::Context ctx{gui::ContextOptions{.headless = true}};
  std::uint16_t port = 0;
  std::atomic<bool> stop{false};
  std::atomic<int> handled{0};
  std::thread main;
  std::mutex m;
  std::vector<control::ControlRequest> held;

  void SetUp() override {
    std::promise<std::uint16_t> bound;
    Options o;
    // Shorter than the client's 10 s receive timeout, so the server's timeout reply arrives before
    // line() gives up.
    o.reply_timeout = 2s;
    o.proc_net = proc_net;
    // The promise is a local of SetUp and can be set once, so the callback has to run exactly
    // once; the get() below waits for it, and only then is the port known.
    o.bound = [&](std::uint16_t p) { bound.set_value(p); };
    auto receiver = start(0, ctx.repaint_handle(), o);
    port = bound.get_future().get();
    main = std::thread([this, r = std::move(receiver)]() mutable {
      while (!stop) {
        auto req = r.try_recv();
        if (!req) {
          std::this_thread::sleep_for(1ms);
          continue;
        }
        // Counted before the method is looked at, so held and dropped requests count too.
        ++handled;
        if (req->method == "hold") {
          std::lock_guard lock(m);
          held.push_back(std::move(*req));
          continue;
        }
        if (req->method == "drop") continue;
        json::Value v = json::Value::object();
        v["echo"] = req->method;
        v["params"] = req->params;
        json::Value reply = json::Value::object();
        reply["result"] = v;
        reply["ok"] = true;
        (void)req->reply.send(reply);
      }
    });
  }
  void TearDown() override {
    stop = true;
    main.join();
  }
};

}  // namespace

TEST(ControlLines, SplitsTrimsAndLimits) {
  // Each row is the chunks, the limit and the lines wanted. In the second, "ab", "c\r" and "\nd\n"
  // show that neither a line nor a CR LF pair need arrive whole: the result is "abc" and "d". In
  // the last, "1234" passes with its CR at a limit of 5, and the eight bytes after it are too long
  // although an LF ends them.
  const std::tuple<std::vector<std::string>, std::size_t, std::vector<std::string>> cases[] = {
      {{"a\nb\r\n", "c"}, 100, {"a", "b", "c"}},
      {{"ab", "c\r", "\nd\n"}, 100, {"abc", "d"}},
      {{"\r\n\n"}, 100, {"", ""}},
      {{"12345\n"}, 5, {"12345"}},            // exactly the limit before LF
      {{"123456"}, 5, {"<too long>"}},         // one byte over, no LF
      {{"12345"}, 5, {"12345"}},               // a last line without LF at the limit
      {{"1234\r\n12345678\n"}, 5, {"1234", "<too long>"}},
  };
  for (const auto& [parts, limit, want] : cases) EXPECT_EQ(read_lines(parts, limit), want) << parts[0];
}

TEST(ControlLines, RequestsFromLines) {
  // The result has two layers: an error for bad JSON, and inside a success either a request or
  // nothing for a blank line, hence value() twice below.
  EXPECT_EQ(parse_line("  \t ").value(), std::nullopt);
  auto r = parse_line(R"( {"id":[1],"method":"m","params":5} )").value().value();
  EXPECT_EQ(r.id, json::Value::parse("[1]"));
  EXPECT_EQ(r.method, "m");
  EXPECT_EQ(r.params, 5);
  auto a = parse_line("[1,2]").value().value();
  EXPECT_TRUE(a.id.is_null());
  EXPECT_EQ(a.method, "");
  EXPECT_EQ(a.params, json::Value::object());
  auto b = parse_line(R"({"method":7})").value().value();
  EXPECT_EQ(b.method, "");
  for (const char* bad : {"{", "POST / HTTP/1.1", "{} {}", R"({"a":1,"a":2})"}) {
    auto e = parse_line(bad);
    ASSERT_FALSE(e) << bad;
    EXPECT_TRUE(e.error().starts_with("bad JSON: ")) << e.error();
  }
}

TEST(ControlLines, ReplyLinesSortKeysAndCarryTheId) {
  json::Value reply = json::Value::object();
  reply["ok"] = false;
  reply["error"] = "x";
  reply["id"] = "old";
  EXPECT_EQ(reply_line(reply, 7), "{\"error\":\"x\",\"id\":7,\"ok\":false}\n");
  EXPECT_EQ(reply_line(json::Value::array({1}), 7), "[1]\n");
  // std::nullopt leaves the reply's own id alone, while the JSON null of the next case is an id
  // like any other and is written out.
  EXPECT_EQ(reply_line(reply, std::nullopt), "{\"error\":\"x\",\"id\":\"old\",\"ok\":false}\n");
  EXPECT_EQ(reply_line(json::Value::parse(R"({"result":{"b":1,"a":2},"ok":true})"), json::Value()),
            "{\"id\":null,\"ok\":true,\"result\":{\"a\":2,\"b\":1}}\n");
}

TEST(ControlPeers, OwnerFromTheKernelTables) {
  const std::string tcp =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
      "   0: 0100007F:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 1 1\n"
      "   1: 0100007F:D431 0100007F:1F90 01 00000000:00000000 00:00000000 00000000  1001        0 2 1\n"
      "   2: 0100007F:1F90 0100007F:D431 01 00000000:00000000 00:00000000 00000000  1000        0 3 1\n"
      "   3: garbage\n";
  const std::string tcp6 =
      "  sl  local_address                         remote_address                        st ...\n"
      "   0: 0000000000000000FFFF00000100007F:D432 0000000000000000FFFF00000100007F:1F90 01 "
      "00000000:00000000 00:00000000 00000000     0        0 4 1\n";
  const Endpoint server = v4({127, 0, 0, 1}, 8080);
  // The first endpoint is matched against the local column and the second against the remote one,
  // so the two ends of one connection give different owners: row 1 has 1001, and row 2, with the
  // ends swapped, has 1000.
  EXPECT_EQ(socket_owner(tcp, v4({127, 0, 0, 1}, 0xD431), server), 1001u);
  EXPECT_EQ(socket_owner(tcp, server, v4({127, 0, 0, 1}, 0xD431)), 1000u);
  EXPECT_EQ(socket_owner(tcp, v4({127, 0, 0, 1}, 0xD432), server), std::nullopt);
  EXPECT_EQ(socket_owner(tcp6, v4({127, 0, 0, 1}, 0xD432), server), 0u);
  EXPECT_EQ(socket_owner("", server, server), std::nullopt);
}

TEST_F(Served, RepliesEchoIdsInOrderAndSkipBlankLines) {
  Client c(port);
  ASSERT_TRUE(c.connected());
  EXPECT_EQ(c.call("{\"id\":7,\"method\":\"app.quit\"}\n"),
            R"({"id":7,"ok":true,"result":{"echo":"app.quit","params":{}}})");
  EXPECT_EQ(c.call("[1,2]\n"), R"({"id":null,"ok":true,"result":{"echo":"","params":{}}})");
  // Blank lines get nothing; CR LF ends a line like LF.
  EXPECT_EQ(c.call("\r\n   \n{\"id\":\"a\",\"method\":\"m\",\"params\":[3]}\r\n"),
            R"({"id":"a","ok":true,"result":{"echo":"m","params":[3]}})");
  // A bad line after a good one is answered and the connection goes on.
  const std::string bad = c.call("{\n");
  EXPECT_TRUE(bad.starts_with(R"({"error":"bad JSON: )")) << bad;
  EXPECT_EQ(bad.find("\"id\""), std::string::npos);
  EXPECT_EQ(c.call("{\"id\":1}\n"), R"({"id":1,"ok":true,"result":{"echo":"","params":{}}})");
  // Several lines at once are answered in order.
  c.send("{\"id\":1,\"method\":\"a\"}\n{\"id\":2,\"method\":\"b\"}\n");
  EXPECT_EQ(c.line(), R"({"id":1,"ok":true,"result":{"echo":"a","params":{}}})");
  EXPECT_EQ(c.line(), R"({"id":2,"ok":true,"result":{"echo":"b","params":{}}})");
}

// Unlike the bad line in the test above, this one comes first on its connection: the server sends
// one error and closes, so the app.quit further down never becomes a request.
TEST_F(Served, AnotherProtocolIsAnsweredOnceAndClosed) {
  for (const char* first : {"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 26\r\n\r\n{\"method\":\"app.quit\"}\n",
                            "{\n{\"method\":\"app.quit\"}\n"}) {
    Client c(port);
    c.send(first);
    const std::string reply = c.line().value_or("<closed>");
    EXPECT_TRUE(reply.starts_with(R"({"error":"bad JSON: )")) << reply;
    EXPECT_EQ(c.line(), std::nullopt);
  }
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(handled, 0);
}

TEST_F(Served, UnansweredRequestsTimeOutAndInvalidTextCloses) {
  Client c(port);
  // "drop" loses its reply end at once and "hold" keeps it past the 2 s limit, yet the client gets
  // the same error with its own id.
  EXPECT_EQ(c.call("{\"id\":3,\"method\":\"drop\"}\n"), R"({"error":"timeout","id":3,"ok":false})");
  EXPECT_EQ(c.call("{\"id\":4,\"method\":\"hold\"}\n"), R"({"error":"timeout","id":4,"ok":false})");
  // The byte 0xff cannot occur in UTF-8; it closes the connection without an error line, even
  // after good requests.
  c.send("\"\xff\"\n");
  EXPECT_EQ(c.line(), std::nullopt);
}

TEST_F(Served, SixteenConnectionsAtOnce) {
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < 16; ++i) {
    clients.push_back(std::make_unique<Client>(port));
    // Waiting for a reply shows that this connection is being served before the next one opens, so
    // the 17th is surely the one over.
    EXPECT_EQ(clients.back()->call("{\"id\":0}\n").substr(0, 8), R"({"id":0,)");
  }
  {
    Client extra(port);
    EXPECT_EQ(extra.line(), R"({"error":"too many control connections","ok":false})");
    EXPECT_EQ(extra.line(), std::nullopt);
  }
  clients.pop_back();
  std::this_thread::sleep_for(100ms);
  Client again(port);
  EXPECT_EQ(again.call("{\"id\":5}\n").substr(0, 8), R"({"id":5,)");
}

TEST_F(Served, SixteenClientsThousandRequestsEachInOrder) {
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int t = 0; t < 16; ++t) {
    threads.emplace_back([&, t] {
      Client c(port);
      std::string batch;
      for (int i = 0; i < 1000; ++i) batch += fmt::format("{{\"id\":[{},{}],\"method\":\"m\"}}\n", t, i);
      // Writing and reading run side by side: if all 1000 requests were sent first, unread replies
      // could fill the socket buffers and block both ends.
      std::thread writer([&] { c.send(batch); });
      int ok = 0;
      for (int i = 0; i < 1000; ++i)
        if (c.line() == fmt::format(R"({{"id":[{},{}],"ok":true,"result":{{"echo":"m","params":{{}}}}}})", t, i)) ++ok;
      writer.join();
      good += ok;
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(good, 16000);
  EXPECT_EQ(handled, 16000);
}

// The peer's owner is asked of the kernel for its one socket: with no TCP tables to read
// a peer of the same user is still served.
struct ServedWithoutTables : Served {
  ServedWithoutTables() { proc_net = "/nonexistent"; }
};

TEST_F(ServedWithoutTables, PeersOfTheSameUserAreServed) {
  for (int i = 0; i < 3; ++i) {
    Client c(port);
    EXPECT_EQ(c.call("{\"id\":1,\"method\":\"m\"}\n"), R"({"id":1,"ok":true,"result":{"echo":"m","params":{}}})");
  }
}

TEST_F(Served, PeersOfAnotherUserAreRefused) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to connect as another user (the table lookup is tested on fixtures)";
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    // The group goes first, since after setuid the process no longer has the right to change it.
    // Both come before the connect, so the socket belongs to the other user.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) _exit(2);
    Client c(port);
    const std::string got = c.call("{\"id\":1,\"method\":\"m\"}\n");
    (void)!::write(fds[1], got.data(), got.size());
    // _exit skips destructors and exit handlers; the child has only a copy of the fixture, without
    // its server and answering threads.
    _exit(0);
  }
  ::close(fds[1]);
  std::string got;
  char buf[256];
  // The loop ends when no write end is open any more, which takes both the close above and the
  // child's exit.
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_EQ(got, R"({"error":"control connection refused","ok":false})");
  EXPECT_EQ(handled, 0);
}
