#pragma once
// io::Out: the byte output of the streaming audio writers and of bounces. Either an
// open file behind a write buffer whose capacity is fixed when the output is made, or
// a growable in-memory byte list with a write position. Writers put a header first,
// stream samples, then seek back and patch the header, so both variants support
// position, seek and seek-to-end.

#include "io/error.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <vector>

namespace zadoziv::io {

class Out {
 public:
  // The write buffer of a bounce's output file.
  static constexpr std::size_t kDefaultCapacity = 1u << 20;

  // Creates (or truncates) a file for writing, permission bits 0666 before the umask.
  static Result<Out> create(const std::filesystem::path& path, std::size_t capacity = kDefaultCapacity);
  // Takes ownership of an open file descriptor.
  static Out from_fd(int fd, std::size_t capacity = kDefaultCapacity);
  // An empty in-memory output.
  static Out memory();
  // An in-memory output with room reserved for `reserve` bytes; fails when that memory
  // cannot be had.
  static Result<Out> memory_reserved(std::size_t reserve);

  Out(Out&& other) noexcept;
  Out& operator=(Out&& other) noexcept;
  Out(const Out&) = delete;
  Out& operator=(const Out&) = delete;
  // A file output writes its buffered bytes (ignoring failure) and closes the file.
  ~Out();

  bool is_memory() const { return fd_ < 0; }

  // One write: returns the number of bytes taken (a file output may take fewer than
  // given when a large write goes straight to the file).
  Result<std::size_t> write(std::span<const std::uint8_t> bytes);
  // Writes every byte or fails; an interrupted write is retried and a write that takes
  // zero bytes fails with "failed to write whole buffer".
  Status write_all(std::span<const std::uint8_t> bytes);
  Status write_all(const void* data, std::size_t size) {
    return write_all(std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(data), size));
  }

  // Flushes a file output's buffer first.
  Result<std::uint64_t> position();
  Status seek(std::uint64_t offset);
  // Moves to the end; returns the new position.
  Result<std::uint64_t> seek_end();
  Status flush();
  // Writes a file output's buffered bytes and closes the file (through the system call
  // table), reporting the first failure of the two; the descriptor is gone either way
  // and the output is left empty. Nothing to do for an in-memory output.
  Status close();

  // In-memory bytes (empty for a file output).
  const std::vector<std::uint8_t>& bytes() const { return mem_; }
  std::vector<std::uint8_t> take_bytes();

  // Bytes waiting in a file output's buffer.
  std::size_t buffered() const { return used_; }
  std::size_t capacity() const { return cap_; }

 private:
  Out() = default;
  void close_file() noexcept;
  Status write_buffer();
  Result<std::size_t> sys_write(const std::uint8_t* p, std::size_t n);
  Result<std::size_t> mem_write(std::span<const std::uint8_t> bytes);

  int fd_ = -1;
  // File: the write buffer (sized to its capacity) and the count of buffered bytes.
  std::vector<std::uint8_t> buf_;
  std::size_t cap_ = 0;
  std::size_t used_ = 0;
  // Memory: the bytes and the write position.
  std::vector<std::uint8_t> mem_;
  std::uint64_t pos_ = 0;
};

}  // namespace zadoziv::io
