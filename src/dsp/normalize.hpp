#pragma once
// Levels of whole buffers: `normalize` scales audio to a peak target, and `SilenceScan`
// collects the non-silent regions of a stream of audio, closing them with padding and
// merging when the stream ends.

#include "dsp/offline.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace zadoziv::dsp::offline {

// Scales the channels in place so that their peak (the largest magnitude of a finite
// sample) reaches `target_db` (NaN: 0 dB; clamped to -144 .. +24; -144 dB is silence).
// Linked: one gain from the peak of all channels, returned (0 and no change when every
// sample is 0 or not finite). Per channel: every channel with a peak gets its own gain;
// the gain of the loudest channel is returned.
float normalize(std::span<std::vector<float>> channels, bool per_channel, float target_db);

// A (start, end) sample range, end exclusive.
using Region = std::pair<std::uint64_t, std::uint64_t>;

class SilenceScan {
 public:
  // `threshold` is linear: a sample is loud above it. `min_gap`: the longest quiet stretch
  // that stays inside one region.
  SilenceScan(float threshold, std::uint64_t min_gap) : min_gap_(min_gap), threshold_(threshold) {}
  // The linear threshold of a level in dB: 10^(dB / 20) with dB limited to 200, 0 at or
  // below -144 dB.
  static float threshold_from_db(float db);

  // Examines a block that follows the audio fed so far and advances the position by its
  // longest channel. A sample is loud when a channel holds a finite sample above the
  // threshold at that index.
  void feed(ChannelsView block);
  // Skips a span with no audio (saturating).
  void advance(std::uint64_t samples);
  // The regions in order, each widened by the padding (kept within 0 .. the position) and
  // merged with its predecessor where they touch or overlap.
  std::vector<Region> finish(std::uint64_t pre, std::uint64_t post) &&;

  std::uint64_t position() const { return position_; }

 private:
  std::optional<std::uint64_t> open_start_;
  std::vector<Region> regions_;
  std::uint64_t min_gap_ = 0;
  std::uint64_t position_ = 0;
  std::uint64_t last_loud_ = 0;
  float threshold_ = 0.0f;
};

}  // namespace zadoziv::dsp::offline
