#pragma once
// Plain file-descriptor primitives for files that must survive a crash: creating a
// file exclusively, creating its folders, whole writes at the end or at an offset
// (interrupted writes retried, partial writes continued) and the syncs of data, of a
// whole file and of a folder's entries.

#include "io/error.hpp"

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

namespace zadoziv::io {

// An open file descriptor, closed when dropped.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  Fd& operator=(Fd&& o) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { close(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void close() noexcept;

 private:
  int fd_ = -1;
};

// Creates `path` for reading and writing, failing when it exists (mode 0666 before
// the umask).
Result<Fd> create_exclusive(const std::filesystem::path& path);

// Creates `folder` and its missing ancestors (mode 0777 before the umask); returns the
// folders it created, outermost first.
Result<std::vector<std::filesystem::path>> create_folders(const std::filesystem::path& folder);

// Writes every byte at the file position; an interrupted write is retried and a write
// that takes zero bytes fails with "failed to write whole buffer".
Status write_all(int fd, std::span<const std::uint8_t> bytes);
// The same at `offset`, leaving the file position alone.
Status write_all_at(int fd, std::span<const std::uint8_t> bytes, std::uint64_t offset);

// fdatasync and fsync, retried when interrupted.
Status sync_data(int fd);
Status sync_all(int fd);
// Makes the entries of `folder` (files created, renamed or removed in it) durable.
Status sync_folder(const std::filesystem::path& folder);

}  // namespace zadoziv::io
