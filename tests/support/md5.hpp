#pragma once
// MD5 (RFC 1321) for checksums that tests compare with those of Debian tools, such as
// the per-picture sums of ffmpeg's framemd5 output.
#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace zadoziv::testing {

class Md5 {
 public:
  Md5();
  void update(std::span<const std::uint8_t> data);
  // The digest as 32 lower-case hexadecimal digits; the object is spent afterwards.
  std::string hex();

 private:
  void block(const std::uint8_t* p);
  std::array<std::uint32_t, 4> state_;
  std::array<std::uint8_t, 64> buffer_{};
  std::uint64_t length_ = 0;  // bytes so far
};

std::string md5_hex(std::span<const std::uint8_t> data);

}  // namespace zadoziv::testing
