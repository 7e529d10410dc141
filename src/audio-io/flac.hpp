#pragma once
// FLAC streams from planar float audio: fixed predictors of order 0 to 4 with Rice-coded
// residuals, CONSTANT and VERBATIM subframes, independent channels, blocks of 4096
// samples, frame CRCs, and a STREAMINFO block rewritten at the end with the total and
// the MD5 signature of the samples, computed as the frames are written.
// Also the pre-flight check of a FLAC file's metadata blocks before it is decoded.

#include "audio-io/audio.hpp"
#include "audio-io/pcm.hpp"
#include "io/out.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

struct AVMD5;

namespace zadoziv::flac {

inline constexpr std::uint32_t kBlockSize = 4096;
inline constexpr std::uint64_t kMaxFrames = 1ull << 36;  // exclusive: the 36-bit STREAMINFO field
inline constexpr std::uint32_t kMaxRate = 655350;

// Writes values most significant bit first into a growable byte list.
class BitWriter {
 public:
  // Appends the low `n` bits of `value` (n at most 32).
  void put(std::uint32_t value, std::uint32_t n) {
    acc_ = (acc_ << n) | (n == 32 ? value : (value & ((1u << n) - 1)));
    pending_ += n;
    if (pending_ >= 32) {
      pending_ -= 32;
      const auto w = static_cast<std::uint32_t>(acc_ >> pending_);
      const std::size_t at = bytes_.size();
      bytes_.resize(at + 4);
      bytes_[at] = static_cast<std::uint8_t>(w >> 24);
      bytes_[at + 1] = static_cast<std::uint8_t>(w >> 16);
      bytes_[at + 2] = static_cast<std::uint8_t>(w >> 8);
      bytes_[at + 3] = static_cast<std::uint8_t>(w);
    }
  }
  // q zero bits, a one bit, then the low r bits of `low`.
  void put_rice(std::uint32_t q, std::uint32_t low, std::uint32_t r) {
    while (q >= 32) put(0, 32), q -= 32;
    if (q + 1 + r <= 32) {
      put((1u << r) | low, q + 1 + r);
    } else {
      put(1, q + 1);
      put(low, r);
    }
  }
  // Zero bits up to the next byte boundary; every pending byte moves to the list.
  void align() {
    if (pending_ % 8) put(0, 8 - pending_ % 8);
    while (pending_ >= 8) {
      pending_ -= 8;
      bytes_.push_back(static_cast<std::uint8_t>(acc_ >> pending_));
    }
  }
  // The whole bytes written so far (call align first for all of them).
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }
  std::vector<std::uint8_t>& bytes() { return bytes_; }
  std::uint32_t pending_bits() const { return pending_; }
  // Empties the writer, keeping its capacity.
  void clear() {
    bytes_.clear();
    acc_ = 0;
    pending_ = 0;
  }
  void reserve(std::size_t n) { bytes_.reserve(n); }

 private:
  std::vector<std::uint8_t> bytes_;
  std::uint64_t acc_ = 0;
  std::uint32_t pending_ = 0;
};

std::uint8_t crc8(std::span<const std::uint8_t> bytes);
std::uint16_t crc16(std::span<const std::uint8_t> bytes);

// The bits per sample (16, 24, 32) for the layout, or Encode / Unsupported.
AudioResult<std::uint32_t> check(std::uint64_t channels, std::uint32_t sample_rate, EncodeDepth depth);

// The STREAMINFO block with its 4-byte header (last-block flag set); an all-zero MD5
// signature means "not computed".
std::array<std::uint8_t, 38> stream_info(std::uint64_t channels, std::uint32_t sample_rate, std::uint32_t bits,
                                         std::uint64_t total_frames, const std::array<std::uint8_t, 16>& md5 = {});

// The MD5 signature of a stream's samples as FLAC defines it: every sample, channels
// interleaved, as a little-endian signed integer of (bits + 7) / 8 bytes.
class SampleDigest {
 public:
  explicit SampleDigest(std::uint32_t bits);
  SampleDigest(SampleDigest&&) noexcept;
  SampleDigest& operator=(SampleDigest&&) noexcept;
  ~SampleDigest();

  // Adds `frames` frames; channel c's samples are planes[c][0 .. frames).
  void add(std::span<const std::vector<std::int32_t>> planes, std::size_t frames);
  // The signature of everything added (the digest cannot be added to afterwards).
  std::array<std::uint8_t, 16> finish();

 private:
  struct Free {
    void operator()(AVMD5* m) const;
  };
  std::unique_ptr<AVMD5, Free> md5_;
  std::vector<std::uint8_t> bytes_;
  std::uint32_t width_ = 2;
};

// The frame number in FLAC's extended UTF-8 coding (values up to 36 bits).
void write_utf8_number(BitWriter& w, std::uint64_t value);

// One subframe: CONSTANT, FIXED of order 0 to 4, or VERBATIM, whichever is estimated
// smallest. Samples lie within the signed range of `bits`.
void write_subframe(BitWriter& w, std::span<const std::int64_t> samples, std::uint32_t bits);
void write_subframe(BitWriter& w, std::span<const std::int32_t> samples, std::uint32_t bits);

// A complete file in memory.
AudioResult<std::vector<std::uint8_t>> encode(const buffer::AudioBuffer& buffer, EncodeDepth depth, bool dither);

// The streaming writer. Once an output write, seek or flush has failed the stream cannot
// be completed correctly, so every later write and finish returns that first error.
class Writer {
 public:
  // Writes "fLaC" and a STREAMINFO for 0 frames at the output's current position. On
  // failure the output is dropped.
  static AudioResult<Writer> create(io::Out out, std::uint64_t channels, std::uint32_t sample_rate, EncodeDepth depth,
                                    bool dither);

  // Appends exactly `frames` samples to every channel: a sample past the end of its
  // slice, or a channel without a slice, is silence (still quantized, so dithered);
  // extra slices are ignored.
  AudioStatus write(pcm::Channels channels, std::uint64_t frames);
  AudioStatus write(std::span<const std::vector<float>> channels, std::uint64_t frames);
  // Encodes the pending samples as one frame; nothing when there are none.
  AudioStatus write_frame();
  // Writes the last frame, rewrites STREAMINFO with the total, moves to the end,
  // flushes and returns the output. Consumes the writer.
  AudioResult<io::Out> finish() &&;

  // Whether the stream can hold the frames written plus `more` (below 2^36).
  AudioStatus check_room(std::uint64_t more) const;

  std::uint64_t frames_written() const { return total_; }
  // The samples written so far that were clipped to full scale.
  std::uint64_t samples_clipped() const {
    std::uint64_t n = 0;
    for (const auto& q : quantizers_) n += q.clipped;
    return n;
  }
  std::uint64_t channels() const { return channels_; }
  std::uint32_t sample_rate() const { return rate_; }
  std::uint32_t bits() const { return bits_; }

 private:
  // The whole-file encoder quantizes straight into the pending lists.
  friend AudioResult<std::vector<std::uint8_t>> encode(const buffer::AudioBuffer&, EncodeDepth, bool);

  Writer(io::Out out, std::uint64_t channels, std::uint32_t rate, std::uint32_t bits, bool dither);
  AudioError poison(io::Error e);

  io::Out out_;
  std::vector<pcm::Quantizer> quantizers_;
  std::vector<std::vector<std::int32_t>> pending_;
  SampleDigest digest_;
  BitWriter frame_;
  std::uint64_t start_ = 0;
  std::uint64_t channels_ = 0;
  std::uint64_t total_ = 0;
  std::uint64_t frame_number_ = 0;
  std::uint32_t rate_ = 0;
  std::uint32_t bits_ = 16;
  std::optional<AudioError> poisoned_;
};

// Pre-flight check of the metadata blocks after "fLaC" at `pos`: Malformed "a FLAC
// metadata field is larger than its block" when a PICTURE or VORBIS_COMMENT field runs
// past its block.
AudioStatus check_metadata(std::span<const std::uint8_t> bytes, std::uint64_t pos);

// The samples per channel that the STREAMINFO of an Ogg FLAC stream declares, read from
// its first page (the bytes start with "OggS"), with its sample rate; none for any other
// stream, and where STREAMINFO does not say (a total of 0).
struct OggTotal {
  std::uint64_t samples = 0;
  std::uint32_t rate = 0;
};
std::optional<OggTotal> ogg_total_samples(std::span<const std::uint8_t> bytes);

}  // namespace zadoziv::flac
