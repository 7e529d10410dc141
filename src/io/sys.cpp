/*
 * Wraps the system's file calls so that interruptions are retried and errno becomes a Result, then
 * builds durable file operations from them. Apart from pread, ftruncate and fcntl, the calls go
 * through a table of function pointers that starts as a copy of the system's and can be altered
 * through table(). Replacing a file relies on a fixed order: write and sync a temporary, rename it
 * over the target, then sync the folder.
 */
#include "io/sys.hpp"

#include "base/checksum.hpp"
#include "base/memory.hpp"
#include "base/regular_file.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace zadoziv::io::sys {

namespace {

// ::open is variadic; the wrapper gives the table a function with fixed parameters.
int open_impl(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
int rename_noreplace_impl(const char* from, const char* to) {
#ifdef SYS_renameat2
  return static_cast<int>(::syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, 1u /* RENAME_NOREPLACE */));
#else
  // ENOSYS sends rename_noreplace to its hard-link fallback.
  errno = ENOSYS;
  return -1;
#endif
}

// Offset 0 with length 0 covers the file to its end. This only starts the writing and promises
// nothing about durability.
int start_writeback_impl(int fd) { return ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE); }

constexpr Table kSystem{
    .open = open_impl,
    .read = ::read,
    .write = ::write,
    .pwrite = ::pwrite,
    .fsync = ::fsync,
    .fdatasync = ::fdatasync,
    .start_writeback = start_writeback_impl,
    .close = ::close,
    .fstat = ::fstat,
    .lstat = ::lstat,
    .stat = ::stat,
    .rename = ::rename,
    .rename_noreplace = rename_noreplace_impl,
    .link = ::link,
    .unlink = ::unlink,
    .mkdir = ::mkdir,
};

// A plain object without a lock, so entries must not be changed while another thread makes file
// calls.
Table g_table = kSystem;

// Reads errno, so it must run before any other call can change it.
std::unexpected<Error> fail() { return std::unexpected(Error::from_errno(errno)); }

// Calls f until it is not interrupted.
template <class F>
auto retry(F&& f) {
  // f must follow the system convention of returning -1 with errno set. Success is tested first
  // because errno may hold a stale EINTR.
  for (;;) {
    auto r = f();
    if (r != -1 || errno != EINTR) return r;
  }
}

}  // namespace

Table& table() { return g_table; }
const Table& system_table() { return kSystem; }

Fd& Fd::operator=(Fd&& o) noexcept {
  if (this != &o) {
    (void)close();
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}

Status Fd::close() noexcept {
  if (fd_ < 0) return {};
  const int fd = fd_;
  // Cleared before the call, so the number is not closed twice; by then it could belong to another
  // file.
  fd_ = -1;
  return sys::close(fd);
}

Result<int> open(const std::string& path, int flags, mode_t mode) {
  // O_CLOEXEC is added to each open here, so that a program started later doesn't inherit the
  // descriptor.
  const int fd = retry([&] { return g_table.open(path.c_str(), flags | O_CLOEXEC, mode); });
  if (fd < 0) return fail();
  return fd;
}

Result<struct stat> stat(const std::string& path) {
  struct stat st {};
  if (retry([&] { return g_table.stat(path.c_str(), &st); }) != 0) return fail();
  return st;
}

Result<struct stat> lstat(const std::string& path) {
  struct stat st {};
  if (retry([&] { return g_table.lstat(path.c_str(), &st); }) != 0) return fail();
  return st;
}

Result<struct stat> fstat(int fd) {
  struct stat st {};
  if (retry([&] { return g_table.fstat(fd, &st); }) != 0) return fail();
  return st;
}

Status close(int fd) {
  // A close is not retried: the descriptor is released even when it reports EINTR.
  if (g_table.close(fd) != 0 && errno != EINTR) return fail();
  return {};
}

Status write_all(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    // A long span goes out in pieces of at most INT_MAX bytes, and the loop also carries on after
    // a short write.
    const std::size_t n = bytes.size() < std::size_t{INT_MAX} ? bytes.size() : std::size_t{INT_MAX};
    const ssize_t r = retry([&] { return g_table.write(fd, bytes.data(), n); });
    if (r < 0) return fail();
    if (r == 0) return std::unexpected(Error::write_zero());
    bytes = bytes.subspan(static_cast<std::size_t>(r));
  }
  return {};
}

Status write_all_at(int fd, std::span<const std::uint8_t> bytes, std::uint64_t offset) {
  while (!bytes.empty()) {
    const std::size_t n = bytes.size() < std::size_t{INT_MAX} ? bytes.size() : std::size_t{INT_MAX};
    const ssize_t r = retry([&] { return g_table.pwrite(fd, bytes.data(), n, static_cast<off_t>(offset)); });
    if (r < 0) return fail();
    if (r == 0) return std::unexpected(Error::write_zero());
    bytes = bytes.subspan(static_cast<std::size_t>(r));
    // Offset and span advance together, or the rest after a short write would land in the wrong
    // place.
    offset += static_cast<std::uint64_t>(r);
  }
  return {};
}

Result<std::size_t> read_up_to(int fd, std::span<std::uint8_t> into) {
  std::size_t got = 0;
  while (got < into.size()) {
    const std::size_t want = std::min<std::size_t>(into.size() - got, std::size_t{1} << 30);
    const ssize_t r = retry([&] { return g_table.read(fd, into.data() + got, want); });
    if (r < 0) return fail();
    // End of file is the only way to succeed with fewer bytes than asked; read_all_into depends on
    // that.
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  return got;
}

Status add_to_checksum(int fd, std::uint64_t from, std::uint64_t to, Checksum& sum, std::vector<std::uint8_t>& buffer,
                       const std::atomic<bool>* stop) {
  // The caller's buffer is grown once to 1 MiB and can serve further calls. pread leaves the file
  // position alone, so the range from `from` up to but excluding `to` is read wherever the
  // descriptor stands.
  constexpr std::size_t kPiece = std::size_t{1} << 20;
  if (buffer.size() < kPiece) buffer.resize(kPiece);
  while (from < to) {
    // Checked once per piece, so a stop takes effect after at most one more read. The checksum
    // then already holds the earlier pieces and is of no use as a result.
    if (stop && stop->load(std::memory_order_relaxed)) return std::unexpected(Error::from_errno(ECANCELED));
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, to - from));
    const ssize_t r = retry([&] { return ::pread(fd, buffer.data(), want, static_cast<off_t>(from)); });
    if (r < 0) return fail();
    // The file ended before `to`; going on would pass off a checksum of fewer bytes as that of the
    // whole range.
    if (r == 0) return std::unexpected(Error::from_errno(EIO));
    sum.add(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(r)));
    from += static_cast<std::uint64_t>(r);
  }
  return {};
}

// Returns how many bytes were read and leaves `out` at its larger size, so a reused buffer isn't
// shrunk and refilled. The caller must ignore what lies past the count.
Result<std::size_t> read_all_into(int fd, std::vector<std::uint8_t>& out) {
  // Straight into the buffer, sized by the file's length and grown should the file be
  // longer: one copy of the bytes and few calls, where a bounce buffer took two copies.
  std::size_t expected = 0;
  // A failed fstat or a reported size of 0 is no error here: the loop below finds the real length
  // by reading.
  if (auto st = fstat(fd); st && st->st_size > 0) expected = static_cast<std::size_t>(st->st_size);
  // One byte more tells the end without a growth.
  if (out.size() < expected + 1) {
    // A new vector is swapped in because growing `out` would copy old contents that are about to
    // be overwritten.
    if (out.capacity() < expected + 1) {
      std::vector<std::uint8_t> fresh;
      mem::reserve_prefaulted(fresh, expected + 1);
      out.swap(fresh);
    }
    out.resize(expected + 1);
  }
  std::size_t got = 0;
  for (;;) {
    // A file of 100 bytes gets a buffer of 101, and reading 100 proves the end at once. If the
    // buffer fills, the file is longer than expected, and it grows by half, by at least 64 KiB.
    if (got == out.size()) out.resize(out.size() + std::max<std::size_t>(out.size() / 2, 65536));
    auto r = read_up_to(fd, std::span(out).subspan(got));
    if (!r) return std::unexpected(r.error());
    got += *r;
    if (got < out.size()) return got;  // the file ended
  }
}

Result<std::vector<std::uint8_t>> read_all(int fd) {
  std::vector<std::uint8_t> out;
  auto got = read_all_into(fd, out);
  if (!got) return std::unexpected(got.error());
  out.resize(*got);
  return out;
}

Status full_sync(int fd) {
  if (retry([&] { return g_table.fsync(fd); }) != 0) return fail();
  return {};
}

// The result is dropped because this is only a hint; full_sync or sync_data must still follow
// where the data has to be durable.
void start_writeback(int fd) { (void)retry([&] { return g_table.start_writeback(fd); }); }

Status sync_data(int fd) {
  // fdatasync may leave out metadata that isn't needed to read the data back, such as the
  // modification time.
  if (retry([&] { return g_table.fdatasync(fd); }) != 0) return fail();
  return {};
}

Status sync_folder(const std::string& folder) {
  // An empty name stands for the working folder, which matches parent_of answering "" for a bare
  // file name.
  auto fd = open(folder.empty() ? std::string(".") : folder, O_RDONLY | O_DIRECTORY, 0);
  if (!fd) return std::unexpected(fd.error());
  Fd f(*fd);
  if (auto st = full_sync(f.get()); !st) return st;
  // Closed explicitly to report a failure; on the early return above the destructor closes it.
  return f.close();
}

void sync_dir(const std::string& folder) { (void)sync_folder(folder); }

Result<std::vector<std::string>> create_folders(const std::string& folder) {
  std::vector<std::string> missing;
  // Collects missing folders from the innermost outwards. For a/b/c with only a present it gathers
  // a/b/c and a/b, which are reversed so that each parent is made before its child.
  for (std::string p = folder; !p.empty();) {
    struct stat st {};
    if (retry([&] { return g_table.stat(p.c_str(), &st); }) == 0) break;
    if (errno != ENOENT) return fail();
    missing.push_back(p);
    std::string up = parent_of(p);
    // parent_of("/") is "/" again, so this ends the climb; a relative path ends it with an empty
    // parent.
    if (up == p) break;
    p = std::move(up);
  }
  std::reverse(missing.begin(), missing.end());
  std::vector<std::string> created;
  // A folder that someone else creates in the meantime gives EEXIST, which is accepted but not
  // listed, so the result names only what this call made. On a later failure the folders already
  // made stay.
  for (const auto& p : missing) {
    if (retry([&] { return g_table.mkdir(p.c_str(), 0777); }) == 0) {
      created.push_back(p);
    } else if (errno != EEXIST) {
      return fail();
    }
  }
  return created;
}

Result<Fd> create_exclusive(const std::string& path) {
  // O_EXCL makes the check and the creation one step, and it also refuses a name held by a
  // dangling link.
  auto fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
  if (!fd) return std::unexpected(fd.error());
  return Fd(*fd);
}

Status rename(const std::string& from, const std::string& to) {
  if (retry([&] { return g_table.rename(from.c_str(), to.c_str()); }) != 0) return fail();
  return {};
}

Status rename_noreplace(const std::string& from, const std::string& to) {
  if (retry([&] { return g_table.rename_noreplace(from.c_str(), to.c_str()); }) == 0) return {};
  // These codes are taken to mean that the exclusive rename isn't supported. Others, such as
  // EEXIST for a taken target, are the answer itself and must not reach the fallback.
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return fail();
  // No exclusive rename here: a hard link is exclusive too.
  if (retry([&] { return g_table.link(from.c_str(), to.c_str()); }) != 0) return fail();
  (void)unlink(from);
  return {};
}

Status unlink(const std::string& path) {
  if (retry([&] { return g_table.unlink(path.c_str()); }) != 0) return fail();
  return {};
}

Status make_dir(const std::string& path) {
  if (retry([&] { return g_table.mkdir(path.c_str(), 0777); }) == 0) return {};
  // Kept because the lstat below may overwrite errno, and the caller should learn why mkdir
  // failed.
  const int err = errno;
  struct stat st {};
  // An existing folder counts as success; lstat is used so that a link to a folder does not.
  if (err == EEXIST && retry([&] { return g_table.lstat(path.c_str(), &st); }) == 0 && S_ISDIR(st.st_mode)) return {};
  errno = err;
  return fail();
}

// Removes an existing entry instead of truncating it, so other hard links to the old file keep
// their contents and a link's target is untouched. A folder is left in place and makes the open
// fail with EEXIST. The caller owns the returned descriptor.
Result<int> create_fresh(const std::string& path) {
  struct stat st {};
  if (retry([&] { return g_table.lstat(path.c_str(), &st); }) == 0 && !S_ISDIR(st.st_mode)) {
    auto gone = unlink(path);
    // ENOENT means someone else removed it first, which serves as well.
    if (!gone && gone.error().code() != ENOENT) return std::unexpected(gone.error());
  }
  return open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
}

Result<Fd> open_regular(const std::string& path) {
  // Hands over the current table entries, so replaced calls take effect in this helper too.
  const regular_file::Calls calls{g_table.open, g_table.fstat, g_table.close};
  auto f = regular_file::open(path.c_str(), calls);
  if (f) return Fd(f->fd);
  if (f.error() == regular_file::kNotRegular) return std::unexpected(Error::not_regular_file());
  return std::unexpected(Error::from_errno(f.error()));
}

Result<Fd> open_in_place(const std::string& path) {
  // Without waiting for a reader when the path is a FIFO (the check below refuses it).
  auto fd = open(path, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK, 0666);
  if (!fd) return std::unexpected(fd.error());
  Fd owned(*fd);
  // Examines the open descriptor rather than the path, so what is checked is what will be written,
  // even if the name changes meanwhile.
  auto st = fstat(owned.get());
  if (!st) return std::unexpected(st.error());
  if (!S_ISREG(st->st_mode)) return std::unexpected(Error::not_regular_file());
  if (st->st_nlink > 1) return std::unexpected(Error::shared_file());
  // Truncated only now, not with O_TRUNC at the open, so that a refused file keeps its contents.
  if (retry([&] { return ::ftruncate(owned.get(), 0); }) != 0) return fail();
  // Clears O_NONBLOCK, which was wanted only for the open; F_SETFL doesn't touch the access mode.
  if (::fcntl(owned.get(), F_SETFL, 0) != 0) return fail();
  return owned;
}

Status write_synced(const std::string& path, std::span<const std::uint8_t> bytes) {
  return write_synced(path, [&](const PieceSink& put) { return put(bytes); });
}

Status write_synced(const std::string& path, const Pieces& pieces) {
  auto fd = create_fresh(path);
  if (!fd) return std::unexpected(fd.error());
  // The producer calls the sink once per piece and must pass on its status, or a failed write
  // would go unnoticed.
  Status st = pieces([&](std::span<const std::uint8_t> piece) { return write_all(*fd, piece); });
  if (st) st = full_sync(*fd);
  // Closed whatever happened before, but a close error is reported only if nothing failed earlier.
  // After any failure the incomplete file is removed.
  Status closed = close(*fd);
  if (st && !closed) st = closed;
  if (!st) (void)unlink(path);
  return st;
}

// The temporary must be on the target's file system for the rename to work, and a file already
// under that name is deleted. Syncing before the rename keeps a crash from leaving the target's
// name on incomplete data.
Status replace(const std::string& temporary, const std::string& target, std::span<const std::uint8_t> bytes) {
  if (auto st = write_synced(temporary, bytes); !st) return st;
  if (auto st = rename(temporary, target); !st) {
    (void)unlink(temporary);
    return st;
  }
  // Makes the rename itself durable as far as possible; its failure isn't reported, since the
  // target already has the new contents.
  sync_dir(parent_of(target));
  return {};
}

// Works on the text alone: "/a/b/" gives "/a", "/a" gives "/", "a//b" gives "a" and a bare "b"
// gives "".
std::string parent_of(const std::string& path) {
  auto end = path.find_last_not_of('/');
  if (end == std::string::npos) return path.empty() ? std::string() : std::string("/");
  const auto slash = path.rfind('/', end);
  if (slash == std::string::npos) return {};
  // Steps over a run of separators; if nothing but separators comes before the name, the parent is
  // "/".
  end = path.find_last_not_of('/', slash);
  if (end == std::string::npos) return "/";
  return path.substr(0, end + 1);
}

}  // namespace zadoziv::io::sys
