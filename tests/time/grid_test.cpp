/*
 * Checks how a grid value turns into line positions in samples, and how it steps along its ladder,
 * prints and compares. Note steps depend on the tempo map and frame steps on the frame rate, so
 * both go into each call that places lines. Most checks are tables run through one loop, whose
 * failure text tells the cases apart. One test builds a map with many tempo events and compares
 * `lines` with a walk of `line_at_or_before` and `next_line`.
 */
#include "time/grid.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zadoziv::grid {
namespace {

using timecode::FrameRate;
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The standard map is 120 bpm in 4/4 with 960 ticks to a quarter. At 48 kHz a quarter lasts 24000
// samples, so one tick is exactly 25 samples, which is why expected lines below are written as
// ticks times 25.
const tempo::TempoMap kStd = tempo::TempoMap::standard();

TEST(GridStep, Table) {
  // A half note is 1920 ticks: the first 960 at 120 bpm take 24000 samples and the next 960 at 60
  // bpm take 48000, so the step is 72000. Using only the tempo at the position would give 48000.
  const tempo::TempoMap slowing{{{0, 120}, {960, 60}}, {{0, 4, 4}}};
  const tempo::TempoMap three_four{{{0, 120}}, {{0, 4, 4}, {3840, 3, 4}}};
  struct Case {
    const char* what;
    GridValue g;
    std::int64_t position;
    const tempo::TempoMap* map;
    FrameRate fr;
    // Zero or NaN seconds and a negative sample count come out as a step of 1. So does a bar at
    // kMax, where both ends of the step saturate to the same sample.
    std::int64_t step;
  } cases[] = {
      {"sixteenth", GridValue::note(NoteValue::Sixteenth), 0, &kStd, FrameRate::Fps30, 6000},
      {"triplet quarter", GridValue::note(NoteValue::Quarter, false, true), 0, &kStd, FrameRate::Fps30, 16000},
      {"dotted eighth", GridValue::note(NoteValue::Eighth, true), 0, &kStd, FrameRate::Fps30, 18000},
      {"dotted triplet quarter", GridValue::note(NoteValue::Quarter, true, true), 0, &kStd, FrameRate::Fps30, 24000},
      {"triplet sixty-fourth", GridValue::note(NoteValue::SixtyFourth, false, true), 0, &kStd, FrameRate::Fps30, 1000},
      {"bar", GridValue::note(NoteValue::Bar), 0, &kStd, FrameRate::Fps30, 96000},
      {"bar in 3/4", GridValue::note(NoteValue::Bar), 96000, &three_four, FrameRate::Fps30, 72000},
      {"across a tempo change", GridValue::note(NoteValue::Half), 0, &slowing, FrameRate::Fps30, 72000},
      {"note step saturates", GridValue::note(NoteValue::Bar), kMax, &kStd, FrameRate::Fps30, 1},
      {"one frame at 29.97", GridValue::frames(1), 0, &kStd, FrameRate::Fps29_97, 1602},
      {"zero frames step as one", GridValue::frames(0), 0, &kStd, FrameRate::Fps29_97, 1602},
      {"negative frames step as one", GridValue::frames(-5), 0, &kStd, FrameRate::Fps29_97, 1602},
      {"frames capped", GridValue::frames(2'000'000), 0, &kStd, FrameRate::Fps29_97, 1'601'600'000},
      {"zero seconds", GridValue::seconds(0), 0, &kStd, FrameRate::Fps30, 1},
      {"seconds capped", GridValue::seconds(7200), 0, &kStd, FrameRate::Fps30, 3600 * 48000},
      {"NaN seconds", GridValue::seconds(kNaN), 0, &kStd, FrameRate::Fps30, 1},
      {"half a second", GridValue::seconds(0.5), 0, &kStd, FrameRate::Fps30, 24000},
      {"samples", GridValue::samples(480), 0, &kStd, FrameRate::Fps30, 480},
      {"one sample", GridValue::samples(1), 0, &kStd, FrameRate::Fps30, 1},
      {"negative samples", GridValue::samples(-3), 0, &kStd, FrameRate::Fps30, 1},
  };
  // Frames are rounded after multiplying: one frame at 29.97 is 1601.6 samples and gives 1602,
  // while the capped 1,000,000 frames give 1601600000, not 1602000000. Seconds are capped at 3600.
  for (const auto& c : cases) EXPECT_EQ(c.g.step_samples(c.position, 48000, *c.map, c.fr), c.step) << c.what;
}

TEST(GridLines, LineAtOrBefore) {
  // A dotted eighth is 720 ticks, which does not divide the 3840 of a 4/4 bar. The sixth line of
  // bar 1 is at 3600 and the next would be past the bar, so lines are counted afresh from each bar
  // start.
  const GridValue dotted8 = GridValue::note(NoteValue::Eighth, true);
  const GridValue s16 = GridValue::note(NoteValue::Sixteenth);
  struct Case {
    const char* what;
    GridValue g;
    std::int64_t position;
    // Division has to round down, not toward zero: sample -1 on a 480 grid belongs to line -480.
    // At kMin the line below cannot be represented, so the result stays at kMin.
    std::int64_t line;
  } cases[] = {
      {"samples, just below zero", GridValue::samples(480), -1, -480},
      {"samples", GridValue::samples(480), 959, 480},
      {"samples, on a line", GridValue::samples(480), 960, 960},
      {"seconds below zero", GridValue::seconds(1), -1, -48000},
      {"saturating at the bottom", GridValue::samples(480), kMin, kMin},
      {"dotted eighth, end of bar 1", dotted8, 3839 * 25, 3600 * 25},
      {"dotted eighth restarts at bar 2", dotted8, 3840 * 25, 3840 * 25},
      {"dotted eighth in bar 2", dotted8, (3840 + 719) * 25, 3840 * 25},
      {"dotted eighth, second line of bar 2", dotted8, (3840 + 720) * 25, (3840 + 720) * 25},
      {"sixteenth, one sample before a line", s16, 5999, 0},
      {"sixteenth, on a line", s16, 6000, 6000},
      {"sixteenth before zero", s16, -1, -6000},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.g.line_at_or_before(c.position, 48000, kStd, FrameRate::Fps30), c.line) << c.what;

  // Near the top the tick of the position is found through saturated sample positions.
  EXPECT_EQ(s16.line_at_or_before(kMax, 48000, kStd, FrameRate::Fps30),
            kStd.tick_to_samples(std::int64_t{1537228672809129} * 240, 48000));

  // At 44.1 kHz ticks fall between samples: the line is the rounded sample of its tick.
  const GridValue q = GridValue::note(NoteValue::Quarter);
  const std::int64_t line = kStd.tick_to_samples(960, 44100);  // 22050
  EXPECT_EQ(q.line_at_or_before(line, 44100, kStd, FrameRate::Fps30), line);
  // One tick is 22.96875 samples here. Sample 22049 is nearest to tick 960, but that tick's sample
  // is 22050, past the position, so the line before it has to be returned.
  EXPECT_EQ(q.line_at_or_before(line - 1, 44100, kStd, FrameRate::Fps30), 0);
}

TEST(GridLines, LinesSnapAndNext) {
  const GridValue s100 = GridValue::samples(100);
  auto lines = [&](const GridValue& g, std::int64_t a, std::int64_t b, std::size_t n,
                   const tempo::TempoMap& m = kStd) { return g.lines(a, b, n, 48000, m, FrameRate::Fps30); };
  using V = std::vector<std::int64_t>;
  EXPECT_EQ(lines(s100, 100, 400, 10), (V{100, 200, 300}));
  EXPECT_EQ(lines(s100, -150, 150, 10), (V{-100, 0, 100}));
  EXPECT_EQ(lines(s100, 100, 400, 2), (V{100, 200}));
  EXPECT_EQ(lines(s100, 100, 400, 0), V{});
  EXPECT_EQ(lines(s100, 100, 100, 10), V{});
  // The last multiple of 100 that fits is kMax - 7. Another step would overflow, so the search has
  // to end there without wrapping round.
  EXPECT_EQ(lines(s100, kMax - 250, kMax, 10), (V{kMax - 207, kMax - 107, kMax - 7}));

  // Dotted eighths restart at each bar; a 3/4 bar from tick 3840 shortens the bar grid.
  V expected;
  for (std::int64_t t : {0, 720, 1440, 2160, 2880, 3600, 3840}) expected.push_back(t * 25);
  EXPECT_EQ(lines(GridValue::note(NoteValue::Eighth, true), 0, 3841 * 25, 100), expected);
  const tempo::TempoMap three_four{{{0, 120}}, {{0, 4, 4}, {3840, 3, 4}}};
  // Bars start at ticks 0, 3840, 6720 and 9600: the first is 3840 ticks long, the later ones 2880.
  EXPECT_EQ(lines(GridValue::note(NoteValue::Bar), 0, 9601 * 25, 100, three_four), (V{0, 96000, 168000, 240000}));

  EXPECT_EQ(s100.snap(150, 48000, kStd, FrameRate::Fps30), 100);  // a tie goes to the earlier line
  EXPECT_EQ(s100.snap(151, 48000, kStd, FrameRate::Fps30), 200);
  EXPECT_EQ(s100.snap(-150, 48000, kStd, FrameRate::Fps30), -200);
  EXPECT_EQ(s100.snap(kMax, 48000, kStd, FrameRate::Fps30), kMax);  // the step saturates at the top
  EXPECT_EQ(s100.snap(kMin, 48000, kStd, FrameRate::Fps30), kMin);
  // `next_line` is strictly after the position, so a line maps to the one after it. At kMax there
  // is none left and the position itself comes back.
  EXPECT_EQ(s100.next_line(100, 48000, kStd, FrameRate::Fps30), 200);
  EXPECT_EQ(s100.next_line(150, 48000, kStd, FrameRate::Fps30), 200);
  EXPECT_EQ(s100.next_line(kMax, 48000, kStd, FrameRate::Fps30), kMax);
}

// With many tempo events `lines` converts through an index; the lines must be those a
// walk of next_line finds.
TEST(GridLines, ManyTempoEventsGiveTheSameLines) {
  tempo::TempoMap m = tempo::TempoMap::standard();
  for (int i = 1; i < 40; ++i) ASSERT_TRUE(m.set_tempo(i * 700, 60 + (i * 37) % 140 + 0.25));
  ASSERT_TRUE(m.set_meter(3840 * 3, 7, 8));
  for (const GridValue& g : {GridValue::note(NoteValue::Sixteenth, false, true), GridValue::note(NoteValue::Bar),
                             GridValue::note(NoteValue::Eighth, true)}) {
    for (std::uint32_t rate : {44100u, 48000u}) {
      // The negative start also covers lines before tick 0. The cap of 10000 is not reached: the
      // finest grid, 160 ticks, is over 2000 samples wide even at 199.25 bpm, so fewer than 1000
      // lines fit.
      const std::int64_t start = -5000, end = 2'000'000;
      const auto got = g.lines(start, end, 10000, rate, m, FrameRate::Fps30);
      std::vector<std::int64_t> walked;
      for (std::int64_t f = g.line_at_or_before(start, rate, m, FrameRate::Fps30); f < end;
           f = g.next_line(f, rate, m, FrameRate::Fps30))
        if (f >= start) walked.push_back(f);
      EXPECT_EQ(got, walked) << g.label() << " @" << rate;
      // Two empty lists would also be equal, so a minimum count is asked for.
      EXPECT_GT(got.size(), 15u);
    }
  }
}

TEST(GridValueLadder, Stepped) {
  struct Case {
    GridValue g;
    bool coarser;
    GridValue out;
  } cases[] = {
      {GridValue::note(NoteValue::SixtyFourth, true), false, GridValue::note(NoteValue::SixtyFourth, true)},
      {GridValue::note(NoteValue::Bar), true, GridValue::note(NoteValue::Bar)},
      {GridValue::note(NoteValue::Bar, true, true), false, GridValue::note(NoteValue::Half, true, true)},
      {GridValue::note(NoteValue::Sixteenth, false, true), true, GridValue::note(NoteValue::Eighth, false, true)},
      {GridValue::seconds(0.5), false, GridValue::seconds(0.1)},
      {GridValue::seconds(0.5), true, GridValue::seconds(1)},
      {GridValue::seconds(0.001), false, GridValue::seconds(0.001)},
      {GridValue::seconds(0.0005), true, GridValue::seconds(0.001)},
      {GridValue::seconds(10), true, GridValue::seconds(10)},
      {GridValue::seconds(50), false, GridValue::seconds(10)},
      {GridValue::frames(150), false, GridValue::frames(100)},
      {GridValue::frames(100), false, GridValue::frames(10)},
      {GridValue::frames(11), false, GridValue::frames(10)},
      {GridValue::frames(10), false, GridValue::frames(1)},
      {GridValue::frames(1), false, GridValue::frames(1)},
      {GridValue::frames(-4), true, GridValue::frames(1)},
      {GridValue::frames(1), true, GridValue::frames(10)},
      {GridValue::frames(10), true, GridValue::frames(100)},
      {GridValue::frames(100), true, GridValue::frames(100)},
      {GridValue::samples(100), false, GridValue::samples(10)},
      {GridValue::samples(100), true, GridValue::samples(1000)},
      {GridValue::samples(1), false, GridValue::samples(1)},
      {GridValue::samples(-7), true, GridValue::samples(1)},
      {GridValue::samples(100000), true, GridValue::samples(100000)},
      {GridValue::samples(5000000), false, GridValue::samples(100000)},
  };
  // A value off the ladder moves to its neighbour in the asked direction: 0.5 s goes down to 0.1
  // or up to 1. At an end the value stays. Notes keep their dotted and triplet flags.
  for (const auto& c : cases) EXPECT_EQ(c.g.stepped(c.coarser), c.out) << c.g.label() << (c.coarser ? " up" : " down");
  // NaN has no place on the ladder and is handed back either way. It is tested with `isnan`
  // because NaN compares unequal to itself.
  const GridValue nan = GridValue::seconds(kNaN);
  EXPECT_TRUE(std::isnan(nan.stepped(true).secs) && std::isnan(nan.stepped(false).secs));
}

TEST(GridValueLabel, Labels) {
  const std::pair<GridValue, const char*> cases[] = {
      {GridValue::seconds(0.5), "0.500 sec"},
      {GridValue::seconds(1), "1.000 sec"},
      {GridValue::seconds(kNaN), "NaN sec"},
      {GridValue::note(NoteValue::Sixteenth, true, true), "1/16 note dotted triplet"},
      {GridValue::note(NoteValue::Eighth, true, true), "1/8 note dotted triplet"},
      {GridValue::note(NoteValue::Bar), "1 bar"},
      {GridValue::note(NoteValue::ThirtySecond, false, true), "1/32 note triplet"},
      {GridValue::frames(1), "1 frame"},
      {GridValue::frames(2), "2 frames"},
      {GridValue::frames(0), "0 frames"},
      {GridValue::samples(1), "1 samples"},
      {GridValue::samples(-4), "-4 samples"},
  };
  // A count prints as stored, so zero or negative values show unchanged. Frames lose the plural at
  // 1, while samples keep it.
  for (const auto& [g, text] : cases) EXPECT_EQ(g.label(), text);
}

TEST(GridValueEquality, ComparesTheVariantsFields) {
  GridValue a = GridValue::seconds(1);
  GridValue b = GridValue::seconds(1);
  b.count = 99;  // not a field of Seconds
  EXPECT_EQ(a, b);
  EXPECT_NE(GridValue::frames(3), GridValue::samples(3));
  EXPECT_NE(GridValue::note(NoteValue::Half, true), GridValue::note(NoteValue::Half));
}

}  // namespace
}  // namespace zadoziv::grid
