/*
 * Checks AIFF and AIFF-C headers, parsing and streamed writing against byte positions and values
 * worked out by hand. For the parser tests, ext80 makes a sample rate, comm and ssnd make chunk
 * bodies around it and form joins them into a file whose outer size stays 0. That file goes to
 * aiff::parse for the header facts, to read_own for samples, or to decode where the declared frame
 * count matters. The header tests go the other way and inspect what encode and header produce, and
 * the last test writes a real file in steps and reads it back before and after finishing.
 */
#include "audio-io/aiff.hpp"

#include "audio-io/decode.hpp"
#include "helpers.hpp"
#include "support/support.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace zadoziv::aiff {
namespace {

using namespace zadoziv::test;

// The 80-bit extended form of any positive double.
Bytes ext80(double v) {
  int e = 0;
  const double m = std::frexp(v, &e);  // v = m * 2^e, m in [0.5, 1)
  // With m in [0.5, 1) the result lies in [2^63, 2^64), so it fits 64 bits with the top bit set,
  // as the extended form wants for normal numbers. A double's 53 significant bits survive exactly.
  const auto mant = static_cast<std::uint64_t>(std::ldexp(m, 64));
  Bytes b;
  // The format counts from 1.0 rather than 0.5, hence e - 1. For 48000 = 0.732421875 * 2^16 the
  // field is 16383 + 15 = 0x400E and the mantissa starts with 0xBB80.
  be16(b, static_cast<std::uint16_t>(16383 + e - 1));
  for (int i = 7; i >= 0; --i) b.push_back(static_cast<std::uint8_t>(mant >> (8 * i)));
  return b;
}

// Channels and bits are signed so that tests can declare nonsense such as -2 channels, stored as
// 0xFFFE. The body is 18 bytes without a type and 24 with one.
Bytes comm(std::int16_t channels, std::uint32_t frames, std::int16_t bits, const Bytes& rate,
           std::string_view type = {}) {
  Bytes c;
  be16(c, static_cast<std::uint16_t>(channels));
  be32(c, frames);
  be16(c, static_cast<std::uint16_t>(bits));
  c.insert(c.end(), rate.begin(), rate.end());
  if (!type.empty()) {
    // After the four type characters comes an empty compression name: a length byte of 0 and one
    // byte to keep the size even.
    put(c, type);
    c.push_back(0);
    c.push_back(0);
  }
  return c;
}

Bytes ssnd(const Bytes& samples, std::uint32_t offset = 0) {
  Bytes s;
  be32(s, offset);
  be32(s, 0);
  // The gap is filled with 0xEE rather than 0, so a reader that ignored the offset would return
  // wrong samples instead of silence.
  s.resize(s.size() + offset, 0xEE);
  s.insert(s.end(), samples.begin(), samples.end());
  return s;
}

Bytes form(std::string_view type, std::initializer_list<std::pair<std::string_view, Bytes>> chunks) {
  Bytes f;
  put(f, "FORM");
  be32(f, 0);
  put(f, type);
  for (const auto& [id, body] : chunks) chunk_be(f, id, body);
  return f;
}

const Bytes k48k = ext80(48000);

TEST(AiffHeader, SixteenBitStereo) {
  buffer::AudioBuffer b{{ramp(1000, 0.5f), ramp(1000, 0.5f, 1.0f)}, 48000};
  auto f = encode(b, EncodeDepth::Int16, false);
  ASSERT_TRUE(f);
  // The header is 12 bytes of FORM, 26 of COMM and 16 of SSND up to the samples; 1000 frames of
  // two 2-byte samples add 4000.
  ASSERT_EQ(f->size(), 54u + 4000u);
  EXPECT_EQ(id_at(*f, 0), "FORM");
  EXPECT_EQ(get_be32(*f, 4), 4046u);
  EXPECT_EQ(id_at(*f, 8), "AIFF");
  EXPECT_EQ(id_at(*f, 12), "COMM");
  EXPECT_EQ(get_be32(*f, 16), 18u);
  EXPECT_EQ(get_be32(*f, 22), 1000u);
  EXPECT_EQ(Bytes(f->begin() + 28, f->begin() + 38), (Bytes{0x40, 0x0E, 0xBB, 0x80, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(id_at(*f, 38), "SSND");
  // The SSND size covers its offset and block fields as well: 8 + 4000.
  EXPECT_EQ(get_be32(*f, 42), 4008u);
  auto r = read_own(*f);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->info.frames, 1000u);
  EXPECT_EQ(r->info.sample_rate, 48000u);
}

TEST(AiffHeader, ExtendedRates) {
  auto e = extended_rate(44100);
  EXPECT_EQ(Bytes(e.begin(), e.end()), (Bytes{0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(extended_rate(0), (std::array<std::uint8_t, 10>{}));
  // Every 32-bit rate fits the 64-bit mantissa, so the round trip is compared for exact equality.
  for (std::uint32_t r : {1u, 8000u, 11025u, 44100u, 48000u, 192000u, 0xFFFFFFFFu}) {
    auto x = extended_rate(r);
    EXPECT_EQ(read_extended(x.data()), double(r));
  }
}

TEST(AiffHeader, FloatIsAifc) {
  auto h = header(1, 48000, EncodeDepth::Float32, 0);
  ASSERT_TRUE(h);
  // 12 bytes of FORM, 12 of FVER, 44 of COMM and 16 of SSND. The COMM body is 36 because the usual
  // 18 are followed by the type (4), a length byte, the 12-character name and a padding byte.
  ASSERT_EQ(h->size(), 84u);
  EXPECT_EQ(id_at(*h, 8), "AIFC");
  EXPECT_EQ(id_at(*h, 12), "FVER");
  EXPECT_EQ(get_be32(*h, 20), 0xA2805140u);
  EXPECT_EQ(id_at(*h, 24), "COMM");
  EXPECT_EQ(get_be32(*h, 28), 36u);
  EXPECT_EQ(id_at(*h, 50), "fl32");
  EXPECT_EQ((*h)[54], 12);
  EXPECT_EQ(std::string(h->begin() + 55, h->begin() + 67), "32-bit float");
  EXPECT_EQ((*h)[67], 0);
  EXPECT_EQ(id_at(*h, 68), "SSND");
}

TEST(AiffHeader, OddDataIsPaddedOutsideSsnd) {
  buffer::AudioBuffer b{{ramp(7)}, 44100};
  auto f = encode(b, EncodeDepth::Int24, false);
  ASSERT_TRUE(f);
  // Seven 3-byte samples make 21 bytes, so one padding byte follows. FORM's size counts it and
  // SSND's does not.
  EXPECT_EQ(f->size(), 54u + 21u + 1u);
  EXPECT_EQ(get_be32(*f, 4) + 8u, f->size());
  EXPECT_EQ(get_be32(*f, 42), 21u + 8u);
}

TEST(AiffHeader, Refusals) {
  // A 16-bit mono frame is 2 bytes. 0x7FFFFFFC frames plus SSND's 8 bytes make exactly 2^32, one
  // too many for its size field. One frame fewer fits there, but the 46 bytes that FORM adds to
  // the samples overflow the outer size.
  const std::pair<AudioResult<Bytes>, std::string> cases[] = {
      {header(40000, 48000, EncodeDepth::Int16, 0), "audio encode failed: too many channels for AIFF"},
      {header(1, 48000, EncodeDepth::Int16, 1ull << 32), "audio too large: too many frames for AIFF"},
      {header(1, 48000, EncodeDepth::Int16, 0x7FFFFFFC), "audio too large: AIFF data exceeds 4 GiB"},
      {header(1, 48000, EncodeDepth::Int16, 0x7FFFFFFB), "audio too large: AIFF file exceeds 4 GiB"},
  };
  for (const auto& [r, text] : cases) {
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().to_string(), text);
  }
  EXPECT_TRUE(header(1, 48000, EncodeDepth::Int16, 0x7FFFFFE8));  // FORM size 2^32 - 2
  // The FORM size would be 2^32, one frame past the largest file accepted above.
  EXPECT_FALSE(header(1, 48000, EncodeDepth::Int16, 0x7FFFFFE9));
  EXPECT_EQ(Writer::create(io::Out::memory(), 40000, 48000, EncodeDepth::Int16, false).error().to_string(),
            "audio encode failed: too many channels for AIFF");
}

TEST(AiffParse, CompressionTypes) {
  // sowt: little-endian integers in an AIFC.
  auto sowt = read_own(form("AIFC", {{"COMM", comm(1, 2, 16, k48k, "sowt")}, {"SSND", ssnd({0x00, 0x40, 0x00, 0xC0})}}));
  ASSERT_TRUE(sowt);
  // Read low byte first, 00 40 is 0x4000 = 16384, and 16384 / 32768 = 0.5; 00 C0 is -16384. The
  // twos case holds the same values high byte first.
  EXPECT_EQ(sowt->buffer.channels[0], (std::vector<float>{0.5f, -0.5f}));
  auto twos = read_own(form("AIFC", {{"COMM", comm(1, 2, 16, k48k, "twos")}, {"SSND", ssnd({0x40, 0x00, 0xC0, 0x00})}}));
  EXPECT_EQ(twos->buffer.channels[0], (std::vector<float>{0.5f, -0.5f}));
  auto fl64 = aiff::parse(form("AIFC", {{"COMM", comm(2, 1, 64, k48k, "fl64")}, {"SSND", ssnd(Bytes(16))}}));
  EXPECT_EQ(std::get<Parsed>(*fl64).info.sample_format, SampleFormat::Float64);
  EXPECT_EQ(std::get<Parsed>(*fl64).encoding, (pcm::SampleEncoding{true, true, false, 8}));
  auto ima4 = aiff::parse(form("AIFC", {{"COMM", comm(1, 2, 16, k48k, "ima4")}, {"SSND", ssnd(Bytes(68))}}));
  ASSERT_TRUE(ima4);
  // A compression the parser does not handle is a successful result of another type, not an error,
  // and carries the four-character type for the caller.
  ASSERT_TRUE(std::holds_alternative<NotHandled>(*ima4));
  EXPECT_EQ(std::get<NotHandled>(*ima4).compression, (std::array<std::uint8_t, 4>{'i', 'm', 'a', '4'}));
  // In a plain AIFF the type is NONE whatever follows the rate.
  auto plain = aiff::parse(form("AIFF", {{"COMM", comm(1, 1, 8, k48k, "ima4")}, {"SSND", ssnd({0x80})}}));
  EXPECT_EQ(std::get<Parsed>(*plain).info.sample_format, SampleFormat::Int8);
}

TEST(AiffParse, SsndOffsetAndFrameCounts) {
  auto off = read_own(form("AIFF", {{"COMM", comm(1, 1, 16, k48k)}, {"SSND", ssnd({0x40, 0x00}, 4)}}));
  ASSERT_TRUE(off);
  EXPECT_EQ(off->buffer.channels[0], std::vector<float>{0.5f});
  // Pairs of declared and present frames. The smaller one wins, so both give 500, and
  // declared_frames is set just for the second, where 600 were declared and 500 are there.
  const std::pair<std::uint32_t, std::size_t> counts[] = {{500, 600}, {600, 500}};
  for (auto [declared, present] : counts) {
    auto f = form("AIFF", {{"COMM", comm(1, declared, 16, k48k)}, {"SSND", ssnd(Bytes(present * 2))}});
    EXPECT_EQ(std::get<Parsed>(*aiff::parse(f)).info.frames, 500u);
    EXPECT_EQ(read_own(f)->buffer.frames(), 500u);
    // Fewer frames than COMM declares: the file was cut short, and says so.
    EXPECT_EQ(decode(f)->info.declared_frames, declared > present ? std::optional<std::uint64_t>(declared) : std::nullopt);
  }
  // An SSND stated longer than the file: only the frames present.
  Bytes cut = form("AIFF", {{"COMM", comm(1, 1000, 16, k48k)}});
  put(cut, "SSND");
  be32(cut, 8 + 2000);
  // Eight bytes for the offset and block fields, then 20 bytes of samples: 10 mono 16-bit frames
  // out of the 1000 declared.
  cut.resize(cut.size() + 8 + 20, 0);
  EXPECT_EQ(std::get<Parsed>(*aiff::parse(cut)).info.frames, 10u);
  EXPECT_EQ(decode(cut)->info.declared_frames, 1000u);
  // Written to a pipe, the sizes never filled in: COMM's frames and SSND's size left at 0
  // (ffmpeg's), or sox's placeholder of 0x7F000000 bytes of samples. The samples run to
  // the end of the file, and no more are declared than it holds.
  const std::pair<std::uint32_t, std::uint32_t> pipes[] = {{0, 0}, {0x7F000000 / 4, 8 + 0x7F000000}};
  for (auto [frames, size] : pipes) {
    Bytes piped = form("AIFF", {{"COMM", comm(2, frames, 16, k48k)}});
    put(piped, "SSND");
    be32(piped, size);
    be32(piped, 0);
    be32(piped, 0);
    // Ten stereo frames of 4 bytes plus 3 bytes of an eleventh, which must be dropped rather than
    // counted.
    piped.resize(piped.size() + 4 * 10 + 3, 0x11);
    EXPECT_EQ(std::get<Parsed>(*aiff::parse(piped)).info.frames, 10u) << frames;
    EXPECT_EQ(decode(piped)->buffer.frames(), 10u) << frames;
    EXPECT_EQ(decode(piped)->info.declared_frames, std::nullopt) << frames;
  }
  // COMM without SSND: 0 frames.
  auto none = aiff::parse(form("AIFF", {{"COMM", comm(2, 1000, 16, k48k)}}));
  EXPECT_EQ(std::get<Parsed>(*none).info.frames, 0u);
  EXPECT_EQ(std::get<Parsed>(*none).data_length, 0u);
}

TEST(AiffParse, RatesAreRoundedAndRangeChecked) {
  // Halves round up, and both ends of the range, 1 and 10000000, are accepted.
  const std::pair<double, std::uint32_t> ok[] = {{44100.4, 44100}, {44100.5, 44101}, {1.0, 1}, {10'000'000.0, 10'000'000}};
  for (auto [rate, want] : ok) {
    auto p = aiff::parse(form("AIFF", {{"COMM", comm(1, 0, 16, ext80(rate))}}));
    ASSERT_TRUE(p) << rate;
    EXPECT_EQ(std::get<Parsed>(*p).info.sample_rate, want) << rate;
  }
  // 0.5 would round up to 1, so its refusal shows that the range is checked before rounding. The
  // last entry has an exponent of all ones, which is no finite number and gets its own message.
  const std::pair<Bytes, std::string> bad[] = {
      {ext80(0.5), "malformed audio: AIFF sample rate 0.5 out of range"},
      {ext80(20'000'000), "malformed audio: AIFF sample rate 20000000 out of range"},
      {Bytes(10, 0), "malformed audio: AIFF sample rate 0 out of range"},
      {Bytes{0x7F, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0}, "malformed audio: invalid sample rate"},
  };
  for (const auto& [rate, text] : bad) {
    auto p = aiff::parse(form("AIFF", {{"COMM", comm(1, 0, 16, rate)}}));
    ASSERT_FALSE(p) << text;
    EXPECT_EQ(p.error().to_string(), text);
  }
}

TEST(AiffParse, Errors) {
  // The 17-byte COMM is one byte short of the plain form. The AIFC case has the full 18 bytes but
  // lacks the compression type which that form requires.
  const std::pair<Bytes, std::string> cases[] = {
      {Bytes{'F', 'O', 'R', 'M', 0, 0, 0, 0, 'W', 'A', 'V', 'E'}, "malformed audio: not an AIFF/AIFF-C file"},
      {form("AIFF", {{"COMM", Bytes(17)}}), "malformed audio: COMM chunk too short"},
      {form("AIFC", {{"COMM", comm(1, 0, 16, k48k)}}), "malformed audio: COMM chunk too short"},
      {form("AIFF", {{"SSND", ssnd({})}}), "malformed audio: AIFF has no COMM chunk"},
      {form("AIFF", {{"COMM", comm(0, 0, 16, k48k)}}), "malformed audio: AIFF declares zero or negative channels"},
      {form("AIFF", {{"COMM", comm(-2, 0, 16, k48k)}}), "malformed audio: AIFF declares zero or negative channels"},
      {form("AIFF", {{"COMM", comm(1, 0, 0, k48k)}}), "unsupported audio: AIFF sample size 0"},
      {form("AIFF", {{"COMM", comm(1, 0, 33, k48k)}}), "unsupported audio: AIFF sample size 33"},
  };
  for (const auto& [bytes, text] : cases) {
    auto p = aiff::parse(bytes);
    ASSERT_FALSE(p) << text;
    EXPECT_EQ(p.error().to_string(), text);
  }
}

TEST(AiffWriter, UnfinishedReadsAsEmptyAndFinishedAsWritten) {
  const auto dir = zadoziv::testing::scratch_dir("aiff-writer");
  auto out = io::Out::create(dir / "bounce.aiff", 1);  // every write reaches the file at once
  ASSERT_TRUE(out);
  auto w = Writer::create(std::move(*out), 2, 44100, EncodeDepth::Int24, true);
  ASSERT_TRUE(w);
  const std::vector<std::vector<float>> ch{ramp(333), ramp(333, 0.3f)};
  ASSERT_TRUE(w->write(std::span<const std::vector<float>>(ch), 333));
  const Bytes partial = zadoziv::testing::read_file(dir / "bounce.aiff");
  EXPECT_EQ(partial.size(), 54u + 333u * 6);
  // The samples are in the file, yet the header still has to read as empty. By the pipe test
  // above, COMM and SSND sizes both at 0 would make the parser take samples to the end of the
  // file, so an unfinished header must not look like that.
  EXPECT_EQ(read_own(partial)->info.frames, 0u);
  ASSERT_TRUE(w->write(std::span<const std::vector<float>>(ch), 333));
  // Finishing consumes the writer, so the file is read again only after this, when its header must
  // state both blocks.
  ASSERT_TRUE(std::move(*w).finish());
  const Bytes done = zadoziv::testing::read_file(dir / "bounce.aiff");
  auto r = read_own(done);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->info.frames, 666u);
  // Looks at the second block, which starts at frame 333, and at the second channel, so a wrong
  // append position or channel order shows. The tolerance is one and a half 24-bit steps, with
  // 8388608 = 2^23 steps to full scale.
  for (std::size_t i = 0; i < 333; ++i) ASSERT_NEAR(r->buffer.channels[1][i + 333], ch[1][i], 1.5f / 8388608);
}

}  // namespace
}  // namespace zadoziv::aiff
