#pragma once
// Offline time stretch and pitch shift of whole planar buffers.
//
// `time_stretch` changes the duration without changing the pitch by waveform-similarity
// overlap-add (WSOLA): 40 ms Hann windows laid at half-window hops in the output, each
// taken from the input near its nominal position where it best continues the previous
// window (searched within +-10 ms on a mono guide of all channels). `pitch_shift`
// stretches and then resamples back to the input's length.
//
// `StretchStream` and `PitchStream` do the same for input that arrives in blocks, as
// `Resampler` does for `resample`: the input's length is known up front (the result's
// length follows from it), blocks of any size are pushed, and the output is taken as it
// is made. Only the input still under the search and the windows (and, for the pitch,
// the resampler's kernel) is held besides the output not yet taken, so that audio of
// any length is stretched in bounded memory. The whole-buffer functions are these
// streams fed in blocks.

#include "dsp/offline.hpp"

#include <cstdint>
#include <memory>
#include <span>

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

// `time_stretch` of `input_frames` frames that arrive block by block: sample for sample
// its result when the channels have that length.
class StretchStream {
 public:
  StretchStream(std::size_t channels, std::uint64_t input_frames, double ratio, float sample_rate);
  StretchStream(StretchStream&&) noexcept;
  StretchStream& operator=(StretchStream&&) noexcept;
  ~StretchStream();

  // The length of the result, round(input_frames * ratio) at most MAX_FRAMES.
  std::uint64_t frames() const;
  // As RatioResampler's (resample.hpp): blocks of any size appended to every channel
  // (zeros to those a block leaves out, input past `input_frames` dropped); the output
  // made so far and not taken yet; the rest, input that never arrived read as zeros.
  void push(std::span<const float* const> block, std::size_t frames);
  Channels take();
  Channels finish();

 private:
  struct State;
  std::unique_ptr<State> s_;
};

// `pitch_shift` of `input_frames` frames that arrive block by block, in the same terms:
// every channel keeps the length `input_frames`.
class PitchStream {
 public:
  PitchStream(std::size_t channels, std::uint64_t input_frames, float semitones, float sample_rate);
  PitchStream(PitchStream&&) noexcept;
  PitchStream& operator=(PitchStream&&) noexcept;
  ~PitchStream();

  void push(std::span<const float* const> block, std::size_t frames);
  Channels take();
  Channels finish();

 private:
  struct State;
  std::unique_ptr<State> s_;
};

}  // namespace zadoziv::dsp::offline
