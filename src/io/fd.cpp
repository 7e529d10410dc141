/*
 * Wraps the POSIX file calls so that failures come back as an Error made from errno, while
 * interrupted opens, writes and syncs are repeated. Descriptors are owned by Fd, which closes them
 * when moved over. For a new file to outlast a power cut, its bytes are written, then the file is
 * synced, then the folder that holds its name.
 */
#include "io/fd.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace zadoziv::io {

namespace {

template <class F>
int retry(F f) {
  int r;
  do {
    r = f();
  } while (r < 0 && errno == EINTR);
  return r;
}

Status status_of(int r) {
  if (r < 0) return std::unexpected(Error::from_errno(errno));
  return {};
}

}  // namespace

Fd& Fd::operator=(Fd&& o) noexcept {
  // Without this test a self-move would close the descriptor it is meant to keep.
  if (this != &o) {
    close();
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}

void Fd::close() noexcept {
  if (fd_ >= 0) ::close(fd_);  // the descriptor is gone even when close reports EINTR
  fd_ = -1;
}

Result<Fd> create_exclusive(const std::filesystem::path& path) {
  // O_EXCL makes an existing name fail with EEXIST instead of opening it.
  int fd = retry([&] { return ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666); });
  if (fd < 0) return std::unexpected(Error::from_errno(errno));
  return Fd(fd);
}

Result<std::vector<std::filesystem::path>> create_folders(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> missing;
  // Climbs to the first existing ancestor: for /a/b/c with only /a present it collects /a/b/c and
  // /a/b, which are then reversed so that parents are made first.
  for (auto p = folder; !p.empty(); p = p.parent_path()) {
    struct stat st;
    if (::stat(p.c_str(), &st) == 0) break;
    if (errno != ENOENT) return std::unexpected(Error::from_errno(errno));
    missing.push_back(p);
    // The parent of "/" is "/" itself, so the climb would not end there otherwise.
    if (p == p.parent_path()) break;
  }
  std::reverse(missing.begin(), missing.end());
  std::vector<std::filesystem::path> created;
  for (const auto& p : missing) {
    // EEXIST means someone else made the folder meanwhile; it is accepted but not listed as
    // created.
    if (::mkdir(p.c_str(), 0777) == 0) {
      created.push_back(p);
    } else if (errno != EEXIST) {
      return std::unexpected(Error::from_errno(errno));
    }
  }
  return created;
}

Status write_all(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    ssize_t r = ::write(fd, bytes.data(), std::min<std::size_t>(bytes.size(), INT_MAX));
    if (r < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(Error::from_errno(errno));
    }
    if (r == 0) return std::unexpected(Error::write_zero());
    // A write may take only part of the bytes; the loop goes on with the rest.
    bytes = bytes.subspan(static_cast<std::size_t>(r));
  }
  return {};
}

Status write_all_at(int fd, std::span<const std::uint8_t> bytes, std::uint64_t offset) {
  while (!bytes.empty()) {
    ssize_t r = ::pwrite(fd, bytes.data(), std::min<std::size_t>(bytes.size(), INT_MAX), static_cast<off_t>(offset));
    if (r < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(Error::from_errno(errno));
    }
    if (r == 0) return std::unexpected(Error::write_zero());
    bytes = bytes.subspan(static_cast<std::size_t>(r));
    offset += static_cast<std::uint64_t>(r);
  }
  return {};
}

Status sync_data(int fd) { return status_of(retry([&] { return ::fdatasync(fd); })); }
Status sync_all(int fd) { return status_of(retry([&] { return ::fsync(fd); })); }

Status sync_folder(const std::filesystem::path& folder) {
  // The parent path of a bare file name is empty and stands for the current folder, which open()
  // needs as ".".
  const auto& p = folder.empty() ? std::filesystem::path(".") : folder;
  int fd = retry([&] { return ::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  if (fd < 0) return std::unexpected(Error::from_errno(errno));
  Fd f(fd);
  return sync_all(f.get());
}

}  // namespace zadoziv::io
