// The signal handlers, their pipe and the watcher thread.

#include "app/signals.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

#include "base/log.hpp"

namespace zadoziv::app::signals {

namespace {

std::atomic<unsigned> g_count{0};
int g_pipe[2] = {-1, -1};

// Only async-signal-safe work: an atomic add and a write that never blocks.
void on_signal(int) {
  const int saved = errno;
  g_count.fetch_add(1, std::memory_order_relaxed);
  const char byte = 1;
  (void)!::write(g_pipe[1], &byte, 1);
  errno = saved;
}

}  // namespace

Answer answer(bool dirty, bool window_shown, std::optional<std::chrono::steady_clock::time_point> previous,
              std::chrono::steady_clock::time_point now) {
  if (!dirty || !window_shown) return Answer::Quit;
  if (previous && now - *previous <= kRepeat) return Answer::Quit;
  return Answer::Ask;
}

void install(std::function<void()> wake) {
  if (g_pipe[0] >= 0) return;
  if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    log::warn("zadoziv", "no signal handling: {}", std::strerror(errno));
    return;
  }
  // The reading end waits; the handler's end never blocks.
  ::fcntl(g_pipe[0], F_SETFL, 0);
  std::thread([wake = std::move(wake)] {
    log::set_thread_name("zadoziv-signals");
    char buf[64];
    for (;;) {
      const ssize_t n = ::read(g_pipe[0], buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      wake();
    }
  }).detach();
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &sa, nullptr);
  ::sigaction(SIGINT, &sa, nullptr);
}

unsigned take() { return g_count.exchange(0, std::memory_order_relaxed); }

}  // namespace zadoziv::app::signals
