#pragma once
// Terms shared by the offline operations on whole buffers: planar channel lists (which
// may differ in length; a shorter channel reads as 0 past its end), the cap on the
// length of any result, the longest length of a list, and the analysis window.
//
// Offline operations are pure functions on the caller's thread that return new buffers.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <numbers>
#include <vector>

namespace zadoziv::dsp::offline {

// Planar 32-bit float audio, one sample list per channel (the layout of
// buffer::AudioBuffer::channels).
using Channels = std::vector<std::vector<float>>;
using ChannelsView = std::span<const std::vector<float>>;

// No offline result is longer than 2^28 frames.
inline constexpr std::uint64_t MAX_FRAMES = 0x10000000;

// The length of the longest channel; 0 without channels.
inline std::size_t longest(ChannelsView channels) {
  std::size_t n = 0;
  for (const auto& c : channels) n = c.size() > n ? c.size() : n;
  return n;
}

// The periodic Hann window of n points, 0.5 - 0.5 cos(2 pi j / n), worked out in double
// precision.
inline std::vector<float> hann(std::size_t n) {
  std::vector<float> w(n);
  for (std::size_t j = 0; j < n; ++j)
    w[j] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * double(j) / double(n)));
  return w;
}

}  // namespace zadoziv::dsp::offline
