/*
 * Tests the PCM layer in both directions: deinterleave and convert_frames turn stored bytes into
 * float channels, while Quantizer and write_interleaved turn floats back into bytes. Small cases
 * use hand-worked bytes. The larger ones compare the block conversions, bit for bit, with a plain
 * sample-by-sample version over fixed-seed random data, so a failure repeats on the next run.
 * Quantizer carries state, its generator and its clip count, so a comparison needs two instances
 * that start equal and see the same samples in the same order.
 */
#include "audio-io/pcm.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <numbers>

namespace zadoziv::pcm {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Little-endian integers of the given width. One byte means unsigned, as WAV stores it.
SampleEncoding le(std::uint64_t bytes) { return {false, false, bytes == 1, bytes}; }

// Decodes as mono. The cap of 1000 frames is above what the callers pass, so the data length
// decides. On an error the empty result makes the caller's comparison fail too.
std::vector<float> one(const Bytes& data, SampleEncoding enc) {
  auto r = deinterleave(data, enc, 1, 1000);
  EXPECT_TRUE(r) << (r ? "" : r.error().to_string());
  return r ? (*r)[0] : std::vector<float>{};
}

TEST(Deinterleave, IntegerFullScaleMapsToMinusOneUpToJustBelowOne) {
  // 0x8000 is -32768, divided by 32768 gives -1; 0x7FFF is 32767 and stays one step below 1.
  EXPECT_EQ(one({0x00, 0x80, 0xFF, 0x7F}, le(2)), (std::vector<float>{-1.0f, 0.999969482421875f}));
  // Unsigned bytes are centred on 0x80: 0x80 gives 0, 0x00 gives -128/128 and 0xFF gives 127/128.
  EXPECT_EQ(one({0x80, 0x00, 0xFF}, le(1)), (std::vector<float>{0.0f, -1.0f, 127.0f / 128.0f}));
  EXPECT_EQ(one({0x80, 0x00, 0x00, 0x7F, 0xFF, 0xFF}, {false, true, false, 3}),
            (std::vector<float>{-1.0f, 8388607.0f / 8388608.0f}));
  EXPECT_EQ(one({0x56, 0x34, 0x12}, le(3)), (std::vector<float>{float(0x123456) / 8388608.0f}));
  // 32-bit integers round to the nearest float.
  EXPECT_EQ(one({0xFF, 0xFF, 0xFF, 0x7F}, le(4)), (std::vector<float>{1.0f}));
}

TEST(Deinterleave, NonFiniteFloatsBecomeZero) {
  auto f32 = [](float x) {
    Bytes b(4);
    std::memcpy(b.data(), &x, 4);
    return b;
  };
  Bytes data;
  for (float x : {NAN, INFINITY, -INFINITY, 0.25f}) {
    auto b = f32(x);
    data.insert(data.end(), b.begin(), b.end());
  }
  EXPECT_EQ(one(data, {true, false, false, 4}), (std::vector<float>{0, 0, 0, 0.25f}));
  // 1e300 is finite as a double but overflows to infinity as a float, so the test for finite
  // values has to come after narrowing.
  double big = 1e300, half = -0.5;
  Bytes d64(16);
  std::memcpy(d64.data(), &big, 8);
  std::memcpy(d64.data() + 8, &half, 8);
  EXPECT_EQ(one(d64, {true, false, false, 8}), (std::vector<float>{0.0f, -0.5f}));
  // Big-endian float.
  EXPECT_EQ(one({0x3F, 0x00, 0x00, 0x00}, {true, true, false, 4}), (std::vector<float>{0.5f}));
}

TEST(Deinterleave, FramesAreTheSmallerOfDataAndDeclared) {
  // Ten bytes hold two 4-byte frames and two bytes over. The five declared frames lose to the
  // data; in the later call one declared frame wins.
  const Bytes data(10, 0);
  auto five = deinterleave(data, le(2), 2, 5);
  ASSERT_TRUE(five);
  ASSERT_EQ(five->size(), 2u);
  EXPECT_EQ((*five)[0].size(), 2u);
  EXPECT_EQ((*five)[1].size(), 2u);
  auto one_frame = deinterleave(data, le(2), 2, 1);
  EXPECT_EQ((*one_frame)[1].size(), 1u);
  // Stereo 16-bit, interleaved L R.
  auto lr = deinterleave(Bytes{0x00, 0x40, 0x00, 0xC0}, le(2), 2, 10);
  EXPECT_EQ((*lr)[0], std::vector<float>{0.5f});
  EXPECT_EQ((*lr)[1], std::vector<float>{-0.5f});
}

TEST(Deinterleave, Errors) {
  // No channels means a frame of 0 bytes, which must be refused before the data length is divided
  // by it.
  auto zero = deinterleave(Bytes(4), le(2), 0, 10);
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error().to_string(), "malformed audio: zero-sized sample frame");

  // 2^29 + 1 stereo frames of 1-byte samples: 2 samples over the limit. The bytes are
  // a reserved, untouched mapping, since the limit is checked before any is read.
  const std::size_t len = (std::size_t{1} << 30) + 2;
  void* m = ::mmap(nullptr, len, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(m, MAP_FAILED);
  // The largest possible declared count leaves the data length to set the number of frames.
  auto over = deinterleave({static_cast<const std::uint8_t*>(m), len}, le(1), 2, UINT64_MAX);
  ::munmap(m, len);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().kind(), AudioErrorKind::TooLarge);
  EXPECT_EQ(over.error().to_string(), "audio too large: 1073741826 samples exceeds the 1073741824-sample decode limit");
}

// Every stored form, read sample by sample the plain way: the conversions must give
// these floats bit for bit, whatever the channel count and wherever a block ends.
float plain_sample(const std::uint8_t* p, const SampleEncoding& e) {
  // The reference for the test below. It gathers the bytes into one integer, then either
  // reinterprets them as a float or scales them as a signed value.
  const unsigned b = static_cast<unsigned>(e.bytes_per_sample);
  std::uint64_t v = 0;
  for (unsigned i = 0; i < b; ++i) v = e.big_endian ? (v << 8 | p[i]) : (v | std::uint64_t(p[i]) << (8 * i));
  if (e.is_float) {
    // Doubles are narrowed before the finite check, so one too large for a float comes out as 0.
    const float f = b == 4 ? std::bit_cast<float>(static_cast<std::uint32_t>(v))
                           : static_cast<float>(std::bit_cast<double>(v));
    return std::isfinite(f) ? f : 0.0f;
  }
  // Flipping the top bit turns unsigned into two's complement: 0x80 becomes 0 and 0x00 becomes
  // 0x80, which is -128.
  if (e.is_unsigned) v ^= 0x80u << (8 * (b - 1));
  // Moving the sample to the top of 32 bits puts its sign bit in place, so one divisor serves each
  // width. 16-bit 0x4000 becomes 0x40000000, and over 2^31 that is 0.5.
  const auto s = static_cast<std::int32_t>(static_cast<std::uint32_t>(v << (32 - 8 * b)));
  // The division is exact in double, so the value is rounded once, in the cast to float.
  return static_cast<float>(static_cast<double>(s) / 2147483648.0);
}

TEST(Deinterleave, EveryFormBitForBitAsReadPlainly) {
  const SampleEncoding forms[] = {
      {false, false, true, 1}, {false, true, false, 1}, {false, false, false, 2}, {false, true, false, 2},
      {false, false, false, 3}, {false, true, false, 3}, {false, false, false, 4}, {false, true, false, 4},
      {true, false, false, 4},  {true, true, false, 4},  {true, false, false, 8},  {true, true, false, 8},
  };
  // Any seed but 0 works; xorshift started at 0 would give nothing but zeros.
  std::uint64_t x = 0x9e3779b97f4a7c15ull;
  auto next = [&] { return x ^= x << 13, x ^= x >> 7, x ^= x << 17; };
  for (const auto& e : forms) {
    for (const std::uint16_t ch : {1, 2, 3, 6}) {
      // Block boundaries fall at 4096 samples; 5000 frames cross several of them.
      for (const std::size_t frames : {0, 1, 9, 1367, 5000}) {
        const std::size_t bps = e.bytes_per_sample, n = frames * ch;
        // For one frame of 16-bit stereo this is (2 + 2) * 2 - 1 = 7 bytes: a whole frame and
        // three bytes that must be ignored.
        Bytes data((n + ch) * bps - 1);  // and bytes short of a whole frame
        for (auto& byte : data) byte = static_cast<std::uint8_t>(next());
        // Floats: NaN, infinities, huge doubles, denormals and signed zeros among them.
        if (e.is_float) {
          const std::uint64_t special[] = {0x7ff8000000000000ull, 0x7ff0000000000000ull, 0xfff0000000000000ull,
                                           0x7fefffffffffffffull, 0x8000000000000000ull, 0x0000000000000001ull};
          // A step of 7 moves i % 6 on by one each time, so all six special values get their turn.
          // The samples between stay random.
          for (std::size_t i = 0; i < n; i += 7) {
            std::uint64_t v = special[i % 6];
            // In 4-byte form, odd positions get NaN, multiples of 6 get -0.0 and other even
            // positions -infinity.
            if (bps == 4) v = i % 2 ? 0x7fc00000u : (i % 3 ? 0xff800000u : 0x80000000u);
            for (unsigned k = 0; k < bps; ++k)
              data[i * bps + k] = static_cast<std::uint8_t>(e.big_endian ? v >> (8 * (bps - 1 - k)) : v >> (8 * k));
          }
        }
        auto got = deinterleave(data, e, ch, UINT64_MAX);
        ASSERT_TRUE(got);
        // convert_frames writes into buffers the caller has sized, so they are made to hold
        // exactly the frames asked for.
        std::vector<std::vector<float>> given(ch, std::vector<float>(frames));
        std::vector<float*> ptrs;
        for (auto& g : given) ptrs.push_back(g.data());
        convert_frames(data.data(), e, ch, frames, ptrs.data());
        for (std::size_t c = 0; c < ch; ++c) {
          ASSERT_EQ((*got)[c].size(), frames);
          for (std::size_t f = 0; f < frames; ++f) {
            // The interleaved position of frame f, channel c, in bytes.
            const float want = plain_sample(data.data() + (f * ch + c) * bps, e);
            // Compared as bits, so that -0.0 and 0.0 count as different.
            ASSERT_EQ(std::bit_cast<std::uint32_t>((*got)[c][f]), std::bit_cast<std::uint32_t>(want))
                << bps << " bytes, float " << e.is_float << ", big-endian " << e.big_endian << ", " << ch
                << " channels, frame " << f << " of " << frames;
            ASSERT_EQ(std::bit_cast<std::uint32_t>(given[c][f]), std::bit_cast<std::uint32_t>(want));
          }
        }
      }
    }
  }
}

TEST(Quantizer, SeedsAndClamping) {
  auto q = Quantizer::per_channel(16, false, 2);
  ASSERT_EQ(q.size(), 2u);
  // Pins the first channel's starting state; a change to the seeding would alter dithered output
  // and shows up here.
  EXPECT_EQ(q[0].state, 0x4f82338baed89116ull);
  EXPECT_NE(q[1].state, q[0].state);
  // Widths outside 2 to 32 are pulled to the nearer end.
  EXPECT_EQ(Quantizer::per_channel(1, false, 1)[0].bits, 2u);
  EXPECT_EQ(Quantizer::per_channel(40, false, 1)[0].bits, 32u);

  // Whether the sample counts as clipped: it lay beyond full scale (1 itself is not, though
  // it is written one step lower).
  struct Case {
    std::uint32_t bits;
    float x;
    std::int32_t want;
    bool clipped;
  };
  // Halves round away from zero: 2.5 steps give 3 and -2.5 give -3. NaN becomes 0 and is not
  // counted as clipped, while infinity saturates and is.
  const Case cases[] = {
      {16, 2.0f, 32767, true},         {16, -2.0f, -32768, true},       {16, 0.5f, 16384, false},
      {16, NAN, 0, false},             {16, 2.5f / 32768, 3, false},    {16, -2.5f / 32768, -3, false},
      {16, 1.0f, 32767, false},         {16, -1.0f, -32768, false},      {24, 1.0f, 8388607, false},
      {24, -1.0f, -8388608, false},    {32, 1.0f, 2147483647, false},    {32, -1.0f, INT32_MIN, false},
      {16, INFINITY, 32767, true},     {24, 1.5f / 8388608, 2, false},  {16, 32766.6f / 32768, 32767, false},
  };
  for (const auto& c : cases) {
    // A new quantizer for each case, so its clip count can be just 0 or 1.
    Quantizer z{1, c.bits, false};
    EXPECT_EQ(z.quantize(c.x), c.want) << c.bits << " " << c.x;
    EXPECT_EQ(z.clipped, c.clipped ? 1u : 0u) << c.bits << " " << c.x;
  }
}

// Blocks without dither go several samples at a time: every one as quantize gives it,
// at every width, over the values where clipping, rounding and saturation decide.
TEST(Quantizer, BlocksEqualSampleBySample) {
  std::vector<float> x = {NAN, -NAN, INFINITY, -INFINITY, 0.0f, -0.0f, 1.0f, -1.0f, 1.5f, -1.5f, 1e-45f, -1e-45f};
  std::uint64_t s = 88172645463325252ull;
  for (int i = 0; i < 3000; ++i) {
    s ^= s << 13, s ^= s >> 7, s ^= s << 17;
    // Whole millionths from -1 to 1, both ends included.
    x.push_back(static_cast<float>(static_cast<std::int64_t>(s % 2000001) - 1000000) / 1000000.0f);
  }
  // The full range of widths that per_channel lets through.
  for (std::uint32_t bits = 2; bits <= 32; ++bits) {
    // Exactly half a step either side of whole steps, and the largest values below one.
    const float step = std::ldexp(1.0f, 1 - static_cast<int>(bits));
    std::vector<float> v = x;
    for (int k = -40; k <= 40; ++k) {
      // A tie and its neighbour towards zero. At 16 bits with k = 2, 2.5 steps round to 3 but the
      // value just below rounds to 2. At very small widths many of these lie beyond full scale and
      // test clipping instead.
      v.push_back((static_cast<float>(k) + 0.5f) * step);
      v.push_back(std::nextafter((static_cast<float>(k) + 0.5f) * step, 0.0f));
    }
    // At 16 bits this rounds up to 32768 and has to saturate at 32767 without counting as clipped.
    v.push_back(std::nextafter(1.0f, 0.0f));
    v.push_back(-std::nextafter(1.0f, 0.0f));
    // Two equal quantizers, one for the block call and one for single samples, so neither disturbs
    // the other's count.
    Quantizer block{1, bits, false}, one{1, bits, false};
    std::vector<std::int32_t> got(v.size());
    block.quantize_block(v.data(), v.size(), got.data());
    for (std::size_t i = 0; i < v.size(); ++i) ASSERT_EQ(got[i], one.quantize(v[i])) << bits << " bits, " << v[i];
    EXPECT_EQ(block.clipped, one.clipped) << bits;  // counted alike
    EXPECT_GE(block.clipped, 4u) << bits;           // 1.5, -1.5 and the two infinities at least
  }
  // With dither, the block is the samples in turn.
  auto a = Quantizer::per_channel(16, true, 1), b = a;
  std::vector<std::int32_t> got(x.size());
  a[0].quantize_block(x.data(), x.size(), got.data());
  // b was copied before a was used, so both draw the same dither sequence from the same starting
  // state.
  for (std::size_t i = 0; i < x.size(); ++i) ASSERT_EQ(got[i], b[0].quantize(x[i]));
  EXPECT_EQ(a[0].clipped, b[0].clipped);
}

TEST(Quantizer, DitherIsRepeatablePerChannelAndDiffersBetweenChannels) {
  auto run = [](std::size_t channel) {
    // Built anew on each call, so run(0) twice must repeat exactly. Both channels get the same
    // sine, so a difference can come only from their states.
    auto q = Quantizer::per_channel(16, true, channel + 1)[channel];
    std::vector<std::int32_t> out;
    for (int i = 0; i < 1000; ++i) out.push_back(q.quantize(0.3f * std::sin(i * 0.01f)));
    return out;
  };
  EXPECT_EQ(run(0), run(0));
  EXPECT_NE(run(0), run(1));
}

TEST(Quantizer, TpdfDitherStatistics) {
  // A -20 dBFS sine at 16 bits: total error variance is the rounding's 1/12 plus the
  // triangular noise's 1/6 = 0.25 LSB^2, and no error exceeds 1.5 LSB.
  auto q = Quantizer::per_channel(16, true, 1)[0];
  const double amp = std::pow(10.0, -20.0 / 20.0);
  double sum = 0, sum2 = 0, worst = 0;
  const int n = 400000;
  for (int i = 0; i < n; ++i) {
    const float x = static_cast<float>(amp * std::sin(2 * std::numbers::pi * 997.0 * i / 48000.0));
    // The error in 16-bit steps, against the float sample that was really passed in and not the
    // double it came from.
    const double err = q.quantize(x) - double(x) * 32768.0;
    sum += err;
    sum2 += err * err;
    worst = std::max(worst, std::fabs(err));
  }
  const double mean = sum / n, var = sum2 / n - mean * mean;
  // With a variance of 0.25 the mean of 400,000 errors strays by about 0.0008, so 0.01 leaves wide
  // room and still catches a biased rounding.
  EXPECT_NEAR(mean, 0.0, 0.01);
  EXPECT_NEAR(var, 0.25, 0.01);
  EXPECT_LE(worst, 1.5);
}

TEST(WriteInterleaved, LayoutsAndPadding) {
  // Writes to memory and returns the bytes. outs is the channel count of the file and may exceed
  // the channels given.
  auto write = [](std::vector<std::vector<float>> ch, std::size_t outs, std::uint64_t frames, std::uint32_t bits,
                  bool is_float, bool be) {
    io::Out out = io::Out::memory();
    std::vector<std::uint8_t> scratch;
    auto q = Quantizer::per_channel(bits, false, outs);
    auto v = views(ch);
    EXPECT_TRUE(write_interleaved(out, scratch, v, frames, q, bits, is_float, be));
    return out.take_bytes();
  };
  // m1 is one 24-bit step below zero, stored as FF FF FF. The value 0x123456 has three different
  // bytes, so a wrong byte order can't go unnoticed.
  const float m1 = -1.0f / 8388608, x = float(0x123456) / 8388608;
  EXPECT_EQ(write({{m1, x}}, 1, 2, 24, false, false), (Bytes{0xFF, 0xFF, 0xFF, 0x56, 0x34, 0x12}));
  EXPECT_EQ(write({{m1, x}}, 1, 2, 24, false, true), (Bytes{0xFF, 0xFF, 0xFF, 0x12, 0x34, 0x56}));
  // 0.5 * 32768 = 16384 = 0x4000, low byte first.
  EXPECT_EQ(write({{0.5f}}, 1, 1, 16, false, false), (Bytes{0x00, 0x40}));
  EXPECT_EQ(write({{0.5f}}, 1, 1, 32, false, true), (Bytes{0x40, 0x00, 0x00, 0x00}));
  // Float: overs kept as they are, NaN and infinities to 0; integers clip.
  EXPECT_EQ(write({{2.0f, NAN}}, 1, 2, 32, true, false), (Bytes{0, 0, 0, 0x40, 0, 0, 0, 0}));
  // -3 is 0xC0400000 as a float, kept although it lies beyond full scale.
  EXPECT_EQ(write({{-3.0f}}, 1, 1, 32, true, true), (Bytes{0xC0, 0x40, 0, 0}));
  EXPECT_EQ(write({{INFINITY, -INFINITY}}, 1, 2, 32, true, false), (Bytes(8, 0)));
  EXPECT_EQ(write({{2.0f, -3.0f}}, 1, 2, 16, false, false), (Bytes{0xFF, 0x7F, 0x00, 0x80}));
  // A missing second channel is silence; a short channel is padded.
  EXPECT_EQ(write({{0.5f, 0.5f}}, 2, 2, 16, false, false), (Bytes{0x00, 0x40, 0, 0, 0x00, 0x40, 0, 0}));
  // Here the first channel is the short one: its second frame is written as 0 while the other
  // channel goes on.
  EXPECT_EQ(write({{0.5f}, {0.5f, 0.5f}}, 2, 2, 16, false, false), (Bytes{0x00, 0x40, 0x00, 0x40, 0, 0, 0x00, 0x40}));
}

// Floats, and integers without dither, sample by sample the plain way (floats: NaN and
// infinities to 0, the rest as it is; integers: quantize), for every width, channel count and byte order, with
// whole, short and missing channels across block ends.
TEST(WriteInterleaved, BitForBitAsWrittenPlainly) {
  std::uint64_t x = 0x2545F4914F6CDD1Dull;
  auto next = [&] { return x ^= x << 13, x ^= x >> 7, x ^= x << 17; };
  const float odd[] = {NAN, -NAN, INFINITY, -INFINITY, -0.0f, 1e-40f, 1.0f, -1.0f, 1.0000001f, -3e30f};
  for (const std::uint32_t bits : {16u, 24u, 32u, 0u})  // 0: float
    for (const bool be : {false, true})
      for (const std::size_t outs : {1u, 2u, 3u})
        for (const std::size_t frames : {1u, 4096u, 9000u}) {
          const bool is_float = bits == 0;
          const std::uint32_t width = is_float ? 4 : bits / 8;
          std::vector<std::vector<float>> ch(outs);
          for (std::size_t j = 0; j < outs; ++j) {
            // The last channel of several is short, or missing altogether for three.
            const std::size_t len = outs > 1 && j == outs - 1 ? (outs == 3 ? 0 : frames / 2) : frames;
            // About one value in eleven comes from the odd list; the rest lie between -2 and 2, so
            // many of them clip as integers.
            for (std::size_t i = 0; i < len; ++i)
              ch[j].push_back(i % 11 == 0 ? odd[next() % std::size(odd)]
                                          : float(std::int64_t(next() % 4001) - 2000) / 1000.0f);
          }
          io::Out out = io::Out::memory();
          std::vector<std::uint8_t> scratch;
          auto q = Quantizer::per_channel(is_float ? 32 : bits, false, outs);
          auto v = views(ch);
          ASSERT_TRUE(write_interleaved(out, scratch, v, frames, q, is_float ? 32 : bits, is_float, be));
          const Bytes got = out.take_bytes();
          ASSERT_EQ(got.size(), frames * outs * width);
          // A second set that starts equal to the one used by write_interleaved, to give the
          // expected values independently.
          auto plain = Quantizer::per_channel(is_float ? 32 : bits, false, outs);
          for (std::size_t f = 0; f < frames; ++f)
            for (std::size_t j = 0; j < outs; ++j) {
              float s = f < ch[j].size() ? ch[j][f] : 0.0f;
              std::uint32_t u;
              if (is_float) {
                s = std::isfinite(s) ? s : 0.0f;
                u = std::bit_cast<std::uint32_t>(s);
              } else {
                u = static_cast<std::uint32_t>(plain[j].quantize(s));
              }
              std::uint32_t w = 0;
              const std::uint8_t* p = got.data() + (f * outs + j) * width;
              // Rebuilds the sample from its lowest byte up; in big-endian data that byte is the
              // last of the sample.
              for (std::uint32_t k = 0; k < width; ++k) w |= std::uint32_t(p[be ? width - 1 - k : k]) << (8 * k);
              // Cuts the sign extension to the stored width, so a 24-bit -1 is compared as
              // 0xFFFFFF. Four bytes are handled apart because shifting a 32-bit value by 32 is
              // undefined.
              const std::uint32_t mask = width == 4 ? 0xffffffffu : (1u << (8 * width)) - 1;
              ASSERT_EQ(w, u & mask) << bits << " " << be << " " << outs << " " << frames << " frame " << f << " channel " << j;
            }
        }
}

TEST(WriteInterleaved, DitherContinuesAcrossCallsAndBlocks) {
  // One call of 10,000 frames (three blocks) equals two calls that split it unevenly.
  std::vector<float> sine(10000);
  for (std::size_t i = 0; i < sine.size(); ++i) sine[i] = 0.2f * std::sin(0.003f * i);
  // The quantizers are made once and shared by all parts, so their dither state has to carry over
  // from one call to the next.
  auto run = [&](std::initializer_list<std::size_t> parts) {
    io::Out out = io::Out::memory();
    std::vector<std::uint8_t> scratch;
    auto q = Quantizer::per_channel(24, true, 2);
    std::size_t at = 0;
    for (std::size_t n : parts) {
      // Both channels see the same samples; their separate states still give them different
      // dither.
      std::vector<std::span<const float>> v{std::span<const float>(sine).subspan(at, n),
                                            std::span<const float>(sine).subspan(at, n)};
      EXPECT_TRUE(write_interleaved(out, scratch, v, n, q, 24, false, false));
      at += n;
    }
    return out.take_bytes();
  };
  const Bytes whole = run({10000});
  EXPECT_EQ(whole.size(), 10000u * 6);
  // 4097 is one frame past a 4096-frame block, so block ends fall at other places than in the
  // single call. Dither that restarted at a block or a call would change the bytes.
  EXPECT_EQ(whole, run({4097, 5903}));
}

TEST(ValidateLayout, Errors) {
  EXPECT_TRUE(validate_layout(1, 1));
  // Both arguments are wrong here, and the channel count is reported first.
  EXPECT_EQ(validate_layout(0, 0).error().to_string(), "audio encode failed: buffer has no channels");
  // 65535 is the most a 16-bit channel field can hold, so 65536 is refused and 65535 passes.
  EXPECT_EQ(validate_layout(65536, 48000).error().to_string(), "audio encode failed: too many channels");
  EXPECT_TRUE(validate_layout(65535, 48000));
  EXPECT_EQ(validate_layout(2, 0).error().to_string(), "audio encode failed: sample rate is 0");
}

}  // namespace
}  // namespace zadoziv::pcm
