// Standard MIDI Files checked against an independent tool: midicsv turns the files we
// write into event lists, and csvmidi makes files from hand-written event lists for the
// reader. Songs shaped like real files go through read -> write -> read.
#include "midi/smf.hpp"

#include "smf_bytes.hpp"
#include "song_gen.hpp"
#include "support/support.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <sstream>
#include <tuple>

namespace zadoziv::smf {
namespace {

namespace fs = std::filesystem;
using namespace testbytes;
using sequence::CtrlEvent;
using sequence::CtrlKind;
using sequence::Note;

// Gives each test a scratch directory and two converters that run the external tools on files in
// it. A fatal failure in SetUp keeps the test body from running, so without the tools the tests
// fail visibly and are not skipped.
class SmfOracle : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::have_tool("midicsv") || !testing::have_tool("csvmidi")) GTEST_FAIL() << "midicsv is not installed";
    dir_ = testing::scratch_dir("smf-oracle");
  }

  // Our bytes -> midicsv's text.
  std::vector<std::string> to_csv(const Bytes& file, const std::string& name) {
    const fs::path p = dir_ / (name + ".mid");
    testing::write_file(p, file.data(), file.size());
    auto r = testing::run("midicsv " + testing::shell_quote(p.string()));
    // EXPECT is used here because ASSERT returns without a value, which a function returning a
    // vector does not allow. The error text of the tool goes into the failure message.
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> lines;
    std::istringstream in(r.out);
    for (std::string l; std::getline(in, l);)
      if (!l.empty()) lines.push_back(l);
    return lines;
  }
  // Hand-written CSV -> csvmidi's bytes.
  Bytes from_csv(const std::string& csv, const std::string& name) {
    // Both converters use name.mid, so a call with the same name overwrites the earlier file. The
    // CSV file stays in the directory after the call, and a later step may use it again.
    const fs::path c = dir_ / (name + ".csv"), m = dir_ / (name + ".mid");
    testing::write_text(c, csv);
    auto r = testing::run("csvmidi -z " + testing::shell_quote(c.string()) + " " + testing::shell_quote(m.string()));
    EXPECT_EQ(r.status, 0) << r.err;
    return testing::read_file(m);
  }

  fs::path dir_;
};

// The event list midicsv should print for a file written from `s`: built from the song's
// own values, in the order the writer promises (tick, then rank, then list order).
std::vector<std::string> expected_csv(const Smf& s) {
  // Only ticks are adjusted in this function; velocities, channels, key signatures and controller
  // values are printed as held, and quotes in text are not doubled. It therefore suits songs whose
  // values are already in range: a key of -9 would be printed as it is, where the written file
  // holds -7.
  struct Ev {
    std::uint64_t tick;
    int rank;
    std::size_t seq;
    std::string text;
  };
  std::vector<std::string> out;
  // The conductor track comes on top of the song's own tracks, hence the plus one.
  out.push_back(fmt::format("0, 0, Header, 1, {}, 960", s.tracks.size() + 1));
  auto emit_track = [&](int number, std::vector<Ev> ev) {
    // The sort must be stable: events with equal tick and rank then stay in the order they were
    // pushed, which is list order.
    std::stable_sort(ev.begin(), ev.end(), [](const Ev& a, const Ev& b) { return std::tie(a.tick, a.rank) < std::tie(b.tick, b.rank); });
    out.push_back(fmt::format("{}, 0, Start_track", number));
    // End_track carries the tick of the last event, or 0 when the track is empty.
    std::uint64_t last = 0;
    for (const Ev& e : ev) {
      out.push_back(fmt::format("{}, {}, {}", number, e.tick, e.text));
      last = e.tick;
    }
    out.push_back(fmt::format("{}, {}, End_track", number, last));
  };
  // Events before the start of the song move to tick 0.
  auto at = [](std::int64_t t) { return static_cast<std::uint64_t>(std::max<std::int64_t>(t, 0)); };

  std::vector<Ev> conductor;
  // Tempo is stored as whole microseconds per quarter note, and adding 0.5 before the cast rounds
  // to nearest: 93.75 bpm gives 640000.
  for (const auto& t : s.globals.tempos)
    conductor.push_back({at(t.tick), 0, 0, fmt::format("Tempo, {}", static_cast<long>(60'000'000.0 / t.bpm + 0.5))});
  // The file stores the denominator as a power of two, so 8 is printed as 3. Counting trailing
  // zeros gives that exponent only for powers of two.
  for (const auto& m : s.globals.meters)
    conductor.push_back({at(m.tick), 1, 0, fmt::format("Time_signature, {}, {}, 24, 8", m.numerator, std::countr_zero(unsigned{m.denominator}))});
  for (const auto& k : s.globals.keys)
    conductor.push_back({at(k.tick), 2, 0, fmt::format("Key_signature, {}, \"{}\"", k.sharps_flats, k.minor ? "minor" : "major")});
  for (const auto& m : s.globals.markers) conductor.push_back({at(m.tick), 3, 0, fmt::format("Marker_t, \"{}\"", m.text)});
  emit_track(1, std::move(conductor));

  // Number 1 belongs to the conductor, so song tracks begin at 2.
  int number = 2;
  for (const auto& tr : s.tracks) {
    std::vector<Ev> ev;
    if (!tr.name.empty()) ev.push_back({0, 0, 0, fmt::format("Title_t, \"{}\"", tr.name)});
    for (const Note& n : tr.sequence.notes) {
      // Ranks within a track are name 0, note-off 1, controller 2, note-on 3. Releasing before
      // striking lets a key be repeated at the tick where its previous note ends, and a program
      // change reaches the channel before a note of the same tick.
      ev.push_back({at(n.start), 3, 0, fmt::format("Note_on_c, {}, {}, {}", n.channel, n.pitch, n.velocity)});
      // A note lasts at least one tick after clamping. Start -100 with length 50 ends at -50; both
      // ends clamp to 0, so the off moves to tick 1.
      ev.push_back({std::max(at(n.start + n.length), at(n.start) + 1), 1, 0,
                    fmt::format("Note_off_c, {}, {}, {}", n.channel, n.pitch, n.release_velocity)});
    }
    for (const CtrlEvent& c : tr.sequence.ctrls) {
      std::string text;
      switch (c.kind.tag) {
        case CtrlKind::Tag::Cc: text = fmt::format("Control_c, {}, {}, {}", c.channel, c.kind.number, c.value); break;
        // Bend is held as -8192 to 8191 and printed as 0 to 16383.
        case CtrlKind::Tag::PitchBend: text = fmt::format("Pitch_bend_c, {}, {}", c.channel, c.value + 8192); break;
        case CtrlKind::Tag::ChannelPressure: text = fmt::format("Channel_aftertouch_c, {}, {}", c.channel, c.value); break;
        case CtrlKind::Tag::PolyPressure: text = fmt::format("Poly_aftertouch_c, {}, {}, {}", c.channel, c.kind.number, c.value); break;
        case CtrlKind::Tag::Program: text = fmt::format("Program_c, {}, {}", c.channel, c.value); break;
      }
      ev.push_back({at(c.tick), 2, 0, text});
    }
    emit_track(number++, std::move(ev));
  }
  out.push_back("0, 0, End_of_file");
  return out;
}

// midicsv prints the non-graphic bytes of ISO 8859-1 as octal escapes.
std::string csv_escape(const std::string& s) {
  std::string r;
  // The unsigned type matters: bytes from 0x80 up would be negative in a signed char and miss the
  // upper range. In UTF-8 text the byte 0x82 becomes \202, while 0xC3 passes unchanged.
  for (unsigned char c : s) {
    if (c >= 0x20 && (c < 0x7F || c >= 0xA0)) r += static_cast<char>(c);
    else r += fmt::format("\\{:03o}", c);
  }
  return r;
}
// Whole lines can be escaped at once, since the fixed parts are plain ASCII and come through
// unchanged.
std::vector<std::string> escaped(std::vector<std::string> lines) {
  for (auto& l : lines) l = csv_escape(l);
  return lines;
}

TEST_F(SmfOracle, WrittenFilesReadByMidicsv) {
  // A small hand-made file: clamping, masking, negative ticks, every controller kind.
  Smf small;
  small.globals.tempos = {{0, 120.0}, {1920, 93.75}};
  // The key of -9 has to come out as -7, the most flats a key signature can hold.
  small.globals.meters = {{0, 6, 8}, {3840, 5, 4}};
  small.globals.keys = {{0, -9, true}};
  small.globals.markers = {{-10, "Start"}, {960, "Quote \"here\""}};
  // Velocity is clamped to 1..127, so 0 becomes 1 and 200 becomes 127. Release, channel and
  // controller numbers are masked instead: release 200 becomes 72, channel 17 becomes 1, cc 200
  // becomes 72. Controller values are clamped, program 300 to 127 and bend 10000 to 8191, which
  // prints as 16383.
  small.tracks.push_back(
      {"Piano", {{{60, 0, 200, 0, -100, 50}, {64, 200, 30, 17, 0, 960}, {60, 90, 10, 0, 960, 480}},
                 {{0, 0, CtrlKind::program(), 300}, {10, 0, CtrlKind::pitch_bend(), 10000},
                  {10, 0, CtrlKind::pitch_bend(), -9000}, {20, 5, CtrlKind::cc(200), -4},
                  {30, 5, CtrlKind::poly_pressure(61), 77}, {40, 15, CtrlKind::channel_pressure(), 64}}}});
  // Without a name there is no title event, but the empty track must still be written.
  small.tracks.push_back({"", {}});
  auto bytes = write_smf(small);
  ASSERT_TRUE(bytes) << bytes.error().to_string();
  const std::vector<std::string> want = {
      "0, 0, Header, 1, 3, 960",
      "1, 0, Start_track",
      "1, 0, Tempo, 500000",
      "1, 0, Time_signature, 6, 3, 24, 8",
      "1, 0, Key_signature, -7, \"minor\"",
      "1, 0, Marker_t, \"Start\"",
      "1, 960, Marker_t, \"Quote \"\"here\"\"\"",
      "1, 1920, Tempo, 640000",
      "1, 3840, Time_signature, 5, 2, 24, 8",
      "1, 3840, End_track",
      "2, 0, Start_track",
      "2, 0, Title_t, \"Piano\"",
      "2, 0, Program_c, 0, 127",
      "2, 0, Note_on_c, 0, 60, 1",
      "2, 0, Note_on_c, 1, 64, 127",
      "2, 1, Note_off_c, 0, 60, 72",
      "2, 10, Pitch_bend_c, 0, 16383",
      "2, 10, Pitch_bend_c, 0, 0",
      "2, 20, Control_c, 5, 72, 0",
      "2, 30, Poly_aftertouch_c, 5, 61, 77",
      "2, 40, Channel_aftertouch_c, 15, 64",
      "2, 960, Note_off_c, 1, 64, 30",
      "2, 960, Note_on_c, 0, 60, 90",
      "2, 1440, Note_off_c, 0, 60, 10",
      "2, 1440, End_track",
      "3, 0, Start_track",
      "3, 0, End_track",
      "0, 0, End_of_file",
  };
  EXPECT_EQ(to_csv(*bytes, "small"), want);

  // A generated song: every event as the song holds it.
  const Smf song = testsong::make_song(42, 24);
  auto song_bytes = write_smf(song);
  ASSERT_TRUE(song_bytes);
  const auto got = to_csv(*song_bytes, "song");
  const auto expect = escaped(expected_csv(song));
  // Equal sizes are required first, because the loop indexes both lists by the same i.
  ASSERT_EQ(got.size(), expect.size());
  for (std::size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], expect[i]) << "line " << i;
}

TEST_F(SmfOracle, Format0FromCsvmidi) {
  const std::string csv = R"(0, 0, Header, 0, 1, 96
1, 0, Start_track
1, 0, Title_t, "Piano"
1, 0, Copyright_t, "nobody"
1, 0, Tempo, 500000
1, 0, Time_signature, 3, 2, 24, 8
1, 0, Key_signature, 2, "major"
1, 0, Program_c, 0, 5
1, 0, Note_on_c, 0, 60, 90
1, 0, Note_on_c, 0, 64, 80
1, 48, Note_on_c, 0, 60, 0
1, 48, Note_off_c, 0, 64, 30
1, 50, System_exclusive, 3, 67, 18, 247
1, 50, Note_on_c, 0, 67, 70
1, 50, Note_on_c, 0, 67, 71
1, 60, Pitch_bend_c, 0, 0
1, 60, Pitch_bend_c, 0, 16383
1, 60, Control_c, 0, 64, 127
1, 70, Channel_aftertouch_c, 0, 40
1, 70, Poly_aftertouch_c, 0, 67, 20
1, 80, Unknown_meta_event, 100, 2, 1, 2
1, 80, Sequencer_specific, 3, 0, 0, 65
1, 85, System_exclusive_packet, 2, 1, 247
1, 90, Note_on_c, 0, 67, 0
1, 96, Marker_t, "Verse"
1, 96, Note_off_c, 0, 67, 5
1, 96, Note_on_c, 9, 36, 127
1, 100, End_track
0, 0, End_of_file
)";
  auto r = read_smf(from_csv(csv, "f0"));
  ASSERT_TRUE(r) << r.error().to_string();
  Smf want;
  want.format = 0;
  want.globals.tempos = {{0, 120.0}};
  want.globals.meters = {{0, 3, 4}};
  want.globals.keys = {{0, 2, false}};
  want.globals.markers = {{960, "Verse"}};
  // The two notes on key 67 close in the order they opened: the first at tick 90 (length 400), the
  // second at 96 (length 460). A note-on with velocity 0 closes a note with release 64, while a
  // true note-off passes on its own value. Key 36 is never released, so it ends with the track at
  // tick 100, giving length 40.
  want.tracks.push_back({"Piano",
                         {{{60, 90, 64, 0, 0, 480}, {64, 80, 30, 0, 0, 480}, {67, 70, 64, 0, 500, 400},
                           {67, 71, 5, 0, 500, 460}, {36, 127, 64, 9, 960, 40}},
                          {{0, 0, CtrlKind::program(), 5}, {600, 0, CtrlKind::pitch_bend(), -8192},
                           {600, 0, CtrlKind::pitch_bend(), 8191}, {600, 0, CtrlKind::cc(64), 127},
                           {700, 0, CtrlKind::channel_pressure(), 40}, {700, 0, CtrlKind::poly_pressure(67), 20}}}});
  EXPECT_EQ(*r, want);

  // csvmidi leaves out repeated status bytes; with -x it writes them all. Same result.
  const fs::path c = dir_ / "f0.csv", x = dir_ / "f0x.mid";
  // Reads the f0.csv that the earlier from_csv call left in the directory.
  ASSERT_EQ(testing::run("csvmidi -x " + testing::shell_quote(c.string()) + " " + testing::shell_quote(x.string())).status, 0);
  const Bytes expanded = testing::read_file(x);
  // The larger size proves that the repeated status bytes were really written, so both encodings
  // get read.
  EXPECT_GT(expanded.size(), from_csv(csv, "f0").size());
  auto rx = read_smf(expanded);
  ASSERT_TRUE(rx);
  EXPECT_EQ(*rx, want);
}

TEST_F(SmfOracle, Format1And2FromCsvmidiWithUnknownChunks) {
  // The text has no header line, so the same tracks can be tried as format 1 and as format 2.
  const std::string body = R"(1, 0, Start_track
1, 0, Title_t, "Conductor"
1, 0, Tempo, 600000
1, 0, Time_signature, 4, 2, 24, 8
1, 1920, Tempo, 400000
1, 1920, Key_signature, -4, "minor"
1, 1920, Marker_t, "B"
1, 1920, End_track
2, 0, Start_track
2, 0, Title_t, "Bass"
2, 0, Note_on_c, 1, 40, 100
2, 480, Note_on_c, 1, 40, 0
2, 480, Control_c, 1, 7, 100
2, 960, Note_on_c, 1, 43, 100
2, 960, Tempo, 500000
2, 1440, Note_off_c, 1, 43, 0
2, 1440, End_track
3, 0, Start_track
3, 0, Title_t, "Pad"
3, 0, Note_on_c, 2, 60, 50
3, 0, Note_on_c, 2, 64, 50
3, 1920, Note_off_c, 2, 60, 0
3, 1920, Note_off_c, 2, 64, 0
3, 1920, End_track
0, 0, End_of_file
)";
  const Bytes f1 = from_csv("0, 0, Header, 1, 3, 480\n" + body, "f1");
  auto r1 = read_smf(f1);
  ASSERT_TRUE(r1) << r1.error().to_string();
  Smf want;
  want.format = 1;
  // Ticks double from 480 to 960 per quarter. The 120 bpm change stands in the Bass track but
  // joins the global list, sorted by tick between the two from the conductor.
  want.globals.tempos = {{0, 100.0}, {1920, 120.0}, {3840, 150.0}};
  want.globals.meters = {{0, 4, 4}};
  want.globals.keys = {{3840, -4, true}};
  want.globals.markers = {{3840, "B"}};
  // The conductor holds neither notes nor controllers and is dropped, so Bass comes first. Its
  // first note was closed by a velocity-0 note-on and gets release 64; the second had a real
  // note-off with velocity 0 and keeps 0.
  want.tracks.push_back({"Bass", {{{40, 100, 64, 1, 0, 960}, {43, 100, 0, 1, 1920, 960}}, {{960, 1, CtrlKind::cc(7), 100}}}});
  want.tracks.push_back({"Pad", {{{60, 50, 0, 2, 0, 3840}, {64, 50, 0, 2, 0, 3840}}, {}}});
  EXPECT_EQ(*r1, want);

  // Unknown chunks before, between and after the tracks change nothing.
  Bytes spliced(f1.begin(), f1.begin() + 14);
  append(spliced, chunk("XVND", text("vendor data")));
  std::size_t c = 14;
  // Steps from chunk to chunk: four bytes of id, four of length, then the data.
  while (c < f1.size()) {
    // The top byte is widened first, because shifting a promoted int by 24 could reach its sign
    // bit.
    const std::uint32_t len = (std::uint32_t(f1[c + 4]) << 24) | (f1[c + 5] << 16) | (f1[c + 6] << 8) | f1[c + 7];
    spliced.insert(spliced.end(), f1.begin() + c, f1.begin() + c + 8 + len);
    append(spliced, chunk("MTrX", Bytes{0x00, 0x90, 0x3C}));  // looks like a track, is not one
    c += 8 + len;
  }
  append(spliced, chunk("Junk", {}));
  auto rs = read_smf(spliced);
  ASSERT_TRUE(rs) << rs.error().to_string();
  EXPECT_EQ(*rs, want);

  // The same tracks as format 2: every track is kept, the first one too.
  const Bytes f2 = from_csv("0, 0, Header, 2, 3, 480\n" + body, "f2");
  auto r2 = read_smf(f2);
  ASSERT_TRUE(r2);
  ASSERT_EQ(r2->tracks.size(), 3u);
  EXPECT_EQ(r2->format, 2);
  EXPECT_EQ(r2->tracks[0], (SmfTrack{"Conductor", {}}));
  EXPECT_EQ(r2->tracks[1], want.tracks[0]);
  // Tempo, meter, key and marker events are merged in format 2 just as in format 1.
  EXPECT_EQ(r2->globals, want.globals);
}

TEST_F(SmfOracle, SmpteDivisionFromCsvmidi) {
  // 25 fps, 40 ticks per frame: 1000 file ticks a second, 1920 ticks at 120 bpm.
  const std::string csv = "0, 0, Header, 0, 1, " + std::to_string(0xE728) + R"(
1, 0, Start_track
1, 500, Note_on_c, 0, 60, 100
1, 1500, Note_off_c, 0, 60, 0
1, 1500, End_track
0, 0, End_of_file
)";
  auto r = read_smf(from_csv(csv, "smpte"));
  ASSERT_TRUE(r);
  // One file tick is 1.92 song ticks: the start at 500 becomes 960 and the 1000 ticks of length
  // become 1920.
  EXPECT_EQ(r->tracks.at(0).sequence.notes, (std::vector<Note>{{60, 100, 0, 0, 960, 1920}}));
}

TEST_F(SmfOracle, ReadWriteReadIsStable) {
  for (std::uint64_t seed : {1u, 2u, 3u}) {
    const Smf song = testsong::make_song(seed, 32);
    auto b1 = write_smf(song);
    ASSERT_TRUE(b1);
    auto s1 = read_smf(*b1);
    ASSERT_TRUE(s1) << s1.error().to_string();
    // Full equality also needs the song to be in canonical order with its values in range, since
    // writing adjusts what is not.
    EXPECT_EQ(*s1, song) << seed;  // the generator avoids overlapping notes of one key
    auto b2 = write_smf(*s1);
    ASSERT_TRUE(b2);
    EXPECT_EQ(*b2, *b1);

    // The same song re-encoded by midicsv and csvmidi (other running-status choices).
    const auto csv = to_csv(*b1, "rt");
    std::string text;
    for (const auto& l : csv) text += l + "\n";
    const Bytes again = from_csv(text, "rt");
    EXPECT_EQ(again, *b1);  // csvmidi makes the same choices byte for byte
    auto s3 = read_smf(again);
    ASSERT_TRUE(s3);
    EXPECT_EQ(*s3, song);
  }

  // Overlapping notes of one key pair first-in-first-out: the first read settles them,
  // after which read -> write -> read changes nothing.
  Smf messy = testsong::make_song(9, 8);
  auto& notes = messy.tracks[2].sequence.notes;
  // Taken by themselves, these notes trade their ends: the first note-off at tick 250 closes the
  // note opened at 100, which shrinks from length 5000 to 150, and the late off at 5100 goes to
  // the last one opened at 200.
  notes.push_back({62, 99, 1, 1, 100, 5000});
  notes.push_back({62, 98, 2, 1, 200, 50});
  notes.push_back({62, 97, 3, 1, 200, 50});  // a duplicate
  notes.push_back({62, 0, 200, 1, -500, 10});  // before the start, velocity 0, release out of range
  auto m1 = read_smf(*write_smf(messy));
  ASSERT_TRUE(m1);
  auto m2 = read_smf(*write_smf(*m1));
  ASSERT_TRUE(m2);
  EXPECT_EQ(*m2, *m1);
  // Shows that the first pass did change the song; otherwise the equality above would prove
  // little.
  EXPECT_NE(*m1, messy);
}

}  // namespace
}  // namespace zadoziv::smf
