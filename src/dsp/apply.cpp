#include "dsp/apply.hpp"

#include "dsp/util.hpp"

#include <algorithm>
#include <cmath>

namespace zadoziv::dsp::offline {

Channels apply_plugin(ChannelsView channels, Plugin& plugin, float sample_rate) {
  constexpr std::size_t BLOCK = 1024;
  const std::size_t length = longest(channels), count = channels.size();
  plugin.prepare(sanitize_rate(sample_rate), BLOCK, static_cast<std::uint32_t>(count));
  plugin.reset();
  const std::size_t latency = std::min<std::uint64_t>(plugin.latency(), MAX_FRAMES);

  Channels out(count, std::vector<float>(length, 0.0f));
  Channels scratch(count, std::vector<float>(BLOCK, 0.0f));
  const std::vector<std::span<float>> buffers(scratch.begin(), scratch.end());
  const std::size_t total = length + latency;
  for (std::size_t b = 0; b < total; b += BLOCK) {
    const std::size_t n = std::min(total - b, BLOCK);
    for (std::size_t j = 0; j < count; ++j) {
      const auto& in = channels[j];
      const std::size_t have = b < in.size() ? std::min(n, in.size() - b) : 0;
      if (have) std::copy_n(in.begin() + static_cast<std::ptrdiff_t>(b), have, scratch[j].begin());
      std::fill(scratch[j].begin() + static_cast<std::ptrdiff_t>(have), scratch[j].end(), 0.0f);
    }
    plugin.process(buffers, static_cast<std::uint32_t>(n));
    // Output frame b + k - latency, for the frames that land inside the result.
    const std::size_t k0 = b < latency ? latency - b : 0;
    for (std::size_t j = 0; j < count; ++j)
      for (std::size_t k = k0; k < n && b + k - latency < length; ++k) {
        const float v = scratch[j][k];
        out[j][b + k - latency] = std::isfinite(v) ? v : 0.0f;
      }
  }
  return out;
}

}  // namespace zadoziv::dsp::offline
