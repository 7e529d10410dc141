#pragma once
// A dummy JACK server of a test's or benchmark's own: started at 48 kHz with 128-frame
// periods (optionally in sync mode) under a name unique to the process and the instance, made the process's
// default server (JACK_DEFAULT_SERVER, no automatic start), and stopped when the object
// goes (SIGTERM, then SIGKILL after 5 seconds), so no server outlives a failing test.
// Servers of tests running at once in several processes take turns (a lock file held for
// the object's life): JACK's shared registry does not bear several servers starting and
// dying together, and clients then fail to open now and then.

#include "../support/service_wait.hpp"

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

extern char** environ;

namespace zadoziv::testing {

// A dummy JACK server at 48 kHz with 128-frame periods, named for this process and test.
// In sync mode the server waits for every client each cycle (up to 10 s), so a loaded
// machine costs no client a period.
class JackServer {
 public:
  explicit JackServer(bool sync = false) {
    static std::atomic<int> counter{0};
    name_ = "zadoziv-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    const std::string lock = (std::filesystem::temp_directory_path() / "zadoziv-jack-tests.lock").string();
    lock_ = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (lock_ >= 0) ::flock(lock_, LOCK_EX);
    ::setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
    ::setenv("JACK_NO_START_SERVER", "1", 1);
    ::setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1);
    const std::string log = (std::filesystem::temp_directory_path() / (name_ + ".log")).string();
    const char* plain[] = {"jackd", "--no-realtime", "--name", name_.c_str(), "-d", "dummy", "-r", "48000", "-p", "128",
                           nullptr};
    const char* synced[] = {"jackd", "--no-realtime", "--name", name_.c_str(), "-S", "-t", "10000", "-d", "dummy", "-r",
                            "48000", "-p", "128", nullptr};
    const char** argv = sync ? synced : plain;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (posix_spawnp(&pid_, "jackd", &actions, nullptr, const_cast<char* const*>(argv), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // Waited for a second at a time, as long as the test's own limit allows (a loaded
    // machine starts it late), and no longer once jackd has ended.
    const auto until = std::chrono::steady_clock::now() + service_wait();
    while (pid_ > 0 && !up_ && std::chrono::steady_clock::now() < until) {
      const char* wait_argv[] = {"jack_wait", "-s", name_.c_str(), "-w", "-t", "1", nullptr};
      pid_t waiter = -1;
      int status = 0;
      up_ = posix_spawnp(&waiter, "jack_wait", nullptr, nullptr, const_cast<char* const*>(wait_argv), environ) == 0 &&
            ::waitpid(waiter, &status, 0) == waiter && WIFEXITED(status) && WEXITSTATUS(status) == 0;
      if (waiter <= 0) break;
      if (!up_ && ::waitpid(pid_, &status, WNOHANG) == pid_) pid_ = -1;
    }
    if (!up_) {
      std::ostringstream text;
      text << std::ifstream(log).rdbuf();
      why_ = "jackd did not start: " + text.str();
    }
    std::filesystem::remove(log);
  }
  ~JackServer() {
    stop();
    if (lock_ >= 0) ::close(lock_);  // closing releases the turn
  }
  JackServer(const JackServer&) = delete;
  JackServer& operator=(const JackServer&) = delete;

  bool up() const { return up_; }
  // Stops the server (SIGSTOP): it still accepts connections but answers none; `resume`
  // lets it go on (SIGCONT), as stopping it needs.
  void pause() { ::kill(pid_, SIGSTOP); }
  void resume() { ::kill(pid_, SIGCONT); }
  const std::string& why() const { return why_; }
  // SIGTERM, then SIGKILL after 5 seconds.
  void stop() {
    using namespace std::chrono_literals;
    if (pid_ <= 0) return;
    ::kill(pid_, SIGCONT);
    ::kill(pid_, SIGTERM);
    int status = 0;
    for (int i = 0; i < 100; ++i) {
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
      std::this_thread::sleep_for(50ms);
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  std::string name_;
  pid_t pid_ = -1;
  int lock_ = -1;
  bool up_ = false;
  std::string why_;
};

}  // namespace zadoziv::testing
