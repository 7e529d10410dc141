#pragma once
// A small PCM WAV file in memory for the import tests: 16-bit, the given rate, channels and
// frames of a ramp.

#include <cstdint>
#include <vector>

namespace zadoziv::io::test {

inline std::vector<std::uint8_t> wav(std::uint32_t rate, std::uint16_t channels, std::uint32_t frames) {
  const std::uint32_t data = frames * channels * 2;
  std::vector<std::uint8_t> b;
  auto u32 = [&](std::uint32_t v) { for (int i = 0; i < 4; ++i) b.push_back(std::uint8_t(v >> (8 * i))); };
  auto u16 = [&](std::uint16_t v) { b.push_back(std::uint8_t(v)); b.push_back(std::uint8_t(v >> 8)); };
  b.insert(b.end(), {'R', 'I', 'F', 'F'});
  u32(36 + data);
  b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  u32(16), u16(1), u16(channels), u32(rate), u32(rate * channels * 2), u16(std::uint16_t(channels * 2)), u16(16);
  b.insert(b.end(), {'d', 'a', 't', 'a'});
  u32(data);
  for (std::uint32_t i = 0; i < frames * channels; ++i) u16(std::uint16_t(i * 37));
  return b;
}

}  // namespace zadoziv::io::test
