/*
 * Hands out memory as a direct pointer and file bytes through a slot buffer; after one failure
 * each later file read returns null.
 */
#include "audio-io/byte_source.hpp"

#include <cerrno>
#include <unistd.h>

namespace zadoziv::audio_io {

const std::uint8_t* ByteSource::get(std::uint64_t pos, std::size_t len, int slot) {
  if (fd_ < 0) return data_ + pos;
  if (failed_ || len > kMostRead) return failed_ = true, nullptr;
  std::uint8_t* out = slots_[slot];
  std::size_t got = 0;
  while (got < len) {
    const ssize_t r = ::pread(fd_, out + got, len - got, static_cast<off_t>(pos + got));
    if (r < 0 && errno == EINTR) continue;
    // Zero means the file ended before len bytes.
    if (r <= 0) return failed_ = true, nullptr;
    got += static_cast<std::size_t>(r);
  }
  return out;
}

}  // namespace zadoziv::audio_io
