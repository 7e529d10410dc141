/*
 * Decodes a whole in-memory WAV or AIFF file to float channels, and assembles such files byte by
 * byte. read_own picks the parser by the first four bytes, cuts the sample data out of the file
 * and hands it to pcm::deinterleave. The builders append to a Bytes vector, so call order is file
 * order: riff_start first, then chunks whose bodies were made beforehand, for example with
 * fmt_body. The get_ readers and id_at check no bounds, so the caller must know that the offset
 * lies inside the vector.
 */
#pragma once
// Test helpers: reading a WAV or AIFF file through the own readers, and building
// chunked files by hand.

#include "audio-io/aiff.hpp"
#include "audio-io/pcm.hpp"
#include "audio-io/wav.hpp"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace zadoziv::test {

using Bytes = std::vector<std::uint8_t>;

struct Read {
  AudioInfo info;
  buffer::AudioBuffer buffer;
};

// parse + deinterleave, as decoding does for the files the own readers handle.
inline AudioResult<Read> read_own(std::span<const std::uint8_t> bytes) {
  AudioInfo info;
  pcm::SampleEncoding enc;
  std::uint64_t off = 0, len = 0;
  if (bytes.size() >= 4 && std::memcmp(bytes.data(), "FORM", 4) == 0) {
    auto p = aiff::parse(bytes);
    if (!p) return std::unexpected(p.error());
    // A parse can succeed and still hold an alternative other than Parsed; that becomes an
    // Unsupported error here.
    auto* ok = std::get_if<aiff::Parsed>(&*p);
    if (!ok) return std::unexpected(AudioError::unsupported("not handled"));
    info = ok->info, enc = ok->encoding, off = ok->data_offset, len = ok->data_length;
  } else {
    auto p = wav::parse(bytes);
    if (!p) return std::unexpected(p.error());
    auto* ok = std::get_if<wav::Parsed>(&*p);
    if (!ok) return std::unexpected(AudioError::unsupported("not handled"));
    info = ok->info, enc = ok->encoding, off = ok->data_offset, len = ok->data_length;
  }
  // The offset is clamped first so that the subtraction below can't wrap: with 100 bytes, offset
  // 120 and length 50 become 100 and 0.
  off = std::min<std::uint64_t>(off, bytes.size());
  len = std::min<std::uint64_t>(len, bytes.size() - off);
  auto ch = pcm::deinterleave(bytes.subspan(off, len), enc, info.channels, info.frames);
  if (!ch) return std::unexpected(ch.error());
  Read r{info, {std::move(*ch), info.sample_rate}};
  // The decoded count replaces the declared one, which is larger when the data is cut short.
  r.info.frames = r.buffer.frames();
  return r;
}

inline void put(Bytes& b, std::string_view s) {
  for (char c : s) b.push_back(static_cast<std::uint8_t>(c));
}
inline void le16(Bytes& b, std::uint16_t x) { b.push_back(x & 0xFF), b.push_back(x >> 8); }
inline void le32(Bytes& b, std::uint32_t x) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(x >> (8 * i)));
}
inline void be32(Bytes& b, std::uint32_t x) {
  for (int i = 3; i >= 0; --i) b.push_back(static_cast<std::uint8_t>(x >> (8 * i)));
}
inline void be16(Bytes& b, std::uint16_t x) { b.push_back(x >> 8), b.push_back(x & 0xFF); }
inline std::uint32_t get_le32(const Bytes& b, std::size_t at) {
  // The cast keeps the top byte out of int's sign bit.
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | std::uint32_t(b[at + 3]) << 24;
}
inline std::uint16_t get_le16(const Bytes& b, std::size_t at) { return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8); }
inline std::uint32_t get_be32(const Bytes& b, std::size_t at) {
  return std::uint32_t(b[at]) << 24 | b[at + 1] << 16 | b[at + 2] << 8 | b[at + 3];
}
inline std::uint64_t get_le64(const Bytes& b, std::size_t at) {
  return get_le32(b, at) | std::uint64_t(get_le32(b, at + 4)) << 32;
}
inline std::string id_at(const Bytes& b, std::size_t at) { return std::string(b.begin() + at, b.begin() + at + 4); }

// A little-endian chunk with its pad byte; `size` overrides the stated size.
inline void chunk_le(Bytes& b, std::string_view id, const Bytes& body, std::optional<std::uint32_t> size = {}) {
  put(b, id);
  le32(b, size ? *size : static_cast<std::uint32_t>(body.size()));
  b.insert(b.end(), body.begin(), body.end());
  // Padding follows the real body length, even when a different size is stated.
  if (body.size() & 1) b.push_back(0);
}
inline void chunk_be(Bytes& b, std::string_view id, const Bytes& body, std::optional<std::uint32_t> size = {}) {
  put(b, id);
  be32(b, size ? *size : static_cast<std::uint32_t>(body.size()));
  b.insert(b.end(), body.begin(), body.end());
  if (body.size() & 1) b.push_back(0);
}

// A plain fmt body: tag, channels, rate, block align, bits.
inline Bytes fmt_body(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits,
                      std::optional<std::uint16_t> block_align = {}) {
  Bytes f;
  le16(f, tag);
  le16(f, channels);
  le32(f, rate);
  // Bits round up to whole bytes: 2 channels of 24 bits give 6, and 12 bits take 2 bytes per
  // channel.
  const std::uint16_t ba = block_align ? *block_align : static_cast<std::uint16_t>(channels * ((bits + 7) / 8));
  le32(f, rate * ba);
  le16(f, ba);
  le16(f, bits);
  return f;
}
inline Bytes riff_start(std::string_view magic = "RIFF") {
  Bytes b;
  put(b, magic);
  // The RIFF size stays 0; a test that needs a true one must patch bytes 4 to 7.
  le32(b, 0);
  put(b, "WAVE");
  return b;
}

// A sine in spite of its name: 0.0137 radians a sample, about 459 samples a period.
inline std::vector<float> ramp(std::size_t n, float scale = 1.0f, float phase = 0.0f) {
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = scale * std::sin(phase + 0.0137f * static_cast<float>(i));
  return v;
}

}  // namespace zadoziv::test
