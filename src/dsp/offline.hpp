#pragma once
// Terms shared by the offline operations on whole buffers: planar channel lists (which
// may differ in length; a shorter channel reads as 0 past its end), the cap on the
// length of any result, and the longest length of a list.
//
// Offline operations are pure functions on the caller's thread that return new buffers.

#include <cstddef>
#include <cstdint>
#include <span>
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

}  // namespace zadoziv::dsp::offline
