#pragma once
// Offline sample-rate conversion of whole planar buffers by a Kaiser-windowed sinc kernel
// (beta 9, 32 zero crossings on each side) tabulated at 512 points per input sample and
// read with linear interpolation.
//
// `resample` converts between two integer rates, each channel to its own rounded length;
// `resample_ratio` converts to an exact output length at an arbitrary ratio. The kernel's
// cutoff is 0.97 of the input's Nyquist frequency when converting up, 0.94 of the
// output's when converting down. `Resampler` does what `resample` does for input that
// arrives in blocks, holding only the input still under the kernel; `RatioResampler` does
// the same for `resample_ratio`.

#include "dsp/offline.hpp"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace zadoziv::dsp::offline {

// The kernel of one conversion. Entry i holds the kernel at a distance of i / 512 input
// samples; it is 0 from `half_width` on.
struct SincTable {
  static constexpr int STEPS = 512;  // entries per input sample

  std::vector<float> entries;
  double half_width = 0.0;  // R, in input samples

  // The kernel for a ratio (output rate / input rate).
  static SincTable design(double ratio);
};

// The zeroth-order modified Bessel function of the first kind, by its power series.
double bessel_i0(double x);

// Equal rates or a rate of 0: a copy. Otherwise every channel becomes
// round(its length * to / from) frames (at most MAX_FRAMES).
Channels resample(ChannelsView channels, std::uint32_t from_rate, std::uint32_t to_rate);

// Every channel converted to exactly `frames` frames at `ratio` (output rate / input
// rate); a ratio that is not a positive finite number gives zeros.
Channels resample_ratio(ChannelsView channels, std::uint64_t frames, double ratio);

// Converts planar input that arrives block by block between two different nonzero integer
// rates. The result is, sample for sample, what `resample` gives for the whole input:
// every channel becomes round(its length * to / from) frames (at most MAX_FRAMES).
// Outputs are worked out as soon as the input under their kernel has arrived, so only
// about one kernel's width of input is held besides the output.
class Resampler {
 public:
  // `expected_frames` of input are expected (0: unknown): room for their output is
  // reserved up front and faulted in a few MiB ahead of the output as it grows.
  Resampler(std::size_t channels, std::uint32_t from_rate, std::uint32_t to_rate, std::uint64_t expected_frames);
  Resampler(Resampler&&) noexcept;
  Resampler& operator=(Resampler&&) noexcept;
  ~Resampler();

  // Appends `frames` samples to each of the first block.size() channels (block.size()
  // is at most the channel count; channels left out do not grow).
  void push(std::span<const float* const> block, std::size_t frames);
  // The output made so far and not taken yet (the same frames in every channel), so
  // that a caller that stores it elsewhere never holds the whole output.
  Channels take();
  // The converted channels (what is left after `take`); the resampler is spent.
  Channels finish();

 private:
  struct State;
  std::unique_ptr<State> s_;
};

// Converts planar input of a length known up front, arriving block by block, to exactly
// `frames` frames at `ratio` (output rate / input rate): sample for sample what
// `resample_ratio` gives for the whole input when its channels have the same length, the
// tail fading as it does. Outputs are worked out as soon as the input under their
// kernel has arrived, so only about one kernel's width of input is held besides the
// output not yet taken. A ratio that is not a positive finite number gives zeros.
class RatioResampler {
 public:
  RatioResampler(std::size_t channels, std::uint64_t input_frames, std::uint64_t frames, double ratio);
  RatioResampler(RatioResampler&&) noexcept;
  RatioResampler& operator=(RatioResampler&&) noexcept;
  ~RatioResampler();

  // Appends `frames` samples to each of the first block.size() channels (at most the
  // channel count); the channels left out get zeros. Input past `input_frames` is
  // dropped.
  void push(std::span<const float* const> block, std::size_t frames);
  // The output made so far and not taken yet (the same frames in every channel).
  Channels take();
  // The rest of the output, input that never arrived read as zeros; the resampler is spent.
  Channels finish();

 private:
  struct State;
  std::unique_ptr<State> s_;
};

// For the block-by-block converters: appends `frames` samples of the block to each list,
// zeros to the lists that the block leaves out (past block.size()).
void append_block(Channels& lists, std::span<const float* const> block, std::size_t frames);
// Samples [at, at + frames) of a channel that may end before: a pointer into the channel
// where it holds them all, else into `scratch`, filled with what it holds and zeros.
const float* padded_block(std::span<const float> channel, std::uint64_t at, std::size_t frames,
                          std::vector<float>& scratch);

// One channel converted with a given kernel. Output positions whose kernel span passes
// the input's end receive only the taps that exist, so the tail fades to 0.
std::vector<float> resample_channel(std::span<const float> samples, std::uint64_t frames, const SincTable& table,
                                    double ratio);

}  // namespace zadoziv::dsp::offline
