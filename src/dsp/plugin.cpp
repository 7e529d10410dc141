/*
 * Supplies the refusing defaults of the plug-in interface and the common length of a sample's
 * channels.
 */
#include "dsp/plugin.hpp"

#include <algorithm>

namespace zadoziv::dsp {

std::uint64_t SampleSource::frames() const {
  const std::uint32_t n = num_channels();
  if (n == 0) return 0;
  std::uint64_t shortest = UINT64_MAX;
  for (std::uint32_t c = 0; c < n; ++c) {
    auto ch = channel(c);
    // A channel that cannot be read counts as empty, which makes the whole source zero frames
    // long.
    shortest = std::min<std::uint64_t>(shortest, ch ? ch->size() : 0);
  }
  return shortest;
}

bool Plugin::set_param(std::string_view, float) { return false; }
std::optional<float> Plugin::param(std::string_view) const { return std::nullopt; }

bool Plugin::set_sample(std::shared_ptr<const SampleSource> sample) {
  sample.reset();
  return false;
}

std::expected<void, PluginError> Plugin::open_editor() { return std::unexpected(PluginError::no_editor()); }

}  // namespace zadoziv::dsp
