#pragma once
// Shared by the save benchmark and save_tool: stereo noise at 48 kHz from a seeded
// linear congruential generator, the same audio for the same seed.

#include "audio-io/buffer.hpp"

#include <cstddef>
#include <cstdint>

namespace zadoziv::bench {

inline buffer::AudioBuffer stereo_noise(std::size_t frames, std::uint32_t seed) {
  buffer::AudioBuffer b{.channels = {}, .sample_rate = 48000};
  std::uint32_t x = seed;
  for (int c = 0; c < 2; ++c) {
    auto& ch = b.channels.emplace_back(frames);
    for (auto& v : ch) v = float((x = x * 1664525u + 1013904223u) >> 8) / float(1u << 24) - 0.5f;
  }
  return b;
}

}  // namespace zadoziv::bench
