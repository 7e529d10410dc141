// The instrument's MIDI feed, against a test instrument that records every call: note
// and controller offsets under the MIDI offset and the real-time properties, the cut at
// a clip's end (also when the end falls on a block boundary), the controller chase after
// a jump, the MIDI bytes of controller-type events and the channel handling of the
// instrument's output.
#include <gtest/gtest.h>

#include "mix/engine.hpp"
#include "mix/feed.hpp"
#include "mix_support.hpp"

#include <fmt/format.h>

#include <cmath>
#include <limits>

namespace zadoziv::mix {
namespace {
using Kind = mixer::ChannelFormat::Kind;
using sequence::CtrlEvent;
using sequence::CtrlKind;
using sequence::Note;
using track::TrackKind;
using namespace mix::testing;

constexpr std::int64_t TICK = 25;  // samples per tick at 120 bpm and 48 kHz
constexpr double NOT_A_NUMBER = std::numeric_limits<double>::quiet_NaN();

// A call the instrument heard, at its absolute sample position.
struct Heard {
  // Block position plus offset, so results do not depend on how the range was cut into blocks.
  std::int64_t at;
  // play sets its offset to 0 once the offset has been added to the position; the expected values
  // below use 0 too, and the defaulted comparison relies on that.
  MidiCall call;
  friend bool operator==(const Heard&, const Heard&) = default;
};
std::ostream& operator<<(std::ostream& os, const Heard& h) { return os << h.call << " at " << h.at; }

// The first field of a call tells its kind: 'n' for a note on, 'f' for a note off, 'm' for a raw
// MIDI message. The next is the offset, followed by up to three data bytes.
Heard on(std::int64_t at, int note, int velocity) {
  return {at, {'n', 0, static_cast<std::uint8_t>(note), static_cast<std::uint8_t>(velocity), 0}};
}
Heard off(std::int64_t at, int note) { return {at, {'f', 0, static_cast<std::uint8_t>(note), 0, 0}}; }
Heard msg(std::int64_t at, int status, int a, int b) {
  return {at, {'m', 0, static_cast<std::uint8_t>(status), static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(b)}};
}
// Control change 121, reset all controllers, on the first channel. A new engine sends it at the
// start of its first rolling block, so runs that begin at 0 expect it first.
const Heard RESET = msg(0, 0xB0, 121, 0);

Note note(int pitch, std::int64_t start, std::int64_t length, int velocity = 100) {
  Note n;
  n.pitch = static_cast<std::uint8_t>(pitch);
  n.velocity = static_cast<std::uint8_t>(velocity);
  n.start = start;
  n.length = length;
  return n;
}
// The channel is a parameter so that tests can show it has no effect: events written for channel 5
// or 9 still come out with a status byte for the first channel.
CtrlEvent ctrl(CtrlKind kind, std::int64_t tick, std::int32_t value, std::uint8_t channel = 0) {
  CtrlEvent e;
  e.kind = kind;
  e.tick = tick;
  e.value = value;
  e.channel = channel;
  return e;
}

// One session with a single instrument track, played by an engine whose instrument records its
// calls. Strips come into being while rendering, so probe can be used only after a block has run.
struct FeedFixture : ::testing::Test {
  session::Session s = make_session();
  MixEngine e{512, 48000.0f, test_factories()};
  ids::TrackId track;

  void SetUp() override {
    track = add_track(s, TrackKind::Instrument, Kind::Stereo);
    set_instrument(s, track, "test_instrument");
  }
  Probe& probe() { return *probe_mut(e.strips.at(track).instrument->plugin.get()); }
  void value(const std::string& key, double v) { s.edit.values[key] = v; }
  // Puts the track's number in place of {}. The pattern is known only at run time, so fmt has to
  // be told through fmt::runtime. A pattern such as rtp.1{}.velocity gives another track's key,
  // for example 13 when the track is 3.
  std::string key(const char* pattern) { return fmt::format(fmt::runtime(pattern), track.value); }

  // A new engine: no strips, position 0.
  void restart() { e = MixEngine(512, 48000.0f, test_factories()); }
  // Plays [from, to) in blocks; every call with its absolute position.
  std::vector<Heard> play(std::int64_t from, std::int64_t to, std::uint32_t block = 512) {
    std::vector<Heard> out;
    for (std::int64_t pos = from; pos < to; pos += block) {
      // Shortens the last block when the range is not a multiple of the block size, so nothing at
      // or after the end is rendered.
      const auto n = static_cast<std::uint32_t>(std::min<std::int64_t>(block, to - pos));
      e.render(s, pos, n, {});
      for (const MidiCall& c : probe().midi) {
        Heard h{pos + c.offset, c};
        h.call.offset = 0;
        out.push_back(h);
      }
      // Emptied after each block, because the offsets count from that block's start; calls left
      // over would be reported again at a wrong position.
      probe().midi.clear();
    }
    return out;
  }
};

// At 25 samples per tick the clip covers 19200 ticks, from sample 1000 to 481000. Duration 0
// becomes 1 percent: 9.6 ticks, truncated to 9, or 225 samples, so the note ends at 1225. Velocity
// 100 with -127 added would be -27 and is raised to 1, as a note on with velocity 0 means note off
// in MIDI.
TEST_F(FeedFixture, NotesUnderOffsetAndRealtimeProperties) {
  // A clip at sample 1000 (tick 40) with one note of a quarter (24000 samples).
  struct Case {
    const char* name;
    // Entries of the session's edit values, set before the clip is played. Fractions are cut off,
    // so an offset of 48000.9 acts as 48000, and a value that is not finite counts as not set.
    std::vector<std::pair<const char*, double>> values;  // key patterns with {} for the track
    Note n;
    std::vector<Heard> want;
  };
  const Case cases[] = {
      {"plain", {}, note(60, 0, 960), {on(1000, 60, 100), off(25000, 60)}},
      {"MIDI offset of one second",
       {{"midi.offset.{}", 48000}},
       note(60, 0, 960),
       {on(49000, 60, 100), off(73000, 60)}},
      {"offset key with a plus",
       {{"midi.offset.+{}", 48000.9}},
       note(60, 0, 960),
       {on(49000, 60, 100), off(73000, 60)}},
      {"negative offset", {{"midi.offset.{}", -500}}, note(60, 0, 960), {on(500, 60, 100), off(24500, 60)}},
      {"offset not finite", {{"midi.offset.{}", NOT_A_NUMBER}}, note(60, 0, 960), {on(1000, 60, 100), off(25000, 60)}},
      {"velocity -200 reads as -127", {{"rtp.{}.velocity", -200}}, note(60, 0, 960), {on(1000, 60, 1), off(25000, 60)}},
      {"velocity capped at 127", {{"rtp.{}.velocity", 50}}, note(60, 0, 960), {on(1000, 60, 127), off(25000, 60)}},
      {"velocity truncated", {{"rtp.{}.velocity", 10.9}}, note(60, 0, 960), {on(1000, 60, 110), off(25000, 60)}},
      {"transpose", {{"rtp.{}.transpose", 12.7}}, note(60, 0, 960), {on(1000, 72, 100), off(25000, 72)}},
      {"transpose below 0", {{"rtp.{}.transpose", -100}}, note(60, 0, 960), {on(1000, 0, 100), off(25000, 0)}},
      {"duration 50", {{"rtp.{}.duration", 50}}, note(60, 0, 960), {on(1000, 60, 100), off(13000, 60)}},
      {"duration 0 reads as 1 percent", {{"rtp.{}.duration", 0}}, note(60, 0, 960), {on(1000, 60, 100), off(1225, 60)}},
      {"duration capped at 1000", {{"rtp.{}.duration", 5000}}, note(60, 0, 96), {on(1000, 60, 100), off(25000, 60)}},
      {"one-tick note stays one tick", {{"rtp.{}.duration", 50}}, note(60, 0, 1), {on(1000, 60, 100), off(1025, 60)}},
      {"delay", {{"rtp.{}.delay", 960}}, note(60, 0, 960), {on(25000, 60, 100), off(49000, 60)}},
      {"negative delay stops at the clip start",
       {{"rtp.{}.delay", -100}},
       note(60, 40, 960),
       {on(1000, 60, 100), off(25000, 60)}},
      {"delay not finite", {{"rtp.{}.delay", NOT_A_NUMBER}}, note(60, 0, 960), {on(1000, 60, 100), off(25000, 60)}},
      {"another track's settings",
       {{"rtp.1{}.velocity", -50}, {"midi.offset.1{}", 100}},
       note(60, 0, 960),
       {on(1000, 60, 100), off(25000, 60)}},
      {"note crossing the clip end ends there", {}, note(60, 19000, 960), {on(476000, 60, 100), off(481000, 60)}},
      {"note starting at the clip end is not played", {}, note(60, 19200, 960), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Settings and clips are cleared and the engine is replaced for each case, so no setting,
    // sounding note or play position carries over from the case before.
    s.edit.values.clear();
    for (const auto& [k, v] : c.values) value(key(k), v);
    track_mut(s, track).active_mut()->clips.clear();
    add_midi_clip(s, track, 1000, 480000, {{c.n}, {}});
    restart();
    std::vector<Heard> want{RESET};
    want.insert(want.end(), c.want.begin(), c.want.end());
    // The range runs well past the clip's end at 481000, so a note off sent too late, or a note
    // played after the end, would show up as an extra or misplaced call.
    EXPECT_EQ(play(0, 560000), want);
    // A note that was started must also have been ended, including one that is cut at the clip's
    // end.
    EXPECT_TRUE(e.strips.at(track).held_notes.empty());
  }
}

TEST_F(FeedFixture, ControllersAtTheirOffsets) {
  sequence::Sequence seq;
  // Event ticks count from the clip's start: tick 10 falls at 1000 + 250 = 1250. The event at tick
  // -1 lies before the clip and the one at tick 400 exactly on its end, and neither is sent.
  seq.ctrls = {ctrl(CtrlKind::cc(7), 10, 200),
               ctrl(CtrlKind::pitch_bend(), 20, 0, 9),
               ctrl(CtrlKind::poly_pressure(60), 30, 40),
               ctrl(CtrlKind::program(), 40, 5),
               ctrl(CtrlKind::cc(1), -1, 50),
               ctrl(CtrlKind::cc(2), 400, 1)};
  add_midi_clip(s, track, 1000, 10000, seq);  // ends at tick 400
  const std::vector<Heard> plain{RESET, msg(1250, 0xB0, 7, 127), msg(1500, 0xE0, 0, 64), msg(1750, 0xA0, 60, 40),
                                 msg(2000, 0xC0, 5, 0)};
  EXPECT_EQ(play(0, 20000), plain);
  // Delay and transpose: later events, the pressure's note moved; past the end nothing.
  value(key("rtp.{}.delay"), 100);
  value(key("rtp.{}.transpose"), -5);
  restart();
  const std::vector<Heard> moved{RESET, msg(3750, 0xB0, 7, 127), msg(4000, 0xE0, 0, 64), msg(4250, 0xA0, 55, 40),
                                 msg(4500, 0xC0, 5, 0)};
  // A block size of 300 instead of 512 moves the block boundaries without moving the events.
  EXPECT_EQ(play(0, 20000, 300), moved);
}

// Pitch bend is shifted by 8192 and split into two 7-bit halves, low half first: 0 gives 8192 = 64
// x 128, so the bytes are 0 and 64, and -8191 gives 1 and 0. The extreme integers make sure the
// value is limited without overflowing in the addition.
TEST(FeedMessages, ControllerTypeEventBytes) {
  const struct {
    CtrlEvent e;
    // Applies to the note number of polyphonic pressure, which is held between 0 and 127: 120 + 12
    // gives 127 and 3 - 10 gives 0.
    std::int32_t transpose;
    dsp::MidiMessage want;
  } cases[] = {
      {ctrl(CtrlKind::cc(74), 0, 64, 5), 0, {0xB0, 74, 64}},
      {ctrl(CtrlKind::cc(7), 0, -3), 0, {0xB0, 7, 0}},
      {ctrl(CtrlKind::cc(200), 0, 1000), 0, {0xB0, 200 & 0x7F, 127}},
      {ctrl(CtrlKind::pitch_bend(), 0, -8192), 0, {0xE0, 0, 0}},
      {ctrl(CtrlKind::pitch_bend(), 0, -8191), 0, {0xE0, 1, 0}},
      {ctrl(CtrlKind::pitch_bend(), 0, 0), 0, {0xE0, 0, 64}},
      {ctrl(CtrlKind::pitch_bend(), 0, 1), 0, {0xE0, 1, 64}},
      {ctrl(CtrlKind::pitch_bend(), 0, 8191), 0, {0xE0, 127, 127}},
      {ctrl(CtrlKind::pitch_bend(), 0, 100000), 0, {0xE0, 127, 127}},
      {ctrl(CtrlKind::pitch_bend(), 0, std::numeric_limits<std::int32_t>::max()), 0, {0xE0, 127, 127}},
      {ctrl(CtrlKind::pitch_bend(), 0, std::numeric_limits<std::int32_t>::min()), 0, {0xE0, 0, 0}},
      {ctrl(CtrlKind::channel_pressure(), 0, 300), 0, {0xD0, 127, 0}},
      {ctrl(CtrlKind::poly_pressure(60), 0, 90), 12, {0xA0, 72, 90}},
      {ctrl(CtrlKind::poly_pressure(120), 0, -1), 12, {0xA0, 127, 0}},
      {ctrl(CtrlKind::poly_pressure(3), 0, 5), -10, {0xA0, 0, 5}},
      {ctrl(CtrlKind::program(), 0, 19), 0, {0xC0, 19, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(ctrl_message(c.e, c.transpose), c.want) << c.e.value;
}

// The track number is parsed from the key, so 42, +42 and 042 all name track 42, but the rest of
// the key has to be a number in full: 42x does not match. If several keys fit, the first in key
// order wins, and a plus sorts before the digits.
TEST(FeedSettings, MidiOffsetKeys) {
  const ids::TrackId t{42};
  const struct {
    const char* name;
    std::vector<std::pair<std::string, double>> values;
    std::int64_t want;
  } cases[] = {
      {"none", {}, 0},
      {"exact key", {{"midi.offset.42", 480.7}}, 480},
      {"negative, truncated toward zero", {{"midi.offset.42", -480.7}}, -480},
      {"key with a plus", {{"midi.offset.+42", 96000}}, 96000},
      {"the plus key comes first in key order", {{"midi.offset.+42", 1}, {"midi.offset.42", 2}}, 1},
      {"leading zeros read as the number", {{"midi.offset.042", 7}}, 7},
      {"other tracks", {{"midi.offset.4", 1}, {"midi.offset.420", 2}, {"midi.offset.42x", 3}}, 0},
      {"not finite", {{"midi.offset.42", std::numeric_limits<double>::infinity()}}, 0},
      {"saturates", {{"midi.offset.42", 1e30}}, std::numeric_limits<std::int64_t>::max()},
      {"a number too large for 64 bits is no track", {{"midi.offset.99999999999999999999", 5}}, 0},
      {"other keys around", {{"midi.offse", 1}, {"midi.offset", 2}, {"midi.offset.", 3}, {"midi.offsets.42", 4}}, 0},
  };
  for (const auto& c : cases) {
    // Copied into the session's own container type, because the order in which its keys are
    // visited decides between competing entries.
    decltype(session::EditState::values) values(c.values.begin(), c.values.end());
    EXPECT_EQ(midi_offset(values, t), c.want) << c.name;
  }
}

// Each property has its own range, and fractions are cut toward zero, so -12.5 becomes -12.
// Duration is given in percent and kept as a factor: 250 reads as 2.5, with limits of 0.01 and 10.
// A value that is not finite leaves the default of 1.
TEST(FeedSettings, RealtimePropertiesAndTheirClamps) {
  const ids::TrackId t{7};
  const struct {
    const char* key;
    double value;
    RealtimeProps want;
  } cases[] = {
      {"rtp.7.velocity", -200, {-127, 0, 1.0, 0}},   {"rtp.7.velocity", 126.9, {126, 0, 1.0, 0}},
      {"rtp.7.transpose", 300, {0, 127, 1.0, 0}},    {"rtp.7.transpose", -12.5, {0, -12, 1.0, 0}},
      {"rtp.7.duration", 0, {0, 0, 0.01, 0}},        {"rtp.7.duration", 250, {0, 0, 2.5, 0}},
      {"rtp.7.duration", 1e9, {0, 0, 10.0, 0}},      {"rtp.7.duration", NOT_A_NUMBER, {0, 0, 1.0, 0}},
      {"rtp.7.delay", 2e7, {0, 0, 1.0, 10'000'000}}, {"rtp.7.delay", -960.9, {0, 0, 1.0, -960}},
      {"rtp.8.delay", 960, {0, 0, 1.0, 0}},
  };
  for (const auto& c : cases) {
    // A new edit state for each case, so the three properties that are not set must show their
    // defaults.
    session::EditState edit;
    edit.values[c.key] = c.value;
    const RealtimeProps p = realtime_props(edit, t);
    EXPECT_EQ(p.velocity, c.want.velocity) << c.key << " " << c.value;
    EXPECT_EQ(p.transpose, c.want.transpose) << c.key << " " << c.value;
    EXPECT_DOUBLE_EQ(p.duration, c.want.duration) << c.key << " " << c.value;
    EXPECT_EQ(p.delay, c.want.delay) << c.key << " " << c.value;
  }
}

// Blocks of 512 and 384 samples both have a boundary at 192000 (375 x 512 and 500 x 384), so the
// note offs belong to the first sample of the next block. With 448 the end falls 256 samples into
// a block. The calls must be the same in all three runs.
TEST_F(FeedFixture, NotesCutAtAClipEndStopOnAndOffBlockBoundaries) {
  // Two bars from 0 at 120 bpm end at sample 192000 = 375 x 512. One note crosses the
  // end, one ends exactly there; the next clip starts a note at the end.
  sequence::Sequence first;
  first.notes = {note(60, 7000, 2000), note(62, 6720, 960)};
  add_midi_clip(s, track, 0, 192000, first);
  sequence::Sequence second;
  second.notes = {note(64, 0, 960)};
  add_midi_clip(s, track, 192000, 48000, second);
  // Note 60 starts at 7000 x 25 = 175000 and would last until 225000, but is cut at 192000. Note
  // 62 ends there by itself. Both offs have to come before the next clip's note on at the same
  // sample.
  const std::vector<Heard> want{RESET,           on(168000, 62, 100), on(175000, 60, 100), off(192000, 60),
                                off(192000, 62), on(192000, 64, 100), off(216000, 64)};
  for (std::uint32_t block : {512u, 448u, 384u}) {
    SCOPED_TRACE(block);
    restart();
    EXPECT_EQ(play(0, 240000, block), want);
    EXPECT_TRUE(e.strips.at(track).held_notes.empty());
  }
}

// The jump lands inside a note that began at 0. It is not started again in the middle, but its
// note off at 24000 is still sent. The 'x' call and the controller reset come first, at the new
// position.
TEST_F(FeedFixture, NoteStartedBeforeALocateOnlyEnds) {
  add_midi_clip(s, track, 0, 96000, {{note(60, 0, 960)}, {}});
  // Sets a play position, so that the next call counts as a jump. Its own calls are not checked.
  play(0, 512);
  const std::vector<Heard> want{{10000, {'x', 0, 0, 0, 0}}, msg(10000, 0xB0, 121, 0), off(24000, 60)};
  EXPECT_EQ(play(10000, 30000), want);
}

// After a jump the instrument gets the last value of each controller up to that point. Position
// 100000 is tick 4000, so controller 7 has 20 from tick 100 and not 99 from tick 5000. Of two
// events on one tick the later in the list counts, which gives controller 11 the value 2.
// Polyphonic pressure is not chased.
TEST_F(FeedFixture, ChaseAfterALocate) {
  sequence::Sequence a;
  a.ctrls = {ctrl(CtrlKind::cc(7), 0, 10),
             ctrl(CtrlKind::cc(7), 100, 20),
             ctrl(CtrlKind::cc(7), 5000, 99),
             ctrl(CtrlKind::cc(1), 50, 64),
             ctrl(CtrlKind::pitch_bend(), 10, -8192),
             ctrl(CtrlKind::pitch_bend(), 30, 8191),
             ctrl(CtrlKind::channel_pressure(), 20, 30),
             ctrl(CtrlKind::program(), 5, 3),
             ctrl(CtrlKind::poly_pressure(60), 30, 50),
             ctrl(CtrlKind::cc(10), 200, 70, 9),
             ctrl(CtrlKind::cc(11), 40, 1),
             ctrl(CtrlKind::cc(11), 40, 2),
             ctrl(CtrlKind::cc(14), -5, 9)};
  add_midi_clip(s, track, 0, 192000, a);
  // The clip is over long before the jump's target, but the value it set at its start still holds.
  // The event at tick 100 would fall at 42500, past the end at 41000, and is ignored.
  sequence::Sequence b;  // ends at 41000: its second event lies past the end
  b.ctrls = {ctrl(CtrlKind::cc(12), 0, 5), ctrl(CtrlKind::cc(12), 100, 6)};
  add_midi_clip(s, track, 40000, 1000, b);
  sequence::Sequence m;
  m.ctrls = {ctrl(CtrlKind::cc(13), 0, 1)};
  // Controller 13 must not appear in the result, since a muted clip takes no part in the chase.
  add_midi_clip(s, track, 1000, 1000, m).muted = true;
  // A delay of 50000 ticks is 1250000 samples. If the chase applied it, all the events would lie
  // after the jump's target and none would be sent.
  value(key("rtp.{}.delay"), 50000);  // not applied by the chase

  play(0, 512);
  const std::int64_t at = 100000;
  // The order is fixed: the 'x' call, the reset, controllers by rising number, then pitch bend,
  // channel pressure and program. The reset must come before the values, or it would undo them.
  const std::vector<Heard> want{{at, {'x', 0, 0, 0, 0}}, msg(at, 0xB0, 121, 0),   msg(at, 0xB0, 1, 64),
                                msg(at, 0xB0, 7, 20),    msg(at, 0xB0, 10, 70),   msg(at, 0xB0, 11, 2),
                                msg(at, 0xB0, 12, 5),    msg(at, 0xE0, 127, 127), msg(at, 0xD0, 30, 0),
                                msg(at, 0xC0, 3, 0)};
  EXPECT_EQ(play(at, at + 512), want);
  // Only a jump chases: the next block goes on.
  EXPECT_TRUE(play(at + 512, at + 1024).empty());
}

// The test instrument puts 0.25 on the left and 0.75 on the right. One output channel gets their
// average, 0.5; with three channels, the third repeats the right one.
TEST_F(FeedFixture, OutputChannels) {
  const struct {
    TrackKind kind;
    Kind format;
    std::vector<float> want;
  } cases[] = {
      {TrackKind::Instrument, Kind::Stereo, {0.25f, 0.75f}},
      {TrackKind::Instrument, Kind::Mono, {0.25f, 0.75f}},  // a Mono instrument track has two channels
      {TrackKind::Midi, Kind::Mono, {0.5f}},                // one channel: the average of the two
      {TrackKind::Instrument, Kind::Lcr, {0.25f, 0.75f, 0.75f}},
  };
  for (const auto& c : cases) {
    auto t = add_track(s, c.kind, c.format);
    set_instrument(s, t, "test_instrument");
    e.render(s, 0, 256, {});
    const Channels& out = e.strips.at(t).buffers;
    // Asserted before the loop, which uses the strip's channel count to index the expected values.
    ASSERT_EQ(out.size(), c.want.size());
    for (std::size_t ch = 0; ch < out.size(); ++ch)
      for (std::size_t i = 0; i < 256; ++i) ASSERT_EQ(out[ch][i], c.want[ch]) << ch << " " << i;
  }
}

// While the transport is stopped the instrument gets neither MIDI nor a transport call, and its
// output is silent. The stopped block does not start the feed, so the first rolling block behaves
// like a new start: a reset without the 'x' call. The note at 0 has been passed and is not made up
// for.
TEST_F(FeedFixture, StoppedTransportFeedsNothing) {
  add_midi_clip(s, track, 0, 96000, {{note(60, 0, 960)}, {}});
  e.stopped = true;
  e.render(s, 0, 512, {});
  EXPECT_TRUE(probe().midi.empty());
  EXPECT_EQ(probe().transports, 0);
  EXPECT_EQ(e.strips.at(track).buffers[0][0], 0.0f);
  e.stopped = false;
  EXPECT_EQ(play(512, 1024), std::vector<Heard>{msg(512, 0xB0, 121, 0)});  // the first rolling block chases
}

TEST_F(FeedFixture, InstrumentParametersAndNonFiniteOutput) {
  set_instrument(s, track, "test_instrument").params["left"] = -0.5f;
  e.render(s, 0, 64, {});
  EXPECT_EQ(e.strips.at(track).buffers[0][10], -0.5f);

  // A different identifier makes the next block build a new instance. Its output is not finite, so
  // the strip is silenced, the instance marked as faulted and the fault counted, with -1 recorded
  // as its place.
  set_instrument(s, track, "test_nan");
  e.render(s, 64, 64, {});
  const Strip& strip = e.strips.at(track);
  EXPECT_EQ(strip.fault_count, 1u);
  EXPECT_EQ(strip.last_fault, -1);
  EXPECT_TRUE(strip.instrument->faulted);
  for (const auto& ch : strip.buffers) EXPECT_EQ(ch[0], 0.0f);
  e.render(s, 128, 64, {});
  EXPECT_EQ(e.strips.at(track).fault_count, 1u);  // skipped from now on
  // Reset clears the faulted mark, so the instrument runs again and fails again. The count goes to
  // 2 because reset leaves it alone.
  e.reset();
  e.render(s, 0, 64, {});
  EXPECT_EQ(e.strips.at(track).fault_count, 2u);
}

}  // namespace
}  // namespace zadoziv::mix
