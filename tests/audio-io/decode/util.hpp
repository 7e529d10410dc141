#pragma once
// Helpers of the FLAC, decoding and peaks tests: signals, a WAV reader that keeps the
// raw integers, a bit reader for inspecting FLAC frames, and tool wrappers.

#include "audio-io/audio.hpp"
#include "audio-io/pcm.hpp"
#include "audio-io/wav.hpp"
#include "support/support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace zadoziv::dtest {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

inline std::string q(const fs::path& p) { return zadoziv::testing::shell_quote(p.string()); }
inline void write_bytes(const fs::path& p, const Bytes& b) { zadoziv::testing::write_file(p, b.data(), b.size()); }

// Channel c mixes what exercises every subframe kind: a sine, full-scale noise (and
// beyond full scale), silence, a slow ramp with low-level noise.
inline buffer::AudioBuffer mixed(std::size_t channels, std::size_t frames, std::uint32_t rate, std::uint32_t seed = 1) {
  buffer::AudioBuffer b;
  b.sample_rate = rate;
  std::mt19937 g(seed);
  std::uniform_real_distribution<float> noise(-1.2f, 1.2f);
  for (std::size_t c = 0; c < channels; ++c) {
    std::vector<float> v(frames);
    for (std::size_t i = 0; i < frames; ++i) {
      switch (c % 4) {
        case 0: v[i] = 0.8f * std::sin(0.031f * static_cast<float>(i) + static_cast<float>(c)); break;
        case 1: v[i] = noise(g); break;
        case 2: v[i] = 0.0f; break;
        default: v[i] = -0.5f + static_cast<float>(i) / 65536.0f + 0.001f * noise(g); break;
      }
    }
    b.channels.push_back(std::move(v));
  }
  return b;
}

// The integers a quantizer without dither makes of the buffer.
inline std::vector<std::vector<std::int32_t>> quantized(const buffer::AudioBuffer& b, std::uint32_t bits) {
  std::vector<std::vector<std::int32_t>> out;
  auto qs = pcm::Quantizer::per_channel(bits, false, b.channels.size());
  const auto n = b.frames();
  for (std::size_t c = 0; c < b.channels.size(); ++c) {
    std::vector<std::int32_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = qs[c].quantize(b.channels[c][i]);
    out.push_back(std::move(v));
  }
  return out;
}

struct WavInts {
  std::uint32_t rate = 0;
  std::uint32_t bytes = 0;
  std::vector<std::vector<std::int32_t>> channels;  // values at the file's width
};

// A PCM WAV's samples as integers (no float conversion, so 32-bit values stay exact).
inline WavInts read_wav_ints(const Bytes& file) {
  WavInts w;
  auto p = wav::parse(file);
  if (!p) {
    ADD_FAILURE() << p.error().to_string();
    return w;
  }
  const auto* ok = std::get_if<wav::Parsed>(&*p);
  if (!ok) {
    ADD_FAILURE() << "not PCM";
    return w;
  }
  w.rate = ok->info.sample_rate;
  w.bytes = static_cast<std::uint32_t>(ok->encoding.bytes_per_sample);
  const std::size_t ch = ok->info.channels;
  const std::size_t frame = ch * w.bytes;
  const std::size_t len = std::min<std::uint64_t>(ok->data_length, file.size() - ok->data_offset);
  const std::size_t frames = frame ? len / frame : 0;
  w.channels.assign(ch, std::vector<std::int32_t>(frames));
  const std::uint8_t* d = file.data() + ok->data_offset;
  for (std::size_t i = 0; i < frames; ++i)
    for (std::size_t c = 0; c < ch; ++c) {
      const std::uint8_t* s = d + i * frame + c * w.bytes;
      std::uint32_t v = 0;
      for (std::uint32_t k = 0; k < w.bytes; ++k) v |= std::uint32_t(s[k]) << (8 * k);
      v <<= 32 - 8 * w.bytes;
      w.channels[c][i] = static_cast<std::int32_t>(v) >> (32 - 8 * w.bytes);
    }
  return w;
}

// Reads FLAC structures back, most significant bit first.
class BitReader {
 public:
  BitReader(const Bytes& b, std::size_t byte) : b_(b), pos_(byte * 8) {}
  std::uint64_t get(unsigned n) {
    std::uint64_t v = 0;
    for (unsigned i = 0; i < n; ++i, ++pos_) v = v << 1 | ((b_.at(pos_ / 8) >> (7 - pos_ % 8)) & 1);
    return v;
  }
  std::size_t bit() const { return pos_; }

 private:
  const Bytes& b_;
  std::size_t pos_;
};

}  // namespace zadoziv::dtest
