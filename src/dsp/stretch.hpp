#pragma once
// Offline time stretch and pitch shift of whole planar buffers.
//
// `time_stretch` changes the duration without changing the pitch by waveform-similarity
// overlap-add (WSOLA): 40 ms Hann windows laid at half-window hops in the output, each
// taken from the input near its nominal position where it best continues the previous
// window (searched within +-10 ms on a mono guide of all channels). `pitch_shift`
// stretches and then resamples back to the input's length.

#include "dsp/offline.hpp"

namespace zadoziv::dsp::offline {

// The sizes that follow from a sample rate (NaN, infinite or below 1000 Hz reads as
// 48000 Hz, above 1,536,000 Hz as that): the window N (40 ms, even, 64 .. 8192), the hop
// N / 2 and the search radius S (10 ms, 8 .. 2048).
struct StretchSizes {
  std::size_t window = 0;
  std::size_t hop = 0;
  std::size_t search = 0;
};
StretchSizes stretch_sizes(float sample_rate);

// Output duration / input duration = `ratio` (NaN or infinite: 1; clamped to 0.1 .. 10).
// Every channel becomes round(L * ratio) frames, L being the longest input channel, at
// most MAX_FRAMES. A ratio within 1e-9 of 1 copies (shorter channels padded to L).
Channels time_stretch(ChannelsView channels, double ratio, float sample_rate);

// Pitch raised by `semitones` (NaN or infinite: 0; clamped to -48 .. 48) with every
// channel keeping its length. Below 1e-4 semitones the input is copied. Ratios beyond
// 0.1 .. 10 are stretched in two equal steps.
Channels pitch_shift(ChannelsView channels, float semitones, float sample_rate);

}  // namespace zadoziv::dsp::offline
