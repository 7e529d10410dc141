#pragma once
// The large session the engine's benchmarks edit: audio tracks of 200 clips each (48000
// samples long, one every 96000 samples, each track reading its own ten-minute source,
// whose decoded audio is in the pool) with two automation lanes of 5000 points; other
// clip and point counts on request.

#include "model/session.hpp"

namespace zadoziv::bench {

inline constexpr int kClipsPerTrack = 200;
inline constexpr std::int64_t kClipSpacing = 96000;
inline constexpr int kLanePoints = 5000;  // per lane; two lanes per track

// Made once per shape and kept for the process.
const session::Session& big_session(int tracks, int clips_per_track = kClipsPerTrack, int lane_points = kLanePoints);

}  // namespace zadoziv::bench
