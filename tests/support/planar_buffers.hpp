#pragma once
// Planar host buffers for driving a plug-in: one vector per channel and the spans the
// plug-in interface takes.

#include "dsp/plugin.hpp"

#include <span>
#include <vector>

namespace zadoziv::testing {

struct PlanarBuffers {
  PlanarBuffers(std::size_t channels, std::size_t frames, float fill = 0.0f)
      : data(channels, std::vector<float>(frames, fill)) {
    for (auto& c : data) spans.emplace_back(c);
  }
  dsp::ChannelBuffers view() const { return spans; }
  std::vector<std::vector<float>> data;
  std::vector<std::span<float>> spans;
};

}  // namespace zadoziv::testing
