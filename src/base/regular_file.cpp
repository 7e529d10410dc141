/*
 * Opens a path without waiting, checks through the open descriptor that it is a regular file, and
 * reads it up to a limit. The check uses the descriptor rather than the path, so it concerns the
 * very file that is then read. The read functions share read_as, which treats the reported size as
 * a first guess and lets the bytes actually read decide.
 */
#include "base/regular_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace zadoziv::regular_file {

namespace {

int open_impl(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }

constexpr Calls kSystem{open_impl, ::fstat, ::close};

template <class Bytes>
std::expected<Bytes, int> read_as(const char* path, std::size_t limit) {
  // Keeps limit + 1 and got * 2 below from overflowing.
  limit = std::min<std::size_t>(limit, SIZE_MAX / 2);
  auto f = open(path);
  if (!f) return std::unexpected(f.error());
  if (f->size > limit) {
    ::close(f->fd);
    return std::unexpected(kTooLarge);
  }
  // Sized by what the file claims, grown should it be longer, never past the limit.
  Bytes out;
  // The extra byte leaves room for the read that returns 0 at the end, so a file of the reported
  // size needs no growth.
  out.resize(static_cast<std::size_t>(f->size) + 1);
  std::size_t got = 0;
  int error = 0;
  for (;;) {
    if (got == out.size()) {
      if (got > limit) break;
      // A file that reports 0 bytes but holds more goes from 1 byte to 4096, then 8192. The cap of
      // limit + 1 leaves one byte to prove the file is too long.
      out.resize(std::min(limit + 1, std::max<std::size_t>(got * 2, 4096)));
    }
    const ssize_t n = ::read(f->fd, out.data() + got, out.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error = errno;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(f->fd);
  if (error) return std::unexpected(error);
  if (got > limit) return std::unexpected(kTooLarge);
  out.resize(got);
  return out;
}

}  // namespace

const Calls& system_calls() { return kSystem; }

std::string describe(int error, std::size_t limit) {
  if (error == kNotRegular) return "not a regular file";
  if (error == kTooLarge) return limit ? "larger than " + std::to_string(limit) + " bytes" : "too large";
  char buf[256];
  return ::strerror_r(error, buf, sizeof buf);  // GNU: the text, possibly not in buf
}

std::expected<Opened, int> open(const char* path, const Calls& calls) {
  int fd;
  do fd = calls.open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(errno);
  struct stat st {};
  int r;
  do r = calls.fstat(fd, &st);
  while (r != 0 && errno == EINTR);
  // Taken before the close below, which may overwrite errno.
  const int error = r != 0 ? errno : !S_ISREG(st.st_mode) ? kNotRegular : 0;
  if (error) {
    (void)calls.close(fd);
    return std::unexpected(error);
  }
  return Opened{fd, static_cast<std::uint64_t>(std::max<off_t>(st.st_size, 0))};
}

std::expected<std::vector<std::uint8_t>, int> read(const char* path, std::size_t limit) {
  return read_as<std::vector<std::uint8_t>>(path, limit);
}

std::expected<std::string, int> read_text(const char* path, std::size_t limit) {
  return read_as<std::string>(path, limit);
}

}  // namespace zadoziv::regular_file
