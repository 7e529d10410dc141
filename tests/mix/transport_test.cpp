// The plug-in transport at tempo and meter changes.
#include <gtest/gtest.h>

#include "mix/transport.hpp"
#include "mix_support.hpp"

namespace zadoziv::mix {
namespace {
using namespace mix::testing;

// One row of expected values. Beats count quarter notes of 960 ticks from position 0, bar_start is
// in those same beats, and bar counts from 0, so "bar 3" in the notes below is index 2.
struct TransportCase {
  const char* name;
  std::int64_t position;
  double tempo, beats, bar_start, seconds;
  std::int64_t bar;
  std::uint32_t num, den;
};

TEST(TransportAt, PositionsAcrossTempoAndMeterChanges) {
  auto s = make_session(48000);
  s.tempo = tempo::TempoMap::standard();
  // 120 bpm in 4/4; 60 bpm from bar 3 (tick 7680 = 192,000 samples); 3/4 from bar 5.
  ASSERT_TRUE(s.tempo.set_tempo(7680, 60.0));
  // Meter changes are placed in ticks, so the slower tempo does not move this one: 15360 ticks is
  // beat 16, the start of bar index 4.
  ASSERT_TRUE(s.tempo.set_meter(4 * 3840, 3, 4));
  const std::int64_t bar5 = 192000 + 2 * 4 * 48000;  // two 4/4 bars at 60 bpm after tick 7680
  // The row before zero needs bars rounded down, not toward zero: beat -1 lies in bar -1, which
  // starts at beat -4.
  const std::vector<TransportCase> cases = {
      {"start", 0, 120, 0, 0, 0, 0, 4, 4},
      {"two seconds", 96000, 120, 4, 4, 2, 1, 4, 4},
      {"last sample before the change", 191999, 120, 7679.96 / 960.0, 4, 191999 / 48000.0, 1, 4, 4},
      {"at the tempo change", 192000, 60, 8, 8, 4, 2, 4, 4},
      {"half a beat at 60 bpm", 216000, 60, 8.5, 8, 4.5, 2, 4, 4},
      {"at the meter change", bar5, 60, 16, 16, bar5 / 48000.0, 4, 3, 4},
      {"second bar in 3/4", bar5 + 3 * 48000 + 24000, 60, 19.5, 19, (bar5 + 3 * 48000 + 24000) / 48000.0, 5, 3, 4},
      {"before zero", -24000, 120, -1, -4, -0.5, -1, 4, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const dsp::Transport t = transport_at(s, c.position, true, false);
    EXPECT_DOUBLE_EQ(t.tempo_bpm, c.tempo);
    // A tick is about 0.001 beats, so this tolerance fails a position rounded to whole ticks, as
    // at sample 191999, which is tick 7679.96.
    EXPECT_NEAR(t.position_beats, c.beats, 1e-9);
    EXPECT_DOUBLE_EQ(t.bar_start_beats, c.bar_start);
    EXPECT_EQ(t.bar_index, c.bar);
    EXPECT_DOUBLE_EQ(t.position_seconds, c.seconds);
    EXPECT_EQ(t.position_samples, c.position);
    EXPECT_EQ(t.time_sig_num, c.num);
    EXPECT_EQ(t.time_sig_den, c.den);
    EXPECT_TRUE(t.is_playing);
    EXPECT_FALSE(t.is_recording);
  }
}

TEST(TransportAt, EmptyMapsAndFlags) {
  auto s = make_session(48000);
  s.tempo.tempos.clear();
  s.tempo.meters.clear();
  // With both maps empty, 120 bpm in 4/4 applies: 96000 samples at 24000 per beat give 4 beats.
  // The flags are the reverse of the table's, so swapped arguments would show.
  const dsp::Transport t = transport_at(s, 96000, false, true);
  EXPECT_EQ(t.tempo_bpm, 120.0);
  EXPECT_EQ(t.position_beats, 4.0);
  EXPECT_EQ(t.time_sig_num, 4u);
  EXPECT_EQ(t.time_sig_den, 4u);
  EXPECT_FALSE(t.is_playing);
  EXPECT_TRUE(t.is_recording);
  // A rate of 0 counts as 1 for seconds, and the position's ticks as 0.
  s.sample_rate.hz = 0;
  const dsp::Transport z = transport_at(s, 5, true, false);
  EXPECT_EQ(z.position_seconds, 5.0);
  EXPECT_EQ(z.position_beats, 0.0);
}

TEST(TransportAt, ChangeFromOneTwentyToSixtyAtBarTwo) {
  auto s = make_session(48000);
  ASSERT_TRUE(s.tempo.set_tempo(3840, 60.0));
  // Tick 3840 is sample 96000, or beat 4; the remaining 48000 samples last one beat at 60 bpm,
  // giving 5.
  const dsp::Transport after = transport_at(s, 144000, true, false);
  EXPECT_DOUBLE_EQ(after.position_beats, 5.0);
  EXPECT_EQ(after.tempo_bpm, 60.0);
  EXPECT_EQ(transport_at(s, 95999, true, false).tempo_bpm, 120.0);
}

}  // namespace
}  // namespace zadoziv::mix
