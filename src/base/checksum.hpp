#pragma once
// A checksum of a stream of bytes fed in order (XXH3, 64 bits): what tells whether a file
// still holds every byte it held when it was read, however it was rewritten. Fast enough
// to run beside a read of the file (many gigabytes a second), so that a file is never
// read a second time only to be summed.

#include <cstdint>
#include <memory>
#include <span>

namespace zadoziv {

class Checksum {
 public:
  Checksum();
  ~Checksum();
  Checksum(Checksum&&) noexcept;
  Checksum& operator=(Checksum&&) noexcept;
  Checksum(const Checksum&) = delete;
  Checksum& operator=(const Checksum&) = delete;

  // Adds the bytes after those added before.
  void add(std::span<const std::uint8_t> bytes);
  // The checksum of every byte added so far.
  std::uint64_t value() const;
  // The bytes added so far.
  std::uint64_t length() const { return length_; }

 private:
  struct State;
  std::unique_ptr<State> state_;
  std::uint64_t length_ = 0;
};

// The checksum of the bytes at once.
std::uint64_t checksum_of(std::span<const std::uint8_t> bytes);

}  // namespace zadoziv
