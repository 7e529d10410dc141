/*
 * Checks the bytes that write_smf, meta and write_track produce, and the error texts for values
 * that a MIDI file can't hold. A test builds an Smf, often through one_track, writes it with
 * write_ok or write_err, and compares the result with literal bytes or text. track_body picks one
 * chunk out of a written file by following the chunk lengths, so index 0 is the conductor and
 * index 1 the first entry of tracks. Expected bytes are spelled out as delta time, status and
 * data; a group without a status byte relies on running status.
 */
#include "midi/smf.hpp"

#include "smf_bytes.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zadoziv::smf {
namespace {

using namespace testbytes;
using sequence::CtrlEvent;
using sequence::CtrlKind;
using sequence::Note;

// A failed write is recorded without ending the test, and empty Bytes stand in for the file. The
// error text is read only when the expectation fails, as googletest evaluates the streamed part
// just then.
Bytes write_ok(const Smf& s) {
  auto r = write_smf(s);
  EXPECT_TRUE(r) << r.error().to_string();
  return r ? *r : Bytes{};
}
// An unexpected success yields an empty string, so the caller's comparison with the message fails
// too.
std::string write_err(const Smf& s) {
  auto r = write_smf(s);
  EXPECT_FALSE(r);
  return r ? std::string() : r.error().to_string();
}
// The body of the n-th track chunk of a written file (0 = conductor), without the
// end-of-track event, which is checked on the way.
Bytes track_body(const Bytes& file, std::size_t n) {
  // The header chunk takes 14 bytes: 4 of id, 4 of length and 6 of data.
  std::size_t c = 14;
  for (;;) {
    EXPECT_LE(c + 8, file.size());
    // The chunk length is big-endian and follows the 4-byte id. It counts the data alone, hence
    // the extra 8 when stepping to the next chunk.
    const std::uint32_t len = (std::uint32_t(file[c + 4]) << 24) | (file[c + 5] << 16) | (file[c + 6] << 8) | file[c + 7];
    if (n == 0) {
      Bytes body(file.begin() + c + 8, file.begin() + c + 8 + len);
      EXPECT_GE(body.size(), 4u);
      EXPECT_EQ(Bytes(body.end() - 4, body.end()), kEot);
      body.resize(body.size() - 4);
      return body;
    }
    --n;
    c += 8 + len;
  }
}
// With an empty name no name event is written, so the track's body begins with its first note or
// controller.
Smf one_track(std::vector<Note> notes, std::vector<CtrlEvent> ctrls = {}, std::string name = {}) {
  Smf s;
  s.tracks.push_back({std::move(name), {std::move(notes), std::move(ctrls)}});
  return s;
}

TEST(SmfWrite, EmptyFileIs26Bytes) {
  // 14 header bytes plus a 12-byte conductor chunk. The header says format 1, one track, and
  // 0x03C0 = 960 ticks per quarter note.
  const Bytes want = cat({text("MThd"), {0, 0, 0, 6, 0, 1, 0, 1, 0x03, 0xC0}, text("MTrk"), {0, 0, 0, 4}, kEot});
  EXPECT_EQ(write_ok(Smf{}), want);
  Smf f0;
  f0.format = 0;  // not used
  EXPECT_EQ(write_ok(f0), want);
}

TEST(SmfWrite, ConductorEvents) {
  Smf s;
  s.globals.markers = {{-5, "Intro"}};
  s.globals.keys = {{0, -9, false}, {0, 2, true}};
  s.globals.meters = {{0, 6, 8}, {1920, 0, 1}};
  // 120 bpm is 500000 microseconds per quarter, 0x07A120. 0.5 bpm would need 120000000, above the
  // 3-byte maximum 0xFFFFFF; 1e9 bpm gives 0.06, which is raised to 1.
  s.globals.tempos = {{0, 120.0}, {960, 0.5}, {960, 1e9}};
  // Events of one tick come out as tempo, meter, key, marker, whatever order the lists were filled
  // in. The meter denominator is stored as its exponent, so 8 becomes 3. Delta 960 is 0x87 0x40: 7
  // * 128 + 64.
  const Bytes want = cat({{0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20},   // tempo first at a tick
                          {0x00, 0xFF, 0x58, 0x04, 0x06, 0x03, 0x18, 0x08},
                          {0x00, 0xFF, 0x59, 0x02, 0xF9, 0x00},         // -9 written as -7
                          {0x00, 0xFF, 0x59, 0x02, 0x02, 0x01},
                          {0x00, 0xFF, 0x06, 0x05}, text("Intro"),     // tick -5 clamped to 0
                          {0x87, 0x40, 0xFF, 0x51, 0x03, 0xFF, 0xFF, 0xFF},  // 0.5 bpm: clamped
                          {0x00, 0xFF, 0x51, 0x03, 0x00, 0x00, 0x01},  // 1e9 bpm: at least 1
                          {0x87, 0x40, 0xFF, 0x58, 0x04, 0x00, 0x00, 0x18, 0x08}});
  EXPECT_EQ(track_body(write_ok(s), 0), want);
}

TEST(SmfWrite, RefusedValues) {
  struct Case {
    double bpm;
    const char* text;
  };
  // A null text marks a tempo that must be accepted.
  const Case tempos[] = {{0.0, "cannot write MIDI file: invalid tempo 0 bpm"},
                         {-2.5, "cannot write MIDI file: invalid tempo -2.5 bpm"},
                         {1e-7, nullptr},  // positive: fine
                         {std::numeric_limits<double>::infinity(), "cannot write MIDI file: invalid tempo inf bpm"},
                         {std::nan(""), "cannot write MIDI file: invalid tempo NaN bpm"},
                         {-1e21, "cannot write MIDI file: invalid tempo -1000000000000000000000 bpm"},
                         {-0.1, "cannot write MIDI file: invalid tempo -0.1 bpm"}};
  for (const Case& c : tempos) {
    Smf s;
    s.globals.tempos = {{0, c.bpm}};
    if (c.text) EXPECT_EQ(write_err(s), c.text);
    else EXPECT_TRUE(write_smf(s));
  }
  for (int d = 0; d < 256; ++d) {
    Smf s;
    s.globals.meters = {{0, 4, std::uint8_t(d)}};
    // d & (d - 1) clears the lowest set bit, so it is zero for a power of two: 8 & 7 = 0, but 12 &
    // 11 = 8. Zero would pass that test as well and is excluded first.
    const bool power = d != 0 && (d & (d - 1)) == 0;
    if (power) EXPECT_TRUE(write_smf(s)) << d;
    else EXPECT_EQ(write_err(s), "cannot write MIDI file: meter denominator " + std::to_string(d) + " is not a power of two");
  }
  // Delta times beyond four 7-bit groups.
  EXPECT_TRUE(write_smf(one_track({{60, 100, 0, 0, 0x0FFFFFFF - 1, 1}})));
  // The note-off falls on tick 0x10000000, yet its delta is 1: the limit holds for the distance
  // between events, not for the absolute tick.
  EXPECT_TRUE(write_smf(one_track({{60, 100, 0, 0, 0x0FFFFFFF, 1}})));
  EXPECT_EQ(write_err(one_track({{60, 100, 0, 0, 0x10000000, 1}})),
            "cannot write MIDI file: value 268435456 does not fit in a MIDI variable-length quantity");
  // Start plus length exceeds the int64 range here, and the message must still name the start
  // tick.
  EXPECT_EQ(write_err(one_track({{60, 100, 0, 0, std::numeric_limits<std::int64_t>::max(), 1}})),
            "cannot write MIDI file: value 9223372036854775807 does not fit in a MIDI variable-length quantity");
  Smf far;
  far.globals.markers = {{0x10000000, "late"}};
  EXPECT_EQ(write_err(far), "cannot write MIDI file: value 268435456 does not fit in a MIDI variable-length quantity");
}

TEST(SmfWrite, MetaAndVariableLengthQuantities) {
  struct Case {
    std::size_t len;
    Bytes prefix;
  };
  // Lengths on both sides of the points where another 7-bit group is needed: 127 fits one byte,
  // while 128 becomes 0x81 0x00.
  const Case cases[] = {{0, {0xFF, 0x01, 0x00}},
                        {127, {0xFF, 0x01, 0x7F}},
                        {128, {0xFF, 0x01, 0x81, 0x00}},
                        {16383, {0xFF, 0x01, 0xFF, 0x7F}},
                        {16384, {0xFF, 0x01, 0x81, 0x80, 0x00}},
                        {2097152, {0xFF, 0x01, 0x81, 0x80, 0x80, 0x00}}};
  for (const Case& c : cases) {
    const Bytes data(c.len, 'x');
    auto m = meta(0x01, data);
    ASSERT_TRUE(m);
    EXPECT_EQ(Bytes(m->begin(), m->begin() + c.prefix.size()), c.prefix) << c.len;
    EXPECT_EQ(m->size(), c.prefix.size() + c.len);
  }
}

TEST(SmfWrite, NotesAndControllers) {
  // Notes are key, velocity, release velocity, channel, tick, length. The first would span -100 to
  // -50; its start moves to 0 and its end to 1, so it keeps at least one tick.
  const Smf s = one_track({{60, 0, 200, 0, -100, 50},    // on at 0 (velocity 0 -> 1), off at 1 (200 & 0x7F)
                           {62, 200, 64, 17, 10, 5}},    // channel 17 -> 1, velocity 200 -> 127
                          {{3, 0, CtrlKind::pitch_bend(), -8192},
                           {3, 0, CtrlKind::pitch_bend(), 8191},
                           {3, 0, CtrlKind::pitch_bend(), 10000},
                           {4, 2, CtrlKind::cc(135), 300},
                           {4, 2, CtrlKind::poly_pressure(200), -5},
                           {-7, 3, CtrlKind::program(), 12},
                           {5, 4, CtrlKind::channel_pressure(), 128}},
                          "Bass");
  const Bytes got = track_body(write_ok(s), 1);
  // Bends are offset by 8192 and split into low and high 7 bits, so 8191 becomes 0x7F 0x7F and
  // 10000 is clamped to the same. Controller and key numbers are masked (135 to 7, 200 to 72),
  // whereas values are clamped (300 to 127, -5 to 0).
  const Bytes expect = cat({{0x00, 0xFF, 0x03, 0x04}, text("Bass"),
                            {0x00, 0xC3, 12},          // tick 0: controller rank before the note-on
                            {0x00, 0x90, 60, 1},
                            {0x01, 0x80, 60, 72},      // tick 1
                            {0x02, 0xE0, 0x00, 0x00},  // tick 3: bends
                            {0x00, 0x7F, 0x7F},
                            {0x00, 0x7F, 0x7F},
                            {0x01, 0xB2, 7, 127},      // tick 4
                            {0x00, 0xA2, 72, 0},
                            {0x01, 0xD4, 127},         // tick 5
                            {0x05, 0x91, 62, 127},     // tick 10
                            {0x05, 0x81, 62, 64}});    // tick 15
  EXPECT_EQ(got, expect);
}

TEST(SmfWrite, RunningStatusAndOrderAtOneTick) {
  const Bytes a = track_body(write_ok(one_track({{60, 100, 64, 0, 0, 500}, {64, 100, 64, 0, 100, 400}})), 1);
  // Both notes end at tick 500, 400 after the last note-on: 0x83 0x10 is 3 * 128 + 16.
  EXPECT_EQ(a, cat({{0x00, 0x90, 60, 100}, {0x64, 64, 100}, {0x83, 0x10, 0x80, 60, 64}, {0x00, 64, 64}}));

  // A controller between two note-ons: every status written.
  const Bytes b = track_body(
      write_ok(one_track({{60, 100, 64, 0, 0, 10}, {62, 100, 64, 0, 2, 10}}, {{1, 0, CtrlKind::cc(1), 5}})), 1);
  EXPECT_EQ(b, cat({{0x00, 0x90, 60, 100}, {0x01, 0xB0, 1, 5}, {0x01, 0x90, 62, 100}, {0x08, 0x80, 60, 64},
                    {0x02, 62, 64}}));

  // A note ending where the next of the same key begins: off first.
  const Bytes c = track_body(write_ok(one_track({{60, 100, 64, 0, 0, 100}, {60, 90, 64, 0, 100, 100}})), 1);
  // In the reverse order the note-off would silence the note that has just begun.
  EXPECT_EQ(c, cat({{0x00, 0x90, 60, 100}, {0x64, 0x80, 60, 64}, {0x00, 0x90, 60, 90}, {0x64, 0x80, 60, 64}}));

  // A meta event cancels running status.
  Smf named = one_track({{60, 100, 64, 0, 0, 1}}, {}, "n");
  EXPECT_EQ(track_body(write_ok(named), 1), cat({{0x00, 0xFF, 0x03, 0x01, 'n'}, {0x00, 0x90, 60, 100}, {0x01, 0x80, 60, 64}}));
}

TEST(SmfWrite, WriteTrackIsStableAndLeavesOutputOnFailure) {
  Bytes out = {1, 2, 3};
  // Each event holds its bytes, tick and rank. Tick decides first, so rank 9 at tick 0 leads; rank
  // 1 then precedes rank 2 at tick 5, and the two equal controllers keep their order.
  std::vector<WEvent> ev = {{{0xB0, 1, 1}, 5, 2}, {{0xB0, 1, 2}, 5, 2}, {{0x90, 60, 1}, 5, 1}, {{0xC0, 3}, 0, 9}};
  ASSERT_TRUE(write_track(out, ev));
  EXPECT_EQ(out, cat({{1, 2, 3}, text("MTrk"), be32(18), {0x00, 0xC0, 3, 0x05, 0x90, 60, 1, 0x00, 0xB0, 1, 1, 0x00, 1, 2},
                      kEot}));
  Bytes keep = {9};
  // The delta is one past the limit, and the bytes already in the output must survive the failure.
  auto r = write_track(keep, {{{0x90, 1, 1}, 0x10000000, 0}});
  ASSERT_FALSE(r);
  EXPECT_EQ(keep, Bytes{9});
}

TEST(SmfWrite, TrackCountLimit) {
  Smf s;
  // The conductor counts towards the 16-bit track field, so 65534 tracks fill it to 0xFFFF. Each
  // empty chunk takes 12 bytes.
  s.tracks.resize(65534);
  const Bytes f = write_ok(s);
  EXPECT_EQ(f[10], 0xFF);
  EXPECT_EQ(f[11], 0xFF);
  EXPECT_EQ(f.size(), 14u + 65535u * 12u);
  s.tracks.resize(65535);
  EXPECT_EQ(write_err(s), "cannot write MIDI file: more than 65535 tracks");
}

}  // namespace
}  // namespace zadoziv::smf
