/*
 * Tests the tempo map that ties ticks to samples and to bars and beats, along with its edits,
 * repair and error texts. Two paths do the same conversion: the map itself, given a rate on each
 * call, and an index built for one rate. They must agree exactly, so the tables run both and a
 * random test compares them. Maps built straight from lists may be empty, unsorted or invalid, and
 * conversions still need a defined result; positions beyond 64 bits saturate.
 */
#include "time/tempo.hpp"
#include "time/timecode.hpp"

#include "support/alloc_counter.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace zadoziv::tempo {
namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Builds the map straight from the lists, without the checks and snapping of `set_tempo` and
// `set_meter`, so a test can hold events those calls would refuse or move.
TempoMap map_of(std::vector<TempoEvent> t, std::vector<MeterEvent> m = {{0, 4, 4}}) { return TempoMap{t, m}; }

TempoMap two_tempos() { return map_of({{0, 120}, {3840, 60}}); }

// Shared by both conversion tables: `tick` is the input and `samples` the expected result in one,
// the reverse in the other. A row need not hold both ways: 37 samples give tick 1, but tick 1
// gives 25 samples.
struct ConvCase {
  const char* what;
  TempoMap map;
  std::uint32_t rate;
  std::int64_t tick;
  std::int64_t samples;
};

TEST(TempoConversion, TickToSamples) {
  const ConvCase cases[] = {
      {"quarter at 120", TempoMap::standard(), 48000, 960, 24000},
      {"one tick at 44.1k rounds up", TempoMap::standard(), 44100, 1, 23},
      {"half rounds away from zero", TempoMap::standard(), 44100, 16, 368},  // 367.5
      {"negative half rounds away", TempoMap::standard(), 44100, -16, -368},
      {"event tick ends the segment before", two_tempos(), 48000, 3840, 96000},
      {"second segment", two_tempos(), 48000, 4800, 144000},
      {"negative ticks extrapolate", two_tempos(), 48000, -960, -24000},
      {"empty tempo list is 120", map_of({}), 48000, 960, 24000},
      {"first event counts from 0", map_of({{960, 60}}), 48000, 960, 48000},
      {"rate 0", two_tempos(), 0, 123456, 0},
      {"largest tick saturates", TempoMap::standard(), 48000, kMax, kMax},
      {"smallest tick saturates", TempoMap::standard(), 48000, kMin, kMin},
      {"slow tempo at high rate saturates", map_of({{0, 5}}), 768000, kMax / 100, kMax},
      {"far segment start", map_of({{0, 120}, {kMax, 60}}), 48000, kMin, kMin},
  };
  // A tick lasts rate * 60 / (bpm * 960) samples, so tick 16 at 44.1 kHz is 367.5 and goes to 368.
  // The first tempo also covers the ticks before its own event: with 60 bpm set at tick 960, that
  // tick is 48000 samples from 0.
  for (const auto& c : cases) {
    EXPECT_EQ(c.map.tick_to_samples(c.tick, c.rate), c.samples) << c.what;
    EXPECT_EQ(c.map.index(c.rate).tick_to_samples(c.tick), c.samples) << c.what;
  }
}

TEST(TempoConversion, SamplesToTicks) {
  const ConvCase cases[] = {
      {"quarter at 120", TempoMap::standard(), 48000, 960, 24000},
      {"segment start belongs to the later segment", two_tempos(), 48000, 3840, 96000},
      {"inside the second segment", two_tempos(), 48000, 3841, 96050},
      {"rounds to nearest", TempoMap::standard(), 48000, 1, 37},  // 1.48
      {"rounds to nearest (up)", TempoMap::standard(), 48000, 3, 63},  // 2.52
      {"half a tick rounds away from zero", TempoMap::standard(), 96000, 1, 25},
      {"negative half a tick rounds away from zero", TempoMap::standard(), 96000, -1, -25},
      {"negative positions", two_tempos(), 48000, -960, -24000},
      {"empty tempo list", map_of({}), 48000, 960, 24000},
      {"rate 0, position 0", two_tempos(), 0, 0, 0},
      {"rate 0, positive position", two_tempos(), 0, kMax, 1},
      {"rate 0, negative position", two_tempos(), 0, kMin, -1},
      {"ticks saturate high", map_of({{0, 1000}}), 8000, kMax, kMax},
      {"ticks saturate low", map_of({{0, 1000}}), 8000, kMin, kMin},
  };
  // Rate 0 would mean a division by zero, so the expected result is just the sign of the position:
  // 1, -1 or 0. At 1000 bpm and 8 kHz a tick is half a sample, so kMax samples would be twice as
  // many ticks and the result saturates.
  for (const auto& c : cases) {
    EXPECT_EQ(c.map.samples_to_ticks(c.samples, c.rate), c.tick) << c.what;
    EXPECT_EQ(c.map.index(c.rate).samples_to_ticks(c.samples), c.tick) << c.what;
  }
}

// 6.25 samples per tick: the half sample rounds away from zero, also when the running
// total of an earlier segment takes part.
TEST(TempoConversion, HalfSamplesRoundAwayFromZero) {
  // Totals must stay unrounded between segments. Rounding the first 6.25 to 6 would bring tick 2
  // to 12.25 and so to 12, where the exact 12.5 gives 13.
  const TempoMap m = map_of({{0, 480}, {1, 480}});
  EXPECT_EQ(m.tick_to_samples(1, 48000), 6);  // 6.25
  EXPECT_EQ(m.tick_to_samples(2, 48000), 13);  // 12.5
  EXPECT_EQ(m.tick_to_samples(-2, 48000), -13);
}

// The index must give exactly what the walk gives, for well-formed maps and for maps
// straight from a file (unsorted, duplicate ticks, invalid tempos).
TEST(TempoIndex, MatchesTheWalkBitForBit) {
  std::mt19937_64 rng(12345);
  const std::uint32_t rates[] = {0, 1, 8000, 44100, 48000, 96000, 768000, 4294967295u};
  for (int round = 0; round < 300; ++round) {
    TempoMap m;
    const int n = static_cast<int>(rng() % 40);
    std::int64_t tick = 0;
    const bool messy = round % 3 == 0;
    for (int i = 0; i < n; ++i) {
      // The increment may be 0, so two events can share a tick even in rounds that are not messy.
      tick += static_cast<std::int64_t>(rng() % 5000);
      double bpm = 5.0 + static_cast<double>(rng() % 99500) / 100.0;
      std::int64_t t = tick;
      if (messy) {
        // Half of the eight values leave the event alone, so damaged events are mixed with good
        // ones. Small or negative ticks put an event out of order, and NaN, zero or negative
        // tempos make it invalid.
        switch (rng() % 8) {
          case 0: t = -static_cast<std::int64_t>(rng() % 10000); break;
          case 1: bpm = (rng() % 2) ? kNaN : 0.0; break;
          case 2: t = static_cast<std::int64_t>(rng() % 100); break;
          case 3: bpm = -bpm; break;
          default: break;
        }
      }
      m.tempos.push_back({t, bpm});
    }
    // A last segment starting at kMax brings the largest tick distances into the running totals.
    if (round % 5 == 0 && !m.tempos.empty()) m.tempos.back().tick = kMax;
    for (std::uint32_t rate : rates) {
      const TempoIndex index(m, rate);
      for (int k = 0; k < 60; ++k) {
        std::int64_t t = static_cast<std::int64_t>(rng() % (tick + 10000)) - 5000;
        std::int64_t x = static_cast<std::int64_t>(rng() % 200000000) - 10000000;
        // The first two probes try both limits. The next two aim at event ticks and their samples,
        // where the lookup changes segment and an off-by-one would show.
        if (k == 0) t = kMax, x = kMin;
        if (k == 1) t = kMin, x = kMax;
        if (k == 2 && !m.tempos.empty()) t = m.tempos[rng() % m.tempos.size()].tick;
        if (k == 3 && !m.tempos.empty()) x = m.tick_to_samples(m.tempos[rng() % m.tempos.size()].tick, rate);
        ASSERT_EQ(index.tick_to_samples(t), m.tick_to_samples(t, rate)) << round << " " << rate << " " << t;
        // The fractional ticks are compared before rounding and without a tolerance, as rounding
        // to whole ticks could hide a small difference. Two NaNs count as a match, because NaN is
        // not equal to itself.
        const double a = index.samples_to_ticks_f64(x), b = m.samples_to_ticks_f64(x, rate);
        ASSERT_TRUE(a == b || (std::isnan(a) && std::isnan(b))) << round << " " << rate << " " << x;
      }
    }
  }
}

// The conversions can run on the audio thread: none of them allocates.
TEST(TempoIndex, ConversionsAllocateNothing) {
  TempoMap m = TempoMap::standard();
  for (int i = 1; i < 500; ++i) ASSERT_TRUE(m.set_tempo(i * 960, 60 + i % 100));
  ASSERT_TRUE(m.set_meter(3840 * 4, 7, 8));
  // The index and the text buffer are set up before the scope opens, so that only the conversions
  // in the loop are counted.
  const TempoIndex index(m, 48000);
  std::int64_t sink = 0;
  char text[timecode::Timecode::kMaxTextSize];
  testing::AllocScope scope;
  // Runs from well before tick 0 to past the last tempo event at 499 * 960 = 479040, in steps of
  // 997 that do not line up with beats.
  for (std::int64_t t = -100000; t < 600000; t += 997) {
    const std::int64_t x = index.tick_to_samples(t);
    // Adding the results to `sink`, which is checked at the end, keeps the compiler from dropping
    // the calls as unused.
    sink += x + index.samples_to_ticks(x) + m.tick_to_samples(t, 48000) + m.samples_to_ticks(x, 48000);
    const BarBeat bb = m.bar_beat_at_tick(t);
    sink += bb.bar + m.samples_at_bar_beat(bb.bar, bb.beat, bb.tick, 48000) + m.meter_at(t).ticks_per_bar();
    const auto tc = timecode::Timecode::from_samples(x, timecode::FrameRate::Fps29_97Drop, 48000);
    sink += static_cast<std::int64_t>(tc.write(text, timecode::FrameRate::Fps29_97Drop)) +
            tc.to_samples(timecode::FrameRate::Fps29_97Drop, 48000);
  }
  EXPECT_EQ(scope.count(), 0u);
  EXPECT_NE(sink, 0);
}

TEST(TempoMeter, BarBeatAtTick) {
  const TempoMap std44 = TempoMap::standard();
  const TempoMap unsnapped = map_of({{0, 120}}, {{0, 4, 4}, {1000, 4, 4}});
  const TempoMap three_four_at_bar3 = map_of({{0, 120}}, {{0, 4, 4}, {7680, 3, 4}});
  const TempoMap no_meters = map_of({{0, 120}}, {});
  // A bar of one tick (denominator beyond 3840, as a file may hold it).
  const TempoMap tiny_bars = map_of({{0, 120}}, {{0, 1, 4096}});
  struct Case {
    const char* what;
    const TempoMap* map;
    std::int64_t tick;
    BarBeat bb;
  } cases[] = {
      {"origin", &std44, 0, {1, 1, 0}},
      {"one tick before 0", &std44, -1, {0, 4, 959}},
      {"bar 2", &std44, 3840, {2, 1, 0}},
      {"inside a beat", &std44, 4080, {2, 1, 240}},
      {"bar -1", &std44, -3841, {-1, 4, 959}},
      {"after a meter change", &three_four_at_bar3, 7680 + 2880 + 960 + 5, {4, 2, 5}},
      {"unsnapped meter cuts bar 1 short", &unsnapped, 999, {1, 2, 39}},
      {"unsnapped meter starts bar 2", &unsnapped, 1000, {2, 1, 0}},
      {"no meters, positive", &no_meters, 123456, {1, 1, 0}},
      {"no meters, negative uses 4/4", &no_meters, -1, {0, 4, 959}},
      {"largest tick", &std44, kMax, {kMax / 3840 + 1, (kMax % 3840) / 960 + 1, kMax % 960}},
      {"smallest tick", &std44, kMin, {-2401919801264264, 2, 832}},
      {"bar number saturates", &tiny_bars, kMax, {kMax, 1, 0}},
      {"negative bar number saturates", &tiny_bars, kMin, {kMin + 1, 1, 0}},
  };
  // Bars and beats count from 1 and ticks within a beat from 0, so tick -1 is bar 0, beat 4, tick
  // 959. A meter event starts a new bar even at tick 1000, where it cuts bar 1 off. With bars of
  // one tick the bar is tick + 1, which would overflow at kMax and stays there.
  for (const auto& c : cases) EXPECT_EQ(c.map->bar_beat_at_tick(c.tick), c.bb) << c.what;
}

TEST(TempoMeter, BarStartTick) {
  const TempoMap std44 = TempoMap::standard();
  const TempoMap unsnapped = map_of({{0, 120}}, {{0, 4, 4}, {1000, 4, 4}});
  const TempoMap three_four_at_bar3 = map_of({{0, 120}}, {{0, 4, 4}, {7680, 3, 4}});
  const TempoMap no_meters = map_of({{0, 120}}, {});
  const TempoMap tiny_bars = map_of({{0, 120}}, {{0, 1, 4096}});
  struct Case {
    const char* what;
    const TempoMap* map;
    std::int64_t bar;
    std::int64_t tick;
  } cases[] = {
      {"bar 1", &std44, 1, 0},
      {"bar 0 is one bar before 0", &std44, 0, -3840},
      {"bar -1", &std44, -1, -7680},
      {"bar 3", &std44, 3, 7680},
      {"after a meter change", &three_four_at_bar3, 5, 7680 + 2 * 2880},
      {"unsnapped meter", &unsnapped, 2, 1000},
      {"no meters, positive bars", &no_meters, 7, 0},
      {"no meters, negative bars use 4/4", &no_meters, -1, -7680},
      {"largest bar saturates", &std44, kMax, kMax},
      {"smallest bar saturates", &std44, kMin, kMin},
      {"tiny bars reach the limit exactly", &tiny_bars, kMax, kMax - 1},
  };
  // Bar b of a 4/4 map starts at (b - 1) * 3840. After a meter change the count goes on from the
  // bar of the change: 3/4 starts at bar 3, so bar 5 is two bars of 2880 later. Without meters,
  // positive bars give tick 0, in line with `bar_beat_at_tick`, which puts positive ticks in bar
  // 1.
  for (const auto& c : cases) EXPECT_EQ(c.map->bar_start_tick(c.bar), c.tick) << c.what;
}

TEST(TempoMeter, SamplesAtBarBeat) {
  const TempoMap m = TempoMap::standard();
  EXPECT_EQ(m.samples_at_bar_beat(1, 1, 0, 48000), 0);
  EXPECT_EQ(m.samples_at_bar_beat(2, 1, 240, 48000), 102000);
  // Beat 5 in 4/4 is the first beat of the next bar; beats below 1 count as beat 1.
  EXPECT_EQ(m.samples_at_bar_beat(2, 5, 0, 48000), m.samples_at_bar_beat(3, 1, 0, 48000));
  EXPECT_EQ(m.samples_at_bar_beat(2, kMin, 0, 48000), m.samples_at_bar_beat(2, 1, 0, 48000));
  // The tick offset is not clamped as the beat is: -960 goes back a quarter from bar 2, to tick
  // 2880 and sample 72000.
  EXPECT_EQ(m.samples_at_bar_beat(2, 1, -960, 48000), 72000);
  EXPECT_EQ(m.samples_at_bar_beat(kMax, kMax, kMax, 48000), kMax);
  EXPECT_EQ(m.samples_at_bar_beat(kMin, 1, kMin, 48000), kMin);
}

TEST(TempoEdit, SetMeterSnapsAndKeepsLaterBars) {
  TempoMap m = TempoMap::standard();
  ASSERT_TRUE(m.set_meter(1000, 3, 4));
  // Tick 1000 lies in bar 1, so the change snaps to 0 and replaces the meter there.
  EXPECT_EQ(m.meters, (std::vector<MeterEvent>{{0, 3, 4}}));

  m = map_of({{0, 120}}, {{0, 4, 4}, {7680, 3, 4}});
  ASSERT_TRUE(m.set_meter(0, 6, 8));
  // The 3/4 belongs to bar 3, not to tick 7680: two 6/8 bars of 2880 ticks put it at 5760.
  EXPECT_EQ(m.meters, (std::vector<MeterEvent>{{0, 6, 8}, {5760, 3, 4}}));
  EXPECT_EQ(m.bar_beat_at_tick(5760).bar, 3);

  // A change in the middle of bar 2 lands on bar 2's start; the 3/4 at bar 3 moves by
  // the new bar length and 5/4 at bar 5 follows it.
  m = map_of({{0, 120}}, {{0, 4, 4}, {7680, 3, 4}, {7680 + 2 * 2880, 5, 4}});
  ASSERT_TRUE(m.set_meter(5000, 2, 4));
  EXPECT_EQ(m.meters, (std::vector<MeterEvent>{{0, 4, 4}, {3840, 2, 4}, {5760, 3, 4}, {5760 + 2 * 2880, 5, 4}}));

  // Rejected meters leave the map unchanged.
  const TempoMap before = m;
  const std::pair<std::uint32_t, std::uint32_t> bad[] = {{0, 4}, {65, 4}, {4, 0}, {4, 3}, {4, 128}};
  for (auto [n, d] : bad) {
    auto r = m.set_meter(0, n, d);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), TimeError::invalid_meter(n, d));
    EXPECT_EQ(m, before);
  }
}

TEST(TempoEdit, SetTempoAndScale) {
  TempoMap m = TempoMap::standard();
  ASSERT_TRUE(m.set_tempo(-100, 90));
  // A negative tick is clamped to 0, where the new tempo replaces the old one.
  EXPECT_EQ(m.tempos, (std::vector<TempoEvent>{{0, 90}}));
  ASSERT_TRUE(m.set_tempo(1920, 100));
  ASSERT_TRUE(m.set_tempo(960, 110));
  EXPECT_EQ(m.tempos, (std::vector<TempoEvent>{{0, 90}, {960, 110}, {1920, 100}}));

  for (double bad : {1000.5, 4.9, kNaN, kInf, -kInf}) {
    auto r = m.set_tempo(0, bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), TimeError::Kind::InvalidTempo);
    EXPECT_TRUE(r.error().bpm() == bad || std::isnan(bad));
  }
  EXPECT_TRUE(m.set_tempo(0, 5) && m.set_tempo(0, 1000));

  m = map_of({{0, 100}, {960, 600}, {1920, 700}});
  auto r = m.scale_tempos(2);
  // 600 * 2 is out of range, so the call fails as a whole. The 100 before it must not be left at
  // 200, and the error names 1200, the first bad result, not the 1400 after it.
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), TimeError::invalid_tempo(1200));
  EXPECT_EQ(m.tempos, (std::vector<TempoEvent>{{0, 100}, {960, 600}, {1920, 700}}));
  ASSERT_TRUE(m.scale_tempos(0.5));
  EXPECT_EQ(m.tempos, (std::vector<TempoEvent>{{0, 50}, {960, 300}, {1920, 350}}));
}

TEST(TempoEdit, Create) {
  auto m = TempoMap::create(90, 6, 8);
  ASSERT_TRUE(m);
  EXPECT_EQ(*m, map_of({{0, 90}}, {{0, 6, 8}}));
  EXPECT_EQ(TempoMap::create(120, 4, 3).error(), TimeError::invalid_meter(4, 3));
  // Both arguments are bad here; the tempo error is the one reported.
  EXPECT_EQ(TempoMap::create(4.9, 4, 0).error(), TimeError::invalid_tempo(4.9));
}

TEST(TempoEdit, Sanitize) {
  struct Case {
    const char* what;
    TempoMap in;
    TempoMap out;
  } cases[] = {
      {"all tempos invalid", map_of({{-5, 100}, {960, 2000}}), map_of({{0, 120}})},
      {"sorted, first of a tick kept", map_of({{960, 100}, {0, 140}, {0, 90}}), map_of({{0, 140}, {960, 100}})},
      {"late first tempo copied to 0", map_of({{960, 100}}), map_of({{0, 100}, {960, 100}})},
      {"non-finite tempos dropped", map_of({{0, kNaN}, {10, kInf}, {20, 60}}), map_of({{0, 60}, {20, 60}})},
      {"late first meter copied to 0", map_of({{0, 120}}, {{480, 3, 4}}), map_of({{0, 120}}, {{0, 3, 4}, {480, 3, 4}})},
      {"invalid meters dropped", map_of({{0, 120}}, {{0, 0, 4}, {-1, 4, 4}, {0, 4, 3}, {0, 65, 4}}),
       map_of({{0, 120}}, {{0, 4, 4}})},
      {"meters sorted, first kept", map_of({{0, 120}}, {{3840, 3, 4}, {0, 5, 8}, {3840, 7, 8}}),
       map_of({{0, 120}}, {{0, 5, 8}, {3840, 3, 4}})},
      {"off-bar meters stay", map_of({{0, 120}}, {{0, 4, 4}, {1000, 3, 4}}),
       map_of({{0, 120}}, {{0, 4, 4}, {1000, 3, 4}})},
  };
  // Invalid events are dropped before the first one left is copied to tick 0: NaN at 0 and
  // infinity at 10 leave the 60 bpm at tick 20 to be copied. Of two events on one tick the earlier
  // in the list wins, so sorting must keep their order. Meters off a bar line are not moved,
  // unlike in `set_meter`.
  for (auto& c : cases) {
    TempoMap m = c.in;
    m.sanitize();
    EXPECT_EQ(m, c.out) << c.what;
  }
}

TEST(TempoQueries, MeterAndBpmInForce) {
  const TempoMap m = map_of({{960, 100}, {1920, 50}}, {{100, 3, 4}, {3840, 7, 8}});
  // Ahead of the first event that event is already in force, and it is returned with its own tick,
  // 100, not 0.
  EXPECT_EQ(m.meter_at(0), (MeterEvent{100, 3, 4}));
  EXPECT_EQ(m.meter_at(3839), (MeterEvent{100, 3, 4}));
  EXPECT_EQ(m.meter_at(3840), (MeterEvent{3840, 7, 8}));
  EXPECT_EQ(m.bpm_at(0), 100);
  EXPECT_EQ(m.bpm_at(1920), 50);
  EXPECT_EQ(map_of({}, {}).meter_at(5), (MeterEvent{0, 4, 4}));
  EXPECT_EQ(map_of({}, {}).bpm_at(5), 120);
  // Derived sizes, including the degenerate meters a file may hold.
  EXPECT_EQ((MeterEvent{0, 3, 8}).ticks_per_bar(), 1440);
  // A 0/0 meter falls back to the length of a 4/4 bar. In the next check 3840 / 5000 is less than
  // one tick, so each beat counts as one and 2/5000 gives a bar of 2 ticks, not 0.
  EXPECT_EQ((MeterEvent{0, 0, 0}).ticks_per_bar(), 3840);
  EXPECT_EQ((MeterEvent{0, 2, 5000}).ticks_per_bar(), 2);
}

TEST(TimeErrorText, DisplayTexts) {
  const std::pair<TimeError, const char*> cases[] = {
      {TimeError::invalid_meter(7, 3), "invalid meter 7/3"},
      {TimeError::invalid_sample_rate(4000), "invalid sample rate 4000"},
      {TimeError::invalid_tempo(1200.0), "invalid tempo 1200"},
      {TimeError::invalid_tempo(4.9), "invalid tempo 4.9"},
      {TimeError::invalid_tempo(1000.5), "invalid tempo 1000.5"},
      {TimeError::invalid_tempo(1e-7), "invalid tempo 0.0000001"},
      {TimeError::invalid_tempo(1e21), "invalid tempo 1000000000000000000000"},
      {TimeError::invalid_tempo(kNaN), "invalid tempo NaN"},
      {TimeError::invalid_tempo(kInf), "invalid tempo inf"},
      {TimeError::invalid_tempo(-kInf), "invalid tempo -inf"},
      {TimeError::parse("| |", "Bars|Beats"), "cannot parse `| |` as a Bars|Beats value"},
      {TimeError::parse("", "timecode"), "cannot parse `` as a timecode value"},
  };
  // Tempos print in plain decimal, without an exponent and without a trailing `.0`, unlike the
  // JSON text. The parse error quotes the input as given, even when it is empty.
  for (const auto& [e, text] : cases) EXPECT_EQ(e.to_string(), text);
}

}  // namespace
}  // namespace zadoziv::tempo
