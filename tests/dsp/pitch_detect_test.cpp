// Pitch detection and audio-to-notes: the frame rules, runs, splits, levels and the
// limits of the search. Sines, sweeps and stepped tones beside aubio live in
// pitch_detect_oracle_test.cpp.
#include "dsp/pitch_detect.hpp"
#include "dsp/signals.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zadoziv::dsp::pitch_detect {
namespace {

namespace sig = testing::signals;

TEST(Yin, FindsTheFundamentalWithinItsLimits) {
  for (double f : {55.0, 100.0, 440.0, 1000.0, 1500.0}) {
    const auto x = sig::sine(2208, f, 48000, 0.5, 0.3);
    const auto got = yin(x, 48000, 50, 1600, 0.15f);
    ASSERT_TRUE(got) << f;
    EXPECT_NEAR(*got, f, f * 0.002) << f;
  }
  const auto a = sig::sine(2208, 440, 48000);
  // Too short, a bad rate, silence: nothing.
  EXPECT_FALSE(yin(std::span(a).first(63), 48000, 50, 1600, 0.15f));
  const auto high = yin(sig::sine(64, 3000, 48000), 48000, 1600, 6000, 0.15f);  // lags 8 .. 30
  ASSERT_TRUE(high);
  EXPECT_NEAR(*high, 3000, 15);
  for (float rate : {0.0f, -48000.0f, std::nanf(""), std::numeric_limits<float>::infinity()})
    EXPECT_FALSE(yin(a, rate, 50, 1600, 0.15f)) << rate;
  EXPECT_FALSE(yin(std::vector<float>(2208, 0.0f), 48000, 50, 1600, 0.15f));
  // No lag search range left (tau_max <= tau_min + 2).
  EXPECT_FALSE(yin(a, 48000, 1000, 1010, 0.15f));
  // A lowest frequency below 20 Hz acts as 20 Hz: lags up to 2400, limited by half the frame.
  EXPECT_EQ(yin(a, 48000, 5, 1600, 0.15f), yin(a, 48000, 20, 1600, 0.15f));
  // A highest frequency at or below the lowest becomes lowest + 1 Hz: lags 475 .. 480
  // only, which miss 440 Hz.
  EXPECT_EQ(yin(a, 48000, 100, 50, 0.15f), yin(a, 48000, 100, 101, 0.15f));
  EXPECT_EQ(yin(a, 48000, 100, 100, 0.15f), yin(a, 48000, 100, 101, 0.15f));
  EXPECT_NE(yin(a, 48000, 100, 50, 0.15f), yin(a, 48000, 100, 1600, 0.15f));
  // A threshold nothing falls below.
  EXPECT_FALSE(yin(a, 48000, 50, 1600, 0.0f));
}

TEST(AudioToNotes, ASteadySineIsOneNoteToTheEnd) {
  const auto x = sig::sine(48000, 440, 48000, 1.0);
  const auto notes = audio_to_notes(x, 48000);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0], (DetectedNote{0, 48000, 69, 127}));
  // Bad rates read as 48 kHz.
  EXPECT_EQ(audio_to_notes(x, std::nanf("")), notes);
  EXPECT_EQ(audio_to_notes(x, -5.0f), notes);
  // Shorter than one frame (2208 samples at 48 kHz): nothing.
  EXPECT_TRUE(audio_to_notes(std::span(x).first(2207), 48000).empty());
  EXPECT_EQ(audio_to_notes(std::span(x).first(2208), 48000).size(), 0u);  // one frame: no run of three
}

TEST(AudioToNotes, RunsShorterThanThreeFramesAndQuietInputMakeNoNotes) {
  // A tone just loud enough (RMS 0.01025) that only frames lying wholly inside it are
  // voiced: N + H samples hold two such frames, N + 2H three.
  const std::size_t n = 2208, h = 552, at = 10 * h;
  const auto with_tone = [&](std::size_t len, double amp) {
    std::vector<float> x(48000, 0.0f);
    const auto t = sig::sine(len, 440, 48000, amp);
    std::copy(t.begin(), t.end(), x.begin() + long(at));
    return x;
  };
  EXPECT_TRUE(audio_to_notes(with_tone(n + h, 0.0145), 48000).empty());
  const auto three = audio_to_notes(with_tone(n + 2 * h, 0.0145), 48000);
  ASSERT_EQ(three.size(), 1u);
  // Velocity trunc(min(2 * 0.01025, 1) * 87 + 40) = 41.
  EXPECT_EQ(three[0], (DetectedNote{at, at + 3 * h, 69, 41}));
  // Below an RMS of 0.01: nothing at all.
  EXPECT_TRUE(audio_to_notes(sig::sine(48000, 440, 48000, 0.014), 48000).empty());
}

TEST(AudioToNotes, APitchChangeSplitsTheSound) {
  // 440 Hz, then 493.88 Hz (note 71) with a continuous phase, switching at 24,000.
  std::vector<float> x(48000);
  double phase = 0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    phase += 2 * M_PI * (i < 24000 ? 440.0 : 493.88) / 48000;
    x[i] = static_cast<float>(0.5 * std::sin(phase));
  }
  const auto notes = audio_to_notes(x, 48000);
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[0].note, 69);
  EXPECT_EQ(notes[1].note, 71);
  EXPECT_EQ(notes[0].start, 0u);
  EXPECT_EQ(notes[1].end, 48000u);
  // The second note starts at the first frame of the new pitch; a frame that straddles
  // the change may belong to neither.
  EXPECT_LE(notes[0].end, notes[1].start);
  EXPECT_LE(notes[1].start - notes[0].end, 552u);
  EXPECT_EQ(notes[1].start % 552, 0u);
  EXPECT_NEAR(double(notes[1].start), 24000, 2208);
  // A full-scale-equivalent level: RMS 0.354 -> min(0.707, 1) * 87 + 40 = 101.
  EXPECT_EQ(notes[0].velocity, 101);
}

}  // namespace
}  // namespace zadoziv::dsp::pitch_detect
