#pragma once
// Where the WAV and AIFF header readers find a file's bytes: in memory, or read from an
// open file as they are asked for, so that walking the chunks of a large file reads
// their headers and nothing else.

#include <cstddef>
#include <cstdint>
#include <span>

namespace zadoziv::audio_io {

class ByteSource {
 public:
  static ByteSource memory(std::span<const std::uint8_t> bytes) { return ByteSource(bytes.data(), bytes.size(), -1); }
  // The first `size` bytes of the open file `fd`, read with pread.
  static ByteSource file(int fd, std::uint64_t size) { return ByteSource(nullptr, size, fd); }

  std::uint64_t size() const { return size_; }
  // The `len` bytes at `pos` (pos + len <= size(), len <= kMostRead), valid until the next
  // call for the same `slot` (0 or 1). From a file, null when the read fails or comes up
  // short (the file changed), after which failed() is true.
  const std::uint8_t* get(std::uint64_t pos, std::size_t len, int slot = 0);
  bool failed() const { return failed_; }

  static constexpr std::size_t kMostRead = 512;

 private:
  ByteSource(const std::uint8_t* data, std::uint64_t size, int fd) : data_(data), size_(size), fd_(fd) {}

  const std::uint8_t* data_;
  std::uint64_t size_;
  int fd_;
  bool failed_ = false;
  std::uint8_t slots_[2][kMostRead];
};

}  // namespace zadoziv::audio_io
