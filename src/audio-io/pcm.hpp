#pragma once
// Sample conversion between the interleaved byte layouts of audio files and planar
// 32-bit float channels: reading with a hard sample limit, writing through one
// quantizer per channel with optional TPDF dither.

#include "audio-io/audio.hpp"
#include "io/out.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

namespace zadoziv::pcm {

// How one sample is stored in a file.
struct SampleEncoding {
  bool is_float = false;     // IEEE floating point (4 or 8 bytes)
  bool big_endian = false;   // false for WAV, true for AIFF except "sowt"
  bool is_unsigned = false;  // offset binary (8-bit WAV only)
  std::uint64_t bytes_per_sample = 2;
  bool operator==(const SampleEncoding&) const = default;
};

// The most samples (frames x channels) one decode may produce: 4 GiB of floats.
inline constexpr std::uint64_t kDecodeLimit = 1ull << 30;

// Channels, as views; a writer may be given fewer channels, or shorter ones, than it
// writes (the rest is silence).
using Channels = std::span<const std::span<const float>>;
// Views of a list of channel vectors.
std::vector<std::span<const float>> views(std::span<const std::vector<float>> channels);

// Checks the channel count and rate every writer needs: Encode "buffer has no
// channels", "too many channels" (65,536 or more), "sample rate is 0".
AudioStatus validate_layout(std::uint64_t channels, std::uint32_t sample_rate);

// Converts sample-data bytes into one float list per channel (all of equal length).
// Frames = min(whole frames present, declared frames).
AudioResult<std::vector<std::vector<float>>> deinterleave(std::span<const std::uint8_t> data, const SampleEncoding& enc,
                                                          std::uint16_t channels, std::uint64_t declared_frames);
// The frames deinterleave gives for `data_bytes` bytes of sample data, after the same
// checks of the layout and the limit.
AudioResult<std::uint64_t> frames_of(std::uint64_t data_bytes, const SampleEncoding& enc, std::uint16_t channels,
                                     std::uint64_t declared_frames);
// Converts `frames` whole frames at `data` into out[0] .. out[channels - 1]; the layout
// is one frames_of accepted.
void convert_frames(const std::uint8_t* data, const SampleEncoding& enc, std::uint16_t channels, std::uint64_t frames,
                    float* const* out);
// Sees the blocks append_frames appends.
class BlockSink {
 public:
  virtual void block(std::size_t channel, std::span<const float> samples) = 0;

 protected:
  ~BlockSink() = default;
};
// As convert_frames, appending to lists[0] .. lists[channels - 1] block by block, each
// sample written once (no zero-filling first); `sink`, when given, sees every block of
// every channel as it is appended.
void append_frames(const std::uint8_t* data, const SampleEncoding& enc, std::uint16_t channels, std::uint64_t frames,
                   std::span<std::vector<float>> lists, BlockSink* sink = nullptr);

// Float-to-integer conversion for one channel, with a TPDF dither generator whose
// sequence depends only on the channel index.
struct Quantizer {
  std::uint64_t state = 1;  // xorshift state, never 0
  std::uint32_t bits = 16;  // 2..32
  bool dither = false;
  // The samples quantized so far that lay beyond full scale (above 1 or below -1) and
  // were clipped to it.
  std::uint64_t clipped = 0;

  // One quantizer per channel: bits clamped to 2..32; channel k seeded from k.
  static std::vector<Quantizer> per_channel(std::uint32_t bits, bool dither, std::size_t channels);

  // quantize of each of x[0 .. n) in turn into out (clipped counted alike); several
  // samples at a time without dither.
  void quantize_block(const float* x, std::size_t n, std::int32_t* out);

  // Clips to [-1, 1] (NaN is 0), scales by 2^(bits-1), adds triangular noise of +-1
  // step when dithering, rounds half away from zero and saturates.
  std::int32_t quantize(float x) {
    if (std::isnan(x)) x = 0.0f;
    const bool over = x > 1.0f || x < -1.0f;
    x = std::clamp(x, -1.0f, 1.0f);
    const double scale = static_cast<double>(std::uint64_t{1} << (bits - 1));
    double v = static_cast<double>(x) * scale;
    if (dither) {
      const double u1 = static_cast<double>((step() * 0x2545F4914F6CDD1Dull) >> 11) * 0x1p-53;
      const double u2 = static_cast<double>((step() * 0x2545F4914F6CDD1Dull) >> 11) * 0x1p-53;
      v += u1 - u2;
    }
    // Truncation through a 64-bit integer (|v| <= 2^31 + 1 here) is exact and keeps
    // the hot loop free of a library call.
    const auto r = static_cast<std::int64_t>(v + std::copysign(0.49999999999999994, v));
    const auto top = static_cast<std::int64_t>(std::uint64_t{1} << (bits - 1));
    clipped += over;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(r, -top, top - 1));
  }

 private:
  std::uint64_t step() {
    std::uint64_t s = state;
    s ^= s >> 12;
    s ^= s << 25;
    s ^= s >> 27;
    state = s;
    return s;
  }
};

// Interleaves `frames` frames of as many channels as there are quantizers and writes
// them to `out` in blocks of 4,096 frames (one write per block) as 16-, 24- or 32-bit
// integers (clipped to full scale by the quantizers) or 32-bit floats (kept as they are,
// beyond +-1 too; NaN and infinities written as 0). `scratch` is reused between calls.
io::Status write_interleaved(io::Out& out, std::vector<std::uint8_t>& scratch, Channels channels,
                             std::uint64_t frames, std::span<Quantizer> quantizers, std::uint32_t bits,
                             bool is_float, bool big_endian);

// Frames per block of write_interleaved.
inline constexpr std::uint64_t kWriteBlock = 4096;

}  // namespace zadoziv::pcm
