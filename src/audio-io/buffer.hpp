#pragma once
// Planar 32-bit float audio with its sample rate.

#include <cstdint>
#include <vector>

namespace zadoziv::buffer {

struct AudioBuffer {
  // One list of samples per channel; nominal range -1..+1, values beyond are kept and
  // only clipped when written as integers.
  std::vector<std::vector<float>> channels;
  std::uint32_t sample_rate = 0;

  // The length of the shortest channel; 0 without channels.
  std::uint64_t frames() const {
    if (channels.empty()) return 0;
    std::uint64_t n = channels.front().size();
    for (const auto& c : channels) n = c.size() < n ? c.size() : n;
    return n;
  }

  bool operator==(const AudioBuffer&) const = default;
};

}  // namespace zadoziv::buffer
