#pragma once
// The system calls of the file layer, and the durable file operations built on them:
// exclusive creation that never follows a link, folder creation that reports the folders
// it made, whole writes at the file position or at an offset, data and full syncs, folder
// syncs, renames with and without replacement, and durable replacement.
//
// Every call goes through one table of function pointers (`sys::table()`), so that tests
// can make the N-th call fail with a chosen error, stop the process there, or record the
// calls a save makes (io/fault.hpp). The operations below retry interrupted calls and
// report failures as `io::Error`; they make no access checks (the callers above do).

#include "io/error.hpp"

#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace zadoziv {
class Checksum;
}

namespace zadoziv::io::sys {

struct Table {
  int (*open)(const char* path, int flags, mode_t mode);
  ssize_t (*read)(int fd, void* data, std::size_t size);
  ssize_t (*write)(int fd, const void* data, std::size_t size);
  ssize_t (*pwrite)(int fd, const void* data, std::size_t size, off_t offset);
  int (*fsync)(int fd);
  int (*fdatasync)(int fd);
  // sync_file_range with SYNC_FILE_RANGE_WRITE over the whole file.
  int (*start_writeback)(int fd);
  int (*close)(int fd);
  int (*fstat)(int fd, struct stat* st);
  int (*lstat)(const char* path, struct stat* st);
  int (*stat)(const char* path, struct stat* st);
  int (*rename)(const char* from, const char* to);
  // renameat2 with RENAME_NOREPLACE, both paths relative to the current folder.
  int (*rename_noreplace)(const char* from, const char* to);
  int (*link)(const char* from, const char* to);
  int (*unlink)(const char* path);
  int (*mkdir)(const char* path, mode_t mode);
};

// The table in use; tests swap entries and put them back.
Table& table();
// The calls of the operating system.
const Table& system_table();

// An open file descriptor, closed (through the table) when dropped.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  Fd& operator=(Fd&& o) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { (void)close(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Closes the descriptor; it is gone even when the close reports a failure.
  Status close() noexcept;

 private:
  int fd_ = -1;
};

// Opens a file; EINTR is retried.
Result<int> open(const std::string& path, int flags, mode_t mode);
// Opens an existing file to read, without waiting on a FIFO, and keeps it only when it
// is a regular file (links followed): anything else is Error::not_regular_file()
// (regular_file::open through the table).
Result<Fd> open_regular(const std::string& path);
// The metadata of a path, links followed (stat) or not (lstat), and of an open file;
// EINTR is retried.
Result<struct stat> stat(const std::string& path);
Result<struct stat> lstat(const std::string& path);
Result<struct stat> fstat(int fd);
// Closes a descriptor (a failure is reported, the descriptor is gone either way).
Status close(int fd);
// Writes every byte, at most 2^31 - 1 per call; a call that takes nothing fails with
// "failed to write whole buffer".
Status write_all(int fd, std::span<const std::uint8_t> bytes);
// Reads the open file to its end.
Result<std::vector<std::uint8_t>> read_all(int fd);
// Reads the open file to its end into the start of `buffer`, returning the number of
// bytes read. The buffer grows as needed and never shrinks, so one buffer read into file
// after file touches fresh memory only for the largest; bytes past the count are left
// as they were.
Result<std::size_t> read_all_into(int fd, std::vector<std::uint8_t>& buffer);
// Reads into `into` until it is full or the file ends; returns the bytes read.
Result<std::size_t> read_up_to(int fd, std::span<std::uint8_t> into);
// Adds the bytes [from, to) of the open file to `sum`, read at their offsets (the file
// position stays) a megabyte at a time into `buffer`. Fails when a read fails, when the
// file ends first (EIO) and when `stop` is set (ECANCELED).
Status add_to_checksum(int fd, std::uint64_t from, std::uint64_t to, Checksum& sum, std::vector<std::uint8_t>& buffer,
                       const std::atomic<bool>* stop = nullptr);
// Writes every byte at `offset`, leaving the file position alone.
Status write_all_at(int fd, std::span<const std::uint8_t> bytes, std::uint64_t offset);
// Syncs the file's data and metadata to stable storage (fsync; Linux has no stronger
// request that also flushes the drive's cache).
Status full_sync(int fd);
// Starts writing the file's dirty pages back without waiting (a hint; failures ignored).
void start_writeback(int fd);
// Syncs the file's data and the metadata needed to read it back (fdatasync).
Status sync_data(int fd);
// Makes the entries of a folder ("" is the current folder) durable: files created,
// renamed or removed in it.
Status sync_folder(const std::string& folder);
// The same, ignoring failures.
void sync_dir(const std::string& folder);
// Renames over whatever is at `to`.
Status rename(const std::string& from, const std::string& to);
// Renames only when nothing is at `to` (EEXIST otherwise); where the file system has no
// such rename, links `from` to `to` and then unlinks `from`.
Status rename_noreplace(const std::string& from, const std::string& to);
Status unlink(const std::string& path);
// Creates one folder (mode 0777 before the umask); an existing folder is success.
Status make_dir(const std::string& path);
// Creates `folder` and its missing ancestors (mode 0777 before the umask); returns the
// folders it created, outermost first. An existing folder (through links too) is success.
Result<std::vector<std::string>> create_folders(const std::string& folder);
// Creates `path` for reading and writing, failing when anything exists there, links
// included (mode 0666 before the umask).
Result<Fd> create_exclusive(const std::string& path);
// Creates a new file for writing, mode 0666 before the umask: whatever non-folder entry
// stands at the path (a stale file, a symbolic link) is removed first, and the creation
// is exclusive and never follows a link, so a link planted meanwhile fails it.
Result<int> create_fresh(const std::string& path);
// Opens a file to be written over in place, created when missing (mode 0666 before the
// umask): never through a symbolic link, and refused when it is not a regular file or
// when other hard links share it (their content would change too). Emptied only after
// those checks.
Result<Fd> open_in_place(const std::string& path);
// Writes the bytes into a fresh file at `path`, syncs and closes it; on failure the file
// is removed.
Status write_synced(const std::string& path, std::span<const std::uint8_t> bytes);
// The same for bytes made a piece at a time: `pieces` hands each piece in order to the
// sink it is given, and stops at the sink's first failure, which it returns.
using PieceSink = std::function<Status(std::span<const std::uint8_t>)>;
using Pieces = std::function<Status(const PieceSink&)>;
Status write_synced(const std::string& path, const Pieces& pieces);
// Durable replacement: `bytes` written to the fresh temporary file, synced and renamed
// over `target`, whose folder is then synced. On failure the temporary file is removed
// and the target is untouched.
Status replace(const std::string& temporary, const std::string& target, std::span<const std::uint8_t> bytes);

// The folder part of a path ("" when it has none).
std::string parent_of(const std::string& path);

}  // namespace zadoziv::io::sys
