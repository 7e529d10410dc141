#include "audio-io/pcm.hpp"

#include "base/bytes.hpp"
#include "base/memory.hpp"

#include <fmt/format.h>

#include <bit>
#include <cstring>

namespace zadoziv::pcm {

std::vector<std::span<const float>> views(std::span<const std::vector<float>> channels) {
  std::vector<std::span<const float>> v;
  v.reserve(channels.size());
  for (const auto& c : channels) v.emplace_back(c);
  return v;
}

AudioStatus validate_layout(std::uint64_t channels, std::uint32_t sample_rate) {
  if (channels == 0) return std::unexpected(AudioError::encode("buffer has no channels"));
  if (channels >= 65536) return std::unexpected(AudioError::encode("too many channels"));
  if (sample_rate == 0) return std::unexpected(AudioError::encode("sample rate is 0"));
  return {};
}

// ---------------------------------------------------------------------------
// Reading.

namespace {

// Sizes a channel list for `n` samples, prefaulted when large.
void size_channel(std::vector<float>& v, std::size_t n) {
  mem::reserve_prefaulted(v, n);
  v.resize(n);
}

template <unsigned B, bool BE, bool U>
inline float int_sample(const std::uint8_t* p) {
  std::uint32_t v;
  if constexpr (B == 1) {
    v = p[0];
  } else if constexpr (B == 2) {
    v = BE ? bytes::be16(p) : bytes::le16(p);
  } else if constexpr (B == 3) {
    v = BE ? bytes::be24(p) : bytes::le24(p);
  } else {
    std::memcpy(&v, p, 4);
    if constexpr (BE) v = __builtin_bswap32(v);
  }
  if constexpr (U) v ^= 0x80u << (8 * (B - 1));
  // Left-justify so that the top bit is bit 31; scaling by a power of two after the
  // rounding to float gives the same value as scaling in double and rounding once.
  const auto s = static_cast<std::int32_t>(v << (32 - 8 * B));
  return static_cast<float>(s) * 0x1p-31f;
}

template <bool BE>
inline float f32_sample(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  if constexpr (BE) v = __builtin_bswap32(v);
  const float f = std::bit_cast<float>(v);
  return std::isfinite(f) ? f : 0.0f;
}

template <bool BE>
inline float f64_sample(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (BE) v = __builtin_bswap64(v);
  const auto f = static_cast<float>(std::bit_cast<double>(v));
  return std::isfinite(f) ? f : 0.0f;
}

// Frame-major walk with the sample width fixed at compile time; mono and stereo get
// their own loops so the compiler can keep both output pointers in registers.
template <unsigned B, float (*Conv)(const std::uint8_t*)>
void convert(const std::uint8_t* src, std::size_t frames, std::size_t ch, float* const* out) {
  if (ch == 1) {
    float* o = out[0];
    for (std::size_t f = 0; f < frames; ++f) o[f] = Conv(src + f * B);
  } else if (ch == 2) {
    float* l = out[0];
    float* r = out[1];
    for (std::size_t f = 0; f < frames; ++f) {
      l[f] = Conv(src + f * 2 * B);
      r[f] = Conv(src + f * 2 * B + B);
    }
  } else {
    const std::size_t stride = ch * B;
    for (std::size_t f = 0; f < frames; ++f) {
      const std::uint8_t* p = src + f * stride;
      for (std::size_t c = 0; c < ch; ++c) out[c][f] = Conv(p + c * B);
    }
  }
}

template <bool BE>
bool dispatch(const SampleEncoding& e, const std::uint8_t* src, std::size_t frames, std::size_t ch, float* const* out) {
  if (e.is_float) {
    if (e.bytes_per_sample == 4) convert<4, f32_sample<BE>>(src, frames, ch, out);
    else if (e.bytes_per_sample == 8) convert<8, f64_sample<BE>>(src, frames, ch, out);
    else return false;
    return true;
  }
  switch (e.bytes_per_sample) {
    case 1:
      if (e.is_unsigned) convert<1, int_sample<1, BE, true>>(src, frames, ch, out);
      else convert<1, int_sample<1, BE, false>>(src, frames, ch, out);
      return true;
    case 2:
      if (e.is_unsigned) convert<2, int_sample<2, BE, true>>(src, frames, ch, out);
      else convert<2, int_sample<2, BE, false>>(src, frames, ch, out);
      return true;
    case 3:
      if (e.is_unsigned) convert<3, int_sample<3, BE, true>>(src, frames, ch, out);
      else convert<3, int_sample<3, BE, false>>(src, frames, ch, out);
      return true;
    case 4:
      if (e.is_unsigned) convert<4, int_sample<4, BE, true>>(src, frames, ch, out);
      else convert<4, int_sample<4, BE, false>>(src, frames, ch, out);
      return true;
    default:
      return false;
  }
}

}  // namespace

AudioResult<std::uint64_t> frames_of(std::span<const std::uint8_t> data, const SampleEncoding& enc,
                                     std::uint16_t channels, std::uint64_t declared_frames) {
  std::uint64_t frame_size = 0;
  if (__builtin_mul_overflow(std::uint64_t{channels}, enc.bytes_per_sample, &frame_size) || frame_size == 0)
    return std::unexpected(AudioError::malformed("zero-sized sample frame"));
  const std::uint64_t frames = std::min<std::uint64_t>(data.size() / frame_size, declared_frames);
  std::uint64_t total = 0;
  if (__builtin_mul_overflow(frames, std::uint64_t{channels}, &total))
    return std::unexpected(AudioError::too_large("sample count overflows"));
  if (total > kDecodeLimit)
    return std::unexpected(
        AudioError::too_large(fmt::format("{} samples exceeds the {}-sample decode limit", total, kDecodeLimit)));
  const bool width_ok = enc.is_float ? (enc.bytes_per_sample == 4 || enc.bytes_per_sample == 8)
                                     : (enc.bytes_per_sample >= 1 && enc.bytes_per_sample <= 4);
  if (!width_ok)
    return std::unexpected(AudioError::unsupported(fmt::format("{}-byte samples", enc.bytes_per_sample)));
  return frames;
}

void convert_frames(const std::uint8_t* data, const SampleEncoding& enc, std::uint16_t channels, std::uint64_t frames,
                    float* const* out) {
  if (enc.big_endian) dispatch<true>(enc, data, frames, channels, out);
  else dispatch<false>(enc, data, frames, channels, out);
}

AudioResult<std::vector<std::vector<float>>> deinterleave(std::span<const std::uint8_t> data, const SampleEncoding& enc,
                                                          std::uint16_t channels, std::uint64_t declared_frames) {
  auto frames = frames_of(data, enc, channels, declared_frames);
  if (!frames) return std::unexpected(frames.error());
  std::vector<std::vector<float>> out(channels);
  std::vector<float*> ptrs(channels);
  for (std::size_t c = 0; c < channels; ++c) {
    size_channel(out[c], static_cast<std::size_t>(*frames));
    ptrs[c] = out[c].data();
  }
  convert_frames(data.data(), enc, channels, *frames, ptrs.data());
  return out;
}

// ---------------------------------------------------------------------------
// Writing.

std::vector<Quantizer> Quantizer::per_channel(std::uint32_t bits, bool dither, std::size_t channels) {
  bits = std::clamp<std::uint32_t>(bits, 2, 32);
  std::vector<Quantizer> q(channels);
  for (std::size_t k = 0; k < channels; ++k) {
    std::uint64_t seed = ((std::uint64_t(k) + 1) * 0xd1b54a32d192ed03ull) ^ 0x9e3779b97f4a7c15ull;
    q[k].state = seed == 0 ? 1 : seed;
    q[k].bits = bits;
    q[k].dither = dither;
  }
  return q;
}

namespace {

template <unsigned B, bool BE>
inline void put_int(std::uint8_t* d, std::int32_t q) {
  const auto u = static_cast<std::uint32_t>(q);
  if constexpr (BE) {
    for (unsigned i = 0; i < B; ++i) d[i] = static_cast<std::uint8_t>(u >> (8 * (B - 1 - i)));
  } else {
    for (unsigned i = 0; i < B; ++i) d[i] = static_cast<std::uint8_t>(u >> (8 * i));
  }
}

template <bool BE>
inline void put_f32(std::uint8_t* d, float x) {
  if (std::isnan(x)) x = 0.0f;
  x = std::clamp(x, -1.0f, 1.0f);
  std::uint32_t u = std::bit_cast<std::uint32_t>(x);
  if constexpr (BE) u = __builtin_bswap32(u);
  std::memcpy(d, &u, 4);
}

template <unsigned B, bool BE, bool Float>
inline void put_sample(std::uint8_t* d, float x, Quantizer& q) {
  if constexpr (Float) put_f32<BE>(d, x);
  else put_int<B, BE>(d, q.quantize(x));
}

// One block of `n` frames into the interleaved bytes at `dst`. `src[j]` holds
// `avail[j]` samples of channel j (silence after them). Frames are walked in order
// with every channel's quantizer advanced in turn: the dither generators are
// independent chains, so working on several at once keeps the processor busy.
template <unsigned B, bool BE, bool Float, std::size_t Fixed>
void fill_block(std::uint8_t* dst, const float* const* src, const std::size_t* avail, std::size_t ch, std::size_t n,
                Quantizer* qs) {
  if constexpr (Fixed > 0) {
    Quantizer local[Fixed];
    for (std::size_t j = 0; j < Fixed; ++j) local[j] = qs[j];
    for (std::size_t f = 0; f < n; ++f) {
      for (std::size_t j = 0; j < Fixed; ++j) {
        const float x = f < avail[j] ? src[j][f] : 0.0f;
        put_sample<B, BE, Float>(dst + (f * Fixed + j) * B, x, local[j]);
      }
    }
    for (std::size_t j = 0; j < Fixed; ++j) qs[j] = local[j];
  } else {
    for (std::size_t f = 0; f < n; ++f) {
      for (std::size_t j = 0; j < ch; ++j) {
        const float x = f < avail[j] ? src[j][f] : 0.0f;
        put_sample<B, BE, Float>(dst + (f * ch + j) * B, x, qs[j]);
      }
    }
  }
}

template <unsigned B, bool BE, bool Float>
io::Status write_blocks(io::Out& out, std::vector<std::uint8_t>& scratch, Channels channels, std::uint64_t frames,
                        std::span<Quantizer> qs) {
  const std::size_t ch = qs.size();
  const std::size_t stride = ch * B;
  std::vector<const float*> src(ch);
  std::vector<std::size_t> avail(ch);
  for (std::uint64_t start = 0; start < frames; start += kWriteBlock) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kWriteBlock, frames - start));
    scratch.clear();
    scratch.resize(n * stride);
    for (std::size_t j = 0; j < ch; ++j) {
      src[j] = nullptr;
      avail[j] = 0;
      if (j < channels.size() && channels[j].size() > start) {
        src[j] = channels[j].data() + start;
        avail[j] = static_cast<std::size_t>(std::min<std::uint64_t>(channels[j].size() - start, n));
      }
    }
    switch (ch) {
      case 1: fill_block<B, BE, Float, 1>(scratch.data(), src.data(), avail.data(), ch, n, qs.data()); break;
      case 2: fill_block<B, BE, Float, 2>(scratch.data(), src.data(), avail.data(), ch, n, qs.data()); break;
      default: fill_block<B, BE, Float, 0>(scratch.data(), src.data(), avail.data(), ch, n, qs.data()); break;
    }
    if (auto s = out.write_all(scratch); !s) return s;
  }
  return {};
}

}  // namespace

io::Status write_interleaved(io::Out& out, std::vector<std::uint8_t>& scratch, Channels channels,
                             std::uint64_t frames, std::span<Quantizer> quantizers, std::uint32_t bits,
                             bool is_float, bool big_endian) {
  if (quantizers.empty() || frames == 0) return {};
  if (is_float) {
    return big_endian ? write_blocks<4, true, true>(out, scratch, channels, frames, quantizers)
                      : write_blocks<4, false, true>(out, scratch, channels, frames, quantizers);
  }
  switch (bits) {
    case 16:
      return big_endian ? write_blocks<2, true, false>(out, scratch, channels, frames, quantizers)
                        : write_blocks<2, false, false>(out, scratch, channels, frames, quantizers);
    case 24:
      return big_endian ? write_blocks<3, true, false>(out, scratch, channels, frames, quantizers)
                        : write_blocks<3, false, false>(out, scratch, channels, frames, quantizers);
    default:
      return big_endian ? write_blocks<4, true, false>(out, scratch, channels, frames, quantizers)
                        : write_blocks<4, false, false>(out, scratch, channels, frames, quantizers);
  }
}

}  // namespace zadoziv::pcm
