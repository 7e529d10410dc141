#pragma once
// Random access to a movie's bytes: an open file or shared bytes in memory. Sources are
// read-only and may be shared between threads.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

#include "video/isobmff/error.hpp"

namespace zadoziv::isobmff::source {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Total number of bytes.
  virtual std::uint64_t len() const = 0;
  // Fills the whole buffer with the bytes that start at the offset.
  virtual std::expected<void, IoError> read_at(std::uint64_t offset, std::span<std::uint8_t> dst) const = 0;
  bool is_empty() const { return len() == 0; }
};

using SharedSource = std::shared_ptr<const ByteSource>;

// An open file read with positional reads (the file position is never used).
class FileSource final : public ByteSource {
 public:
  static std::expected<std::shared_ptr<FileSource>, IoError> open(const std::filesystem::path& path);
  // The open file `fd`, which the source then owns (an error for a negative one).
  static std::expected<std::shared_ptr<FileSource>, IoError> adopt(int fd);
  ~FileSource() override;
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;

  std::uint64_t len() const override;
  std::expected<void, IoError> read_at(std::uint64_t offset, std::span<std::uint8_t> dst) const override;

 private:
  explicit FileSource(int fd) : fd_(fd) {}
  int fd_;
};

// Shared immutable bytes in memory.
class BytesSource final : public ByteSource {
 public:
  explicit BytesSource(std::shared_ptr<const std::vector<std::uint8_t>> bytes);
  explicit BytesSource(std::vector<std::uint8_t> bytes);

  std::uint64_t len() const override { return bytes_->size(); }
  std::expected<void, IoError> read_at(std::uint64_t offset, std::span<std::uint8_t> dst) const override;

 private:
  std::shared_ptr<const std::vector<std::uint8_t>> bytes_;
};

}  // namespace zadoziv::isobmff::source
