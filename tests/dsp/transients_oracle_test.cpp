// Transient detection on a click train and on a drum-like loop whose kick, snare and hat
// are made by sox, at known onsets, beside aubioonset (-B 1024 -H 256) on the same files:
// at least 90 % of the onsets found within 10 ms, and nothing in silence. aubio's hit
// rate is printed beside ours.
#include "dsp/signals.hpp"
#include "dsp/transients.hpp"
#include "support/support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>

namespace zadoziv::dsp::offline {
namespace {

namespace sig = testing::signals;
// The raw files hold no rate, so this must equal the 44100 written into the sox command lines. As
// an integer it makes RATE / 4 and RATE / 10 whole sample counts.
constexpr std::uint32_t RATE = 44100;

struct Material {
  std::vector<float> audio;
  // Sample indices, not seconds; score() divides them by RATE.
  std::vector<std::size_t> onsets;
  std::size_t silence_from = 0, silence_to = 0;  // a stretch that must stay free of onsets
};

std::vector<float> sox_hit(const std::string& name, const std::string& synth) {
  const auto dir = testing::fixture_dir("transient_hits");
  const auto path = dir / (name + ".f32");
  // -R keeps sox's random generator repeatable, so the white noise in the snare and hat is the
  // same each time they are made.
  const auto r = testing::make_fixture(path, "sox -R -n -r 44100 -c 1 -t f32 {out} " + synth);
  EXPECT_EQ(r.status, 0) << r.err;
  return sig::read_f32(path, 1)[0];
}

// Eight-step bars at 120 bpm with every hit moved by a pseudo-random -15 .. +15 ms: two
// bars, two seconds of silence, two more bars.
Material drum_loop() {
  const auto kick = sox_hit("kick", "synth 0.2 sine 120:45 fade q 0.002 0.2 0.18");
  const auto snare = sox_hit("snare", "synth 0.15 whitenoise bandpass 1800 1.2 fade q 0.001 0.15 0.13");
  const auto hat = sox_hit("hat", "synth 0.05 whitenoise highpass 7000 fade q 0.001 0.05 0.045");
  // A step's hits start together and count as one onset, as with hat and kick in the fourth. The
  // empty last step adds no onset, which leaves 7 a bar and 28 in all.
  const std::vector<const std::vector<float>*> step_hits[8] = {{&kick}, {&hat}, {&snare}, {&hat, &kick},
                                                              {&kick}, {&hat}, {&snare}, {}};
  const float gains[8] = {1.0f, 0.35f, 0.8f, 0.5f, 0.9f, 0.3f, 0.7f, 0.0f};
  Material m;
  const std::size_t eighth = RATE / 4, bar = 8 * eighth;
  m.audio.assign(6 * bar, 0.0f);
  std::uint32_t seed = 5;
  for (std::size_t b : {0u, 1u, 4u, 5u})
    for (std::size_t s = 0; s < 8; ++s) {
      if (step_hits[s].empty()) continue;
      seed = seed * 1664525u + 1013904223u;
      // The top 24 bits of the seed give 0 up to 1, so the shift is at most 661 samples either
      // way.
      const double jitter = (double(seed >> 8) / 16777216.0 - 0.5) * 0.03;
      // The 2000 samples keep the first hit from a negative position, which could not be cast to
      // size_t: 0 - 661 + 2000 is still 1339.
      const auto at = static_cast<std::size_t>(double(b * bar + s * eighth) + jitter * RATE + 2000);
      m.onsets.push_back(at);
      for (const auto* h : step_hits[s])
        for (std::size_t j = 0; j < h->size() && at + j < m.audio.size(); ++j) m.audio[at + j] += gains[s] * (*h)[j];
    }
  // Bar 1's last snare starts by sample 157011 and lasts 6615, so it is over well before 187425,
  // where the stretch begins.
  m.silence_from = 2 * bar + eighth;  // after the last hit's tail
  m.silence_to = 4 * bar;
  return m;
}

// Clicks of 0.1 to 1.0 every 180 to 260 ms, then a second of silence, then more clicks.
Material click_train() {
  Material m;
  m.audio.assign(12 * RATE, 0.0f);
  std::uint32_t seed = 9;
  std::size_t at = 3000;
  while (at < m.audio.size() - RATE / 2) {
    // Both bounds are strict: the jump lands on exactly 7 s, fails this test and gets a click, so
    // the loop moves on.
    if (at > 5 * RATE && at < 7 * RATE) {
      at = 7 * RATE;
      continue;
    }
    seed = seed * 1664525u + 1013904223u;
    const float amp = 0.1f + 0.9f * float(seed >> 8) / 16777216.0f;
    m.audio[at] = amp;
    m.audio[at + 1] = -0.5f * amp;
    m.onsets.push_back(at);
    // The low byte, which the amplitude does not use, sets a gap of 7938 to 11466 samples.
    at += static_cast<std::size_t>((0.18 + 0.08 * double(seed & 0xFF) / 255.0) * RATE);
  }
  m.silence_from = 5 * RATE + RATE / 10;
  m.silence_to = 7 * RATE - RATE / 10;
  return m;
}

struct Score {
  double hit_rate = 0;
  std::size_t false_positives = 0, in_silence = 0;
};

// Pairs each onset with the first unused detection within 10 ms. A detection serves one onset
// only, so a second one beside the same hit counts as extra. The material needs at least one
// onset, or the rate is 0 / 0.
Score score(const Material& m, const std::vector<double>& found_seconds) {
  std::vector<bool> used(found_seconds.size(), false);
  std::size_t hits = 0;
  for (std::size_t onset : m.onsets) {
    const double t = double(onset) / RATE;
    for (std::size_t i = 0; i < found_seconds.size(); ++i)
      if (!used[i] && std::fabs(found_seconds[i] - t) <= 0.010) {
        used[i] = true;
        ++hits;
        break;
      }
  }
  Score s;
  s.hit_rate = double(hits) / double(m.onsets.size());
  for (std::size_t i = 0; i < found_seconds.size(); ++i) {
    if (!used[i]) ++s.false_positives;
    const double at = found_seconds[i] * RATE;
    // Counted whether or not the detection was matched, so one stray detection can raise both
    // counts.
    if (at >= double(m.silence_from) && at < double(m.silence_to)) ++s.in_silence;
  }
  return s;
}

std::vector<double> aubio(const std::vector<float>& audio, const std::string& name) {
  const auto dir = testing::scratch_dir("aubio_" + name);
  sig::write_f32(dir / "in.f32", {audio});
  const auto wav = testing::shell_quote((dir / "in.wav").string());
  // With && a failed sox conversion also shows up in the status checked below.
  const auto r = testing::run("sox -t f32 -r 44100 -c 1 " + testing::shell_quote((dir / "in.f32").string()) + " " +
                              wav + " && aubioonset -i " + wav + " -B 1024 -H 256");
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<double> t;
  std::istringstream in(r.out);
  // Reads onset times in seconds and stops at the first token that is not a number.
  for (double x; in >> x;) t.push_back(x);
  return t;
}

TEST(TransientsOracle, DrumLoopAndClickTrainBesideAubioonset) {
  for (const auto& [name, m] : {std::pair{std::string("drum loop"), drum_loop()}, {std::string("click train"), click_train()}}) {
    const auto ours_pos = detect_transients(Channels{m.audio}, RATE, 0.5f);
    std::vector<double> ours;
    for (auto p : ours_pos) ours.push_back(double(p) / RATE);
    // aubio's score is only printed; the limits below apply to ours alone.
    const Score so = score(m, ours), sa = score(m, aubio(m.audio, name == "drum loop" ? "drums" : "clicks"));
    std::printf("%-12s %zu onsets  hit rate within 10 ms: ours %.1f %% (%zu extra, %zu in silence)  "
                "aubioonset %.1f %% (%zu extra, %zu in silence)\n",
                name.c_str(), m.onsets.size(), 100 * so.hit_rate, so.false_positives, so.in_silence, 100 * sa.hit_rate,
                sa.false_positives, sa.in_silence);
    // For the drum loop's 28 onsets this means at least 26 hits, as 25 / 28 is 0.893.
    EXPECT_GE(so.hit_rate, 0.9) << name;
    EXPECT_EQ(so.in_silence, 0u) << name;
  }
}

}  // namespace
}  // namespace zadoziv::dsp::offline
