#pragma once
// Offline rendering through a processor, in blocks of 1024 frames with its latency
// compensated, so that the output lines up with the input sample for sample: on a whole
// buffer at once (apply_plugin), or on input that arrives in pieces of any size
// (PluginStream, which gives the very same samples).

#include "dsp/offline.hpp"
#include "dsp/plugin.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace zadoziv::dsp::offline {

// Input pushed piece by piece through a processor, its output handed back as it is made
// (push / take / finish, as Resampler). The processor is prepared for the rate
// (sanitised), 1024-frame blocks and the channel count, then reset; it processes the
// input in blocks of 1024 frames counted from the first pushed frame, whatever the sizes
// of the pieces, so the result does not depend on them. The first `latency` output
// frames are dropped and `finish` pushes `latency` frames of silence, so the output is
// exactly as long as the input (the tail beyond it is not rendered). Non-finite output
// samples become 0. The caller keeps the processor, which must outlive the stream.
class PluginStream {
 public:
  static constexpr std::size_t BLOCK = 1024;

  // `expected_frames` of input are expected (0: unknown): room for as much output is
  // reserved, so that a caller that takes nothing before `finish` allocates nothing
  // between blocks.
  PluginStream(Plugin& plugin, std::size_t channels, float sample_rate, std::uint64_t expected_frames = 0);

  // Appends `frames` samples to each of the first block.size() channels; the channels
  // left out take silence.
  void push(std::span<const float* const> block, std::size_t frames);
  // The output made so far and not taken yet (the same frames in every channel).
  Channels take();
  // The rest of the output once the latency's silence has gone through; the stream is spent.
  Channels finish();

 private:
  void run(std::size_t frames);

  Plugin& plugin_;
  std::size_t latency_ = 0;
  std::size_t to_drop_ = 0;  // output frames still to drop for the latency
  std::size_t filled_ = 0;   // input frames waiting in the scratch block
  Channels scratch_;
  std::vector<std::span<float>> buffers_;
  Channels out_;
};

// The whole input through a fresh PluginStream: every result channel is as long as the
// longest input channel (a shorter one reads as silence past its end). Nothing is
// allocated between blocks.
Channels apply_plugin(ChannelsView channels, Plugin& plugin, float sample_rate);

}  // namespace zadoziv::dsp::offline
