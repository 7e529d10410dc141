#pragma once
// Running a processor over planar channels in tests. Link zadoziv_dsp.

#include "dsp/plugin.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace zadoziv::testing {

using Channels = std::vector<std::vector<float>>;

// Processes the channels in place in blocks of at most `block` frames.
inline void process_blocks(dsp::Plugin& p, Channels& data, std::size_t block = SIZE_MAX) {
  const std::size_t frames = data.empty() ? 0 : data[0].size();
  std::vector<std::span<float>> views(data.size());
  for (std::size_t pos = 0; pos < frames;) {
    const std::size_t n = std::min(block, frames - pos);
    for (std::size_t c = 0; c < data.size(); ++c) views[c] = std::span<float>(data[c]).subspan(pos, n);
    p.process(views, static_cast<std::uint32_t>(n));
    pos += n;
  }
}

// The output of an instrument over `frames` frames of `channels` zeroed channels.
inline Channels render(dsp::Plugin& p, std::size_t frames, std::size_t channels = 1, std::size_t block = 256) {
  Channels data(channels, std::vector<float>(frames, 0.0f));
  process_blocks(p, data, block);
  return data;
}

}  // namespace zadoziv::testing
