#include "audio-io/pcm.hpp"

#include "base/bytes.hpp"
#include "base/memory.hpp"
#include "base/simd.hpp"

#include <fmt/format.h>

#include <bit>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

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

// Samples converted per step: the interleaved floats of one block stay in the first-level
// cache between the conversion and the split into channels.
constexpr std::size_t kBlockSamples = 4096;

// A left-justified integer sample (top bit at bit 31) as a float. Scaling by a power of
// two after the rounding to float gives the same value as scaling in double and rounding
// once.
inline float from_top(std::uint32_t v) { return static_cast<float>(static_cast<std::int32_t>(v)) * 0x1p-31f; }

// A float's bits, or 0 when they are no finite number.
inline float finite_or_zero(std::uint32_t v) {
  return (v & 0x7f800000u) != 0x7f800000u ? std::bit_cast<float>(v) : 0.0f;
}

inline std::uint16_t load16(const std::uint8_t* p) {
  std::uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
inline std::uint32_t load32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline std::uint64_t load64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

// One kernel per stored form: n samples at p to n floats at out. Written as plain loops
// that the compiler vectorises, and built for AVX2 processors too.
ZADOZIV_AVX2_CLONES void u8_run(const std::uint8_t* p, std::size_t n, float* out) {
  for (std::size_t i = 0; i < n; ++i) out[i] = from_top(std::uint32_t(p[i] ^ 0x80u) << 24);
}
ZADOZIV_AVX2_CLONES void s8_run(const std::uint8_t* p, std::size_t n, float* out) {
  for (std::size_t i = 0; i < n; ++i) out[i] = from_top(std::uint32_t(p[i]) << 24);
}
ZADOZIV_AVX2_CLONES void s16le_run(const std::uint8_t* p, std::size_t n, float* out) {
  for (std::size_t i = 0; i < n; ++i) out[i] = from_top(std::uint32_t(load16(p + 2 * i)) << 16);
}
ZADOZIV_AVX2_CLONES void s16be_run(const std::uint8_t* p, std::size_t n, float* out) {
  for (std::size_t i = 0; i < n; ++i) out[i] = from_top(std::uint32_t(__builtin_bswap16(load16(p + 2 * i))) << 16);
}
ZADOZIV_AVX2_CLONES void s32le_run(const std::uint8_t* p, std::size_t n, float* out) {
  for (std::size_t i = 0; i < n; ++i) out[i] = from_top(load32(p + 4 * i));
}
ZADOZIV_AVX2_CLONES void s32be_run(const std::uint8_t* p, std::size_t n, float* out) {
  for (std::size_t i = 0; i < n; ++i) out[i] = from_top(__builtin_bswap32(load32(p + 4 * i)));
}
ZADOZIV_AVX2_CLONES void f32le_run(const std::uint8_t* p, std::size_t n, float* out) {
  for (std::size_t i = 0; i < n; ++i) out[i] = finite_or_zero(load32(p + 4 * i));
}
ZADOZIV_AVX2_CLONES void f32be_run(const std::uint8_t* p, std::size_t n, float* out) {
  for (std::size_t i = 0; i < n; ++i) out[i] = finite_or_zero(__builtin_bswap32(load32(p + 4 * i)));
}
template <bool BE>
inline float f64_sample(const std::uint8_t* p) {
  std::uint64_t v = load64(p);
  if constexpr (BE) v = __builtin_bswap64(v);
  return finite_or_zero(std::bit_cast<std::uint32_t>(static_cast<float>(std::bit_cast<double>(v))));
}
ZADOZIV_AVX2_CLONES void f64le_run(const std::uint8_t* p, std::size_t n, float* out) {
  for (std::size_t i = 0; i < n; ++i) out[i] = f64_sample<false>(p + 8 * i);
}
ZADOZIV_AVX2_CLONES void f64be_run(const std::uint8_t* p, std::size_t n, float* out) {
  for (std::size_t i = 0; i < n; ++i) out[i] = f64_sample<true>(p + 8 * i);
}

// Three-byte samples: one four-byte load per sample, the byte after the sample shifted
// or masked away; the last sample, whose next byte may lie outside the data, on its own.
template <bool BE>
inline std::uint32_t s24_at(const std::uint8_t* p) {
  return BE ? __builtin_bswap32(load32(p)) & 0xffffff00u : load32(p) << 8;
}
template <bool BE>
inline std::uint32_t s24_last(const std::uint8_t* p) {
  return BE ? bytes::be24(p) << 8 : bytes::le24(p) << 8;
}
template <bool BE>
void s24_scalar(const std::uint8_t* p, std::size_t n, float* out) {
  if (n == 0) return;
  for (std::size_t i = 0; i + 1 < n; ++i) out[i] = from_top(s24_at<BE>(p + 3 * i));
  out[n - 1] = from_top(s24_last<BE>(p + 3 * (n - 1)));
}

#if defined(__x86_64__)
// Eight samples a step: two 16-byte loads twelve bytes apart put four samples in each
// half of a register, and one byte shuffle moves every sample's bytes to the top three
// of its own 32-bit lane. Each load reads four bytes past its samples, so the last
// steps are left to s24_scalar.
template <bool BE>
__attribute__((target("avx2"))) void s24_avx2(const std::uint8_t* p, std::size_t n, float* out) {
  const __m256i shuffle = BE ? _mm256_setr_epi8(-1, 2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9,  //
                                                -1, 2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9)
                             : _mm256_setr_epi8(-1, 0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11,  //
                                                -1, 0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11);
  const __m256 scale = _mm256_set1_ps(0x1p-31f);
  std::size_t i = 0;
  for (; i + 10 <= n; i += 8) {
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 3 * i));
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 3 * i + 12));
    const __m256i v = _mm256_shuffle_epi8(_mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1), shuffle);
    _mm256_storeu_ps(out + i, _mm256_mul_ps(_mm256_cvtepi32_ps(v), scale));
  }
  s24_scalar<BE>(p + 3 * i, n - i, out + i);
}

bool has_avx2() {
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
}
#endif

template <bool BE>
void s24_run(const std::uint8_t* p, std::size_t n, float* out) {
#if defined(__x86_64__)
  if (has_avx2()) return s24_avx2<BE>(p, n, out);
#endif
  s24_scalar<BE>(p, n, out);
}

using Run = void (*)(const std::uint8_t*, std::size_t, float*);

// The kernel of an encoding frames_of accepted.
Run run_for(const SampleEncoding& e) {
  const bool be = e.big_endian;
  if (e.is_float) {
    if (e.bytes_per_sample == 4) return be ? f32be_run : f32le_run;
    return be ? f64be_run : f64le_run;
  }
  switch (e.bytes_per_sample) {
    case 1: return e.is_unsigned ? u8_run : s8_run;
    case 2: return be ? s16be_run : s16le_run;
    case 3: return be ? s24_run<true> : s24_run<false>;
    default: return be ? s32be_run : s32le_run;
  }
}

// Interleaved floats to channels: `frames` frames of `ch` channels at `in`, channel c to
// out[c] + at.
ZADOZIV_AVX2_CLONES void split_stereo(const float* in, std::size_t frames, float* l, float* r) {
  for (std::size_t f = 0; f < frames; ++f) {
    l[f] = in[2 * f];
    r[f] = in[2 * f + 1];
  }
}
void split(const float* in, std::size_t frames, std::size_t ch, float* const* out, std::size_t at) {
  if (ch == 2) return split_stereo(in, frames, out[0] + at, out[1] + at);
  for (std::size_t c = 0; c < ch; ++c) {
    float* o = out[c] + at;
    for (std::size_t f = 0; f < frames; ++f) o[f] = in[f * ch + c];
  }
}

// Frames per block for `ch` channels (at least one).
std::size_t block_frames(std::size_t ch) { return std::max<std::size_t>(kBlockSamples / ch, 1); }

}  // namespace

AudioResult<std::uint64_t> frames_of(std::uint64_t data_bytes, const SampleEncoding& enc, std::uint16_t channels,
                                     std::uint64_t declared_frames) {
  std::uint64_t frame_size = 0;
  if (__builtin_mul_overflow(std::uint64_t{channels}, enc.bytes_per_sample, &frame_size) || frame_size == 0)
    return std::unexpected(AudioError::malformed("zero-sized sample frame"));
  const std::uint64_t frames = std::min<std::uint64_t>(data_bytes / frame_size, declared_frames);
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
  const Run run = run_for(enc);
  if (channels == 1) return run(data, static_cast<std::size_t>(frames), out[0]);
  const std::size_t step = block_frames(channels), frame_bytes = enc.bytes_per_sample * channels;
  float stack[kBlockSamples];
  std::vector<float> heap(channels > kBlockSamples ? channels : 0);
  float* const scratch = heap.empty() ? stack : heap.data();
  for (std::size_t at = 0; at < frames; at += step) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(step, frames - at));
    run(data + at * frame_bytes, n * channels, scratch);
    split(scratch, n, channels, out, at);
  }
}

void append_frames(const std::uint8_t* data, const SampleEncoding& enc, std::uint16_t channels, std::uint64_t frames,
                   std::span<std::vector<float>> lists, BlockSink* sink) {
  const Run run = run_for(enc);
  const std::size_t step = block_frames(channels), frame_bytes = enc.bytes_per_sample * channels;
  std::vector<float> interleaved(channels == 1 ? 0 : step * channels), planar(step * channels);
  std::vector<float*> ptrs(channels);
  for (std::size_t c = 0; c < channels; ++c) ptrs[c] = planar.data() + c * step;
  for (std::size_t at = 0; at < frames; at += step) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(step, frames - at));
    if (channels == 1) {
      run(data + at * frame_bytes, n, planar.data());
    } else {
      run(data + at * frame_bytes, n * channels, interleaved.data());
      split(interleaved.data(), n, channels, ptrs.data(), 0);
    }
    for (std::size_t c = 0; c < channels; ++c) {
      lists[c].insert(lists[c].end(), ptrs[c], ptrs[c] + n);
      if (sink) sink->block(c, {ptrs[c], n});
    }
  }
}

AudioResult<std::vector<std::vector<float>>> deinterleave(std::span<const std::uint8_t> data, const SampleEncoding& enc,
                                                          std::uint16_t channels, std::uint64_t declared_frames) {
  auto frames = frames_of(data.size(), enc, channels, declared_frames);
  if (!frames) return std::unexpected(frames.error());
  std::vector<std::vector<float>> out(channels);
  for (auto& c : out) mem::reserve_prefaulted(c, static_cast<std::size_t>(*frames));
  append_frames(data.data(), enc, channels, *frames, out);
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

// NaN to 0, clipped to [-1, 1], signed zeros kept: what the quantizer scales.
inline float clip_sample(float x) {
  x = x == x ? x : 0.0f;
  x = x < -1.0f ? -1.0f : x;
  return x > 1.0f ? 1.0f : x;
}

// What the float writer stores: a finite sample as it is, beyond +-1 too (a float file
// keeps the overs that an integer one must clip), and NaN or an infinity as 0, which is
// what every reader makes of them.
inline float float_sample(float x) { return std::fabs(x) <= 3.40282347e38f ? x : 0.0f; }

// Quantizer::quantize without dither, in two loops over a short run that the compiler
// vectorises (one loop mixing the float clipping with the double arithmetic would not
// be). Rounding half away from zero and truncating cannot go below -2^(bits-1); above,
// the rounded value is clamped while still a double (whole or within 2^31 + 1, exactly
// representable), which gives what clamping the truncated 64-bit integer gives.
// Returns how many samples lay beyond full scale (above 1 or below -1), counted in the
// clipping loop.
ZADOZIV_AVX2_CLONES std::uint64_t quantize_plain(const float* x, std::size_t n, std::uint32_t bits, std::int32_t* out) {
  const double scale = static_cast<double>(std::uint64_t{1} << (bits - 1));
  constexpr std::size_t kRun = 256;
  float clipped[kRun];
  std::uint64_t count = 0;
  for (std::size_t at = 0; at < n; at += kRun) {
    const std::size_t m = std::min(kRun, n - at);
    std::uint32_t over = 0;
    for (std::size_t i = 0; i < m; ++i) {
      over += (x[at + i] > 1.0f) | (x[at + i] < -1.0f);
      clipped[i] = clip_sample(x[at + i]);
    }
    for (std::size_t i = 0; i < m; ++i) {
      const double v = static_cast<double>(clipped[i]) * scale;
      double t = v + std::copysign(0.49999999999999994, v);
      t = t > scale - 1.0 ? scale - 1.0 : t;
      out[at + i] = static_cast<std::int32_t>(t);
    }
    count += over;
  }
  return count;
}

}  // namespace

void Quantizer::quantize_block(const float* x, std::size_t n, std::int32_t* out) {
  if (dither) {
    for (std::size_t i = 0; i < n; ++i) out[i] = quantize(x[i]);
  } else {
    clipped += quantize_plain(x, n, bits, out);
  }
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
  x = float_sample(x);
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

// Float samples as put_f32 writes them one by one, stored through a pointer that may
// alias the byte buffer.
typedef float __attribute__((may_alias)) AliasFloat;
ZADOZIV_AVX2_CLONES void float_mono(const float* in, std::size_t n, AliasFloat* out) {
  for (std::size_t f = 0; f < n; ++f) out[f] = float_sample(in[f]);
}
ZADOZIV_AVX2_CLONES void float_stereo(const float* l, const float* r, std::size_t n, AliasFloat* out) {
  for (std::size_t f = 0; f < n; ++f) {
    out[2 * f] = float_sample(l[f]);
    out[2 * f + 1] = float_sample(r[f]);
  }
}
typedef std::uint32_t __attribute__((may_alias)) AliasWord;
ZADOZIV_AVX2_CLONES void swap_words(AliasWord* w, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) w[i] = __builtin_bswap32(w[i]);
}

template <bool BE>
void fill_float_block(std::uint8_t* dst, const float* const* src, const std::size_t* avail, std::size_t ch,
                      std::size_t n, Quantizer* qs) {
  auto* out = reinterpret_cast<AliasFloat*>(dst);
  const bool whole = std::all_of(avail, avail + ch, [&](std::size_t a) { return a == n; });
  if (whole && ch == 1) {
    float_mono(src[0], n, out);
  } else if (whole && ch == 2) {
    float_stereo(src[0], src[1], n, out);
  } else {
    fill_block<4, false, true, 0>(dst, src, avail, ch, n, qs);
  }
  if constexpr (BE) swap_words(reinterpret_cast<AliasWord*>(dst), n * ch);
}

// Integers without dither: each channel's block quantized several samples at a time,
// then laid out frame by frame.
template <unsigned B, bool BE>
void fill_plain_block(std::uint8_t* dst, const float* const* src, const std::size_t* avail, std::size_t ch,
                      std::size_t n, Quantizer* qs, std::int32_t* ints) {
  for (std::size_t j = 0; j < ch; ++j) {
    qs[j].quantize_block(src[j], avail[j], ints + j * n);
    std::fill(ints + j * n + avail[j], ints + (j + 1) * n, 0);  // silence quantizes to 0
  }
  for (std::size_t f = 0; f < n; ++f)
    for (std::size_t j = 0; j < ch; ++j) put_int<B, BE>(dst + (f * ch + j) * B, ints[j * n + f]);
}

template <unsigned B, bool BE, bool Float>
io::Status write_blocks(io::Out& out, std::vector<std::uint8_t>& scratch, Channels channels, std::uint64_t frames,
                        std::span<Quantizer> qs) {
  const std::size_t ch = qs.size();
  const std::size_t stride = ch * B;
  std::vector<const float*> src(ch);
  std::vector<std::size_t> avail(ch);
  const bool plain = !Float && !qs[0].dither;
  std::vector<std::int32_t> ints(plain ? static_cast<std::size_t>(std::min<std::uint64_t>(kWriteBlock, frames)) * ch : 0);
  for (std::uint64_t start = 0; start < frames; start += kWriteBlock) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kWriteBlock, frames - start));
    // Every byte of the block is written below: no clearing first.
    scratch.resize(n * stride);
    for (std::size_t j = 0; j < ch; ++j) {
      src[j] = nullptr;
      avail[j] = 0;
      if (j < channels.size() && channels[j].size() > start) {
        src[j] = channels[j].data() + start;
        avail[j] = static_cast<std::size_t>(std::min<std::uint64_t>(channels[j].size() - start, n));
      }
    }
    if constexpr (Float) {
      fill_float_block<BE>(scratch.data(), src.data(), avail.data(), ch, n, qs.data());
    } else if (plain) {
      fill_plain_block<B, BE>(scratch.data(), src.data(), avail.data(), ch, n, qs.data(), ints.data());
    } else {
      switch (ch) {
        case 1: fill_block<B, BE, Float, 1>(scratch.data(), src.data(), avail.data(), ch, n, qs.data()); break;
        case 2: fill_block<B, BE, Float, 2>(scratch.data(), src.data(), avail.data(), ch, n, qs.data()); break;
        default: fill_block<B, BE, Float, 0>(scratch.data(), src.data(), avail.data(), ch, n, qs.data()); break;
      }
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
