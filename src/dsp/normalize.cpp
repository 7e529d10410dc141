/*
 * Scales whole buffers to a peak level and finds the loud regions of a stream. normalize measures
 * every channel before changing any sample, since the linked gain depends on the loudest one.
 * SilenceScan takes blocks in order through feed, with advance for gaps, and keeps one open region
 * across block borders until finish closes, pads and merges the list.
 */
#include "dsp/normalize.hpp"

#include "base/numeric.hpp"
#include "dsp/util.hpp"

#include <algorithm>
#include <cmath>

namespace zadoziv::dsp::offline {

namespace {

float peak(const std::vector<float>& channel) {
  float p = 0.0f;
  for (float x : channel)
    if (std::isfinite(x)) p = std::max(p, std::fabs(x));
  return p;
}

void scale(std::vector<float>& channel, float gain) {
  for (float& x : channel) x *= gain;
}

}  // namespace

float normalize(std::span<std::vector<float>> channels, bool per_channel, float target_db) {
  // clamp would pass NaN on unchanged.
  if (std::isnan(target_db)) target_db = 0.0f;
  target_db = std::clamp(target_db, -144.0f, 24.0f);
  const float target = db_to_gain(target_db, -144.0f);
  float loudest = 0.0f;
  for (const auto& c : channels) loudest = std::max(loudest, peak(c));
  if (!(loudest > 0.0f)) return 0.0f;
  if (!per_channel) {
    const float gain = target / loudest;
    for (auto& c : channels) scale(c, gain);
    return gain;
  }
  // Silent channels are left alone, which also avoids dividing by 0.
  for (auto& c : channels)
    if (const float p = peak(c); p > 0.0f) scale(c, target / p);
  return target / loudest;
}

float SilenceScan::threshold_from_db(float db) { return db_to_gain(db, -144.0f); }

void SilenceScan::feed(ChannelsView block) {
  const std::size_t length = longest(block);
  for (std::size_t u = 0; u < length; ++u) {
    bool loud = false;
    for (const auto& c : block)
      if (u < c.size() && std::isfinite(c[u]) && std::fabs(c[u]) > threshold_) {
        loud = true;
        break;
      }
    if (!loud) continue;
    const std::uint64_t p = position_ + u;
    if (!open_start_) {
      open_start_ = p;
    } else if (p - last_loud_ > std::max<std::uint64_t>(min_gap_, 1)) {
      regions_.emplace_back(*open_start_, last_loud_ + 1);
      open_start_ = p;
    }
    last_loud_ = p;
  }
  position_ = num::sat_add_u64(position_, length);
}

void SilenceScan::advance(std::uint64_t samples) { position_ = num::sat_add_u64(position_, samples); }

std::vector<Region> SilenceScan::finish(std::uint64_t pre, std::uint64_t post) && {
  // The last region is still open when the audio ends.
  if (open_start_) regions_.emplace_back(*open_start_, last_loud_ + 1);
  std::vector<Region> out;
  for (const auto& [start, end] : regions_) {
    // With position 220, pre 150 and post 50, the region 100 .. 200 becomes 0 .. 220.
    const Region r{num::sat_sub_u64(start, pre), std::min(num::sat_add_u64(end, post), position_)};
    // Regions arrive in ascending order, so comparing with the last one is enough.
    if (!out.empty() && out.back().second >= r.first)
      out.back().second = std::max(out.back().second, r.second);
    else
      out.push_back(r);
  }
  return out;
}

}  // namespace zadoziv::dsp::offline
