/*
 * Starts a child program with its standard output on a pipe, gathers that output under one
 * deadline and a size limit, and turns the way the child ended into either the text or a
 * ScanError. Once the spawn has succeeded the order is fixed: close our write end, read to the end
 * of the output, wait for the exit, then kill the group and reap the child, whatever went wrong
 * before. The settings are shared by the whole process and copied out under a mutex, so a change
 * does not touch a scan under way. A separate helper spreads numbered jobs over threads through
 * one atomic counter.
 */
#include "hosting/scanner.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/core.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

extern char** environ;

namespace zadoziv::hosting {

namespace {

std::mutex g_settings_mutex;
ScannerSettings g_settings;

using Clock = std::chrono::steady_clock;

std::string errno_text(int e) { return std::error_code(e, std::generic_category()).message(); }

std::filesystem::path beside_executable() {
  std::error_code ec;
  // The link names the running binary, so the result depends neither on the working directory nor
  // on argv[0].
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::filesystem::path(kScannerName);
  return self.parent_path() / kScannerName;
}

// Closes a descriptor once.
struct Fd {
  // -1 means nothing is held. reset() restores it, so the destructor does not close a number that
  // has since been given to another file.
  int fd = -1;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

// The child's exit, waited for until the deadline; none when it is still running then.
std::optional<int> wait_until(pid_t pid, Clock::time_point deadline) {
  for (;;) {
    siginfo_t info{};
    // WNOWAIT keeps the child a zombie, so its process group id cannot be reused while
    // the caller sweeps the group.
    const int r = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
    // With WNOHANG a child that still runs also gives 0, but si_pid then stays zero, so the pid
    // tells the two apart. The returned 0 only says "ended"; the real status comes from finish().
    if (r == 0 && info.si_pid == pid) return 0;
    if (r < 0 && errno == ECHILD) return 0;  // reaped by someone else (SIGCHLD ignored)
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// Kills what is left of the child's process group and reaps the child.
int finish(pid_t pid) {
  ::kill(-pid, SIGKILL);
  // The kill does not alter the status of a child that had already ended: waitpid still gives its
  // own exit code or signal.
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

}  // namespace

ScannerSettings scanner_settings() {
  std::lock_guard lock(g_settings_mutex);
  return g_settings;
}

void set_scanner_settings(ScannerSettings settings) {
  std::lock_guard lock(g_settings_mutex);
  g_settings = std::move(settings);
}

std::string ScanError::to_string() const {
  switch (kind_) {
    case Kind::Start: return fmt::format("the plugin scanner could not be started: {}", text_);
    case Kind::Crashed: return fmt::format("the scan of this bundle crashed (signal {})", number_);
    case Kind::TimedOut: return "the scan of this bundle timed out";
    case Kind::Exited: return fmt::format("the scan of this bundle ended with exit status {}", number_);
    case Kind::TooLarge: return fmt::format("the scan of this bundle wrote more than {} bytes", number_);
    case Kind::Unreadable: return fmt::format("the scan of this bundle gave unreadable output: {}", text_);
  }
  return {};
}

void run_parallel(std::size_t count, unsigned threads, const std::function<void(std::size_t)>& job) {
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    // fetch_add hands each index to one thread only; a thread stops at its first index past the
    // end.
    for (std::size_t i; (i = next.fetch_add(1)) < count;) job(i);
  };
  std::vector<std::thread> helpers;
  // The caller works too, so 8 threads for 3 jobs start min(7, 2) = 2 helpers, and no jobs start
  // none.
  const std::size_t extra = std::min<std::size_t>(threads > 0 ? threads - 1 : 0, count > 0 ? count - 1 : 0);
  for (std::size_t t = 0; t < extra; ++t) helpers.emplace_back(work);
  work();
  for (std::thread& t : helpers) t.join();
}

std::expected<std::string, ScanError> run_scanner(std::span<const std::string> args) {
  return run_scanner(scanner_settings(), args);
}

std::expected<std::string, ScanError> run_scanner(const ScannerSettings& settings, std::span<const std::string> args) {
  const std::filesystem::path program = settings.program.empty() ? beside_executable() : settings.program;

  int fds[2];
  // Without O_CLOEXEC, a scanner started at the same time by another thread could inherit this
  // write end and hold back our end of file.
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(ScanError::start(errno_text(errno)));
  Fd read_end{fds[0]}, write_end{fds[1]};

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, write_end.fd, 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // Its own process group, so that a timeout also ends whatever the plug-in started;
  // default signal handling and an empty mask, whatever this process has set.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  // Group 0 makes the child's pid its group id, which is what finish() relies on when it signals
  // -pid.
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> texts;
  texts.reserve(args.size() + 1);
  texts.push_back(program.string());
  texts.insert(texts.end(), args.begin(), args.end());
  // The pointers are taken only once `texts` is complete, as a later reallocation would leave them
  // dangling.
  std::vector<char*> argv;
  for (std::string& t : texts) argv.push_back(t.data());
  argv.push_back(nullptr);

  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, texts[0].c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // While our own copy stays open, read() would never report the end of the output.
  write_end.reset();
  if (rc != 0) return std::unexpected(ScanError::start(fmt::format("{}: {}", texts[0], errno_text(rc))));

  const auto deadline = Clock::now() + settings.timeout;
  std::string out;
  std::optional<ScanError> fault;
  char buf[65536];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      fault = ScanError::timed_out();
      break;
    }
    pollfd p{read_end.fd, POLLIN, 0};
    const int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000)));
    if (r < 0 && errno != EINTR) {
      fault = ScanError::unreadable(errno_text(errno));
      break;
    }
    if (r <= 0) continue;
    const ssize_t n = ::read(read_end.fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      fault = ScanError::unreadable(errno_text(errno));
      break;
    }
    if (n == 0) break;  // the child closed its output
    // Tested before appending, so `out` stays within the limit: with 90 of 100 bytes held, 10 more
    // pass and 11 fail.
    if (out.size() + static_cast<std::size_t>(n) > settings.max_output) {
      fault = ScanError::too_large(settings.max_output);
      break;
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  read_end.reset();

  // End of output is not yet the exit: a child may close its output and run on, so the same
  // deadline covers this wait.
  if (!fault && !wait_until(pid, deadline)) fault = ScanError::timed_out();
  const int status = finish(pid);
  // The fault goes first, since a child killed by finish() would otherwise be reported as crashed
  // with SIGKILL.
  if (fault) return std::unexpected(*fault);
  if (WIFSIGNALED(status)) return std::unexpected(ScanError::crashed(WTERMSIG(status)));
  if (WIFEXITED(status) && WEXITSTATUS(status) != 0) return std::unexpected(ScanError::exited(WEXITSTATUS(status)));
  return out;
}

}  // namespace zadoziv::hosting
