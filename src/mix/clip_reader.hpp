#pragma once
// `render_clip`: adds the part of one audio clip that falls into a block to a set of
// output channels, reading the clip's decoded source from the session's source pool,
// with the clip's gain, envelope and fades (evaluated twice per 32 samples, counted from
// the clip's start, and interpolated between) and, for a stretched clip,
// linear-interpolation resampling. What it gives does not depend on how the timeline is
// cut into blocks. Adds into its output and allocates nothing, so it runs on the audio
// thread.

#include "mix/layout.hpp"

#include <cstdint>
#include <span>

namespace zadoziv::clip {
struct Clip;
}
namespace zadoziv::source {
class SourcePool;
}

namespace zadoziv::mix {

// Output index 0 is the timeline sample `position`; `frames` output samples are visited
// (fewer in a shorter output array).
void render_clip(const source::SourcePool& pool, const clip::Clip& c, std::int64_t position, std::uint32_t frames,
                 std::span<std::vector<float>> outputs);

}  // namespace zadoziv::mix
