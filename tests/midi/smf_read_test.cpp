/*
 * Feeds handmade byte sequences to the MIDI reader and compares the resulting song or the exact
 * error. Two helpers unwrap the result, one expecting success and the other failure, so most tests
 * need only build bytes and state the outcome. Covered are header and chunk handling, conversion
 * of file ticks to 960 per quarter, note pairing, controllers, global events, text repair, and the
 * limits on tracks and events. Byte offsets in the expected errors count from the start of the
 * file, so changing the bytes of a case means working them out again.
 */
#include "midi/smf.hpp"

#include "smf_bytes.hpp"

#include <gtest/gtest.h>

namespace zadoziv::smf {
namespace {

using namespace testbytes;
using sequence::CtrlEvent;
using sequence::CtrlKind;
using sequence::Note;

// On failure the expectation is recorded and an empty song returned, because a helper with a
// return value cannot use ASSERT. The error text is only evaluated when the read failed.
Smf read_ok(const Bytes& b) {
  auto r = read_smf(b);
  EXPECT_TRUE(r) << r.error().to_string();
  return r ? *r : Smf{};
}
MidiError read_err(const Bytes& b) {
  auto r = read_smf(b);
  EXPECT_FALSE(r);
  // The not_smf value is just a filler for a read that wrongly succeeded; the expectation above
  // has failed by then.
  return r ? MidiError::not_smf() : r.error();
}

// The texts are compared in full, as callers may show them. For chunk_too_long the byte offset
// comes before the length.
TEST(MidiError, DisplayTexts) {
  EXPECT_EQ(MidiError::not_smf().to_string(), "not a Standard MIDI File (missing MThd header)");
  EXPECT_EQ(MidiError::unexpected_eof(4).to_string(), "unexpected end of data at byte 4");
  EXPECT_EQ(MidiError::vlq_too_long(22).to_string(), "variable-length quantity longer than 4 bytes at byte 22");
  EXPECT_EQ(MidiError::chunk_too_long(14, 99).to_string(), "chunk length 99 at byte 14 exceeds the remaining data");
  EXPECT_EQ(MidiError::invalid(12, MidiError::kZeroDivision).to_string(),
            "invalid MIDI data at byte 12: division of 0 ticks per quarter note");
  EXPECT_EQ(MidiError::unsupported(MidiError::kFormatTooHigh).to_string(),
            "unsupported MIDI file: SMF format greater than 2");
  EXPECT_EQ(MidiError::too_many_events(5000000).to_string(), "too many events (limit 5000000)");
  EXPECT_EQ(MidiError::too_many_tracks(4096).to_string(), "too many tracks (limit 4096)");
  EXPECT_EQ(MidiError::write("track larger than 4 GiB").to_string(), "cannot write MIDI file: track larger than 4 GiB");
}

TEST(SmfRead, MalformedInputGivesItsExactError) {
  const Bytes h = header(1, 1, 960);  // 14 bytes; the first chunk starts at 14, its data at 22
  struct Case {
    const char* what;
    Bytes bytes;
    std::string error;
  };
  // A cut fixed-size field is reported at its own start: after the header and a 12-byte track, a
  // lone 'MT' gives byte 26, while a complete id with half a length gives 30. An overlong quantity
  // is also reported at its first byte, but one that is cut short at the byte that is missing. A
  // misplaced status byte is reported at the event's status, so 0x90 0x3C 0x90 names byte 23 and
  // not 25. Reads must stop at the chunk's end even when more bytes follow in the file.
  const std::vector<Case> cases = {
      {"3 bytes", text("MTh"), "not a Standard MIDI File (missing MThd header)"},
      {"other magic", cat({text("RIFF"), be32(6), Bytes(6, 0)}), "not a Standard MIDI File (missing MThd header)"},
      {"MThd + 2", cat({text("MThd"), {0, 0}}), "unexpected end of data at byte 4"},
      {"short header", cat({text("MThd"), be32(5), Bytes(6, 0)}),
       "invalid MIDI data at byte 4: header chunk shorter than 6 bytes"},
      {"header past end", cat({text("MThd"), be32(100), Bytes(6, 0)}),
       "chunk length 100 at byte 4 exceeds the remaining data"},
      {"format 3", header(3, 1, 960), "unsupported MIDI file: SMF format greater than 2"},
      {"division 0", header(0, 1, 0), "invalid MIDI data at byte 12: division of 0 ticks per quarter note"},
      {"SMPTE 0 ticks", header(0, 1, 0xE800), "invalid MIDI data at byte 12: invalid SMPTE division"},
      {"cut chunk", cat({h, text("MTrk"), be32(10), {0, 0x90, 60, 1, 0}}),
       "chunk length 10 at byte 14 exceeds the remaining data"},
      {"2 bytes after", cat({h, track(kEot), {'M', 'T'}}), "unexpected end of data at byte 26"},
      {"6 bytes after", cat({h, track(kEot), {'M', 'T', 'r', 'k', 0, 0}}), "unexpected end of data at byte 30"},
      {"data after meta", cat({h, track({0x00, 0xFF, 0x01, 0x00, 0x00, 0x3C, 0x40})}),
       "invalid MIDI data at byte 27: data byte without running status"},
      {"data first", cat({h, track({0x00, 0x3C, 0x40})}),
       "invalid MIDI data at byte 23: data byte without running status"},
      {"data after sysex", cat({h, track({0x00, 0x90, 60, 1, 0x00, 0xF0, 0x01, 0xF7, 0x00, 60, 0})}),
       "invalid MIDI data at byte 31: data byte without running status"},
      {"system common", cat({h, track({0x00, 0xF2, 0x00, 0x00})}),
       "invalid MIDI data at byte 23: system real-time/common status in a track"},
      {"real time", cat({h, track({0x00, 0x90, 60, 1, 0x00, 0xF8})}),
       "invalid MIDI data at byte 27: system real-time/common status in a track"},
      {"status as data", cat({h, track({0x00, 0x90, 0x3C, 0x90, 0x3C, 0x40})}),
       "invalid MIDI data at byte 23: status byte where a data byte was expected"},
      {"status as first data", cat({h, track({0x00, 0x90, 60, 1, 0x00, 0xC0, 0x80})}),
       "invalid MIDI data at byte 27: status byte where a data byte was expected"},
      {"long delta", cat({h, track({0x00, 0x90, 60, 1, 0x80, 0x80, 0x80, 0x80, 0x00})}),
       "variable-length quantity longer than 4 bytes at byte 26"},
      {"long sysex length", cat({h, track({0x00, 0xF0, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F})}),
       "variable-length quantity longer than 4 bytes at byte 24"},
      {"delta cut", cat({h, track({0x00, 0x90, 60, 1, 0x81})}), "unexpected end of data at byte 27"},
      {"no event after delta", cat({h, track({0x00})}), "unexpected end of data at byte 23"},
      {"sysex past chunk", cat({h, track({0x00, 0xF0, 0x05, 1, 2}), kEot}), "unexpected end of data at byte 25"},
      {"meta past chunk", cat({h, track({0x00, 0xFF, 0x06, 0x05, 'a'})}), "unexpected end of data at byte 26"},
      {"meta without type", cat({h, track({0x00, 0xFF})}), "unexpected end of data at byte 24"},
      {"meta without length", cat({h, track({0x00, 0xFF, 0x03})}), "unexpected end of data at byte 25"},
      {"one data byte", cat({h, track({0x00, 0x90, 60})}), "unexpected end of data at byte 25"},
      {"no data byte", cat({h, track({0x00, 0xC0})}), "unexpected end of data at byte 24"},
      // A fault in a later track ends the whole read.
      {"second track", cat({h, track(cat({{0x00, 0x90, 60, 1, 0x10, 0x80, 60, 0}, kEot})), track({0x00, 0xF4})}),
       "invalid MIDI data at byte 43: system real-time/common status in a track"},
  };
  for (const Case& c : cases) {
    auto r = read_smf(c.bytes);
    // ASSERT is needed here, since taking the error of a successful result would not be valid.
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().to_string(), c.error) << c.what;
  }
  // Checks the error as a value too, beyond its text.
  EXPECT_EQ(read_err(text("MTh")), MidiError::not_smf());
}

TEST(SmfRead, HeaderVariants) {
  // A longer header's extra bytes are skipped; the track count is not used.
  const Bytes body = cat({{0x00, 0x90, 60, 100, 0x83, 0x60, 0x80, 60, 0}, kEot});
  // Declares nine tracks but contains one, and has four bytes beyond the usual six in its header.
  Bytes longer = cat({text("MThd"), be32(10), {0, 0, 0, 9, 0x01, 0xE0}, {1, 2, 3, 4}, track(body)});
  const Smf s = read_ok(longer);
  ASSERT_EQ(s.tracks.size(), 1u);
  EXPECT_EQ(s.format, 0);
  EXPECT_EQ(s.tracks[0].sequence.notes, (std::vector<Note>{{60, 100, 0, 0, 0, 960}}));
  // No chunks at all: no tracks. Unknown chunks are skipped.
  EXPECT_TRUE(read_ok(header(1, 0, 96)).tracks.empty());
  // An unknown chunk full of 0xFF bytes would fail if it were parsed as a track. Format 2 keeps
  // both empty tracks.
  const Smf u = read_ok(cat({header(2, 2, 96), chunk("XFIH", Bytes(7, 0xFF)), track(kEot), chunk("MTrX", {}),
                             track(kEot)}));
  EXPECT_EQ(u.tracks.size(), 2u);
}

TEST(SmfRead, TickScaling) {
  struct Case {
    // A division with the top bit set is SMPTE: the high byte is the negative frame rate, the low
    // byte the ticks per frame.
    std::uint16_t division;
    std::uint32_t delta;
    std::int64_t tick;
  };
  // Halves round up: at 1920 per quarter one tick is 0.5 and becomes 1, three are 1.5 and become
  // 2. The last case gives 257698036800, which no longer fits in 32 bits. SMPTE time is converted
  // at 1920 ticks a second, so 1/128 of a second is 15.
  const Case cases[] = {
      {480, 480, 960},  {96, 1, 10},       {1920, 1, 1},       {1920, 3, 2},       {960, 123457, 123457},
      {0xE828, 960, 1920},  // 24 fps, 40 ticks per frame: one second
      {0xE728, 1000, 1920},  // 25 fps
      {0xE250, 2400, 1920},  // 30 fps, 80 per frame
      {0xE301, 30, 1922},    // 29.97: 30 frames = 1.001 s = 1921.92 ticks
      {0x8001, 1, 15},       // high byte -128: 128 fps, 1 tick per frame
      {1, 0x0FFFFFFF, std::int64_t{0x0FFFFFFF} * 960},
  };
  for (const Case& c : cases) {
    // A single controller event after the delta makes its tick the only thing measured.
    const Bytes f = cat({header(0, 1, c.division), track(cat({vlq(c.delta), {0xB0, 7, 100}, kEot}))});
    const Smf s = read_ok(f);
    ASSERT_EQ(s.tracks.size(), 1u);
    ASSERT_EQ(s.tracks[0].sequence.ctrls.size(), 1u);
    EXPECT_EQ(s.tracks[0].sequence.ctrls[0].tick, c.tick) << c.division << " " << c.delta;
  }
}

TEST(SmfRead, LargeTicksStayExact) {
  // Maximal deltas at one tick per frame and one frame per second: 1920 ticks each.
  Bytes body;
  // Each round is a delta of 0x0FFFFFFF and an empty text event, which moves time forward and
  // stores nothing.
  for (int i = 0; i < 40000; ++i) append(body, {0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0x01, 0x00});
  append(body, {0x00, 0xB0, 1, 2});
  append(body, kEot);
  const Smf s = read_ok(cat({header(0, 1, 0xFF01), track(body)}));
  // About 2.06e16 ticks, far past 32 bits but well within a signed 64-bit integer. The expected
  // product is widened before multiplying for the same reason.
  EXPECT_EQ(s.tracks[0].sequence.ctrls.at(0).tick, std::int64_t{40000} * 0x0FFFFFFF * 1920);
}

// Open notes are matched per channel and key, oldest first. The off at 200 closes the note from
// tick 0, and the velocity-0 note-on at 300 closes the one from 100. The off for key 61 finds
// nothing open and is ignored.
TEST(SmfRead, NotesPairFirstInFirstOut) {
  const Bytes body = cat({{0x00, 0x90, 60, 100},         // tick 0: on
                          {0x64, 60, 90},                // tick 100: on (running status)
                          {0x64, 0x80, 60, 10},          // tick 200: off
                          {0x64, 0x90, 60, 0},           // tick 300: velocity-0 off
                          {0x00, 0x80, 61, 5},           // an off without an open note
                          {0x00, 0x91, 60, 70},          // channel 1, tick 300
                          {0x83, 0x00, 0x81, 60, 33},    // tick 684
                          {0x00, 0x90, 50, 80},          // never closed
                          {0x00, 0x92, 40, 81},          // never closed, opened at the end tick
                          kEot});
  const Smf s = read_ok(cat({header(0, 1, 960), track(body)}));
  // The notes on keys 50 and 40 open at 684, which is also the end of the track, so their length
  // of 0 is raised to 1. Key 40 comes first although it was opened later and on a higher channel:
  // notes are sorted by start and then pitch.
  const std::vector<Note> want = {
      {60, 100, 10, 0, 0, 200},  {60, 90, 64, 0, 100, 200}, {60, 70, 33, 1, 300, 384},
      {40, 81, 64, 2, 684, 1},   {50, 80, 64, 0, 684, 1},
  };
  EXPECT_EQ(s.tracks[0].sequence.notes, want);

  // An unclosed note ends at the end-of-track's tick.
  const Bytes open = cat({{0x83, 0x10, 0x90, 64, 1}, {0x84, 0x58, 0xFF, 0x2F, 0x00}});  // on at 400, end at 1000
  const Smf o = read_ok(cat({header(0, 1, 960), track(open)}));
  // With no note-off to supply one, the release velocity is 64.
  EXPECT_EQ(o.tracks[0].sequence.notes, (std::vector<Note>{{64, 1, 64, 0, 400, 600}}));
}

TEST(SmfRead, ControllerEventsAndSkippedData) {
  // Bend data comes low seven bits first and is centred by subtracting 8192, so 0x00 0x40 gives 0
  // and 0x7F 0x7F gives 8191. Skipped events still have to be consumed by their exact length, or
  // the bend on channel 15 would be read from the wrong byte.
  const Bytes body = cat({{0x00, 0xA3, 60, 20},              // poly pressure
                          {0x00, 0xB3, 7, 90},               // controller
                          {0x0A, 0xC3, 5},                   // program
                          {0x00, 0xD3, 40},                  // channel pressure
                          {0x00, 0xE3, 0x00, 0x00},          // bend minimum
                          {0x00, 0x7F, 0x7F},                // bend maximum by running status
                          {0x00, 0xF0, 0x03, 0x43, 0x12, 0xF7},  // system exclusive
                          {0x00, 0xF7, 0x01, 0x00},          // escape
                          {0x00, 0xFF, 0x7F, 0x02, 1, 2},    // sequencer-specific
                          {0x00, 0xFF, 0x20, 0x01, 0x00},    // channel prefix
                          {0x00, 0xEF, 0x00, 0x40},          // bend centre on channel 15
                          kEot,
                          {0x00, 0xB0, 1, 1}});              // after the end: ignored
  const Smf s = read_ok(cat({header(1, 1, 960), track(body)}));
  // Events sharing a tick stay in file order and are not grouped by kind.
  const std::vector<CtrlEvent> want = {
      {0, 3, CtrlKind::poly_pressure(60), 20}, {0, 3, CtrlKind::cc(7), 90},
      {10, 3, CtrlKind::program(), 5},         {10, 3, CtrlKind::channel_pressure(), 40},
      {10, 3, CtrlKind::pitch_bend(), -8192},  {10, 3, CtrlKind::pitch_bend(), 8191},
      {10, 15, CtrlKind::pitch_bend(), 0},
  };
  EXPECT_EQ(s.tracks[0].sequence.ctrls, want);
  EXPECT_TRUE(s.tracks[0].sequence.notes.empty());
}

TEST(SmfRead, GlobalEventsAndNames) {
  // Malformed or out-of-range meta events are dropped singly without failing the read. The tempo
  // bytes 0x07A120 are 500000 microseconds per quarter, 120 bpm. The key byte 0xFD is -3 as a
  // signed value, and the meter exponent 3 means a denominator of 8.
  const Bytes t1 = cat({{0x00, 0xFF, 0x03, 0x05}, text("Drums"),
                        {0x00, 0xFF, 0x03, 0x03}, text("Two"),         // later name: ignored
                        {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20},    // 120 bpm
                        {0x00, 0xFF, 0x51, 0x04, 0x07, 0xA1, 0x20, 0}, // 4 bytes: ignored
                        {0x00, 0xFF, 0x51, 0x03, 0, 0, 0},             // 0: ignored
                        {0x00, 0xFF, 0x58, 0x04, 6, 3, 24, 8},         // 6/8
                        {0x00, 0xFF, 0x58, 0x02, 0, 2},                // numerator 0: ignored
                        {0x00, 0xFF, 0x58, 0x04, 4, 8, 24, 8},         // exponent 8: ignored
                        {0x00, 0xFF, 0x59, 0x02, 0xFD, 0x01},          // 3 flats minor
                        {0x00, 0xFF, 0x59, 0x02, 0x08, 0x00},          // 8 sharps: ignored
                        {0x00, 0xFF, 0x59, 0x01, 0x00},                // too short: ignored
                        {0x83, 0x60, 0xFF, 0x06, 0x04, 'I', 'n', 0xC3, 0x28},  // marker with a bad byte
                        {0x00, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40},    // 60 bpm at 480
                        kEot});
  const Bytes t2 = cat({{0x00, 0xFF, 0x03, 0x00},                      // an empty first name counts
                        {0x00, 0xFF, 0x03, 0x01, 'x'},
                        {0x00, 0xFF, 0x51, 0x03, 0x03, 0xD0, 0x90},    // 240 bpm at 0: after track 1's
                        {0x00, 0x90, 60, 1}, kEot});
  const Smf s = read_ok(cat({header(1, 2, 480), track(t1), track(t2)}));
  // Changes from both tracks are merged by tick, and at equal ticks the earlier track goes first:
  // 120 precedes 240 at tick 0. File tick 480 becomes 960.
  EXPECT_EQ(s.globals.tempos, (std::vector<TempoChange>{{0, 120.0}, {0, 240.0}, {960, 60.0}}));
  EXPECT_EQ(s.globals.meters, (std::vector<MeterChange>{{0, 6, 8}}));
  EXPECT_EQ(s.globals.keys, (std::vector<KeySignature>{{0, -3, true}}));
  // 0xC3 opens a two-byte character that 0x28 cannot continue, so only the first byte is replaced
  // and the parenthesis stays.
  EXPECT_EQ(s.globals.markers, (std::vector<Marker>{{960, "In\xEF\xBF\xBD("}}));
  // Track 1 holds no notes or controllers: a format-1 conductor, dropped with its name.
  ASSERT_EQ(s.tracks.size(), 1u);
  // The empty title counts as the first name, so the later 'x' must not replace it.
  EXPECT_EQ(s.tracks[0].name, "");

  // Declared format 0 (or 2), or alone, it stays.
  Bytes f0 = cat({header(0, 2, 480), track(t1), track(t2)});
  EXPECT_EQ(read_ok(f0).tracks.size(), 2u);
  EXPECT_EQ(read_ok(f0).tracks[0].name, "Drums");
  // Dropping the only track would leave the song with none.
  EXPECT_EQ(read_ok(cat({header(1, 1, 480), track(t1)})).tracks.size(), 1u);
}

TEST(SmfRead, Utf8NamesAreRepaired) {
  struct Case {
    Bytes in;
    std::string want;
  };
  // One replacement character, the bytes EF BF BD, stands for each longest prefix that could still
  // have begun a valid character. E2 82 is such a prefix and yields one; ED A0 80 fails at its
  // second byte, so its three bytes yield three. The literals are split before "a" because that
  // letter would otherwise be read as part of the hex escape.
  const Case cases[] = {
      {text("Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB9"), "Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB9"},
      {{0x80, 'a'}, "\xEF\xBF\xBD" "a"},
      {{0xE2, 0x82, 'a'}, "\xEF\xBF\xBD" "a"},      // truncated sequence: one replacement
      {{0xED, 0xA0, 0x80}, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {{0xC0, 0xAF}, "\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong
      {{0xF4, 0x90, 0x80, 0x80}, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {{0xF0, 0x9F, 0x8E}, "\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    // The length comes from the raw bytes, before any repair lengthens the text.
    const Bytes body = cat({{0x00, 0xFF, 0x03}, vlq(std::uint32_t(c.in.size())), c.in, kEot});
    EXPECT_EQ(read_ok(cat({header(0, 1, 96), track(body)})).tracks.at(0).name, c.want);
  }
}

TEST(SmfRead, TrackLimit) {
  // Format 2 keeps each track, so the count is not lowered by a dropped conductor. The tracks are
  // empty and lack even an end-of-track event, which the reader accepts.
  Bytes ok = header(2, 0, 96);
  for (int i = 0; i < 4096; ++i) append(ok, track({}));
  EXPECT_EQ(read_ok(ok).tracks.size(), 4096u);
  // One more track on the same bytes, the 4097th, tips the read over the limit.
  append(ok, track({}));
  const MidiError e = read_err(ok);
  EXPECT_EQ(e, MidiError::too_many_tracks(4096));
  EXPECT_EQ(e.to_string(), "too many tracks (limit 4096)");
}

TEST(SmfRead, EventLimitCountsEveryEventOfEveryTrack) {
  // Text meta events are 4 bytes and leave nothing behind; the budget counts them all,
  // end-of-track events included.
  auto file = [](std::size_t first, std::size_t second) {
    Bytes f = header(2, 2, 96);
    for (std::size_t n : {first, second}) {
      Bytes body(n * 4);
      // The buffer starts as zeros, so delta and length are already right and only the 0xFF 0x01
      // in the middle is set. The last slot is left for the end of the track.
      for (std::size_t i = 0; i + 1 < n; ++i) {
        body[4 * i + 1] = 0xFF;
        body[4 * i + 2] = 0x01;
      }
      std::copy(kEot.begin(), kEot.end(), body.end() - 4);
      append(f, track(body));
    }
    return f;
  };
  // Exactly 5,000,000 events pass and one more is refused. Neither track reaches the limit alone,
  // so the count must carry over from one track to the next.
  const Smf s = read_ok(file(3'000'000, 2'000'000));
  EXPECT_EQ(s.tracks.size(), 2u);
  const MidiError e = read_err(file(3'000'000, 2'000'001));
  EXPECT_EQ(e, MidiError::too_many_events(5'000'000));
  EXPECT_EQ(e.to_string(), "too many events (limit 5000000)");
}

}  // namespace
}  // namespace zadoziv::smf
