// Control channel round trips (one client, one request at a time, answered by a thread
// standing in for the main thread), new connections beside many other sockets, and the
// PNG encoding of a 1600 x 1000 screenshot.
//
// Peers, run by hand beside these figures:
//   a python3 JSON-lines echo server on loopback, driven by the same kind of client;
//   ImageMagick: `convert -size 1600x1000 -depth 8 rgba:shot.raw shot.png` (whole process).

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <string_view>
#include <thread>

#include "app/control_server.hpp"
#include "ui/control/control.hpp"

using namespace zadoziv;

namespace {

// A control server on loopback whose requests a thread standing in for the main thread
// answers with {}.
struct Served {
  gui::Context ctx{gui::ContextOptions{.headless = true}};
  std::uint16_t port = 0;
  std::atomic<bool> stop{false};
  std::thread main;
  Served() {
    std::promise<std::uint16_t> bound;
    control_server::Options o;
    o.bound = [&](std::uint16_t p) { bound.set_value(p); };
    auto receiver = control_server::start(0, ctx.repaint_handle(), o);
    port = bound.get_future().get();
    main = std::thread([this, r = std::move(receiver)]() mutable {
      while (!stop) {
        if (auto q = r.try_recv()) (void)q->reply.send(control::ok(json::Value::object()));
        else std::this_thread::yield();
      }
    });
  }
  ~Served() {
    stop = true;
    main.join();
  }
};

// A connected TCP socket to 127.0.0.1:port, or -1.
int connect_to(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
  ::close(fd);
  return -1;
}

// Sends one request line and reads its reply line.
void round_trip(int fd, std::string_view request) {
  char buf[4096];
  (void)!::send(fd, request.data(), request.size(), 0);
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0 || buf[n - 1] == '\n') break;
  }
}

constexpr std::string_view kMove = "{\"id\":1,\"method\":\"ui.move\",\"params\":{\"x\":1}}\n";

}  // namespace

static void BM_ControlRoundTrip(benchmark::State& state) {
  Served served;
  const int fd = connect_to(served.port);
  if (fd < 0) state.SkipWithError("connect");
  std::vector<double> times;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    round_trip(fd, kMove);
    times.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(times.begin(), times.end());
  if (!times.empty()) {
    state.counters["p50_us"] = times[times.size() / 2];
    state.counters["p99_us"] = times[times.size() * 99 / 100];
  }
  state.counters["requests_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  ::close(fd);
}
BENCHMARK(BM_ControlRoundTrip)->Iterations(20000)->UseRealTime();

// A new client's connection and first reply, with the machine's TCP table holding the
// given number of other sockets (connections to a listener of the benchmark's own, each
// closed by its client and so left waiting a minute in TIME_WAIT). Each accept checks the
// peer's user.
static void BM_ControlConnect(benchmark::State& state) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener, 512) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    state.SkipWithError("listener");
  for (std::int64_t i = 0; i < state.range(0); ++i) {
    const int c = connect_to(ntohs(a.sin_port));
    const int s = ::accept(listener, nullptr, nullptr);
    if (c >= 0) ::close(c);
    if (s >= 0) ::close(s);
  }
  Served served;
  for (auto _ : state) {
    const int fd = connect_to(served.port);
    if (fd < 0) {
      state.SkipWithError("connect");
      break;
    }
    round_trip(fd, kMove);
    ::close(fd);
  }
  state.counters["connections_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  ::close(listener);
}
BENCHMARK(BM_ControlConnect)->Arg(0)->Arg(5000)->Iterations(500)->Unit(benchmark::kMicrosecond)->UseRealTime();

static void BM_ScreenshotPng(benchmark::State& state) {
  gui::ColorImage image{1600, 1000, {}};
  image.rgba.resize(1600u * 1000u * 4u);
  // A window-like picture: flat panels with a few lines of varying colour.
  for (std::uint32_t y = 0; y < 1000; ++y)
    for (std::uint32_t x = 0; x < 1600; ++x) {
      std::uint8_t* p = &image.rgba[(y * 1600u + x) * 4u];
      const bool line = (y % 24) < 2 || (x % 200) == 0;
      p[0] = line ? static_cast<std::uint8_t>(x * 7) : 30;
      p[1] = line ? static_cast<std::uint8_t>(y * 3) : 32;
      p[2] = line ? 200 : 36;
      p[3] = 255;
    }
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto png = control::png_bytes(image);
    bytes = png ? png->size() : 0;
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["png_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ScreenshotPng)->Unit(benchmark::kMillisecond)->UseRealTime();
