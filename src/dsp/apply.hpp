#pragma once
// Offline rendering of a whole buffer through a processor, in blocks of 1024 frames with
// its latency compensated: the output lines up with the input sample for sample.

#include "dsp/offline.hpp"
#include "dsp/plugin.hpp"

namespace zadoziv::dsp::offline {

// The processor is prepared for the rate (sanitised), 1024-frame blocks and the input's
// channel count, then reset; the input is rendered followed by `latency` frames of
// silence, and the first `latency` output frames are dropped. Every result channel is as
// long as the longest input channel; non-finite output samples become 0. The tail beyond
// the input is not rendered, and the caller keeps the instance. Nothing is allocated
// between blocks.
Channels apply_plugin(ChannelsView channels, Plugin& plugin, float sample_rate);

}  // namespace zadoziv::dsp::offline
