// The drum synthesizer: the kick's sweep, the clap's bursts, the hi-hat choke and the
// decay times measured from the output; voice allocation and the notes it ignores.
#include "dsp/plugins/drums.hpp"

#include "signal.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace zadoziv::dsp::plugins::drums {
namespace {

using test::Channels;
using test::render;
constexpr double RATE = 48000;

DrumSynth kit(std::uint32_t channels = 1) {
  DrumSynth d;
  d.set_param("level", 0);
  d.prepare(static_cast<float>(RATE), 256, channels);
  return d;
}

// Times (s) where the signal crosses zero, linearly interpolated.
std::vector<double> zero_crossings(std::span<const float> x) {
  std::vector<double> t;
  for (std::size_t i = 1; i < x.size(); ++i)
    if ((x[i - 1] < 0) != (x[i] < 0)) t.push_back((static_cast<double>(i - 1) + x[i - 1] / (x[i - 1] - x[i])) / RATE);
  return t;
}

TEST(DrumKick, SweepsFrom170To48Hz) {
  for (float tune : {0.0f, 12.0f}) {
    DrumSynth d = kit();
    d.set_param("kick_tune", tune);
    d.note_on(0, 36, 127);
    const Channels out = render(d, static_cast<std::size_t>(0.55 * RATE));
    const double r = std::exp2(tune / 12.0);
    // The frequency the design gives: 48 + 122 * 0.001^(t / 0.12), times the tune ratio.
    const auto expected = [&](double t) { return r * (48.0 + 122.0 * std::pow(0.001, t / 0.12)); };
    const auto zc = zero_crossings(out[0]);
    double first = 0, last = 0;
    int checked = 0;
    for (std::size_t i = 0; i + 1 < zc.size(); ++i) {
      if (zc[i] < 0.0005) continue;  // the noise click of the first samples
      // Half a cycle between crossings, against the design's frequency averaged over it.
      const double measured = 0.5 / (zc[i + 1] - zc[i]);
      double avg = 0;
      for (int k = 0; k < 16; ++k) avg += expected(zc[i] + (zc[i + 1] - zc[i]) * (k + 0.5) / 16) / 16;
      EXPECT_NEAR(measured / avg, 1.0, 0.015) << "at " << zc[i] << " s";
      if (!checked++) first = measured;
      last = measured;
    }
    EXPECT_GT(first, 0.8 * 170 * r);  // the first whole half cycle, within 7 ms of the start
    EXPECT_NEAR(last, 48 * r, 0.005 * 48 * r);
  }
}

TEST(DrumClap, ThreeBurstsElevenMillisecondsApartThenATail) {
  DrumSynth d = kit();
  d.note_on(0, 39, 127);
  const Channels out = render(d, static_cast<std::size_t>(0.4 * RATE));
  // Level per millisecond; an onset is a rise of more than 10 dB.
  std::vector<double> db;
  for (std::size_t w = 0; w + 48 <= out[0].size(); w += 48) {
    double e = 1e-30;
    for (std::size_t i = 0; i < 48; ++i) e += out[0][w + i] * out[0][w + i];
    db.push_back(10 * std::log10(e / 48));
  }
  std::vector<std::size_t> onsets = {0};
  for (std::size_t w = 1; w < db.size(); ++w)
    if (db[w] > db[w - 1] + 10) onsets.push_back(w);
  EXPECT_EQ(onsets, (std::vector<std::size_t>{0, 11, 22}));
}

TEST(DrumClap, TailFallsSixtyDecibelsIn250ms) {
  // From 33 ms on (after the last burst); the fall time of each of ten claps, averaged,
  // each clap with its own noise.
  DrumSynth d = kit();
  double sum = 0;
  for (int i = 0; i < 10; ++i) {
    d.note_on(0, 39, 127);
    const Channels out = render(d, static_cast<std::size_t>(RATE));
    sum += test::fall_time(std::span<const float>(out[0]).subspan(1584, 14000), RATE, 240);
  }
  EXPECT_NEAR(sum / 10 / 0.25, 1.0, 0.01);
}

TEST(DrumClap, LivesUntilItsTailHasDecayedAndNeverBefore33ms) {
  DrumSynth d = kit();
  d.note_on(0, 39, 127);
  d.all_notes_off();  // the fastest fade does not end it early
  render(d, 1583);
  EXPECT_FALSE(d.voices()[0].free());
  render(d, 1);
  EXPECT_FALSE(d.voices()[0].free());  // the faded noise is still above -80 dB
  render(d, 48000);
  EXPECT_TRUE(d.voices()[0].free());
  // Without the fade: freed when the tail's noise level reaches -80 dB, at 22 ms + 4/3 of
  // 250 ms.
  DrumSynth e = kit();
  e.note_on(0, 39, 127);
  render(e, 1056 + 16000 - 100);
  EXPECT_FALSE(e.voices()[0].free());
  render(e, 200);
  EXPECT_TRUE(e.voices()[0].free());
}

TEST(DrumHats, ClosedHatChokesARingingOpenHat) {
  const std::size_t at = 4800, after = static_cast<std::size_t>(0.5 * RATE);
  DrumSynth open_alone = kit(), choked = kit();
  for (DrumSynth* d : {&open_alone, &choked}) d->note_on(0, 46, 127);
  const Channels a1 = render(open_alone, at), b1 = render(choked, at);
  EXPECT_EQ(a1, b1);
  const float level = choked.voices()[0].amp;
  choked.note_on(0, 42, 127);
  render(choked, 720);  // 15 ms
  EXPECT_EQ(choked.voices()[0].kind, DrumKind::OpenHat);
  EXPECT_LE(choked.voices()[0].amp, 0.00101f * level);
  // What remains is the closed hat, gone long before the open one would be.
  render(open_alone, 720);
  const Channels a2 = render(open_alone, after), b2 = render(choked, after);
  double ea = 0, eb = 0;
  for (std::size_t i = after / 2; i < after; ++i) {
    ea += a2[0][i] * a2[0][i];
    eb += b2[0][i] * b2[0][i];
  }
  EXPECT_GT(ea, 1e-6);
  EXPECT_LT(eb, 1e-9 * ea);

  // An open hat leaves a ringing closed hat alone.
  DrumSynth c = kit();
  c.note_on(0, 42, 127);
  render(c, 480);
  const float coeff = c.voices()[0].amp_c;
  c.note_on(0, 46, 127);
  render(c, 1);
  EXPECT_EQ(c.voices()[0].amp_c, coeff);
  EXPECT_EQ(c.voices()[1].kind, DrumKind::OpenHat);
}

TEST(DrumDecays, FallSixtyDecibelsInTheirTime) {
  struct Case {
    std::uint8_t note;
    const char* param;
    float ms;
    double skip_s;  // past the attack noise
    std::size_t window;
  };
  for (const Case c : {Case{45, "tom_decay", 800, 0.04, 1310}, Case{50, "tom_decay", 300, 0.04, 980},
                       Case{49, "cymbal_decay", 2000, 0.0, 960}, Case{46, "open_hat_decay", 600, 0.0, 480},
                       Case{42, "hat_decay", 100, 0.0, 96}}) {
    DrumSynth d = kit();
    d.set_param(c.param, c.ms);
    d.note_on(0, c.note, 127);
    const Channels out = render(d, static_cast<std::size_t>(RATE * (c.skip_s + c.ms / 1000.0)));
    const auto x = std::span<const float>(out[0]).subspan(static_cast<std::size_t>(c.skip_s * RATE));
    EXPECT_NEAR(test::fall_time(x, RATE, c.window) * 1000 / c.ms, 1.0, 0.01) << c.param << " note " << int(c.note);
  }
}

TEST(DrumVoices, TheTwentyFifthNoteReplacesTheOldest) {
  DrumSynth d = kit();
  for (std::uint32_t i = 0; i < 25; ++i) d.note_on(i, 49, 100);
  render(d, 256);
  EXPECT_EQ(d.voices()[0].stamp, 25u);
  for (std::size_t i = 1; i < DRUM_VOICES; ++i) EXPECT_EQ(d.voices()[i].stamp, i + 1);
  d.note_on(0, 36, 100);
  render(d, 1);
  EXPECT_EQ(d.voices()[1].kind, DrumKind::Kick);
  EXPECT_EQ(d.voices()[1].stamp, 26u);
}

TEST(DrumVoices, IgnoredNotesAndNoteOffs) {
  DrumSynth d = kit(2);
  for (std::uint8_t n : {52, 53, 54, 55, 56, 58, 0, 34, 60, 127, 200}) d.note_on(0, n, 127);
  d.note_on(0, 36, 0);
  Channels out = render(d, 4800, 2);
  EXPECT_EQ(out, Channels(2, std::vector<float>(4800, 0.0f)));
  for (const auto& v : d.voices()) EXPECT_TRUE(v.free());
  // A note-off changes nothing.
  d.note_on(0, 38, 127);
  render(d, 100);
  const DrumVoice before = d.voices()[0];
  d.note_off(0, 38);
  d.midi(0, {0xB0, 120, 0});
  EXPECT_EQ(d.queued(), 0u);
  render(d, 1);
  EXPECT_EQ(d.voices()[0].amp_c, before.amp_c);
  EXPECT_EQ(d.voices()[0].kind, DrumKind::Snare);
}

TEST(DrumVoices, AllNotesOffFadesInThirtyMilliseconds) {
  DrumSynth d = kit();
  for (std::uint8_t n : {49, 51, 36, 45}) d.note_on(0, n, 127);
  render(d, 480);
  std::array<float, 4> before{};
  for (int i = 0; i < 4; ++i) before[i] = d.voices()[i].amp;
  d.all_notes_off();
  render(d, 1440);
  for (int i = 0; i < 4; ++i) EXPECT_LE(d.voices()[i].amp, 0.00101f * before[i]) << i;
  // A fade, not a cut: 3 ms later most of the level is still there.
  DrumSynth e = kit();
  e.note_on(0, 49, 127);
  render(e, 480);
  const float level = e.voices()[0].amp;
  e.all_notes_off();
  render(e, 144);
  EXPECT_NEAR(e.voices()[0].amp / level, std::pow(0.001, 0.1), 0.01);
}

TEST(DrumParams, DecayIsReadAtNoteOnLevelGlides) {
  DrumSynth a = kit(), b = kit();
  for (DrumSynth* d : {&a, &b}) {
    d->note_on(0, 49, 127);
    d->note_on(0, 36, 127);
  }
  render(a, 4800);
  render(b, 4800);
  const float kick_c = b.voices()[1].amp_c;
  b.set_param("kick_decay", 50);
  b.set_param("level", -48);
  const Channels x = render(a, 960), y = render(b, 960);
  EXPECT_EQ(b.voices()[1].amp_c, kick_c);
  // Same voices in both, so the ratio of the outputs is the ratio of the gains.
  const double to = std::pow(10.0, -48 / 20.0);
  EXPECT_GT(y[0][0] / x[0][0], 0.99);
  EXPECT_NEAR(y[0][959] / x[0][959], to + (1 - to) * std::exp(-1.0), 0.002);
}

TEST(DrumPlugin, DescriptionAndTail) {
  DrumSynth d;
  EXPECT_EQ(&d.info(), &DRUM_INFO);
  EXPECT_EQ(DRUM_INFO.params.size(), 11u);
  EXPECT_EQ(d.param("kick_decay"), 450.0f);
  EXPECT_EQ(d.tail_samples(), 96000u);  // the 2 s cymbal
  // The tail covers the longest ringing drum, here the toms.
  d.set_param("cymbal_decay", 200);
  d.set_param("kick_decay", 50);
  d.set_param("open_hat_decay", 100);
  d.set_param("tom_decay", 1500);
  d.prepare(96000, 256, 2);
  EXPECT_EQ(d.tail_samples(), 144000u);
  EXPECT_FALSE(d.set_sample(nullptr));
  EXPECT_EQ(d.open_editor().error().to_string(), "no editor");
}

}  // namespace
}  // namespace zadoziv::dsp::plugins::drums
