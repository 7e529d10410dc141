// Decoded audio entering a session: rate conversion under a limit, provisional paths,
// and the source records with their pooled audio and peaks.

#include "audio-io/encode.hpp"
#include "files/source.hpp"
#include "model/session.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace zadoziv::io {
namespace {

session::Session with_paths(std::initializer_list<const char*> paths) {
  auto s = session::Session::make("S", 48000);
  std::uint64_t id = 100;
  for (const char* p : paths) s.sources.mut().push_back(source::Source{.id = ids::SourceId(id++), .name = "x", .path = p});
  return s;
}

TEST(UniqueAudioRel, TakenNumbers) {
  struct Case {
    std::initializer_list<const char*> paths;
    const char* stem;
    const char* expect;
  };
  const Case cases[] = {
      {{}, "kick", "Audio Files/kick.wav"},
      {{"Audio Files/kick.wav", "Audio Files/kick-3.wav"}, "kick", "Audio Files/kick-2.wav"},
      {{"Audio Files/kick-2.wav"}, "kick", "Audio Files/kick.wav"},
      {{"Audio Files/kick.wav", "Audio Files/kick-02.wav", "Audio Files/kick-+2.wav", "Audio Files/kick-1.wav"},
       "kick",
       "Audio Files/kick-2.wav"},
      {{"Audio Files/kick.wav", "Audio Files/kick-2.wav", "Audio Files/kick-3.wav"}, "kick", "Audio Files/kick-4.wav"},
      {{"Audio Files/kick.wav", "/abs/Audio Files/kick-2.wav", "Audio Files/kick-2.WAV"}, "kick",
       "Audio Files/kick-2.wav"},
      {{"Audio Files/a_b.wav"}, "a/b", "Audio Files/a_b-2.wav"},  // compared after sanitizing
      {{"Audio Files/kick-18446744073709551616.wav", "Audio Files/kick.wav"}, "kick", "Audio Files/kick-2.wav"},
  };
  for (const auto& c : cases) EXPECT_EQ(unique_audio_rel(with_paths(c.paths), c.stem), c.expect) << c.expect;
}

buffer::AudioBuffer sine(std::size_t frames, std::uint32_t rate, std::size_t channels = 1) {
  buffer::AudioBuffer b{{}, rate};
  for (std::size_t c = 0; c < channels; ++c) {
    std::vector<float> x(frames);
    for (std::size_t i = 0; i < frames; ++i) x[i] = float(0.5 * std::sin(2 * std::numbers::pi * 440.0 * double(i) / rate));
    b.channels.push_back(std::move(x));
  }
  return b;
}

TEST(AtRate, LimitAndConversion) {
  // 44100 -> 48000: estimate 1000 x 2 x 48000 / 44100 = 2176.9.
  EXPECT_FALSE(at_rate(sine(1000, 44100, 2), 48000, 2176));
  const auto b = at_rate(sine(1000, 44100, 2), 48000, 2177);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->sample_rate, 48000u);
  EXPECT_EQ(b->frames(), 1088u);  // round(1000 x 48000 / 44100)
  // Rate 0 reads as 1 Hz for the estimate and is then taken as the target rate.
  EXPECT_FALSE(at_rate(sine(10, 0), 48000, 1000));
  const auto z = at_rate(sine(10, 0), 2, 1000);
  ASSERT_TRUE(z);
  EXPECT_EQ(z->sample_rate, 2u);
  EXPECT_EQ(z->frames(), 10u);
  // Equal rates pass unchanged.
  EXPECT_EQ(*at_rate(sine(64, 48000), 48000, 64), sine(64, 48000));
}

// Decoding straight to a rate gives, sample for sample, what decoding and then at_rate
// give, with the same refusals at the limit; the info stays the file's own.
TEST(DecodeAtRate, EqualsDecodingThenConverting) {
  auto two = sine(50000, 44100, 2);
  for (std::size_t i = 0; i < two.channels[1].size(); ++i) two.channels[1][i] *= -0.5f;
  const auto wav = *encode(two, EncodeOptions{.format = FileFormat::Wav, .depth = EncodeDepth::Int24});
  const auto flac = *encode(two, EncodeOptions{.format = FileFormat::Flac, .depth = EncodeDepth::Int16});
  for (const auto* bytes : {&wav, &flac})
    for (std::uint32_t rate : {48000u, 44100u, 22050u}) {
      SCOPED_TRACE(rate);
      auto whole = decode(*bytes);
      ASSERT_TRUE(whole);
      const double estimate = 50000.0 * 2 * rate / 44100;
      const auto limit = static_cast<std::uint64_t>(estimate);
      const auto expect = at_rate(whole->buffer, rate, limit + 1);
      ASSERT_TRUE(expect);
      const auto got = decode_at_rate(*bytes, std::nullopt, rate, limit + 1);
      ASSERT_TRUE(got);
      EXPECT_EQ(got->info, whole->info);
      EXPECT_TRUE(got->buffer == *expect);
      // One sample under the estimate: refused, by the limit rather than the decoder.
      const auto over = decode_at_rate(*bytes, std::nullopt, rate, limit - (double(limit) == estimate ? 1 : 0));
      ASSERT_FALSE(over);
      EXPECT_FALSE(over.error().decoder);
    }
  const auto bad = decode_at_rate(std::vector<std::uint8_t>(100, 0x55), std::nullopt, 48000, 1000);
  ASSERT_FALSE(bad);
  ASSERT_TRUE(bad.error().decoder);
  EXPECT_EQ(*bad.error().decoder, decode(std::vector<std::uint8_t>(100, 0x55)).error());
}

TEST(AddSource, Record) {
  auto s = session::Session::make("S", 48000);
  s.next_id = 0;  // read as 1
  auto b = sine(4410, 44100, 2);
  b.channels[1].resize(3000);  // shorter channel
  const auto id = add_source(s, "dir/take.01.aif", std::move(b), std::nullopt, FileFormat::Aiff);
  ASSERT_TRUE(id);
  EXPECT_EQ(*id, ids::SourceId(1));
  EXPECT_EQ(s.next_id, 2u);
  ASSERT_EQ(s.sources->size(), 1u);
  const auto& r = s.sources->back();
  EXPECT_EQ(r.name, "take.01");
  EXPECT_EQ(r.path, "Audio Files/take.01.wav");
  EXPECT_EQ(r.channels, 2);
  EXPECT_EQ(r.frames, 3265u);  // round(3000 x 48000 / 44100), the shorter channel
  EXPECT_EQ(r.sample_rate, 48000u);
  EXPECT_EQ(r.format, FileFormat::Aiff);
  EXPECT_EQ(r.time_reference, 0u);
  EXPECT_TRUE(r.unsaved);

  const auto audio = s.pool.get(*id);
  ASSERT_TRUE(audio);
  EXPECT_EQ(audio->sample_rate(), 48000u);
  EXPECT_EQ(audio->channel(0).size(), 4800u);
  ASSERT_EQ(audio->peaks().size(), 2u);
  for (std::size_t c = 0; c < 2; ++c) {
    const auto& ch = audio->channel(c);
    EXPECT_EQ(audio->peaks()[c].len, ch.size());
    const auto whole = audio->peaks()[c].sum(ch, 0, ch.size());
    EXPECT_NEAR(whole.max, 0.5f, 0.01f);
    EXPECT_NEAR(whole.min, -0.5f, 0.01f);
  }

  // A given path is kept; a second source of the same stem gets the next number.
  const auto given = add_source(s, "kick.wav", sine(10, 48000), "/media/kick.wav", FileFormat::Wav);
  EXPECT_EQ(s.sources->back().path, "/media/kick.wav");
  const auto again = add_source(s, "take.01.wav", sine(10, 48000), std::nullopt, FileFormat::Wav);
  EXPECT_EQ(s.sources->back().path, "Audio Files/take.01-2.wav");
  EXPECT_EQ(*given, ids::SourceId(2));
  EXPECT_EQ(*again, ids::SourceId(3));
}

TEST(AddSource, EdgeBuffers) {
  auto s = session::Session::make("S", 48000);
  // Rate 0 is kept unconverted; no channels give 0 frames.
  const auto a = add_source(s, "a", sine(100, 0), std::nullopt, FileFormat::Wav);
  EXPECT_EQ(s.sources->back().frames, 100u);
  EXPECT_EQ(s.pool.get(*a)->sample_rate(), 0u);
  const auto e = add_source(s, "e", buffer::AudioBuffer{{}, 44100}, std::nullopt, FileFormat::Wav);
  EXPECT_EQ(s.sources->back().frames, 0u);
  EXPECT_EQ(s.sources->back().channels, 0);
  EXPECT_TRUE(s.pool.get(*e)->peaks().empty());
  // An exhausted counter changes nothing.
  s.next_id = ids::kExhausted;
  auto after = s;
  EXPECT_FALSE(add_source(s, "x", sine(10, 48000), std::nullopt, FileFormat::Wav));
  EXPECT_EQ(s, after);
}

}  // namespace
}  // namespace zadoziv::io
