// The sampler: pitch of a sox-made sine decoded from a WAV file, interpolation error
// against the analytic sine, ranges, loops, one-shot play, stealing and the envelope.
#include "dsp/plugins/sampler.hpp"

#include "audio-io/decode.hpp"
#include "signal.hpp"
#include "support/spectrum.hpp"
#include "support/sample_source.hpp"
#include "support/support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <string>

namespace zadoziv::dsp::plugins::sampler {
namespace {

using testing::BufferSource;
using test::Channels;
using test::render;
constexpr double PI = std::numbers::pi;

// A 2-second 1 kHz sine at 48 kHz made by sox, decoded by our own reader.
std::shared_ptr<const BufferSource> sox_sine() {
  static const std::shared_ptr<const BufferSource> source = [] {
    const auto path = testing::fixture_dir("sampler") / "sine_1k.wav";
    const auto r =
        testing::make_fixture(path, "sox -n -r 48000 -c 1 -b 32 -e floating-point {out} synth 2 sine 1000");
    EXPECT_EQ(r.status, 0) << r.err;
    const auto bytes = testing::read_file(path);
    auto decoded = zadoziv::decode(bytes);
    EXPECT_TRUE(decoded.has_value());
    return BufferSource::make(decoded ? std::move(decoded->buffer) : buffer::AudioBuffer{});
  }();
  return source;
}

std::shared_ptr<const BufferSource> constant(float value, std::size_t frames, std::uint32_t rate = 48000, int channels = 1) {
  buffer::AudioBuffer b;
  b.sample_rate = rate;
  b.channels.assign(static_cast<std::size_t>(channels), std::vector<float>(frames, value));
  return BufferSource::make(std::move(b));
}

// The frames 0, 1, 2 ... as sample values, to read positions back from the output.
std::shared_ptr<const BufferSource> ramp(std::size_t frames) {
  buffer::AudioBuffer b;
  b.sample_rate = 48000;
  b.channels.assign(1, std::vector<float>(frames));
  for (std::size_t i = 0; i < frames; ++i) b.channels[0][i] = static_cast<float>(i);
  return BufferSource::make(std::move(b));
}

Sampler make(std::shared_ptr<const SampleSource> source, float rate = 48000, std::uint32_t channels = 1,
             std::initializer_list<std::pair<const char*, float>> settings = {}) {
  Sampler s;
  s.set_param("velocity", 0);  // unity velocity gain
  for (auto [id, v] : settings) s.set_param(id, v);
  s.prepare(rate, 256, channels);
  s.set_sample(std::move(source));
  return s;
}

double pitch_of(Sampler& s, std::uint8_t note, double rate) {
  s.note_on(0, note, 100);
  const Channels out = render(s, 4800 + 32768);
  return testing::spectrum_peak(std::span<const float>(out[0]).subspan(4800), rate);
}

TEST(SamplerPitch, ByKeyTuneAndRate) {
  ASSERT_TRUE(testing::have_tool("sox"));
  ASSERT_EQ(sox_sine()->frames(), 96000u);
  struct Case {
    std::initializer_list<std::pair<const char*, float>> settings;
    std::uint8_t note;
    float rate;
    double hz;
  };
  const Case cases[] = {
      {{}, 60, 48000, 1000},
      {{}, 72, 48000, 2000},
      {{}, 48, 48000, 500},
      {{{"root_note", 69}}, 81, 48000, 2000},
      {{{"key_track", 0}}, 72, 48000, 1000},
      {{{"key_track", 0}, {"transpose", 12}}, 30, 48000, 2000},
      {{{"fine_tune", 100}}, 60, 48000, 1000 * std::exp2(1.0 / 12)},
      {{{"transpose", -12}, {"fine_tune", -50}}, 60, 48000, 1000 * std::exp2(-12.5 / 12)},
      {{}, 60, 96000, 1000},  // a 48 kHz sample in a 96 kHz engine keeps its pitch
      {{}, 72, 44100, 2000},
  };
  for (const Case& c : cases) {
    Sampler s = make(sox_sine(), c.rate, 1, c.settings);
    EXPECT_NEAR(pitch_of(s, c.note, c.rate) / c.hz, 1.0, 0.0005) << "note " << int(c.note) << " at " << c.rate;
  }
}

TEST(SamplerPitch, CubicInterpolationIsEightyDecibelsBelowTheSine) {
  const double ratio = std::exp2(1.0 / 12);
  Sampler s = make(sox_sine(), 48000, 1, {{"attack", 0.1f}});
  s.note_on(0, 61, 127);
  const Channels out = render(s, 60000);
  EXPECT_DOUBLE_EQ(s.voices()[0].step, ratio);
  double pos = 0, err = 0, sig = 0;
  for (std::size_t n = 0; n < out[0].size(); pos += ratio, ++n) {
    if (n < 100) continue;  // past the attack
    const double ref = std::sin(2 * PI * 1000 * pos / 48000);
    err += (out[0][n] - ref) * (out[0][n] - ref);
    sig += ref * ref;
  }
  EXPECT_LT(10 * std::log10(err / sig), -80.0);
  RecordProperty("error_db", std::to_string(10 * std::log10(err / sig)));
}

TEST(SamplerInterpolation, EdgesAndExactPositions) {
  const std::vector<float> x = {1, 2, 4, 8};
  EXPECT_EQ(interpolate(x, 2.0), 4.0f);
  EXPECT_EQ(interpolate(x, 7.0), 0.0f);
  // Before frame 0 the neighbour repeats frame 0; past the end neighbours read 0.
  const auto cubic = [](float xm1, float x0, float x1, float x2, float t) {
    return x0 + t * (0.5f * (x1 - xm1) + t * (xm1 - 2.5f * x0 + 2 * x1 - 0.5f * x2 + t * (1.5f * (x0 - x1) + 0.5f * (x2 - xm1))));
  };
  EXPECT_FLOAT_EQ(interpolate(x, 0.5), cubic(1, 1, 2, 4, 0.5f));
  EXPECT_FLOAT_EQ(interpolate(x, 2.25), cubic(2, 4, 8, 0, 0.25f));
  EXPECT_FLOAT_EQ(interpolate(x, 3.75), cubic(4, 8, 0, 0, 0.75f));
  // A straight line is reproduced.
  const std::vector<float> line = {0, 1, 2, 3, 4, 5};
  EXPECT_FLOAT_EQ(interpolate(line, 2.3), 2.3f);
}

std::size_t active(const Sampler& s) {
  std::size_t n = 0;
  for (const auto& v : s.voices()) n += v.active();
  return n;
}

TEST(SamplerNotes, RangesAndVelocity) {
  struct Case {
    float key_low, key_high, vel_low, vel_high;
    std::uint8_t note, velocity;
    bool sounds;
  };
  const Case cases[] = {
      {0, 127, 1, 127, 60, 1, true},
      {50, 70, 1, 127, 49, 100, false},
      {50, 70, 1, 127, 50, 100, true},
      {50, 70, 1, 127, 70, 100, true},
      {50, 70, 1, 127, 71, 100, false},
      {70, 50, 1, 127, 60, 100, true},  // reversed bounds are swapped
      {0, 127, 64, 100, 60, 63, false},
      {0, 127, 64, 100, 60, 64, true},
      {0, 127, 64, 100, 60, 101, false},
      {0, 127, 100, 64, 60, 80, true},
      {0, 127, 1, 127, 200, 100, true},   // note limited to 127
      {0, 126, 1, 127, 200, 100, false},
      {0, 127, 127, 127, 60, 255, true},  // velocity limited to 127
  };
  for (const Case& c : cases) {
    Sampler s = make(constant(0.5f, 4800), 48000, 1,
                     {{"key_low", c.key_low}, {"key_high", c.key_high}, {"vel_low", c.vel_low}, {"vel_high", c.vel_high}});
    s.note_on(0, c.note, c.velocity);
    render(s, 16);
    EXPECT_EQ(active(s), c.sounds ? 1u : 0u) << int(c.note) << " " << int(c.velocity) << " in " << c.key_low << ".."
                                             << c.key_high << " / " << c.vel_low << ".." << c.vel_high;
  }
  Sampler s = make(constant(0.5f, 4800), 48000, 1, {{"velocity", 70}});
  s.note_on(0, 60, 100);
  s.process({}, 0);
  EXPECT_FLOAT_EQ(s.voices()[0].vel_gain, 100 * 0.7f / 127 + 0.3f);
  // With no sensitivity every velocity plays at full level: the output is the sample.
  Sampler f = make(constant(0.5f, 4800), 48000, 1, {{"attack", 0.1f}});
  f.note_on(0, 60, 1);
  EXPECT_EQ(render(f, 100)[0][50], 0.5f);
}

TEST(SamplerLoops, PositionsNeverLeaveTheLoop) {
  for (float mode : {1.0f, 2.0f}) {
    // A 1000-frame ramp, loop from 25 % to 75 %, played 1.7 times faster than recorded.
    Sampler s = make(ramp(1000), 48000, 1,
                     {{"loop_mode", mode}, {"loop_start", 25}, {"loop_end", 75}, {"fine_tune", 18.6f}, {"transpose", 9}});
    s.note_on(0, 60, 100);
    int reversals = 0;
    bool forward = true;
    double lowest = 1e9, highest = -1;
    for (int i = 0; i < 20000; ++i) {
      render(s, 1);
      const SamplerVoice& v = s.voices()[0];
      ASSERT_TRUE(v.active());
      ASSERT_TRUE(v.looping);
      if (i > 600) {  // once inside the loop
        ASSERT_GE(v.pos, 250.0) << i;
        ASSERT_LE(v.pos, mode == 1 ? 750.0 - 1e-9 : 750.0) << i;
        lowest = std::min(lowest, v.pos);
        highest = std::max(highest, v.pos);
      }
      if (v.forward != forward) ++reversals;
      forward = v.forward;
    }
    EXPECT_LT(lowest, 252.0);
    EXPECT_GT(highest, 748.0);
    if (mode == 1)
      EXPECT_EQ(reversals, 0);
    else
      EXPECT_GT(reversals, 40);  // 20000 frames over a 500-frame loop at 1.7: ~68 ends
  }
  // A start past the loop end plays on to the sample's end without looping.
  Sampler late = make(ramp(1000), 48000, 1, {{"loop_mode", 1}, {"loop_end", 50}, {"start", 60}});
  late.note_on(0, 60, 100);
  render(late, 1);
  EXPECT_FALSE(late.voices()[0].looping);
  render(late, 400);
  EXPECT_FALSE(late.voices()[0].active());
}

TEST(SamplerOneShot, NoteOffsDoNotShortenAndLoopsDoNotHang) {
  const auto play = [](bool note_off, float loop) {
    Sampler s = make(constant(0.5f, 4800), 48000, 1, {{"play_mode", 1}, {"loop_mode", loop}});
    s.note_on(0, 60, 100);
    if (note_off) s.note_off(100, 60);
    Channels out = render(s, 6000);
    EXPECT_FALSE(s.voices()[0].active());
    return out;
  };
  const Channels held = play(false, 0);
  EXPECT_EQ(play(true, 0), held);
  EXPECT_EQ(play(true, 1), held);  // the loop is ignored: the note plays to the sample's end
  EXPECT_EQ(held[0][4799], 0.5f);
  EXPECT_EQ(held[0][4800], 0.0f);
  // All-notes-off releases one-shot notes too.
  Sampler s = make(constant(0.5f, 48000), 48000, 1, {{"play_mode", 1}});
  s.note_on(0, 60, 100);
  render(s, 100);
  s.all_notes_off();
  render(s, 1);
  EXPECT_EQ(s.voices()[0].env.stage, synth::EnvStage::Release);
}

TEST(SamplerNotes, RetriggerAndSteal) {
  // Gate mode: a second note-on of a held key releases the first voice.
  Sampler g = make(constant(0.5f, 48000));
  g.note_on(0, 60, 100);
  g.note_on(10, 60, 100);
  render(g, 16);
  EXPECT_EQ(g.voices()[0].env.stage, synth::EnvStage::Release);
  EXPECT_FALSE(g.voices()[0].key_held);
  EXPECT_TRUE(g.voices()[1].key_held);
  // One-shot: both play.
  Sampler o = make(constant(0.5f, 48000), 48000, 1, {{"play_mode", 1}});
  o.note_on(0, 60, 100);
  o.note_on(10, 60, 100);
  render(o, 16);
  EXPECT_EQ(o.voices()[0].env.stage, synth::EnvStage::Attack);

  // 32 voices: the 33rd note steals a released voice, the quietest released first...
  Sampler s = make(constant(0.5f, 480000), 48000, 1, {{"attack", 100}});
  for (int i = 0; i < 32; ++i) s.note_on(static_cast<std::uint32_t>(i), static_cast<std::uint8_t>(30 + i), 100);
  render(s, 256);
  s.note_off(0, 40);
  render(s, 256);
  s.note_off(0, 45);
  render(s, 256);
  s.note_on(0, 100, 100);
  s.note_on(1, 101, 100);
  render(s, 2);
  EXPECT_EQ(s.voices()[10].note, 100);
  EXPECT_EQ(s.voices()[15].note, 101);
  // ... then the quietest held one (the latest started in a slow attack).
  s.note_on(0, 102, 100);
  render(s, 1);
  EXPECT_EQ(s.voices()[15].note, 102);
}

TEST(SamplerSample, MissingEmptyAndChangedSamples) {
  Sampler none = make(nullptr, 48000, 2);
  none.note_on(0, 60, 100);
  Channels d(2, std::vector<float>(512, 3.0f));
  test::run(none, d);
  EXPECT_EQ(d, Channels(2, std::vector<float>(512, 0.0f)));  // an instrument replaces its input
  EXPECT_EQ(active(none), 0u);

  buffer::AudioBuffer empty;
  empty.sample_rate = 48000;
  Sampler e = make(BufferSource::make(std::move(empty)));
  e.note_on(0, 60, 100);
  render(e, 16);
  EXPECT_EQ(active(e), 0u);

  Sampler s = make(constant(0.5f, 48000));
  s.note_on(0, 60, 100);
  render(s, 16);
  EXPECT_EQ(active(s), 1u);
  EXPECT_TRUE(s.set_sample(constant(0.25f, 48000)));
  EXPECT_EQ(active(s), 0u);  // changing the sample stops every voice
}

TEST(SamplerSample, ChannelsRatesAndBadValues) {
  // A mono sample feeds every output; a stereo one feeds its own channels only.
  Sampler mono = make(constant(0.5f, 4800), 48000, 3, {{"attack", 0.1f}});
  mono.note_on(0, 60, 100);
  Channels out = render(mono, 64, 3);
  EXPECT_EQ(out[0][32], 0.5f);
  EXPECT_EQ(out[2][32], 0.5f);
  buffer::AudioBuffer st;
  st.sample_rate = 48000;
  st.channels = {std::vector<float>(4800, 0.25f), std::vector<float>(4800, -0.5f)};
  Sampler stereo = make(BufferSource::make(std::move(st)), 48000, 3, {{"attack", 0.1f}});
  stereo.note_on(0, 60, 100);
  out = render(stereo, 64, 3);
  EXPECT_EQ(out[0][32], 0.25f);
  EXPECT_EQ(out[1][32], -0.5f);
  EXPECT_EQ(out[2][32], 0.0f);

  // A source without a usable rate plays at the engine's rate.
  buffer::AudioBuffer a;
  a.channels = {std::vector<float>(4800, 0.5f)};
  Sampler r = make(std::make_shared<const BufferSource>(std::move(a), NAN), 96000);
  r.note_on(0, 60, 100);
  render(r, 1);
  EXPECT_EQ(r.voices()[0].step, 1.0);

  // Non-finite sample values are silence.
  buffer::AudioBuffer bad;
  bad.sample_rate = 48000;
  bad.channels = {std::vector<float>(100, NAN)};
  Sampler b = make(BufferSource::make(std::move(bad)));
  b.note_on(0, 60, 100);
  out = render(b, 64);
  for (float x : out[0]) EXPECT_EQ(x, 0.0f);
}

TEST(SamplerEnvelope, DecayAndReleaseFallSixtyDecibelsInTheirTime) {
  // A constant sample: the output is 0.5 times the envelope.
  for (float ms : {50.0f, 300.0f, 2000.0f}) {
    Sampler s = make(constant(0.5f, 480000), 48000, 1, {{"attack", 0.1f}, {"sustain", 0}, {"decay", ms}});
    s.note_on(0, 60, 100);
    const Channels out = render(s, static_cast<std::size_t>(48 * ms * 1.1) + 100);
    std::size_t n = 0;
    while (n < out[0].size() && out[0][n] > 0.5f * 0.001f) ++n;
    EXPECT_NEAR((static_cast<double>(n) - 5) / (48 * ms), 1.0, 0.01) << "decay " << ms;
  }
  for (float ms : {50.0f, 150.0f, 3000.0f}) {
    Sampler s = make(constant(0.5f, 480000), 48000, 1, {{"attack", 0.1f}, {"release", ms}});
    s.note_on(0, 60, 100);
    s.note_off(100, 60);
    const Channels out = render(s, static_cast<std::size_t>(48 * ms * 1.1) + 200);
    std::size_t n = 100;
    while (n < out[0].size() && out[0][n] > 0.5f * 0.001f) ++n;
    EXPECT_NEAR((static_cast<double>(n) - 100) / (48 * ms), 1.0, 0.01) << "release " << ms;
  }
}

TEST(SamplerPlugin, DescriptionAndTail) {
  Sampler s;
  EXPECT_EQ(&s.info(), &SAMPLER_INFO);
  EXPECT_EQ(SAMPLER_INFO.params.size(), 19u);
  EXPECT_EQ(s.tail_samples(), 7200u);  // 150 ms release at 48 kHz
  s.prepare(96000, 256, 2);
  EXPECT_EQ(s.tail_samples(), 14400u);
  // One-shot: plus the whole sample at the engine rate (a 24 kHz second is 2 s at 96 kHz).
  s.set_param("play_mode", 1);
  s.set_sample(constant(0.5f, 24000, 24000));
  EXPECT_EQ(s.tail_samples(), 14400u + 96000u);
  s.set_param("start", 50);  // the start offset does not shorten the count
  EXPECT_EQ(s.tail_samples(), 14400u + 96000u);
  EXPECT_EQ(s.open_editor().error().to_string(), "no editor");
}

}  // namespace
}  // namespace zadoziv::dsp::plugins::sampler
