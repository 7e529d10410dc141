/*
 * Collects output bytes either in a file behind a fixed buffer or in a growing vector, told apart
 * by whether a descriptor is held. Small file writes gather in the buffer, and large ones go
 * straight to the file once the buffer is empty. Calls that ask for or move the file position
 * empty the buffer first, so the system's offset matches what the caller has written. A failed
 * flush keeps the unwritten bytes, and only an explicit flush or close reports the failure at the
 * end of an output's life.
 */
#include "io/out.hpp"

#include "io/sys.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <new>
#include <utility>

namespace zadoziv::io {

// ENOENT, code 2, reads "No such file or directory (os error 2)".
Error Error::from_errno(int code) {
  char buf[256];
  // GNU strerror_r returns the text (possibly a static string, not buf).
  const char* text = ::strerror_r(code, buf, sizeof buf);
  return Error(code, std::string(text) + " (os error " + std::to_string(code) + ")");
}

// Code 0 marks a failure that has no errno value, so comparing code() with an errno constant
// doesn't match it.
Error Error::write_zero() { return Error(0, "failed to write whole buffer"); }
Error Error::shared_file() { return Error(0, "the file has other hard links, so it is not written over"); }
Error Error::not_regular_file() { return Error(0, "not a regular file"); }

Result<Out> Out::create(const std::filesystem::path& path, std::size_t capacity) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(Error::from_errno(errno));
  return from_fd(fd, capacity);
}

// The buffer gets its full size here because write copies into it by offset. A capacity of 0 sends
// each write straight to the file.
Out Out::from_fd(int fd, std::size_t capacity) {
  Out o;
  o.fd_ = fd;
  o.cap_ = capacity;
  o.buf_.resize(capacity);
  return o;
}

Out Out::memory() { return Out(); }

Result<Out> Out::memory_reserved(std::size_t reserve) {
  Out o;
  // reserve throws bad_alloc when memory runs out and length_error when the size exceeds what a
  // vector can hold; both come back as ENOMEM.
  try {
    o.mem_.reserve(reserve);
  } catch (const std::bad_alloc&) {
    return std::unexpected(Error::from_errno(ENOMEM));
  } catch (const std::length_error&) {
    return std::unexpected(Error::from_errno(ENOMEM));
  }
  return o;
}

Out::Out(Out&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      buf_(std::move(other.buf_)),
      cap_(std::exchange(other.cap_, 0)),
      used_(std::exchange(other.used_, 0)),
      mem_(std::move(other.mem_)),
      pos_(std::exchange(other.pos_, 0)) {}

Out& Out::operator=(Out&& other) noexcept {
  if (this != &other) {
    // The file held so far is flushed and closed before its descriptor is overwritten, or it would
    // leak.
    close_file();
    fd_ = std::exchange(other.fd_, -1);
    buf_ = std::move(other.buf_);
    cap_ = std::exchange(other.cap_, 0);
    used_ = std::exchange(other.used_, 0);
    mem_ = std::move(other.mem_);
    pos_ = std::exchange(other.pos_, 0);
  }
  return *this;
}

Out::~Out() { close_file(); }

void Out::close_file() noexcept {
  if (fd_ < 0) return;
  (void)write_buffer();  // dropping ignores a failed flush; callers flush first
  ::close(fd_);
  fd_ = -1;
  used_ = 0;
}

Result<std::size_t> Out::sys_write(const std::uint8_t* p, std::size_t n) {
  n = std::min<std::size_t>(n, INT_MAX);
  for (;;) {
    ssize_t r = ::write(fd_, p, n);
    if (r >= 0) return static_cast<std::size_t>(r);
    if (errno != EINTR) return std::unexpected(Error::from_errno(errno));
  }
}

Status Out::write_buffer() {
  std::size_t done = 0;
  Status st;
  while (done < used_) {
    auto r = sys_write(buf_.data() + done, used_ - done);
    if (!r) {
      st = std::unexpected(r.error());
      break;
    }
    // Treated as a failure, since retrying a write that takes nothing could loop forever.
    if (*r == 0) {
      st = std::unexpected(Error::write_zero());
      break;
    }
    done += *r;
  }
  // What was written leaves the buffer; the rest stays for a later attempt.
  if (done > 0) {
    // If 4 of 10 bytes went out before an error, the other 6 move to the front, so a later attempt
    // neither repeats nor loses any.
    std::memmove(buf_.data(), buf_.data() + done, used_ - done);
    used_ -= done;
  }
  return st;
}

Result<std::size_t> Out::mem_write(std::span<const std::uint8_t> bytes) {
  // seek accepts any offset in memory, so the sum can wrap around; a wrapped end is smaller than
  // pos_.
  const std::uint64_t end = pos_ + bytes.size();
  if (end < pos_ || end > mem_.max_size()) return std::unexpected(Error::from_errno(ENOMEM));
  // Bytes over the current content are copied in place; the rest is appended without
  // zero-filling it first.
  const std::size_t over = pos_ < mem_.size() ? std::min<std::size_t>(bytes.size(), mem_.size() - pos_) : 0;
  // With 10 bytes held and the position at 8, writing 5 gives over = 2 and end = 13: the last 3
  // are appended and the first 2 go over bytes 8 and 9.
  try {
    if (end > mem_.size()) {
      // Doubling keeps a long run of small appends from copying the whole content each time.
      if (end > mem_.capacity()) mem_.reserve(std::max<std::uint64_t>(end, mem_.capacity() * 2));
      // A gap between the old end and the position reads as zero bytes.
      if (pos_ > mem_.size()) mem_.resize(pos_);
      mem_.insert(mem_.end(), bytes.begin() + over, bytes.end());
    }
  } catch (const std::bad_alloc&) {
    return std::unexpected(Error::from_errno(ENOMEM));
  } catch (const std::length_error&) {
    return std::unexpected(Error::from_errno(ENOMEM));
  }
  // Comes after the steps that can throw, so a failed write leaves the existing bytes and the
  // position as they were.
  if (over > 0) std::memcpy(mem_.data() + pos_, bytes.data(), over);
  pos_ = end;
  return bytes.size();
}

Result<std::size_t> Out::write(std::span<const std::uint8_t> bytes) {
  if (is_memory()) return mem_write(bytes);
  const std::size_t free = cap_ - used_;
  // With capacity 8 and 5 bytes buffered, 2 more are copied here, 3 more fill the buffer exactly
  // without a flush, and 4 more flush it first.
  if (bytes.size() < free) {
    std::memcpy(buf_.data() + used_, bytes.data(), bytes.size());
    used_ += bytes.size();
    return bytes.size();
  }
  if (bytes.size() > free) {
    if (auto s = write_buffer(); !s) return std::unexpected(s.error());
  }
  // The buffer is empty whenever this holds: it was just flushed, or the bytes equal the free
  // space and that is the whole capacity. Writing directly therefore keeps the byte order.
  if (bytes.size() >= cap_) return sys_write(bytes.data(), bytes.size());
  std::memcpy(buf_.data() + used_, bytes.data(), bytes.size());
  used_ += bytes.size();
  return bytes.size();
}

Status Out::write_all(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    auto r = write(bytes);
    if (!r) {
      if (r.error().code() == EINTR) continue;
      return std::unexpected(r.error());
    }
    if (*r == 0) return std::unexpected(Error::write_zero());
    bytes = bytes.subspan(*r);
  }
  return {};
}

Status Out::flush() {
  if (is_memory()) return {};
  return write_buffer();
}

Status Out::close() {
  if (is_memory()) return {};
  Status st = write_buffer();
  // The descriptor is given up before the call, so a failed close is not repeated by the
  // destructor. From here is_memory() answers true and another close does nothing.
  Status closed = sys::close(std::exchange(fd_, -1));
  used_ = 0;
  // A failed write outranks a failed close, as it came first.
  if (st && !closed) st = closed;
  return st;
}

Result<std::uint64_t> Out::position() {
  if (is_memory()) return pos_;
  if (auto s = write_buffer(); !s) return std::unexpected(s.error());
  off_t r = ::lseek(fd_, 0, SEEK_CUR);
  if (r < 0) return std::unexpected(Error::from_errno(errno));
  return static_cast<std::uint64_t>(r);
}

Status Out::seek(std::uint64_t offset) {
  if (is_memory()) {
    // A position past the end is allowed; the gap is filled with zeros by the next write there,
    // not now.
    pos_ = offset;
    return {};
  }
  if (auto s = write_buffer(); !s) return s;
  // off_t is signed, so a larger offset would turn negative in the cast.
  if (offset > static_cast<std::uint64_t>(INT64_MAX)) return std::unexpected(Error::from_errno(EINVAL));
  if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) return std::unexpected(Error::from_errno(errno));
  return {};
}

Result<std::uint64_t> Out::seek_end() {
  if (is_memory()) {
    pos_ = mem_.size();
    return pos_;
  }
  // Buffered bytes may extend the file, so the end is known only once they are written.
  if (auto s = write_buffer(); !s) return std::unexpected(s.error());
  off_t r = ::lseek(fd_, 0, SEEK_END);
  if (r < 0) return std::unexpected(Error::from_errno(errno));
  return static_cast<std::uint64_t>(r);
}

std::vector<std::uint8_t> Out::take_bytes() {
  // Leaves an empty output that starts again at position 0.
  pos_ = 0;
  return std::exchange(mem_, {});
}

}  // namespace zadoziv::io
