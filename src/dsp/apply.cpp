/*
 * Feeds audio through a plugin in fixed blocks and removes the plugin's delay from the result.
 * Pushed samples gather in a scratch block, which is processed in place when full, and what
 * remains after the latency frames is appended to the output. Finishing pushes silence to bring
 * out the delayed end, so it has to be the last call.
 */
#include "dsp/apply.hpp"

#include "dsp/util.hpp"

#include <algorithm>
#include <cmath>

namespace zadoziv::dsp::offline {

PluginStream::PluginStream(Plugin& plugin, std::size_t channels, float sample_rate, std::uint64_t expected_frames)
    : plugin_(plugin), scratch_(channels, std::vector<float>(BLOCK, 0.0f)), out_(channels) {
  plugin_.prepare(sanitize_rate(sample_rate), BLOCK, static_cast<std::uint32_t>(channels));
  plugin_.reset();
  // The latency is read once, after prepare; the same figure sets the frames dropped at the start
  // and the silence added in finish, which keeps output and input equally long.
  latency_ = static_cast<std::size_t>(std::min<std::uint64_t>(plugin_.latency(), MAX_FRAMES));
  to_drop_ = latency_;
  // These spans point into the scratch vectors, so those must not be resized from here on.
  buffers_.assign(scratch_.begin(), scratch_.end());
  const auto room = static_cast<std::size_t>(std::min<std::uint64_t>(expected_frames, MAX_FRAMES));
  for (auto& o : out_) o.reserve(room);
}

void PluginStream::push(std::span<const float* const> block, std::size_t frames) {
  const std::size_t given = std::min(block.size(), scratch_.size());
  for (std::size_t at = 0; at < frames;) {
    // With 1000 frames waiting and 100 given, the first pass takes 24 and runs the block, and the
    // second stores the other 76.
    const std::size_t n = std::min(frames - at, BLOCK - filled_);
    for (std::size_t j = 0; j < scratch_.size(); ++j) {
      const auto into = scratch_[j].begin() + static_cast<std::ptrdiff_t>(filled_);
      if (j < given && block[j] != nullptr) std::copy_n(block[j] + at, n, into);
      else std::fill_n(into, n, 0.0f);
    }
    filled_ += n;
    at += n;
    if (filled_ == BLOCK) run(BLOCK);
  }
}

void PluginStream::run(std::size_t frames) {
  plugin_.process(buffers_, static_cast<std::uint32_t>(frames));
  filled_ = 0;
  // A latency of 1500 drops the whole first block, then 476 frames of the second, which yields
  // 548.
  const std::size_t skip = std::min(to_drop_, frames);
  to_drop_ -= skip;
  for (std::size_t j = 0; j < scratch_.size(); ++j) {
    auto& out = out_[j];
    const std::size_t at = out.size();
    out.resize(at + frames - skip);
    for (std::size_t k = skip; k < frames; ++k) {
      const float v = scratch_[j][k];
      out[at + k - skip] = std::isfinite(v) ? v : 0.0f;
    }
  }
}

Channels PluginStream::take() {
  Channels out(out_.size());
  // The swap leaves empty channels behind, so run appends the next frames from the start.
  for (std::size_t j = 0; j < out.size(); ++j) out[j].swap(out_[j]);
  return out;
}

Channels PluginStream::finish() {
  // The latency's silence, then the last short block.
  for (std::size_t left = latency_; left > 0;) {
    const std::size_t n = std::min(left, BLOCK - filled_);
    for (auto& ch : scratch_) std::fill_n(ch.begin() + static_cast<std::ptrdiff_t>(filled_), n, 0.0f);
    filled_ += n;
    left -= n;
    if (filled_ == BLOCK) run(BLOCK);
  }
  // The last block runs at its true length, since padding it would lengthen the output.
  if (filled_ > 0) run(filled_);
  return std::move(out_);
}

Channels apply_plugin(ChannelsView channels, Plugin& plugin, float sample_rate) {
  constexpr std::size_t BLOCK = PluginStream::BLOCK;
  const std::size_t length = longest(channels), count = channels.size();
  PluginStream stream(plugin, count, sample_rate, length);
  // A channel shorter than the longest goes on as silence.
  std::vector<const float*> block(count);
  Channels padded(count);
  for (std::size_t j = 0; j < count; ++j)
    if (channels[j].size() < length) padded[j].reserve(BLOCK);
  for (std::size_t b = 0; b < length; b += BLOCK) {
    const std::size_t n = std::min(length - b, BLOCK);
    for (std::size_t j = 0; j < count; ++j) {
      const auto& in = channels[j];
      if (in.size() >= b + n) {
        block[j] = in.data() + b;
        continue;
      }
      // n is at most BLOCK, the capacity reserved above, so assign does not allocate. When b is
      // past the channel's end, the block stays silent.
      padded[j].assign(n, 0.0f);
      if (b < in.size()) std::copy(in.begin() + static_cast<std::ptrdiff_t>(b), in.end(), padded[j].begin());
      block[j] = padded[j].data();
    }
    stream.push(block, n);
  }
  return stream.finish();
}

}  // namespace zadoziv::dsp::offline
