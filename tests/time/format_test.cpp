/*
 * Checks the conversion between sample positions and their text in five formats: bars and beats,
 * minutes and seconds, timecode, feet and frames, and samples. Tables pin down the exact text, the
 * parsed values and the error messages, including results at the ends of the 64-bit range. A final
 * sweep sends positions through format_position and parse_position in turn and checks that they
 * come back. Most tests share the standard tempo map; two build their own to cover meter and tempo
 * changes.
 */
#include "time/format.hpp"
#include "time/types.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>

namespace zadoziv::format {
namespace {

using timecode::FrameRate;
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// The expected values rest on this map being 120 BPM in 4/4. At 48 kHz a tick is then 25 samples,
// with 960 ticks to a beat and 3840 to a bar.
const tempo::TempoMap& std_map() {
  static const tempo::TempoMap m = tempo::TempoMap::standard();
  return m;
}

TEST(TimeFormatIds, FromId) {
  // Names with punctuation, such as "FEET+FRAMES", match in any case, while the underscore forms
  // must be lower case. Surrounding spaces are not trimmed here, unlike in parse_position.
  struct Case {
    const char* text;
    std::optional<TimeFormat> f;
  } cases[] = {
      {"Min:Secs", TimeFormat::MinSecs},     {"min:secs", TimeFormat::MinSecs},
      {"min_secs", TimeFormat::MinSecs},     {"MIN_SECS", std::nullopt},
      {"", std::nullopt},                    {"timecode", TimeFormat::Timecode},
      {"TIMECODE", TimeFormat::Timecode},    {"samples", TimeFormat::Samples},
      {"Samples", TimeFormat::Samples},      {"bars|beats", TimeFormat::BarsBeats},
      {"FEET+FRAMES", TimeFormat::FeetFrames}, {"BARS_BEATS", std::nullopt},
      {"Bars Beats", std::nullopt},          {"feet_frames", TimeFormat::FeetFrames},
      {" samples", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(from_id(c.text), c.f) << c.text;
}

TEST(SampleRateValue, Create) {
  // Both limits are themselves valid; the next two checks step just outside them.
  EXPECT_EQ(SampleRate::create(8000)->hz, 8000u);
  EXPECT_EQ(SampleRate::create(768000)->hz, 768000u);
  EXPECT_EQ(SampleRate::create(7999).error(), TimeError::invalid_sample_rate(7999));
  EXPECT_EQ(SampleRate::create(768001).error().to_string(), "invalid sample rate 768001");
  EXPECT_EQ(SampleRate::create(4000).error().to_string(), "invalid sample rate 4000");
}

// One call of format_position and its expected text. The position and tc_offset are in samples,
// but ff_offset is in film frames: an offset of 8 turns 1+08 into 2+00.
struct PosCase {
  std::int64_t p;
  TimeFormat f;
  std::uint32_t rate;
  FrameRate fr;
  std::int64_t tc_offset;
  std::int64_t ff_offset;
  const char* text;
};

TEST(FormatPosition, Table) {
  // Positions round down: 47 samples at 48 kHz are still 0 ms, and -25 samples are the last tick
  // of bar 0. Sample 2882880 is frame 1800 at 29.97, which drop-frame labels ;02 because it skips
  // two numbers at that minute. A rate of 0 must not divide: a nonzero position then shows the
  // largest millisecond count, while feet and frames show the offset alone. Position plus timecode
  // offset stops at the 64-bit maximum.
  const PosCase cases[] = {
      {0, TimeFormat::BarsBeats, 48000, FrameRate::Fps30, 0, 0, "1| 1| 000"},
      {102000, TimeFormat::BarsBeats, 48000, FrameRate::Fps30, 0, 0, "2| 1| 240"},
      {-25, TimeFormat::BarsBeats, 48000, FrameRate::Fps30, 0, 0, "0| 4| 959"},
      {kMax, TimeFormat::BarsBeats, 48000, FrameRate::Fps30, 0, 0, "96076792050571| 3| 320"},
      {3132000, TimeFormat::MinSecs, 48000, FrameRate::Fps30, 0, 0, "1:05.250"},
      {-24000, TimeFormat::MinSecs, 48000, FrameRate::Fps30, 0, 0, "-0:00.500"},
      {48000 * 3600, TimeFormat::MinSecs, 48000, FrameRate::Fps30, 0, 0, "60:00.000"},
      {47, TimeFormat::MinSecs, 48000, FrameRate::Fps30, 0, 0, "0:00.000"},
      {48, TimeFormat::MinSecs, 48000, FrameRate::Fps30, 0, 0, "0:00.001"},
      {0, TimeFormat::MinSecs, 0, FrameRate::Fps30, 0, 0, "0:00.000"},
      {1, TimeFormat::MinSecs, 0, FrameRate::Fps30, 0, 0, "153722867280912:55.807"},
      {kMin, TimeFormat::MinSecs, 1, FrameRate::Fps30, 0, 0, "-153722867280912:55.807"},
      {2882880, TimeFormat::Timecode, 48000, FrameRate::Fps29_97Drop, 0, 0, "00:01:00;02"},
      {2882880, TimeFormat::Timecode, 48000, FrameRate::Fps29_97, 0, 0, "00:01:00:00"},
      {0, TimeFormat::Timecode, 48000, FrameRate::Fps25, 48000 * 3600, 0, "01:00:00:00"},
      {-1, TimeFormat::Timecode, 48000, FrameRate::Fps25, 0, 0, "-00:00:00:01"},
      {kMax, TimeFormat::Timecode, 48000, FrameRate::Fps25, kMax, 0, "53375995583:39:01:04"},
      {48000, TimeFormat::FeetFrames, 48000, FrameRate::Fps24, 0, 0, "1+08"},
      {-1, TimeFormat::FeetFrames, 48000, FrameRate::Fps24, 0, 0, "-1+15"},
      {48000, TimeFormat::FeetFrames, 48000, FrameRate::Fps24, 0, 8, "2+00"},
      {48000, TimeFormat::FeetFrames, 0, FrameRate::Fps24, 0, 40, "2+08"},
      {kMax, TimeFormat::FeetFrames, 1, FrameRate::Fps119_88, 0, 5, "0+05"},  // count leaves 64 bits
      {kMax, TimeFormat::FeetFrames, 24, FrameRate::Fps24, 0, 0, "576460752303423487+15"},
      {-48000, TimeFormat::Samples, 48000, FrameRate::Fps24, 0, 0, "-48000"},
      {kMin, TimeFormat::Samples, 48000, FrameRate::Fps24, 0, 0, "-9223372036854775808"},
  };
  // EXPECT lets the remaining rows run after a mismatch, and the position and format name tell
  // which row failed.
  for (const auto& c : cases)
    EXPECT_EQ(format_position(c.p, c.f, c.rate, std_map(), c.fr, c.tc_offset, c.ff_offset), c.text)
        << c.p << " " << id(c.f);
}

TEST(FormatLength, Table) {
  // Lengths count from zero where positions count from one, so 96000 samples are 1| 0| 000. The
  // start matters for bars and beats: a start at the maximum leaves no room for the length and
  // gives zero. Negative lengths also give zero. The timecode row starts a minute in and still
  // shows one second.
  struct Case {
    std::int64_t start, length;
    TimeFormat f;
    const char* text;
  } cases[] = {
      {0, 96000, TimeFormat::BarsBeats, "1| 0| 000"},
      {12345, 96000 + 24000 + 25, TimeFormat::BarsBeats, "1| 1| 001"},
      {0, -5, TimeFormat::BarsBeats, "0| 0| 000"},
      {kMax, kMax, TimeFormat::BarsBeats, "0| 0| 000"},
      {kMin, kMax, TimeFormat::BarsBeats, "96076792050570| 2| 320"},
      {48000 * 60, 48000, TimeFormat::Timecode, "00:00:01:00"},
      {0, 3132000, TimeFormat::MinSecs, "1:05.250"},
      {0, 48000, TimeFormat::FeetFrames, "1+08"},
      {99, 48000, TimeFormat::Samples, "48000"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(format_length(c.start, c.length, c.f, 48000, std_map(), FrameRate::Fps24), c.text) << c.start;
  // The meter at the start measures the whole length.
  const tempo::TempoMap m{{{0, 120}}, {{0, 3, 4}, {2880, 4, 4}}};
  // 96000 samples are 3840 ticks: one 3/4 bar of 2880 and one beat of 960. Switching to the 4/4
  // meter at tick 2880 would not change the bar already counted, but measuring by 4/4 alone would
  // give 1| 0| 000.
  EXPECT_EQ(format_length(0, 96000, TimeFormat::BarsBeats, 48000, m, FrameRate::Fps24), "1| 1| 000");
}

TEST(ParsePosition, Table) {
  // In bars and beats, missing fields mean the start of the bar, beats below 1 and ticks below 0
  // are raised to the start, and a fourth field is ignored. "3|2|240" is two bars, one beat and
  // 240 ticks, or 8880 ticks of 25 samples. Minutes may have a fraction, and finite values too
  // large for the result stop at plus or minus kMax. Offsets are subtracted: 2+00 is 32 frames,
  // less 8 leaves 24, or 48000 samples.
  struct Case {
    const char* text;
    TimeFormat f;
    std::int64_t p;
    std::int64_t tc_offset = 0;
    std::int64_t ff_offset = 0;
  } cases[] = {
      {"3|2|240", TimeFormat::BarsBeats, (7680 + 960 + 240) * 25},
      {"3.2.240", TimeFormat::BarsBeats, (7680 + 960 + 240) * 25},
      {"3 2 240", TimeFormat::BarsBeats, (7680 + 960 + 240) * 25},
      {"  3| 2| 240\n", TimeFormat::BarsBeats, (7680 + 960 + 240) * 25},
      {"5", TimeFormat::BarsBeats, 4 * 3840 * 25},
      {"2|0|-5", TimeFormat::BarsBeats, 3840 * 25},
      {"0|4|959", TimeFormat::BarsBeats, -25},
      {"+2|-1|+0|99", TimeFormat::BarsBeats, 3840 * 25},
      {"9223372036854775807", TimeFormat::BarsBeats, kMax},
      {"1:05.25", TimeFormat::MinSecs, 3132000},
      {"90", TimeFormat::MinSecs, 90 * 48000},
      {"1.5:0", TimeFormat::MinSecs, 90 * 48000},
      {"-0.5", TimeFormat::MinSecs, -24000},
      {"- 1:30", TimeFormat::MinSecs, -90 * 48000},
      {"1e2", TimeFormat::MinSecs, 100 * 48000},
      {".5", TimeFormat::MinSecs, 24000},
      {"1.", TimeFormat::MinSecs, 48000},
      {"-0", TimeFormat::MinSecs, 0},
      {"0:-0", TimeFormat::MinSecs, 0},
      {"1e300", TimeFormat::MinSecs, kMax},
      {"-1e300", TimeFormat::MinSecs, -kMax},
      {"1e-400", TimeFormat::MinSecs, 0},
      {"00:01:00;02", TimeFormat::Timecode, 2882880 - 100, 100},
      {" 1:2 ", TimeFormat::Timecode, 51251},  // 32 frames at 29.97 drop: 51251.2
      {"1+08", TimeFormat::FeetFrames, 48000},
      {"0+16", TimeFormat::FeetFrames, 48000 / 24 * 16},
      {"1+00", TimeFormat::FeetFrames, 48000 / 24 * 16},
      {" -1 + 15 ", TimeFormat::FeetFrames, -1999},  // -1999.5 truncated
      {"2+00", TimeFormat::FeetFrames, 48000, 0, 8},
      {"9223372036854775807+0", TimeFormat::FeetFrames, kMax},
      {"48,000", TimeFormat::Samples, 48000},
      {"48_000", TimeFormat::Samples, 48000},
      {"+48000", TimeFormat::Samples, 48000},
      {"-9,223,372,036,854,775,808", TimeFormat::Samples, kMin},
  };
  for (const auto& c : cases) {
    // Film rows use 24 frames per second, so a frame is exactly 2000 samples. The other rows get
    // the drop-frame rate, which the ";02" row needs.
    const FrameRate fr = c.f == TimeFormat::FeetFrames ? FrameRate::Fps24 : FrameRate::Fps29_97Drop;
    auto r = parse_position(c.text, c.f, 48000, std_map(), fr, c.tc_offset, c.ff_offset);
    // Must stop the test here, since the next line dereferences the result.
    ASSERT_TRUE(r) << c.text << ": " << r.error().to_string();
    EXPECT_EQ(*r, c.p) << c.text;
  }
}

TEST(ParsePosition, Failures) {
  // These mark where leniency ends. "1e300" is clamped but "1e400" does not fit a double and is
  // refused, and "- 1:30" may have a space after the sign while "- 90" may not. Integers past 64
  // bits are errors, not clamped. Messages quote the text after trimming, so a blank input shows
  // as empty quotes.
  struct Case {
    const char* text;
    TimeFormat f;
    const char* message;
  } cases[] = {
      {"| |", TimeFormat::BarsBeats, "cannot parse `| |` as a Bars|Beats value"},
      {"", TimeFormat::BarsBeats, "cannot parse `` as a Bars|Beats value"},
      {"3|x", TimeFormat::BarsBeats, "cannot parse `3|x` as a Bars|Beats value"},
      {"3:2", TimeFormat::BarsBeats, "cannot parse `3:2` as a Bars|Beats value"},
      {"99999999999999999999", TimeFormat::BarsBeats, "cannot parse `99999999999999999999` as a Bars|Beats value"},
      {"1:-5", TimeFormat::MinSecs, "cannot parse `1:-5` as a Min:Secs value"},
      {"- 90", TimeFormat::MinSecs, "cannot parse `- 90` as a Min:Secs value"},
      {"--1", TimeFormat::MinSecs, "cannot parse `--1` as a Min:Secs value"},
      {"inf", TimeFormat::MinSecs, "cannot parse `inf` as a Min:Secs value"},
      {"nan:1", TimeFormat::MinSecs, "cannot parse `nan:1` as a Min:Secs value"},
      {"1e400", TimeFormat::MinSecs, "cannot parse `1e400` as a Min:Secs value"},
      {"1:2:3", TimeFormat::MinSecs, "cannot parse `1:2:3` as a Min:Secs value"},
      {"", TimeFormat::MinSecs, "cannot parse `` as a Min:Secs value"},
      {".", TimeFormat::MinSecs, "cannot parse `.` as a Min:Secs value"},
      {"1e", TimeFormat::MinSecs, "cannot parse `1e` as a Min:Secs value"},
      {"0x10", TimeFormat::MinSecs, "cannot parse `0x10` as a Min:Secs value"},
      {" 1:2:3:4:5 ", TimeFormat::Timecode, "cannot parse `1:2:3:4:5` as a timecode value"},
      {"1+2+3", TimeFormat::FeetFrames, "cannot parse `1+2+3` as a Feet+Frames value"},
      {"12", TimeFormat::FeetFrames, "cannot parse `12` as a Feet+Frames value"},
      {"+5", TimeFormat::FeetFrames, "cannot parse `+5` as a Feet+Frames value"},
      {"1e3", TimeFormat::Samples, "cannot parse `1e3` as a Samples value"},
      {"4 8000", TimeFormat::Samples, "cannot parse `4 8000` as a Samples value"},
      {"", TimeFormat::Samples, "cannot parse `` as a Samples value"},
      {" \t", TimeFormat::Samples, "cannot parse `` as a Samples value"},
      {"9223372036854775808", TimeFormat::Samples, "cannot parse `9223372036854775808` as a Samples value"},
  };
  for (const auto& c : cases) {
    auto r = parse_position(c.text, c.f, 48000, std_map(), FrameRate::Fps24, 0, 0);
    ASSERT_FALSE(r) << c.text;
    // The kind is checked apart from the wording, so a change of message and a change of error
    // type show up separately.
    EXPECT_EQ(r.error().kind(), TimeError::Kind::Parse);
    EXPECT_EQ(r.error().to_string(), c.message);
  }
}

// Unicode white space around the text is trimmed too (no-break space, ideographic space).
TEST(ParsePosition, TrimsUnicodeWhiteSpace) {
  // Covers both ends: no-break and ideographic spaces in front, mixed with a plain one, and a
  // paragraph separator behind.
  auto r = parse_position("\u00a0\u3000 48000\u2029", TimeFormat::Samples, 48000, std_map(), FrameRate::Fps24, 0, 0);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, 48000);
  // A zero-width space is not white space.
  EXPECT_FALSE(parse_position("\u200b48000", TimeFormat::Samples, 48000, std_map(), FrameRate::Fps24, 0, 0));
}

// format_position and parse_position invert each other: exactly for bars and beats and
// samples, and to within one unit of the text (a millisecond, a frame) for the formats
// that round positions down to whole units.
TEST(ParsePosition, InvertsFormatPosition) {
  // The changes lie inside the range swept below: tick 7680 falls at 4 s, and tick 20000 at about
  // 12.6 s, while the sweep runs to 62.5 s. The meter change sits on a bar line, after two 4/4
  // bars of 3840 ticks.
  const tempo::TempoMap m{{{0, 120}, {7680, 90}, {20000, 133.5}}, {{0, 4, 4}, {7680, 7, 8}}};
  for (const auto& fi : time_formats()) {
    for (const timecode::FrameRateInfo& fr : timecode::frame_rates()) {
      // The samples of one frame, rounded down, plus one, so that the strict comparison below
      // allows a whole frame: 1921 at 25 frames per second.
      const std::int64_t frame_len = 48000 * fr.denominator / fr.numerator + 1;
      // 4801 is one more than a multiple of 48, so successive positions shift by one sample within
      // the millisecond and reach every phase of it. The negative start covers positions before
      // zero.
      for (std::int64_t p = -500000; p <= 3000000; p += 4801) {
        // Both directions must get the same offsets, 4800 samples and 3 frames, for them to
        // cancel.
        const std::string text = format_position(p, fi.format, 48000, m, fr.rate, 4800, 3);
        auto back = parse_position(text, fi.format, 48000, m, fr.rate, 4800, 3);
        ASSERT_TRUE(back) << text;
        switch (fi.format) {
          case TimeFormat::BarsBeats:
          case TimeFormat::Samples:
            // A tick spans several samples, so the position may come back changed within its tick;
            // formatting it again must give the same text.
            ASSERT_EQ(format_position(*back, fi.format, 48000, m, fr.rate, 4800, 3), text) << p;
            if (fi.format == TimeFormat::Samples) {
              ASSERT_EQ(*back, p);
            }
            break;
          case TimeFormat::MinSecs:
            // One millisecond is 48 samples at this rate, and rounding down loses less than that.
            ASSERT_LT(std::abs(*back - p), 48) << text << " " << p;
            break;
          case TimeFormat::Timecode:
          case TimeFormat::FeetFrames:
            ASSERT_LT(std::abs(p - *back), frame_len) << text << " " << fr.label;
            break;
        }
      }
    }
  }
}

}  // namespace
}  // namespace zadoziv::format
