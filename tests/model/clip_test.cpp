/*
 * Exercises clips from the fade curves up: shapes and curvature, the gain law that joins clip
 * gain, envelope and fades, trims, repair of loaded values, and JSON. Small builders supply plain
 * audio clips and a short sequence, and golden_audio() and golden_video() supply fuller clips for
 * the JSON tests. Reading JSON checks form only and lets values beyond the model's limits through;
 * sanitize is the separate step that brings them into range. A MIDI clip shares its sequence with
 * its copies until one of them is changed, so some tests check the sharing as well as the values.
 */
#include "model/clip.hpp"
#include "model_test.hpp"
#include "support/alloc_counter.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace zadoziv::clip {
namespace {

using zadoziv::testing::read_error;
using zadoziv::testing::read_ok;
using model_test::text;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
// The limit that sanitize applies on both sides of zero to clip starts, source offsets, sync
// points, envelope positions and MIDI ticks. Tests use multiples of it to get values outside the
// limit.
constexpr std::int64_t kB = std::int64_t{1} << 40;

// Fields not set here keep their defaults, so the clip has a gain factor of 1 and no fades. The
// offset says where in the source the clip begins to read.
Clip audio_clip(std::int64_t start, std::int64_t length, std::int64_t offset = 0) {
  Clip c;
  c.id = ids::ClipId(1);
  c.name = "clip";
  c.start = start;
  c.length = length;
  c.content = AudioContent{ids::SourceId(7), offset};
  return c;
}

// The note has pitch 60, starts at 0 and lasts 480 ticks; the controller event at 960 lies after
// its end. Tests compare whole sequences with this result, so a changed number here also changes
// the golden MIDI clip.
sequence::Sequence one_note() {
  sequence::Sequence s;
  s.notes.push_back(sequence::Note{60, 100, 64, 0, 0, 480});
  s.ctrls.push_back(sequence::CtrlEvent{960, 1, sequence::CtrlKind::cc(7), 100});
  return s;
}

// ---------------------------------------------------------------------------
// Fade shapes and curvature.

TEST(FadeShape, EndsAndMidpoints) {
  // The midpoint comes from the model's own shape table, so this loop ties the computed curve to
  // the listed value and covers shapes added later.
  for (const auto& s : kFadeShapes) {
    EXPECT_EQ(shape_gain(s.shape, 0.0f, 0, 100), 0.0f) << s.name;
    EXPECT_EQ(shape_gain(s.shape, 0.0f, 100, 100), 1.0f) << s.name;
    EXPECT_NEAR(shape_gain(s.shape, 0.0f, 50, 100), s.midpoint_gain, 1e-6f) << s.name;
    // The ends never move, whatever the curvature.
    EXPECT_EQ(shape_gain(s.shape, 0.7f, 0, 100), 0.0f);
    // Curvature bends only the inside of the curve. If an end moved, the clip would jump in level
    // where the fade meets full gain or silence.
    EXPECT_EQ(shape_gain(s.shape, -0.7f, 100, 100), 1.0f);
    // Positions outside the fade are clamped to it; a NaN quotient counts as 0.
    EXPECT_EQ(shape_gain(s.shape, 0.0f, -5, 100), 0.0f);
    EXPECT_EQ(shape_gain(s.shape, 0.0f, 500, 100), 1.0f);
    EXPECT_EQ(shape_gain(s.shape, 0.0f, 0, 0), 0.0f);
  }
  // The expected numbers fit a warp of the shaped gain g to kg / (1 + (k - 1)g), where k is 16 to
  // the power of the curvature. With g at 0.5, curvature 1 gives 8 / 8.5 and curvature -1 gives 1
  // / 17.
  EXPECT_NEAR(shape_gain(FadeShape::Linear, 1.0f, 50, 100), 8.0f / 8.5f, 1e-6f);  // about 0.941
  EXPECT_NEAR(shape_gain(FadeShape::Linear, 5.0f, 50, 100), 8.0f / 8.5f, 1e-6f);  // clamped to 1
  EXPECT_NEAR(shape_gain(FadeShape::Linear, -1.0f, 50, 100), 1.0f / 17.0f, 1e-6f);
  EXPECT_EQ(shape_gain(FadeShape::Linear, kNaN, 50, 100), 0.5f);
  // Infinity counts as no curvature and is not clamped to 1 as the finite 5 is.
  EXPECT_EQ(shape_gain(FadeShape::Linear, kInf, 50, 100), 0.5f);
}

TEST(FadeShape, FromIdAndLabels) {
  // Case, spaces, underscores and hyphens are ignored wherever they stand, which is why even
  // "log_arithmic" is accepted. What remains must be the whole name, so "log" and "equal" are
  // refused.
  const struct {
    const char* text;
    std::optional<FadeShape> want;
  } cases[] = {
      {"Equal Power", FadeShape::EqualPower}, {"equal_power", FadeShape::EqualPower},
      {"EQUALPOWER", FadeShape::EqualPower},  {"equal-power", FadeShape::EqualPower},
      {"s curve", FadeShape::SCurve},         {"SCURVE", FadeShape::SCurve},
      {"S-Curve", FadeShape::SCurve},         {"linear", FadeShape::Linear},
      {"Exponential", FadeShape::Exponential}, {"log_arithmic", FadeShape::Logarithmic},
      {"equal", std::nullopt},                {"equal power 2", std::nullopt},
      {"", std::nullopt},                     {"log", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(fade_shape_from_id(c.text), c.want) << '"' << c.text << '"';
  EXPECT_EQ(label(FadeShape::SCurve), "S-Curve");
  // The name, not the label, is the spelling that JSON uses for a shape.
  EXPECT_EQ(name(FadeShape::SCurve), "SCurve");
}

TEST(Fade, CurvatureForMidpointGain) {
  // Solves the warp for the curvature that gives the wanted gain at the middle. An equal-power
  // fade has 0.7071 there; reaching 0.5 needs k = 0.2929 / 0.7071 = 0.4142, whose logarithm to
  // base 16 is -0.3179. A wanted gain of 0 or 1 has no finite solution, so it is held just inside
  // the range first and the result is then limited to -1 and 1.
  const struct {
    FadeShape shape;
    float gain, want;
  } cases[] = {
      {FadeShape::Linear, 0.5f, 0.0f},
      {FadeShape::SCurve, 0.5f, 0.0f},
      {FadeShape::EqualPower, 0.5f, -0.3179f},
      {FadeShape::Exponential, 0.5f, 0.7018f},
      {FadeShape::Logarithmic, 0.5f, -0.7018f},
      {FadeShape::Linear, 0.0f, -1.0f},  // held at 0.001, beyond the range
      {FadeShape::Linear, 1.0f, 1.0f},   // held at 0.999
      {FadeShape::Linear, -3.0f, -1.0f},
  };
  for (const auto& c : cases) {
    const Fade f{100, c.shape, 0.0f};
    EXPECT_NEAR(f.curvature_for_midpoint_gain(c.gain), c.want, 1e-4f) << name(c.shape) << " " << c.gain;
  }
  // Inside the range the result inverts the curvature warp.
  for (const auto& s : kFadeShapes) {
    for (float m : {0.1f, 0.3f, 0.6f, 0.8f}) {
      const Fade f{100, s.shape, 0.0f};
      const float c = f.curvature_for_midpoint_gain(m);
      // A result at the limit means the wanted gain is out of reach, so there is nothing to
      // invert. An exponential fade has 0.125 in the middle and would need k = 28 to reach 0.8,
      // but k ends at 16.
      if (std::abs(c) < 1.0f) {
        EXPECT_NEAR(shape_gain(s.shape, c, 50, 100), m, 1e-5f) << s.name << " " << m;
      }
    }
  }
  // With no usable gain, the fade's present curvature is returned, itself limited to -1 and 1 and
  // with NaN turned into 0, so the result can be stored as it is.
  EXPECT_EQ((Fade{100, FadeShape::Linear, 0.4f}.curvature_for_midpoint_gain(kNaN)), 0.4f);
  EXPECT_EQ((Fade{100, FadeShape::Linear, 7.0f}.curvature_for_midpoint_gain(kInf)), 1.0f);
  EXPECT_EQ((Fade{100, FadeShape::Linear, kNaN}.curvature_for_midpoint_gain(kNaN)), 0.0f);
}

// ---------------------------------------------------------------------------
// The gain law.

TEST(Clip, GainLaw) {
  const Fade none;
  const struct {
    const char* name;
    // Clip gain and envelope are added in decibels and then converted as 10 to the power dB / 20.
    // The sum is held at +48, so 60 gives 251.19, and from -144 downwards the factor is exactly 0:
    // -100 with an envelope of -44 is silent though neither value is on its own.
    float gain_db;
    // The envelope runs straight in decibels, not in gain: halfway between 0 and -20 is -10 dB, a
    // factor of 0.316. Outside its points, the nearest point applies.
    std::vector<GainPoint> env;
    std::int64_t offset;
    float want;
  } cases[] = {
      {"0 dB", 0, {}, 10, 1.0f},
      {"-144 dB is silence", -144, {}, 10, 0.0f},
      {"below -144 dB", -150, {}, 10, 0.0f},
      {"NaN", kNaN, {}, 10, 0.0f},
      {"ceiling +48 dB", 60, {}, 10, 251.18864f},
      {"-6 dB", -6, {}, 10, 0.50118726f},
      {"envelope midpoint", 0, {{0, 0}, {100, -20}}, 50, 0.31622776f},
      {"before the first point", 0, {{10, -20}, {100, 0}}, 0, 0.1f},
      {"after the last point", 0, {{10, 0}, {100, -20}}, 500, 0.1f},
      {"one point", 6, {{50, -6}}, 0, 1.0f},
      {"envelope sum reaching -144", -100, {{0, -44}}, 0, 0.0f},
      {"equal offsets take the later point", 0, {{0, 0}, {50, -20}, {50, -40}, {100, -40}}, 50, 0.1f},
  };
  for (const auto& c : cases) {
    Clip clip = audio_clip(0, 1000);
    clip.gain_db = c.gain_db;
    clip.gain_env = c.env;
    // The tolerance grows with the expected factor, and the small fixed part lets cases that
    // expect 0 still have one.
    EXPECT_NEAR(clip.gain_at_with_fades(c.offset, none, none), c.want, c.want * 1e-6f + 1e-7f) << c.name;
  }
}

TEST(Clip, GainLawFades) {
  const Clip clip = audio_clip(0, 1000);
  const Fade in{100, FadeShape::Linear, 0.0f};
  const Fade out{200, FadeShape::Linear, 0.0f};
  const Fade none;
  // A zero-length fade has to be skipped by the gain law. shape_gain itself returns 0 for a length
  // of 0, which would silence the first sample.
  EXPECT_EQ(clip.gain_at_with_fades(0, Fade{0, FadeShape::Linear, 0}, none), 1.0f);  // length 0 never applies
  EXPECT_EQ(clip.gain_at_with_fades(0, in, none), 0.0f);
  EXPECT_EQ(clip.gain_at_with_fades(50, in, none), 0.5f);
  EXPECT_EQ(clip.gain_at_with_fades(100, in, none), 1.0f);  // at the fade's length it no longer applies
  EXPECT_EQ(clip.gain_at_with_fades(800, none, out), 1.0f);  // length - fade-out length: factor 1
  EXPECT_EQ(clip.gain_at_with_fades(900, none, out), 0.5f);
  EXPECT_EQ(clip.gain_at_with_fades(1000, none, out), 0.0f);  // at the length: 0
  // Overlapping fades multiply. At 50 the fade-in gives 0.5, and the fade-out, which spans the
  // whole clip, has 950 of 1000 samples left and gives 0.95.
  EXPECT_EQ(clip.gain_at_with_fades(50, in, Fade{1000, FadeShape::Linear, 0}), 0.5f * 0.95f);
  // The fade-out is the fade-in read backwards from the clip's end, curvature included.
  const Fade bent_in{100, FadeShape::EqualPower, 0.6f};
  const Fade bent_out{100, FadeShape::EqualPower, 0.6f};
  for (std::int64_t k = 0; k <= 100; k += 10)
    EXPECT_EQ(clip.gain_at_with_fades(k, bent_in, none), clip.gain_at_with_fades(1000 - k, none, bent_out));
  // The fades given are used, not the clip's own.
  Clip with_own = clip;
  // If the clip's own fade were used in the next check, offset 0 would give 0 and not 1.
  with_own.fade_in = in;
  EXPECT_EQ(with_own.gain_at_with_fades(0, none, none), 1.0f);
}

TEST(Clip, GainLawAllocatesNothing) {
  Clip clip = audio_clip(0, 1 << 20);
  // The minus applies before the remainder, and C++ keeps the sign of the left side, so the levels
  // cycle from 0 down to -6. The points reach offset 63000.
  for (int i = 0; i < 64; ++i) clip.gain_env.push_back(GainPoint{i * 1000, static_cast<float>(-i % 7)});
  const Fade in{5000, FadeShape::SCurve, 0.3f};
  const Fade out{5000, FadeShape::Exponential, -0.3f};
  float sum = 0;
  // Starts counting only after the envelope has grown, since push_back allocates.
  zadoziv::testing::AllocScope scope;
  // Steps from before the clip start through the fade-in and the envelope to past its last point,
  // so the different lookup paths are all inside the counted stretch.
  for (std::int64_t k = -100; k < 70000; k += 97) sum += clip.gain_at_with_fades(k, in, out);
  EXPECT_EQ(scope.count(), 0u);
  EXPECT_TRUE(std::isfinite(sum));
}

// ---------------------------------------------------------------------------
// Trims.

TEST(Clip, TrimStartKeepsMaterialInPlace) {
  Clip c = audio_clip(1000, 10000, 500);
  c.gain_env = {{0, 0}, {2000, -20}, {5000, -20}};
  c.sync_point = 3000;
  // The end stays at 11000 while the start moves by 1000. Length, sync point and envelope
  // positions are counted from the start and drop by 1000, and the source offset rises by the same
  // amount, so each moment still plays the same material.
  c.trim_start_to(2000);  // 1000 samples later
  EXPECT_EQ(c.start, 2000);
  EXPECT_EQ(c.length, 9000);
  EXPECT_EQ(std::get<AudioContent>(c.content).offset, 1500);
  EXPECT_EQ(c.sync_point, 2000);
  ASSERT_EQ(c.gain_env.size(), 3u);
  EXPECT_EQ(c.gain_env[0].at, 0);  // the value at the new start is kept as a point
  // Halfway between 0 dB at 0 and -20 dB at 2000. Without this new point the gain would jump to
  // -20 at the start, as the point that began the ramp is gone.
  EXPECT_FLOAT_EQ(c.gain_env[0].db, -10.0f);
  EXPECT_EQ(c.gain_env[1], (GainPoint{1000, -20}));
  EXPECT_EQ(c.gain_env[2], (GainPoint{4000, -20}));

  c.trim_start_to(1000);  // back: the offset returns, the envelope moves later
  EXPECT_EQ(c.start, 1000);
  EXPECT_EQ(c.length, 10000);
  EXPECT_EQ(std::get<AudioContent>(c.content).offset, 500);
  EXPECT_EQ(c.sync_point, 3000);
  // The 0 dB point lost in the first trim cannot come back. The first 1000 samples now hold at -10
  // dB where they once ramped down to it.
  EXPECT_EQ(c.gain_env, (std::vector<GainPoint>{{1000, -10}, {2000, -20}, {5000, -20}}));  // not restored
}

// A stretched clip reads its source at (position - start) / stretch + offset, so a start
// moved by d samples moves the offset by floor(d / stretch): the piece reads what the
// whole clip read at each position, at most one source sample earlier, never later.
TEST(Clip, TrimStartOfStretchedClip) {
  struct Case {
    double stretch;
    std::int64_t new_start;
    std::int64_t offset;  // the same timeline move added unconverted would give 1000 + d
  };
  // The offset starts at 1000. With stretch 0.5, a move of 7 covers 14 source samples and gives
  // 1014; with stretch 1.5, a move of 100 covers 66.67 and gives 1066. The move to -301 tells
  // flooring from cutting off the fraction, which would give 850.
  const Case cases[] = {
      {2.0, 301, 1150},        // 301 / 2 = 150.5
      {2.0, 300, 1150},        // exact
      {1.5, 100, 1066},        // 66.67
      {0.5, 7, 1014},          // faster than real time: 14 source samples
      {2.0, -301, 849},        // earlier: floor(-150.5) = -151
      {0.0, 301, 1301},        // no valid stretch counts as 1
      {kNaN, 301, 1301},
  };
  for (const auto& c : cases) {
    Clip clip = audio_clip(0, 10000, 1000);
    clip.stretch = c.stretch;
    clip.trim_start_to(c.new_start);
    EXPECT_EQ(std::get<AudioContent>(clip.content).offset, c.offset) << c.stretch << " " << c.new_start;
    EXPECT_EQ(clip.start, c.new_start);
  }
}

TEST(Clip, TrimEdgeCases) {
  {  // at or after the end: one sample that ends where the clip ended
    // The clip covers 100 to 149. A start of 1000 is held at the last sample, 149, which moves the
    // offset by 49 from 10 to 59.
    Clip c = audio_clip(100, 50, 10);
    c.trim_start_to(1000);
    EXPECT_EQ(c.start, 149);
    EXPECT_EQ(c.length, 1);
    EXPECT_EQ(std::get<AudioContent>(c.content).offset, 59);
  }
  {  // end at or before the start: one sample
    Clip c = audio_clip(100, 50);
    c.fade_in.len = 40;
    c.fade_out.len = 40;
    // This point lies past the new end and is still kept. Envelope positions count from the start,
    // which an end trim does not move, so there is nothing to rebase.
    c.gain_env = {{45, -3}};
    c.trim_end_to(20);
    EXPECT_EQ(c.start, 100);
    EXPECT_EQ(c.length, 1);
    EXPECT_EQ(c.fade_in.len, 1);
    EXPECT_EQ(c.fade_out.len, 1);
    EXPECT_EQ(c.gain_env, (std::vector<GainPoint>{{45, -3}}));  // untouched
  }
  {  // a sync point of 0 stays 0; one left outside the clip becomes 0
    Clip c = audio_clip(0, 100);
    c.trim_start_to(10);
    EXPECT_EQ(c.sync_point, 0);
    // The start moves from 10 to 20, which would put this sync point at -5, before the clip.
    // Below, the end trim leaves a length of 40, so a sync point of 70 lies beyond it.
    c.sync_point = 5;
    c.trim_start_to(20);
    EXPECT_EQ(c.sync_point, 0);
    c.sync_point = 70;
    c.trim_end_to(60);
    EXPECT_EQ(c.sync_point, 0);
  }
  {  // MIDI content keeps its events; the editing operations rebase them
    Clip c = Clip::midi(ids::ClipId(2), "m", 0, 1000, one_note());
    // Only start and length change, so the note still has tick 0 relative to the new start.
    // Whoever trims a MIDI clip must shift the events separately.
    c.trim_start_to(100);
    EXPECT_EQ(std::get<MidiContent>(c.content).sequence->notes[0].start, 0);
    EXPECT_EQ(c.length, 900);
  }
  {  // far ends of the range saturate instead of overflowing
    // Start plus length passes INT64_MAX by 90, and signed overflow is undefined. The checks ask
    // only that a clip of at least one sample remains, not for particular numbers.
    Clip c = audio_clip(INT64_MAX - 10, 100, INT64_MAX - 5);
    c.trim_start_to(INT64_MIN);
    EXPECT_GE(c.length, 1);
    c.trim_end_to(INT64_MAX);
    EXPECT_GE(c.length, 1);
  }
}

// ---------------------------------------------------------------------------
// Repair and construction.

TEST(Clip, SanitizeLoadedClip) {
  Clip c = audio_clip(-kB * 4, 0, kB * 2);
  c.stretch = 0;
  c.gain_db = kNaN;
  std::string name;
  // One-byte and two-byte characters alternate, so a limit counted in bytes would give a different
  // size and could cut a character in half.
  for (int i = 0; i < 300; ++i) name += (i % 2 ? "\xC3\xA9" : "a");  // multi-byte characters
  c.name = name;
  // The length of 10 is held to the clip's length, which is itself raised from 0 to 1, so the clip
  // length has to be repaired before the fades.
  c.fade_in = Fade{10, FadeShape::Linear, 5.0f};
  c.fade_out = Fade{-3, FadeShape::Linear, kNaN};
  // Held to the general limit only. Unlike the trims, sanitize does not reset a sync point that
  // lies beyond the clip's length.
  c.sync_point = kB * 3;
  c.gain_env = {{50, 1}, {INT64_MIN, 2}, {10, 3}, {50, 4}};
  c.sanitize();
  EXPECT_EQ(c.start, -kB);
  EXPECT_EQ(c.length, 1);
  EXPECT_EQ(std::get<AudioContent>(c.content).offset, kB);
  EXPECT_EQ(c.stretch, 1.0);
  EXPECT_EQ(c.gain_db, 0.0f);
  EXPECT_EQ(c.name.size(), 128u + 128u * 2);  // 256 characters
  EXPECT_EQ(c.fade_in, (Fade{1, FadeShape::Linear, 1.0f}));
  EXPECT_EQ(c.fade_out, (Fade{0, FadeShape::Linear, 0.0f}));
  EXPECT_EQ(c.sync_point, kB);
  // The envelope is clamped and sorted stably by position.
  EXPECT_EQ(c.gain_env, (std::vector<GainPoint>{{-kB, 2}, {10, 3}, {50, 1}, {50, 4}}));

  // A stretch must be finite and above 0, since it divides timeline positions. Anything else
  // becomes 1, which plays the source at its own speed.
  const struct {
    double in, want;
  } stretches[] = {{-1, 1}, {std::nan(""), 1}, {INFINITY, 1}, {0.5, 0.5}, {4, 4}};
  for (const auto& s : stretches) {
    Clip x = audio_clip(0, 10);
    x.stretch = s.in;
    x.sanitize();
    EXPECT_EQ(x.stretch, s.want) << s.in;
  }
  Clip keep = audio_clip(0, 10);
  // The gain law holds the level at +48 dB anyway, so the stored value can stay.
  keep.gain_db = 500;  // finite gains are not range-checked
  keep.rating = 200;
  keep.sanitize();
  EXPECT_EQ(keep.gain_db, 500.0f);
  EXPECT_EQ(keep.rating, 200);
}

TEST(Clip, SanitizeMidiContent) {
  // Starts and ticks are held to the limit on either side. Note lengths are held between 1 and the
  // limit, so the note of length 0 becomes audible for one tick.
  sequence::Sequence s;
  s.notes.push_back(sequence::Note{60, 100, 64, 0, -kB * 2, 0});
  s.notes.push_back(sequence::Note{61, 100, 64, 0, 5, kB * 2});
  s.ctrls.push_back(sequence::CtrlEvent{kB * 3, 0, sequence::CtrlKind::pitch_bend(), 0});
  Clip c = Clip::midi(ids::ClipId(3), "m", 0, 100, s);
  c.sanitize();
  const auto& seq = *std::get<MidiContent>(c.content).sequence;
  EXPECT_EQ(seq.notes[0].start, -kB);
  EXPECT_EQ(seq.notes[0].length, 1);
  EXPECT_EQ(seq.notes[1].length, kB);
  EXPECT_EQ(seq.ctrls[0].tick, kB);

  // A sequence already in range stays shared with the copies of the clip.
  const Clip copy = c;
  // The second call finds nothing to repair and must not ask for write access, as that alone would
  // copy the sequence and end the sharing.
  c.sanitize();
  EXPECT_TRUE(std::get<MidiContent>(c.content).sequence.shares_with(std::get<MidiContent>(copy.content).sequence));
}

TEST(Clip, MidiConstructor) {
  // A clip has at least one tick, so 0 and -5 both become 1 at construction and not only in
  // sanitize.
  const std::pair<std::int64_t, std::int64_t> lengths[] = {{0, 1}, {-5, 1}, {1, 1}, {2, 2}};
  for (const auto& [in, want] : lengths) EXPECT_EQ(Clip::midi(ids::ClipId(1), "x", 0, in, {}).length, want);
  const Clip c = Clip::midi(ids::ClipId(9), "Bass", 480, 960, one_note());
  EXPECT_EQ(c.id, ids::ClipId(9));
  EXPECT_EQ(c.name, "Bass");
  EXPECT_EQ(c.start, 480);
  EXPECT_EQ(*std::get<MidiContent>(c.content).sequence, one_note());
  EXPECT_EQ(c.fade_in, Fade{});
  EXPECT_EQ(c.fade_in.shape, FadeShape::EqualPower);
  EXPECT_EQ(c.gain_db, 0.0f);
  EXPECT_EQ(c.stretch, 1.0);
  EXPECT_TRUE(c.gain_env.empty());
  EXPECT_FALSE(c.color || c.group || c.loop_id || c.muted || c.edit_locked || c.time_locked);
  EXPECT_EQ(c.rating, 0);
  EXPECT_EQ(c.sync_point, 0);
}

TEST(Clip, CopiesShareTheSequenceUntilOneChanges) {
  Clip a = Clip::midi(ids::ClipId(1), "m", 0, 100, one_note());
  const Clip b = a;
  // A reference to the handle inside a, so the write below changes this clip and not a temporary
  // copy.
  auto& seq = std::get<MidiContent>(a.content).sequence;
  EXPECT_TRUE(seq.shares_with(std::get<MidiContent>(b.content).sequence));
  // mut() gives a its own sequence before the pitch is changed. The index is valid because
  // one_note() holds exactly one note.
  seq.mut().notes[0].pitch = 72;
  EXPECT_EQ(std::get<MidiContent>(b.content).sequence->notes[0].pitch, 60);
  EXPECT_NE(a, b);
}

// ---------------------------------------------------------------------------
// JSON.

Clip golden_audio() {
  // Sets nearly every field to something other than its default, so that a mix-up of two keys
  // shows in the golden text. The fade-out and the edit lock stay at their defaults; the video
  // clip covers those.
  Clip c = audio_clip(48000, 96000, 1000);
  c.id = ids::ClipId(42);
  c.name = "Take 3";
  c.content = AudioContent{ids::SourceId(7), 1000};
  c.gain_db = -3.5f;
  c.gain_env = {{0, 0}, {48000, -6}};
  c.fade_in = Fade{480, FadeShape::SCurve, 0.25f};
  c.muted = true;
  c.time_locked = true;
  c.rating = 5;
  c.sync_point = 24000;
  c.color = Color{255, 128, 0};
  c.stretch = 1.5;
  c.group = 9;
  c.loop_id = 11;
  return c;
}

Clip golden_video() {
  Clip c;
  // Two below the largest 64-bit value, too large for a double to hold exactly, so ids must pass
  // through JSON as integers.
  c.id = ids::ClipId(18446744073709551614u);
  c.name = "Picture";
  c.start = -kB;
  c.length = kB;
  c.content = VideoContent{ids::SourceId(3), -48000};
  c.fade_in = Fade{0, FadeShape::Linear, -1.0f};
  c.fade_out = Fade{10, FadeShape::Logarithmic, 1e-7f};
  c.edit_locked = true;
  c.rating = 255;
  // Black is a colour that is set, as is the loop id 0 below. Both must stay distinct from null,
  // which means that none is given.
  c.color = Color{0, 0, 0};
  // 0.1 has no exact binary form, so it tests that the written digits lead back to the same
  // double.
  c.stretch = 0.1;
  c.loop_id = 0;
  return c;
}

TEST(ClipJson, GoldenFilesShowTheKeyOrder) {
  model_test::expect_golden(golden_audio(), "clip_audio.json");
  // The length of 0 is raised by the constructor, so the written clip has length 1.
  model_test::expect_golden(Clip::midi(ids::ClipId(5), "Bass", 0, 0, one_note()), "clip_midi.json");
  model_test::expect_golden(golden_video(), "clip_video.json");
}

TEST(ClipJson, WriteReadWriteIsByteIdentical) {
  for (const Clip& c : {golden_audio(), golden_video(), Clip::midi(ids::ClipId(1), "", -1, 1, {})}) {
    model_test::expect_byte_identical_round_trip(c);
    // Comparing the values as well catches a field that is neither written nor read, which would
    // leave the two texts identical.
    EXPECT_EQ(read_ok<Clip>(text(c)), c);
  }
  for (const auto& s : kFadeShapes) model_test::expect_byte_identical_round_trip(Fade{7, s.shape, -0.3f});
}

TEST(ClipJson, MinimalClipTakesTheDefaults) {
  // These five fields are the required ones; each of the others falls back to a default when
  // missing.
  const Clip c = read_ok<Clip>(
      R"({"id": 1, "name": "a", "start": 0, "length": 10, "content": {"Audio": {"source": 2, "offset": 0}}})");
  EXPECT_EQ(c.gain_db, 0.0f);
  EXPECT_TRUE(c.gain_env.empty());
  EXPECT_EQ(c.fade_in, (Fade{0, FadeShape::EqualPower, 0.0f}));
  EXPECT_EQ(c.fade_out, (Fade{0, FadeShape::EqualPower, 0.0f}));
  EXPECT_FALSE(c.muted || c.edit_locked || c.time_locked);
  EXPECT_EQ(c.rating, 0);
  EXPECT_EQ(c.sync_point, 0);
  EXPECT_FALSE(c.color || c.group || c.loop_id);
  EXPECT_EQ(c.stretch, 1.0);
  const std::string t = text(c);
  // Defaults are written out in full and not left off, with null for an absent colour, group or
  // loop id and a decimal point even for a whole stretch.
  for (const char* k : {"\"color\": null", "\"group\": null", "\"loop_id\": null", "\"gain_env\": []",
                        "\"stretch\": 1.0"})
    EXPECT_NE(t.find(k), std::string::npos) << k;
  EXPECT_EQ(read_ok<Clip>(t), c);
}

TEST(ClipJson, ReadTable) {
  const std::string head = R"("id": 1, "name": "a", "start": 0, "length": 10, "content": {"Audio": {"source": 2, "offset": 0}})";
  // The extra text must begin with its own comma, as it is placed directly behind the last field
  // of head.
  const auto clip = [&](const std::string& extra) { return read_ok<Clip>("{" + head + extra + "}"); };
  EXPECT_EQ(clip(R"(, "gain_db": 3)").gain_db, 3.0f);
  EXPECT_EQ(clip(R"(, "stretch": 2)").stretch, 2.0);
  EXPECT_FALSE(clip(R"(, "color": null)").color);
  EXPECT_EQ(clip(R"(, "color": [1, 2, 3])").color, (Color{1, 2, 3}));
  EXPECT_FALSE(clip(R"(, "group": null)").group);
  EXPECT_EQ(clip(R"(, "group": 18446744073709551615)").group, UINT64_MAX);
  // An unknown key is skipped together with its nested value, so the clip writes the same text as
  // one read without it.
  EXPECT_EQ(text(clip(R"(, "unknown": {"x": [1]})")), text(clip("")));
  // The curvature may be left out and counts as 0, while a fade without a shape is an error.
  EXPECT_EQ(clip(R"(, "fade_in": {"len": 5, "shape": "Linear"})").fade_in, (Fade{5, FadeShape::Linear, 0.0f}));
  EXPECT_EQ(clip(R"(, "fade_in": {"len": 5, "shape": {"SCurve": null}, "x": 1})").fade_in.shape, FadeShape::SCurve);
  EXPECT_EQ(clip(R"(, "fade_out": [5, "Exponential"])").fade_out, (Fade{5, FadeShape::Exponential, 0.0f}));
  EXPECT_EQ(clip(R"(, "gain_env": [[5, -3], [1, 2.5]])").gain_env,
            (std::vector<GainPoint>{{5, -3}, {1, 2.5f}}));  // kept in the order given
  // Values beyond the model's limits are read unchanged.
  const Clip wild = read_ok<Clip>(R"({"id": 1, "name": "a", "start": 2000000000000, "length": -5,
      "content": {"Video": {"source": 1, "offset": 0, "extra": 1}}, "fade_in": {"len": 99, "shape": "Linear", "curvature": 5}})");
  // This start is above the model's limit of about 1.1 trillion, and the length is negative. Code
  // that loads clips has to call sanitize before it relies on either.
  EXPECT_EQ(wild.start, 2000000000000);
  EXPECT_EQ(wild.length, -5);
  EXPECT_EQ(wild.fade_in.curvature, 5.0f);
  // The array form, trailing defaults left off.
  const Clip arr = read_ok<Clip>(R"([3, "x", 0, 10, {"Midi": {"sequence": {"notes": [], "ctrls": []}}}, -1.5])");
  EXPECT_EQ(arr.gain_db, -1.5f);
  EXPECT_TRUE(std::holds_alternative<MidiContent>(arr.content));
}

TEST(ClipJson, ErrorTexts) {
  // Stops before the content, so cases can add the valid audio part or a faulty content of their
  // own.
  const std::string head = R"("id": 1, "name": "a", "start": 0, "length": 10)";
  const std::string audio = R"(, "content": {"Audio": {"source": 2, "offset": 0}})";
  // The repeated start is reported when its key has been read: 97 characters come before it, and
  // the nine of the comma, blank and quoted key end at column 106. Its value, 48000.0, is never
  // judged; the next case shows the message it gives when the key is not repeated. Lists such as
  // the colour must have their exact length.
  const struct {
    std::string json;
    std::string error;
  } cases[] = {
      {"{" + head + audio + R"(, "start": 48000.0})", "duplicate field `start` at line 1 column 106"},
      {R"({"id": 1, "name": "a", "start": 48000.0, "length": 10)" + audio + "}",
       "invalid type: floating point `48000.0`, expected i64"},
      {"{" + head + "}", "missing field `content`"},
      {R"({"name": "a", "start": 0, "length": 10)" + audio + "}", "missing field `id`"},
      {"{" + head + audio + R"(, "color": [1, 2]})", "invalid length 2, expected an array of length 3"},
      {"{" + head + audio + R"(, "color": [1, 2, 3, 4]})", "invalid length 4, expected an array of length 3"},
      {"{" + head + audio + R"(, "color": [1, 2, 256]})", "invalid value: integer `256`, expected u8"},
      {"{" + head + audio + R"(, "group": -1})", "invalid value: integer `-1`, expected u64"},
      {"{" + head + audio + R"(, "rating": 256})", "invalid value: integer `256`, expected u8"},
      {"{" + head + audio + R"(, "muted": null})", "invalid type: unit value, expected a boolean"},
      {"{" + head + R"(, "content": "Audio"})", "invalid type: unit variant, expected struct variant"},
      {"{" + head + R"(, "content": {"audio": {"source": 2, "offset": 0}}})",
       "unknown variant `audio`, expected one of `Audio`, `Midi`, `Video`"},
      {"{" + head + R"(, "content": {"Audio": {"source": 2}}})", "missing field `offset`"},
      {"{" + head + R"(, "content": {"Audio": [2, 0]}})",
       "invalid type: sequence, expected struct variant ClipContent::Audio"},
      {"{" + head + R"(, "content": {"Video": 5}})", "invalid type: integer `5`, expected struct variant ClipContent::Video"},
      {"{" + head + R"(, "content": {"Midi": {}}})", "missing field `sequence`"},
      {"{" + head + R"(, "content": {"Midi": null}})", "invalid type: unit value, expected struct variant ClipContent::Midi"},
      {"{" + head + R"(, "content": {"Audio": {"source": 1, "offset": 0}, "Midi": null}})",
       "invalid value: map, expected map with a single key"},
      {"{" + head + audio + R"(, "fade_in": {"len": 5}})", "missing field `shape`"},
      {"{" + head + audio + R"(, "fade_in": {"len": 5, "shape": "linear"}})",
       "unknown variant `linear`, expected one of `Linear`, `EqualPower`, `SCurve`, `Exponential`, `Logarithmic`"},
      {"{" + head + audio + R"(, "fade_in": {"len": 5, "shape": {"Linear": 1}}})", "invalid type: integer `1`, expected unit"},
      {"{" + head + audio + R"(, "gain_env": [[1]]})", "invalid length 1, expected an array of length 2"},
      {"{" + head + audio + R"(, "gain_env": [{"at": 1, "db": 0}]})", "invalid type: map, expected an array of length 2"},
      {"{" + head + audio + R"(, "gain_env": [[1.5, 0]]})", "invalid type: floating point `1.5`, expected i64"},
      {"[1, \"a\", 0, 10]", "invalid length 4, expected struct Clip with 18 elements"},
      {"\"clip\"", "invalid type: string \"clip\", expected struct Clip"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_error<Clip>(c.json), c.error) << c.json;
  EXPECT_EQ(read_error<Fade>("7"), "invalid type: integer `7`, expected struct Fade");
}

// Floats with no JSON number form are written so that the text reads back.
TEST(ClipJson, NonFiniteValuesWriteReadably) {
  // Starts from a clip with finite values throughout, so that each changed field shows its own
  // conversion.
  Clip c = golden_audio();
  c.gain_db = kInf;
  c.stretch = std::nan("");
  c.fade_in.curvature = kNaN;
  c.fade_out.curvature = -kInf;
  c.gain_env = {{0, kNaN}, {10, kInf}, {20, -kInf}};
  auto back = json::from_text<Clip>(text(c));
  // Must stop on failure, because the lines below read through the result.
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(back->gain_db, 0.0f);
  // Single fields come back as neutral values: 0 dB, a stretch of 1 and no curvature. None of them
  // takes the largest float, even where the original was infinite.
  EXPECT_EQ(back->stretch, 1.0);
  EXPECT_EQ(back->fade_in.curvature, 0.0f);
  EXPECT_EQ(back->fade_out.curvature, 0.0f);
  constexpr float kMax = std::numeric_limits<float>::max();
  // Envelope points are kept and given finite levels, whereas an automation lane leaves such
  // points out. Infinities become the largest float of the same sign, and NaN becomes the lowest.
  EXPECT_EQ(back->gain_env, (std::vector<GainPoint>{{0, -kMax}, {10, kMax}, {20, -kMax}}));
  // The NaN point stays silent, as the gain law hears NaN.
  EXPECT_EQ(back->gain_at_with_fades(0, Fade{}, Fade{}), 0.0f);
  // Writing and reading back is one way to a finite clip, and sanitize on the copy in memory is
  // another. Both must sound the same, checked at 15, between the two points that were infinite.
  Clip repaired = c;
  repaired.sanitize();
  EXPECT_EQ(back->gain_at_with_fades(15, Fade{}, Fade{}), repaired.gain_at_with_fades(15, Fade{}, Fade{}));
}

}  // namespace
}  // namespace zadoziv::clip
