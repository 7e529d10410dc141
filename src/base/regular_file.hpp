#pragma once
// Opening a file to read from a path that came from outside the program (the settings
// folder, a session, the user, a folder listing). The open never waits (a FIFO would
// block until some writer came) and only a regular file is kept: a folder, a FIFO, a
// socket or a device (a link to /dev/zero, say) is refused at once, rather than hanging
// the caller or being read without end. Every reader of such a path opens it here.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace zadoziv::regular_file {

// Errors besides the system's error numbers.
inline constexpr int kNotRegular = -1;  // "not a regular file"
inline constexpr int kTooLarge = -2;    // more bytes than the reader's limit

// "not a regular file", "larger than {limit} bytes" (without a limit: "too large"), or the
// system's text for an error number.
std::string describe(int error, std::size_t limit = 0);

// The system calls used: the file layer hands in its own table so that its tests can
// fail them.
struct Calls {
  int (*open)(const char* path, int flags, mode_t mode);
  int (*fstat)(int fd, struct stat* st);
  int (*close)(int fd);
};
const Calls& system_calls();

struct Opened {
  int fd = -1;             // close-on-exec; the caller closes it
  std::uint64_t size = 0;  // as the file reported it when opened
};

// The regular file at `path` (links followed), opened read-only; else the error number
// of the call that failed, or kNotRegular. Interrupted calls are retried.
std::expected<Opened, int> open(const char* path, const Calls& calls = system_calls());

// The whole regular file when it holds at most `limit` bytes (read one byte past the
// limit at most, whatever its size claims), else kTooLarge or the error.
std::expected<std::vector<std::uint8_t>, int> read(const char* path, std::size_t limit);
std::expected<std::string, int> read_text(const char* path, std::size_t limit);

}  // namespace zadoziv::regular_file
