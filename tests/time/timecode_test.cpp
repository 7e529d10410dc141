/*
 * Checks the conversions between sample positions, frame counts, timecode fields and text against
 * worked values. Positions become frame counts through frames_at and fields through from_samples,
 * and to_samples leads back; from_frames and to_frames must undo each other; to_string writes text
 * and parse reads it. The tables place cases on frame starts, one sample before them, below zero,
 * at sample rate 0 and at the 64-bit limits. The tests share only constants and one helper, so
 * they can run in any order.
 */
#include "time/timecode.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace zadoziv::timecode {
namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// The fields hold magnitudes and the sign applies to the whole value: one frame before zero is
// tc(0, 0, 0, 1, true), written -00:00:00:01.
Timecode tc(std::int64_t h, std::int64_t m, std::int64_t s, std::int64_t f, bool neg = false) {
  return Timecode{h, m, s, f, neg};
}

TEST(FrameRateTable, RatesAndLabels) {
  ASSERT_EQ(frame_rates().size(), 15u);
  // A rate's enumerator value is also its row index, so a new rate must take the same place in the
  // enum and in the table.
  for (std::size_t i = 0; i < frame_rates().size(); ++i) {
    const FrameRateInfo& r = frame_rates()[i];
    EXPECT_EQ(static_cast<std::size_t>(r.rate), i);
    EXPECT_EQ(from_label(r.label), r.rate);
  }
  EXPECT_EQ(nominal_fps(FrameRate::Fps23_976), 24);
  EXPECT_EQ(nominal_fps(FrameRate::Fps119_88), 120);
  EXPECT_TRUE(is_drop(FrameRate::Fps59_94Drop));
  EXPECT_FALSE(is_drop(FrameRate::Fps59_94));
  EXPECT_EQ(from_label("29.97 DROP"), FrameRate::Fps29_97Drop);
  EXPECT_EQ(from_label("29.97drop"), std::nullopt);
  EXPECT_EQ(from_label("Fps30"), std::nullopt);
}

TEST(Timecode, FramesAt) {
  struct Case {
    FrameRate r;
    std::int64_t p;
    std::uint32_t rate;
    std::int64_t frames;
  } cases[] = {
      {FrameRate::Fps23_976, 48048, 48000, 24},
      {FrameRate::Fps23_976, 48047, 48000, 23},
      {FrameRate::Fps25, 48000, 48000, 25},
      {FrameRate::Fps30, -1, 48000, -1},
      {FrameRate::Fps30, -1600, 48000, -1},
      {FrameRate::Fps30, -1601, 48000, -2},
      {FrameRate::Fps30, 123456, 0, 0},
      {FrameRate::Fps119_88, kMax, 1, 0},  // the count leaves 64 bits
      {FrameRate::Fps119_88, kMin, 1, 0},
      {FrameRate::Fps24, kMax, 24, kMax},
      {FrameRate::Fps24, kMin, 24, kMin},
  };
  // Positions round down, not toward zero: at 30 fps and 48000 Hz a frame is 1600 samples, so -1
  // and -1600 lie in frame -1 and -1601 in frame -2. A count that does not fit 64 bits gives 0, as
  // does rate 0.
  for (const auto& c : cases) EXPECT_EQ(frames_at(c.r, c.p, c.rate), c.frames) << c.p << " @" << c.rate;
}

TEST(Timecode, FromSamples) {
  struct Case {
    FrameRate r;
    std::int64_t p;
    std::uint32_t rate;
    Timecode tc;
    const char* text;
  } cases[] = {
      {FrameRate::Fps29_97Drop, 2882880, 48000, tc(0, 1, 0, 2), "00:01:00;02"},   // frame 1800
      {FrameRate::Fps29_97Drop, 2881279, 48000, tc(0, 0, 59, 29), "00:00:59;29"}, // frame 1799
      {FrameRate::Fps29_97Drop, 28799971, 48000, tc(0, 9, 59, 29), "00:09:59;29"},
      {FrameRate::Fps29_97Drop, 28799972, 48000, tc(0, 10, 0, 0), "00:10:00;00"}, // frame 17982
      {FrameRate::Fps59_94Drop, 2882880, 48000, tc(0, 1, 0, 4), "00:01:00;04"},   // frame 3600
      {FrameRate::Fps30, -1, 48000, tc(0, 0, 0, 1, true), "-00:00:00:01"},
      {FrameRate::Fps30, 0, 0, tc(0, 0, 0, 0), "00:00:00:00"},
      {FrameRate::Fps30, std::int64_t{48000} * 3600 * 25, 48000, tc(25, 0, 0, 0), "25:00:00:00"},  // hours not folded
      {FrameRate::Fps24, kMin, 24, tc(kMax / 24 / 3600, (kMax / 24 / 60) % 60, (kMax / 24) % 60, kMax % 24, true), ""},
  };
  // A 29.97 drop frame lasts 1601.6 samples, so 2882880 is frame 1800, which reads 00:01:00;02
  // because the minute skips ;00 and ;01. The tenth minute skips nothing. The magnitude of kMin
  // does not fit 64 bits, so its row expects the fields of kMax with the sign set.
  for (const auto& c : cases) {
    const Timecode t = Timecode::from_samples(c.p, c.r, c.rate);
    EXPECT_EQ(t, c.tc) << c.p;
    if (*c.text) {
      EXPECT_EQ(t.to_string(c.r), c.text);
    }
  }
}

TEST(Timecode, ToSamples) {
  struct Case {
    FrameRate r;
    Timecode tc;
    std::uint32_t rate;
    std::int64_t samples;
  } cases[] = {
      {FrameRate::Fps29_97Drop, tc(0, 1, 0, 2), 48000, 2882880},
      {FrameRate::Fps29_97Drop, tc(0, 10, 0, 0), 48000, 28799971},  // 28799971.2
      {FrameRate::Fps29_97, tc(1, 0, 0, 0), 48000, 172972800},       // 3603.6 s
      {FrameRate::Fps29_97, tc(0, 0, 0, 1, true), 44100, -1470},
      {FrameRate::Fps29_97, tc(0, 0, 0, 1), 44100, 1471},
      {FrameRate::Fps25, tc(0, 0, 1, 0), 0, 0},
      {FrameRate::Fps120, tc(kMax, kMax, kMax, kMax), 768000, kMax},
      {FrameRate::Fps120, tc(kMax, kMax, kMax, kMax, true), 768000, kMin},
  };
  // Frame 17982 starts at 28799971.2 and gives 28799971, which from_samples still reads as
  // 00:09:59;29, so a position made here need not read back as the same timecode. Oversized fields
  // stop at kMax or kMin instead of wrapping.
  for (const auto& c : cases) EXPECT_EQ(c.tc.to_samples(c.r, c.rate), c.samples) << c.tc.to_string(c.r);
  // A skipped drop-frame number lands the dropped count later.
  EXPECT_EQ(tc(0, 1, 0, 0).to_samples(FrameRate::Fps29_97Drop, 48000),
            tc(0, 0, 59, 28).to_samples(FrameRate::Fps29_97Drop, 48000));
}

// Frame counts survive the trip through timecode at every rate, around the origin, across
// minute and ten-minute boundaries, and at the 64-bit limits.
TEST(Timecode, FrameCountRoundTrip) {
  for (const FrameRateInfo& r : frame_rates()) {
    // The range crosses the ten-minute mark at 29.97 drop (frame 17982) and at 59.94 drop (frame
    // 35964).
    for (std::int64_t f = -40000; f <= 40000; ++f)
      ASSERT_EQ(Timecode::from_frames(f, r.rate).to_frames(r.rate), f) << r.label << " " << f;
    // kMin is left out because its magnitude has no 64-bit value and could not come back.
    for (std::int64_t f : {kMax, kMax - 1, kMin + 1, std::int64_t{1} << 40})
      EXPECT_EQ(Timecode::from_frames(f, r.rate).to_frames(r.rate), f) << r.label << " " << f;
  }
}

TEST(Timecode, Parse) {
  struct Ok {
    const char* text;
    Timecode tc;
  } oks[] = {
      {"1:2", tc(0, 0, 1, 2)},
      {"7", tc(0, 0, 0, 7)},
      {"1;2.3:4", tc(1, 2, 3, 4)},
      {"-01:00:00:00", tc(1, 0, 0, 0, true)},
      {"00:75:00:40", tc(0, 75, 0, 40)},
      {"  01 : 02 ;+03 \t", tc(0, 1, 2, 3)},
      {"- 1:2", tc(0, 0, 1, 2, true)},
      {"-0", tc(0, 0, 0, 0, true)},
  };
  for (const auto& c : oks) {
    // Fields fill from the right, so 7 is frames and 1:2 is seconds and frames. The separators are
    // interchangeable, and values are not folded: 75 minutes and frame 40 stay as typed.
    auto r = Timecode::parse(c.text);
    ASSERT_TRUE(r) << c.text;
    EXPECT_EQ(*r, c.tc) << c.text;
  }
  for (const char* bad :
       {"1:2:3:4:5", "00:00:-1:00", "1::2", "", "  ", "1:2:", "a", "1 2", "--1", "99999999999999999999", "1:2:3:4;"}) {
    // Refused are a fifth field, an empty field, a minus after the first field, a space inside a
    // number and a number beyond 64 bits. The error carries the text as given, outer spaces
    // included.
    auto r = Timecode::parse(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), TimeError::parse(bad, "timecode")) << bad;
  }
  EXPECT_EQ(Timecode::parse("").error().to_string(), "cannot parse `` as a timecode value");
  EXPECT_EQ(Timecode::parse(" x ").error().to_string(), "cannot parse ` x ` as a timecode value");
}

}  // namespace
}  // namespace zadoziv::timecode
