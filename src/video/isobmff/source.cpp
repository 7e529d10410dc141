/*
 * Fills caller buffers with exact byte ranges, from a file descriptor or from a vector in memory.
 * Both versions of read_at either deliver the whole range or return an error, so callers need not
 * handle short reads. A FileSource comes from open or adopt, which hand it a descriptor that it
 * closes when it is destroyed.
 */
#include "video/isobmff/source.hpp"

#include "base/regular_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <system_error>

namespace zadoziv::isobmff::source {

namespace {
IoError os_error(int code) {
  return IoError{IoError::Kind::Os, code, std::system_category().message(code) + " (os error " + std::to_string(code) + ")"};
}
IoError eof_error(const char* text) { return IoError{IoError::Kind::UnexpectedEof, 0, text}; }
}  // namespace

std::expected<std::shared_ptr<FileSource>, IoError> FileSource::open(const std::filesystem::path& path) {
  // A movie path comes from a session: a FIFO is not waited on, a device not read.
  auto f = regular_file::open(path.c_str());
  if (!f && f.error() == regular_file::kNotRegular)
    return std::unexpected(IoError{IoError::Kind::Os, 0, regular_file::describe(f.error())});
  if (!f) return std::unexpected(os_error(f.error()));
  return std::shared_ptr<FileSource>(new FileSource(f->fd));
}

std::expected<std::shared_ptr<FileSource>, IoError> FileSource::adopt(int fd) {
  // errno supplies the reason, so a negative fd must come straight from the call that failed.
  if (fd < 0) return std::unexpected(os_error(errno));
  return std::shared_ptr<FileSource>(new FileSource(fd));
}

FileSource::~FileSource() { ::close(fd_); }

std::uint64_t FileSource::len() const {
  struct stat st {};
  // A failed query looks the same as an empty file.
  if (::fstat(fd_, &st) != 0 || st.st_size < 0) return 0;
  return std::uint64_t(st.st_size);
}

std::expected<void, IoError> FileSource::read_at(std::uint64_t offset, std::span<std::uint8_t> dst) const {
  std::size_t done = 0;
  while (done < dst.size()) {
    const std::uint64_t at = offset + done;
    // Stops a sum that wrapped or no longer fits the signed off_t.
    if (at < offset || at > std::uint64_t(std::numeric_limits<off_t>::max()))
      return std::unexpected(eof_error("failed to fill whole buffer"));
    const std::size_t ask = std::min<std::size_t>(dst.size() - done, 2147483647u);
    const ssize_t n = ::pread(fd_, dst.data() + done, ask, off_t(at));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error(errno));
    }
    // ask is at least 1 here, so 0 means end of file; dst may already be partly filled.
    if (n == 0) return std::unexpected(eof_error("failed to fill whole buffer"));
    done += std::size_t(n);
  }
  return {};
}

// A null pointer becomes an empty vector, so len and read_at can dereference bytes_ without a
// check.
BytesSource::BytesSource(std::shared_ptr<const std::vector<std::uint8_t>> bytes)
    : bytes_(bytes ? std::move(bytes) : std::make_shared<const std::vector<std::uint8_t>>()) {}
BytesSource::BytesSource(std::vector<std::uint8_t> bytes)
    : bytes_(std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes))) {}

std::expected<void, IoError> BytesSource::read_at(std::uint64_t offset, std::span<std::uint8_t> dst) const {
  const std::uint64_t n = dst.size();
  const std::uint64_t len = bytes_->size();
  // The first test keeps offset + n from wrapping.
  if (offset > std::numeric_limits<std::uint64_t>::max() - n || offset + n > len)
    return std::unexpected(eof_error("read past end of byte source"));
  if (n) std::memcpy(dst.data(), bytes_->data() + offset, n);
  return {};
}

}  // namespace zadoziv::isobmff::source
