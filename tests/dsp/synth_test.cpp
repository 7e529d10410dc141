// The subtractive synthesizer: pitch, band-limiting and filter response measured from its
// output against analytic references, envelope times, and the voice and event rules.
#include "dsp/plugins/synth.hpp"

#include "signal.hpp"
#include "support/spectrum.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <numbers>
#include <string>

namespace zadoziv::dsp::plugins::synth {
namespace {

using test::Channels;
using test::render;
// Double precision, so the analytic references add no float rounding of their own.
constexpr double PI = std::numbers::pi;

// Equal temperament around A4: note 69 gives 440 Hz, note 81 gives 880 and note 60 gives 261.626,
// the figure the voice scenarios below compare with.
double note_hz(double n) { return 440.0 * std::exp2((n - 69.0) / 12.0); }

// One oscillator straight to the output: sine on oscillator 1 only, the filter wide
// open, no envelope movement after the attack, unity velocity and level.
SubtractiveSynth plain(osc::Wave wave = osc::Wave::Sine, float rate = 48000) {
  SubtractiveSynth s;
  // The wave parameter is set by its position in the list of choices: saw 0, square 1, sine 2,
  // triangle 3.
  const float choice = wave == osc::Wave::Saw ? 0 : wave == osc::Wave::Square ? 1 : wave == osc::Wave::Sine ? 2 : 3;
  for (auto [id, v] : std::initializer_list<std::pair<const char*, float>>{
           {"osc1_wave", choice}, {"osc_mix", 0}, {"cutoff", 20000}, {"resonance", 0}, {"filter_env_amount", 0},
           {"amp_attack", 0.5f}, {"amp_sustain", 100}, {"velocity", 0}, {"level", 0}})
    s.set_param(id, v);
  s.prepare(rate, 256, 1);
  return s;
}

// The result is a view into c, so c must outlive it: pass a named buffer, never the temporary that
// render returns. skip must not exceed the channel's length.
std::span<const float> tail(const Channels& c, std::size_t skip) { return std::span<const float>(c[0]).subspan(skip); }

TEST(SynthPitch, EveryNoteWithinATenthOfAPercent) {
  // 100 ms at 48 kHz, far beyond the 0.5 ms attack (24 samples), so the spectrum is taken from a
  // steady sine.
  constexpr std::size_t WARM = 4800;
  double worst = 0;
  for (int n = 21; n <= 108; ++n) {
    // Low notes get a longer window: 0.1 % of 27.5 Hz is a twentieth of a 2^16 bin.
    const std::size_t N = n < 40 ? 1 << 17 : 1 << 16;
    // A new synth for each note keeps the previous note's voice out of the spectrum.
    SubtractiveSynth s = plain();
    s.note_on(0, static_cast<std::uint8_t>(n), 100);
    const Channels out = render(s, WARM + N);
    const double f = testing::spectrum_peak(tail(out, WARM), 48000);
    EXPECT_NEAR(f / note_hz(n), 1.0, 0.001) << "note " << n;
    worst = std::max(worst, std::abs(f / note_hz(n) - 1.0));
  }
  // Goes into the test report as a property, so the margin to the 0.1 % limit can be read even
  // when the test passes.
  RecordProperty("worst_relative_error", std::to_string(worst));
}

TEST(SynthPitch, BendCoversTwoSemitonesEachWay) {
  struct Case {
    std::uint8_t lsb, msb;
    double semitones;
  };
  // The bend is a 14-bit number, msb * 128 + lsb, centred on 8192. Msb 0x60 gives 12288, which is
  // 4096 above the centre, half of the upward range and so 1 semitone. The highest value, 16383,
  // is only 8191 above the centre, hence 8191 / 8192 of two semitones.
  for (const Case c : {Case{0, 0, -2.0}, Case{0, 0x40, 0.0}, Case{0x7F, 0x7F, 2.0 * 8191 / 8192}, Case{0, 0x60, 1.0}}) {
    SubtractiveSynth s = plain();
    // The low four bits of the status byte are the MIDI channel: 3 here, 0 in the messages further
    // down. The bend has to act on either.
    s.midi(0, {0xE3, c.lsb, c.msb});
    s.note_on(0, 69, 100);
    const Channels out = render(s, 4800 + 65536);
    const double f = testing::spectrum_peak(tail(out, 4800), 48000);
    EXPECT_NEAR(f / (440.0 * std::exp2(c.semitones / 12.0)), 1.0, 0.0005) << c.semitones;
  }
  // Controller 121 brings the wheel back to the centre.
  SubtractiveSynth s = plain();
  s.midi(0, {0xE0, 0, 0});
  // Messages wait in a queue until a block is processed, so a short render must come before
  // bend_ratio() is read.
  render(s, 16);
  EXPECT_NEAR(s.bend_ratio(), std::exp2(-2.0 / 12.0), 1e-6);
  s.midi(0, {0xB0, 121, 0});
  render(s, 16);
  EXPECT_EQ(s.bend_ratio(), 1.0f);
}

// Power between the harmonics below 20 kHz (aliases), from a windowed spectrum.
double alias_power(const std::vector<float>& x, double f0, double rate) {
  // The bins sit rate / x.size() apart, about 0.73 Hz for 65536 samples at 48 kHz.
  const auto p = testing::power_spectrum(x);
  const double bin_hz = rate / static_cast<double>(x.size());
  double sum = 0;
  for (std::size_t k = 1; k < p.size(); ++k) {
    const double f = static_cast<double>(k) * bin_hz;
    if (f > 20000) break;
    // h is the frequency in units of the fundamental, and near is the distance to the closest
    // harmonic in bins. With f0 = 261.63 Hz, 264 Hz lies about 3 bins from the first harmonic and
    // is left out, while 270 Hz lies about 11 bins away and counts as alias power.
    const double h = f / f0, near = std::abs(h - std::round(h)) * f0 / bin_hz;
    // Below half the fundamental h rounds to 0, which is no harmonic; those bins are kept here,
    // and only the lowest few are dropped by the next check.
    if (std::round(h) >= 1 && near <= 8) continue;  // the harmonic's own lobe
    // Leakage from a constant offset would gather in these lowest bins.
    if (f < 8 * bin_hz) continue;
    sum += p[k];
  }
  return sum;
}

TEST(SynthOscillator, PolyBlepCutsAliasesByFifteenDecibels) {
  constexpr std::size_t N = 1 << 16;
  double least = 1e9;
  // Only these two shapes jump, and the jump is what the correction smooths.
  for (osc::Wave wave : {osc::Wave::Saw, osc::Wave::Square}) {
    for (int n = 60; n <= 108; n += 4) {
      // The increment is in cycles per sample. Both versions step by the same float value, so
      // their harmonics fall on the same frequencies.
      const float inc = static_cast<float>(note_hz(n)) * (1.0f / 48000.0f);
      osc::Osc o;
      float naive_phase = 0;
      std::vector<float> blep(N), naive(N);
      for (std::size_t i = 0; i < N; ++i) {
        blep[i] = o.next(wave, inc);
        // The uncorrected wave is read at the phase before it advances, the same order that
        // Osc::next follows.
        const float t = naive_phase;
        naive[i] = wave == osc::Wave::Saw ? 2 * t - 1 : (t < 0.5f ? 1.0f : -1.0f);
        // One subtraction is enough to wrap, because the increment stays far below 1: the highest
        // note, 108, steps by about 0.087.
        naive_phase = t + inc >= 1 ? t + inc - 1 : t + inc;
      }
      // A ratio of powers, hence 10 * log10: 15 dB means that the corrected wave holds at most
      // about 1/32 of the uncorrected wave's alias power.
      const double gain_db = 10 * std::log10(alias_power(naive, note_hz(n), 48000) / alias_power(blep, note_hz(n), 48000));
      EXPECT_GE(gain_db, 15.0) << (wave == osc::Wave::Saw ? "saw" : "square") << " note " << n;
      least = std::min(least, gain_db);
    }
  }
  RecordProperty("least_alias_reduction_db", std::to_string(least));
}

TEST(SynthOscillator, WaveShapes) {
  // Far from the steps the saw and square are the naive shapes; the sine and triangle
  // have no correction; a non-finite increment holds the phase.
  osc::Osc o{0.25f};
  // next() returns the value at the current phase and advances afterwards: 2 * 0.25 - 1 = -0.5,
  // then the phase becomes 0.26. The later checks set the phase again for this reason.
  EXPECT_FLOAT_EQ(o.next(osc::Wave::Saw, 0.01f), -0.5f);
  EXPECT_FLOAT_EQ(o.phase, 0.26f);
  o.phase = 0.25f;
  EXPECT_FLOAT_EQ(o.next(osc::Wave::Square, 0.01f), 1.0f);
  o.phase = 0.75f;
  EXPECT_FLOAT_EQ(o.next(osc::Wave::Square, 0.01f), -1.0f);
  o.phase = 0.25f;
  EXPECT_FLOAT_EQ(o.next(osc::Wave::Sine, 0.01f), 1.0f);
  o.phase = 0.0f;
  EXPECT_FLOAT_EQ(o.next(osc::Wave::Triangle, 0.01f), 0.0f);
  o.phase = 0.25f;
  // The value is still computed from the held phase, and the phase must come back exactly
  // unchanged, since one NaN stored there would spoil the samples that follow.
  EXPECT_FLOAT_EQ(o.next(osc::Wave::Triangle, NAN), 1.0f);
  EXPECT_EQ(o.phase, 0.25f);
  o.next(osc::Wave::Saw, 5.0f);  // limited to 0.49 per sample
  // 0.25 + 0.49 = 0.74; the unlimited step of 5 would have passed through several cycles at once.
  EXPECT_FLOAT_EQ(o.phase, 0.74f);
}

// |H| of the state-variable low-pass: the bilinear image of 1 / (s^2 + k s + 1) with its
// cutoff prewarped, evaluated at f.
double svf_response_db(double f, double fc, double k, double rate) {
  // w is the frequency relative to the cutoff after the bilinear transform's warping. With s = jw
  // the denominator becomes (1 - w^2) + j k w. At the cutoff w is 1 and the level is -20 log10(k):
  // about -6 dB for k = 2 and +12.2 dB for k = 0.245.
  const double w = std::tan(PI * f / rate) / std::tan(PI * fc / rate);
  return -20 * std::log10(std::abs(std::complex<double>(1 - w * w, k * w)));
}

TEST(SynthFilter, SawHarmonicsFollowTheAnalyticResponse) {
  // The first 200 ms are skipped so that the filter's starting transient has died away, even at
  // high resonance.
  constexpr std::size_t WARM = 9600, N = 1 << 15;
  constexpr double RATE = 48000;
  const int note = 45;  // 110 Hz
  const float inc = static_cast<float>(note_hz(note)) * (1.0f / 48000.0f);
  // The oscillator alone, sample for sample what oscillator 1 feeds the filter.
  osc::Osc o;
  std::vector<float> ref(WARM + N);
  for (float& x : ref) x = o.next(osc::Wave::Saw, inc);
  const std::span<const float> ref_tail = std::span<const float>(ref).subspan(WARM);
  // Taken back from the rounded float increment, so the amplitudes are measured at the frequency
  // the oscillator really runs at.
  const double f0 = inc * RATE;
  double worst = 0;
  std::vector<double> ref_amplitude;
  // Measured once and shared by the nine filter settings; harmonic h is stored at index h - 1.
  for (int h = 1; h * f0 < 20000; ++h) ref_amplitude.push_back(test::amplitude_at(ref_tail, h * f0, RATE));
  for (float cutoff : {300.0f, 1500.0f, 6000.0f}) {
    for (float resonance : {0.0f, 50.0f, 90.0f}) {
      SubtractiveSynth s = plain(osc::Wave::Saw);
      s.set_param("cutoff", cutoff);
      s.set_param("resonance", resonance);
      // Starts the synth afresh with the new settings before the note is queued.
      s.reset();
      s.note_on(0, note, 100);
      const Channels out = render(s, WARM + N);
      // Resonance 0, 50 and 90 give a damping of 2, 1.025 and 0.245.
      const double k = 2.0 - resonance / 100.0 * 1.95;
      int checked = 0;
      for (int h = 1; h * f0 < 20000; ++h) {
        const double expected = svf_response_db(h * f0, cutoff, k, RATE);
        // Harmonics this far down are too weak to hold to 0.2 dB.
        if (expected < -50) continue;
        // Dividing by the unfiltered saw's harmonic and by the synth's output gain of 0.3 leaves
        // the filter's response alone. The same 0.3 appears as the peak of a sine at level 0 dB in
        // the channel and level test below.
        const double measured = 20 * std::log10(test::amplitude_at(tail(out, WARM), h * f0, RATE) /
                                                (0.3 * ref_amplitude[h - 1]));
        EXPECT_NEAR(measured, expected, 0.2) << "cutoff " << cutoff << " resonance " << resonance << " harmonic " << h;
        worst = std::max(worst, std::abs(measured - expected));
        ++checked;
      }
      // Guards against a comparison that passes because nearly everything was skipped.
      EXPECT_GE(checked, 10);
    }
  }
  RecordProperty("worst_deviation_db", std::to_string(worst));
}

TEST(SynthFilter, NonFiniteOutputClearsTheStateForOneSample) {
  Svf f;
  f.design(0.1f, 1.0f);
  // The bad value is planted straight in the state. The filter must answer with 0 and clear both
  // states, as feedback would otherwise carry the infinity into later samples.
  f.s1 = INFINITY;
  EXPECT_EQ(f.low(0.5f), 0.0f);
  EXPECT_EQ(f.s1, 0.0f);
  EXPECT_EQ(f.s2, 0.0f);
  EXPECT_NE(f.low(0.5f), 0.0f);  // the next sample runs normally
  f.s2 = NAN;
  EXPECT_EQ(f.low(0.5f), 0.0f);
  EXPECT_EQ(f.s2, 0.0f);
  // Tiny states are flushed to 0.
  Svf q;
  q.design(0.1f, 1.0f);
  // 1e-30 is still an ordinary float, so the exact zeros come from the filter's own flush and not
  // from underflow.
  q.low(1e-30f);
  EXPECT_EQ(q.s1, 0.0f);
  EXPECT_EQ(q.s2, 0.0f);
}

TEST(SynthEnvelope, DecayAndReleaseFallSixtyDecibelsInTheirTime) {
  // At 44 kHz a 440 Hz sine has a period of exactly 100 samples, the window.
  constexpr double RATE = 44000;
  for (float ms : {60.0f, 200.0f, 1500.0f}) {
    SubtractiveSynth s = plain(osc::Wave::Sine, RATE);
    // With no sustain level the decay runs on towards silence, so the full 60 dB fall can be
    // measured.
    s.set_param("amp_sustain", 0);
    s.set_param("amp_decay", ms);
    s.note_on(0, 69, 100);
    // A fifth longer than the set time, so that the -60 dB point lies inside the buffer.
    const Channels out = render(s, static_cast<std::size_t>(RATE * ms / 1000 * 1.2) + 200);
    // The attack takes 22 samples; the fall starts right after it.
    EXPECT_NEAR(test::fall_time(tail(out, 22), RATE, 100) * 1000 / ms, 1.0, 0.01) << "decay " << ms;
  }
  for (float ms : {60.0f, 300.0f, 4000.0f}) {
    SubtractiveSynth s = plain(osc::Wave::Sine, RATE);
    s.set_param("amp_release", ms);
    s.note_on(0, 69, 100);
    // 100 ms takes the note past its attack to the full sustain level, so the release starts from
    // a steady tone.
    render(s, 4400);
    s.note_off(0, 69);
    const Channels out = render(s, static_cast<std::size_t>(RATE * ms / 1000 * 1.2));
    EXPECT_NEAR(test::fall_time(out[0], RATE, 100) * 1000 / ms, 1.0, 0.01) << "release " << ms;
    // The reported tail is the release time in samples: 4000 ms at 44 kHz is 176000.
    EXPECT_EQ(s.tail_samples(), static_cast<std::uint32_t>(ms * 0.001 * RATE));
  }
}

// --- Voices and events -------------------------------------------------------------

SubtractiveSynth prepared() {
  // Default settings and two channels; the scenarios rely on the default attack of 5 ms, which is
  // 240 samples at 48 kHz.
  SubtractiveSynth s;
  s.prepare(48000, 256, 2);
  return s;
}

std::size_t sounding(const SubtractiveSynth& s) {
  std::size_t n = 0;
  for (const auto& v : s.voices()) n += v.sounding();
  return n;
}

int voice_of(const SubtractiveSynth& s, std::uint8_t note) {
  // Idle voices may still carry an old note number, so only sounding ones count. The lowest
  // matching index wins, and -1 means that no voice plays the note.
  for (std::size_t i = 0; i < SYNTH_VOICES; ++i)
    if (s.voices()[i].sounding() && s.voices()[i].note == note) return static_cast<int>(i);
  return -1;
}

TEST(SynthVoices, Scenarios) {
  struct Scenario {
    std::string name;
    std::function<void(SubtractiveSynth&)> run;
  };
  const Scenario scenarios[] = {
      {"velocity 0 releases like a note-off",
       [](SubtractiveSynth& s) {
         s.note_on(0, 60, 100);
         render(s, 256);
         // Note-ons are queued like other events; the one-sample render below makes this one take
         // effect.
         s.note_on(0, 60, 0);
         render(s, 1);
         EXPECT_EQ(s.voices()[0].amp.stage, EnvStage::Release);
         EXPECT_FALSE(s.voices()[0].key_down);
       }},
      {"retrigger keeps the voice, its levels and phases",
       [](SubtractiveSynth& s) {
         s.note_on(0, 60, 100);
         s.note_off(200, 60);
         render(s, 256);
         // A copy, not a reference: the second note-on changes the voice in place and the old
         // values are needed for the comparison.
         const SynthVoice before = s.voices()[0];
         ASSERT_EQ(before.amp.stage, EnvStage::Release);
         s.note_on(0, 60, 100);
         // A block of 0 frames applies the queued events without advancing a sample, so levels and
         // phases can be compared exactly.
         s.process({}, 0);
         const SynthVoice& v = s.voices()[0];
         EXPECT_EQ(voice_of(s, 60), 0);
         EXPECT_EQ(sounding(s), 1u);
         EXPECT_EQ(v.amp.stage, EnvStage::Attack);
         EXPECT_EQ(v.amp.level, before.amp.level);
         EXPECT_EQ(v.osc1.phase, before.osc1.phase);
         EXPECT_EQ(v.svf.s1, before.svf.s1);
       }},
      {"a new voice starts from rest",
       [](SubtractiveSynth& s) {
         s.note_on(0, 60, 100);
         s.process({}, 0);
         const SynthVoice& v = s.voices()[0];
         EXPECT_EQ(v.osc1.phase, 0.0f);
         // The second oscillator starts 0.37 of a cycle ahead of the first.
         EXPECT_EQ(v.osc2.phase, 0.37f);
         EXPECT_EQ(v.amp.level, 0.0f);
         EXPECT_FLOAT_EQ(v.freq, 261.6255653f);
         // Velocity 100 gives about 0.851; 127 would give 1.
         EXPECT_FLOAT_EQ(v.vel_gain, 100 * 0.7f / 127 + 0.3f);
       }},
      {"a steal takes a released voice before a held one, the quietest first",
       [](SubtractiveSynth& s) {
         // Fills the 16 voices in order, note 40 + i in voice i. That is why notes 45 and 50 are
         // looked for in voices 5 and 10 below.
         for (int i = 0; i < 16; ++i) s.note_on(0, static_cast<std::uint8_t>(40 + i), 100);
         render(s, 256);
         s.note_off(0, 45);
         render(s, 256);
         s.note_off(0, 50);
         render(s, 256);  // 45 has been releasing longer: quieter than 50
         s.note_on(0, 80, 100);
         s.process({}, 0);
         EXPECT_EQ(voice_of(s, 80), 5);
         s.note_on(0, 81, 100);
         // Voice 5 is held again by note 80, which leaves voice 10 as the only released one.
         s.process({}, 0);
         EXPECT_EQ(voice_of(s, 81), 10);
         // All held now: the quietest, voice 5, which kept its released level.
         s.note_on(0, 82, 100);
         s.process({}, 0);
         EXPECT_EQ(voice_of(s, 82), 5);
       }},
      {"a steal among held voices takes the quietest, then the lowest index",
       [](SubtractiveSynth& s) {
         for (int i = 0; i < 16; ++i) s.note_on(0, static_cast<std::uint8_t>(40 + i), 100);
         render(s, 256);
         s.note_on(0, 90, 100);
         s.process({}, 0);
         // The voices started together and have equal levels, so the lowest index decides.
         EXPECT_EQ(voice_of(s, 90), 0);
         s.reset();
         // A 100 ms attack lasts 4800 samples. By the end voice 0 has risen for 256 samples and
         // voice 15 for only 16, so the levels differ and the index no longer decides.
         s.set_param("amp_attack", 100);
         for (int i = 0; i < 16; ++i) {
           s.note_on(0, static_cast<std::uint8_t>(40 + i), 100);
           render(s, 16);  // later notes have risen less
         }
         s.note_on(0, 91, 100);
         s.process({}, 0);
         EXPECT_EQ(voice_of(s, 91), 15);
       }},
      {"the pedal holds released notes until it goes up",
       [](SubtractiveSynth& s) {
         s.midi(0, {0xB0, 64, 127});
         s.note_on(0, 60, 100);
         s.note_off(10, 60);
         render(s, 256);
         EXPECT_TRUE(s.pedal_down());
         EXPECT_TRUE(s.voices()[0].pedal_held);
         // After 256 samples the 240-sample attack is over. Decay rather than Release shows that
         // the note-off at sample 10 was held back.
         EXPECT_EQ(s.voices()[0].amp.stage, EnvStage::Decay);
         // 63 is the highest value that counts as pedal up; 64 and above mean down.
         s.midi(0, {0xB0, 64, 63});
         s.process({}, 0);
         EXPECT_FALSE(s.voices()[0].pedal_held);
         EXPECT_EQ(s.voices()[0].amp.stage, EnvStage::Release);
       }},
      {"controller 121 lifts the pedal and centres the wheel",
       [](SubtractiveSynth& s) {
         s.midi(0, {0xB0, 64, 100});
         s.midi(0, {0xE0, 0, 0x7F});
         s.note_on(0, 60, 100);
         s.note_off(1, 60);
         // Comes after the note-off at sample 1, so the note is held by the pedal alone when the
         // controller arrives, and lifting the pedal must release it.
         s.midi(5, {0xB0, 121, 0});
         render(s, 256);
         EXPECT_FALSE(s.pedal_down());
         EXPECT_EQ(s.bend_ratio(), 1.0f);
         EXPECT_EQ(s.voices()[0].amp.stage, EnvStage::Release);
       }},
      {"controllers 120 and 123 release every note; others are ignored",
       [](SubtractiveSynth& s) {
         s.note_on(0, 60, 100);
         s.note_on(0, 64, 100);
         s.midi(0, {0xB0, 7, 0});
         // A note-on sent as a raw message starts no voice: the count below stays at 2. Notes go
         // through note_on and note_off.
         s.midi(0, {0x90, 61, 100});
         render(s, 16);
         EXPECT_EQ(sounding(s), 2u);
         EXPECT_EQ(s.voices()[0].amp.stage, EnvStage::Attack);
         s.midi(3, {0xB0, 123, 0});
         render(s, 16);
         EXPECT_EQ(s.voices()[0].amp.stage, EnvStage::Release);
         EXPECT_EQ(s.voices()[1].amp.stage, EnvStage::Release);
       }},
      {"offsets at or past the block act before its last sample",
       [](SubtractiveSynth& s) {
         s.note_on(255, 60, 100);
         s.note_on(256, 61, 100);
         s.note_on(100000, 62, 100);
         render(s, 256, 2);
         // The attack rises in a straight line, by 1 / 240 per sample. A level of exactly one step
         // shows that the note acted before the last sample and was neither lost nor moved to the
         // next block.
         const float one_step = 1.0f / (0.005f * 48000);
         for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(s.voices()[i].amp.level, one_step) << i;
       }},
      {"an event in the block waits for its sample",
       [](SubtractiveSynth& s) {
         s.note_on(100, 60, 100);
         const Channels out = render(s, 256);
         for (int i = 0; i < 100; ++i) ASSERT_EQ(out[0][i], 0.0f) << i;
         // 256 - 100 = 156 samples of attack have run, so the level is 156 / 240 = 0.65.
         EXPECT_NEAR(s.voices()[0].amp.level, 156 / (0.005f * 48000), 1e-5);
       }},
      {"a block of 0 frames applies its events and renders nothing",
       [](SubtractiveSynth& s) {
         // The buffers are filled with 7 so that any write, even of silence, would show.
         Channels d(2, std::vector<float>(8, 7.0f));
         std::vector<std::span<float>> b(d.begin(), d.end());
         s.note_on(3, 60, 100);
         s.process(b, 0);
         EXPECT_EQ(s.queued(), 0u);
         EXPECT_TRUE(s.voices()[0].sounding());
         EXPECT_EQ(s.voices()[0].amp.level, 0.0f);
         EXPECT_EQ(d, Channels(2, std::vector<float>(8, 7.0f)));
       }},
      {"notes above 127 sound at the pitch of 127",
       [](SubtractiveSynth& s) {
         s.note_on(0, 200, 100);
         s.process({}, 0);
         EXPECT_FLOAT_EQ(s.voices()[0].target_freq, static_cast<float>(note_hz(127)));
         // The note-off carries the same number above 127 and must still find the voice.
         s.note_off(0, 200);
         s.process({}, 0);
         EXPECT_EQ(s.voices()[0].amp.stage, EnvStage::Release);
       }},
      {"buffers past the prepared count are left untouched",
       [](SubtractiveSynth& s) {
         s.note_on(0, 60, 100);
         Channels d(3, std::vector<float>(256, 7.0f));
         test::run(s, d);
         EXPECT_EQ(d[0], d[1]);
         EXPECT_NE(d[0][200], 7.0f);
         EXPECT_EQ(d[2], std::vector<float>(256, 7.0f));
       }},
      {"glide moves from the last note with a third of its time as time constant",
       [](SubtractiveSynth& s) {
         s.set_param("glide", 300);
         s.note_on(0, 60, 100);
         render(s, 256);
         EXPECT_FLOAT_EQ(s.voices()[0].freq, 261.6255653f);  // the first note starts at its own pitch
         s.note_on(0, 72, 100);
         render(s, 4800);  // 100 ms: one time constant
         const float from = 261.6255653f, to = 2 * from;
         // After one time constant 1/e of the interval is left: 523.25 - 261.63 * 0.368 = about
         // 427 Hz.
         EXPECT_NEAR(s.voices()[1].freq, to + (from - to) * std::exp(-1.0f), 0.2f);
         EXPECT_FLOAT_EQ(s.voices()[0].freq, from);
         // Reset also forgets the last note, so the next one starts at its own pitch instead of
         // gliding.
         s.reset();
         s.note_on(0, 72, 100);
         render(s, 1);
         EXPECT_FLOAT_EQ(s.voices()[0].freq, to);
       }},
      {"glide below half a millisecond is off",
       [](SubtractiveSynth& s) {
         s.set_param("glide", 0.4f);
         s.note_on(0, 60, 100);
         s.note_on(10, 72, 100);
         render(s, 20);
         // With the glide active, its time constant of about 6.4 samples would leave the voice
         // roughly 55 Hz short after these 10 samples.
         EXPECT_FLOAT_EQ(s.voices()[1].freq, 2 * 261.6255653f);
       }},
      {"voices go idle at the end of their release",
       [](SubtractiveSynth& s) {
         s.set_param("amp_release", 10);
         s.note_on(0, 60, 100);
         s.note_off(100, 60);
         render(s, 48000);
         EXPECT_EQ(sounding(s), 0u);
         EXPECT_EQ(s.voices()[0].amp.level, 0.0f);
       }},
  };
  for (const Scenario& sc : scenarios) {
    // Adds the scenario's name to failure messages. A fatal assertion returns from its own lambda
    // only, so the remaining scenarios still run.
    SCOPED_TRACE(sc.name);
    SubtractiveSynth s = prepared();
    sc.run(s);
  }
}

TEST(SynthVoices, OutputIsTheSameOnEveryChannelAndLevelGlides) {
  SubtractiveSynth s = plain();
  // Prepared a second time for two channels; the settings made in plain() stay in force.
  s.prepare(48000, 256, 2);
  s.note_on(0, 69, 127);
  Channels d = render(s, 4800, 2);
  EXPECT_EQ(d[0], d[1]);
  const auto peak = [](std::span<const float> x) {
    float p = 0;
    for (float v : x) p = std::max(p, std::fabs(v));
    return p;
  };
  const float before = peak(std::span<const float>(d[0]).subspan(2400));
  EXPECT_NEAR(before, 0.3f, 0.001f);
  // Level 0 -> -48 dB: the output gain moves with a 20 ms time constant.
  s.set_param("level", -48);
  d = render(s, 960, 1);
  // One cycle of 440 Hz lasts about 109 samples, so 110 samples are sure to contain its peak.
  EXPECT_GT(peak(std::span<const float>(d[0]).first(110)), 0.9f * before);  // not at once
  const float e = static_cast<float>(std::exp(-1.0));
  const float to = static_cast<float>(std::pow(10.0, -48 / 20.0));
  // 960 samples are one time constant, so about 0.004 + 0.996 * 0.368 = 0.37 of the level is left.
  // The tolerance is wide because the peak may lie up to a cycle before the end, where the gain is
  // still somewhat higher.
  EXPECT_NEAR(peak(std::span<const float>(d[0]).last(110)) / before, to + (1 - to) * e, 0.05);
  // One second is 50 time constants, after which the gain has settled.
  render(s, 48000);
  d = render(s, 4800, 1);
  EXPECT_NEAR(peak(d[0]) / before, to, 0.001 * to);
}

TEST(SynthPlugin, DescriptionAndDefaults) {
  SubtractiveSynth s;
  // Compares addresses: info() must hand out the shared description itself, not a copy.
  EXPECT_EQ(&s.info(), &SYNTH_INFO);
  EXPECT_EQ(SYNTH_INFO.params.size(), 19u);
  EXPECT_TRUE(SYNTH_INFO.is_instrument);
  EXPECT_EQ(s.param("osc2_detune"), 7.0f);
  EXPECT_EQ(s.param("nope"), std::nullopt);
  EXPECT_FALSE(s.set_param("nope", 1));
  // A choice is rounded to the nearest whole number, so 2.6 reads back as 3.
  EXPECT_TRUE(s.set_param("osc1_wave", 2.6f));
  EXPECT_EQ(s.param("osc1_wave"), 3.0f);
  EXPECT_EQ(s.tail_samples(), 14400u);  // 300 ms at 48 kHz before any prepare
  EXPECT_FALSE(s.set_sample(nullptr));
  EXPECT_EQ(s.open_editor().error().to_string(), "no editor");
  EXPECT_EQ(s.save_state(), std::nullopt);
  EXPECT_EQ(s.latency(), 0u);
}

}  // namespace
}  // namespace zadoziv::dsp::plugins::synth
