// MIDI import: Standard MIDI Files written by csvmidi from event lists, imported into
// instrument tracks with one clip each; names, instruments, the tempo map merge, the
// limits on meters and clip lengths, and failures.

#include "engine/engine.hpp"
#include "files/import.hpp"
#include "model/session.hpp"
#include "support/support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace zadoziv::io {
namespace {

namespace fs = std::filesystem;

class ImportMidi : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::have_tool("csvmidi")) GTEST_FAIL() << "csvmidi is not installed";
    dir_ = testing::scratch_dir("import-midi");
  }

  // The bytes csvmidi makes of the tracks' event lines ("{tick}, {event}, ..."), each
  // track wrapped in Start_track and End_track, at 960 ticks per quarter note.
  std::vector<std::uint8_t> smf(const std::vector<std::vector<std::string>>& tracks) {
    std::string csv = "0, 0, Header, 1, " + std::to_string(tracks.size()) + ", 960\n";
    for (std::size_t i = 0; i < tracks.size(); ++i) {
      const std::string n = std::to_string(i + 1);
      csv += n + ", 0, Start_track\n";
      // csvmidi wants the events of a track in time order.
      std::vector<std::string> lines = tracks[i];
      std::stable_sort(lines.begin(), lines.end(), [](const std::string& a, const std::string& b) {
        return std::stoll(a) < std::stoll(b);
      });
      for (const auto& line : lines) csv += n + ", " + line + "\n";
      csv += n + ", " + (lines.empty() ? std::string("0") : std::to_string(std::stoll(lines.back()))) + ", End_track\n";
    }
    csv += "0, 0, End_of_file\n";
    const fs::path c = dir_ / "in.csv", m = dir_ / "out.mid";
    testing::write_text(c, csv);
    const auto r = testing::run("csvmidi " + testing::shell_quote(c.string()) + " " + testing::shell_quote(m.string()));
    EXPECT_EQ(r.status, 0) << r.err;
    return testing::read_file(m);
  }

  static std::vector<std::string> note(std::int64_t at, std::int64_t len, int channel = 0, int pitch = 60) {
    return {std::to_string(at) + ", Note_on_c, " + std::to_string(channel) + ", " + std::to_string(pitch) + ", 100",
            std::to_string(at + len) + ", Note_off_c, " + std::to_string(channel) + ", " + std::to_string(pitch) +
                ", 0"};
  }
  static std::vector<std::string> cat(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  }

  Engine engine_{session::Session::make("S", 48000), {}};
  fs::path dir_;
};

TEST_F(ImportMidi, TracksNamesAndInstruments) {
  const auto bytes = smf({
      {"0, Title_t, \"Conductor\"", "0, Control_c, 0, 7, 100"},  // no notes: skipped, still counts as 1
      note(0, 960),                                              // unnamed: MIDI 2
      cat({{"0, Title_t, \"   \""}, note(0, 480, 9, 36), note(480, 480, 9, 38)}),  // blank name, all drums
      cat({{"0, Title_t, \" Keys \""}, note(0, 480, 9), note(0, 480, 3)}),          // one stray channel
  });
  const auto r = import_midi_bytes(engine_, bytes, 0, false);
  ASSERT_TRUE(r) << r.error().to_string();
  ASSERT_EQ(r->size(), 3u);
  const session::Session& s = engine_.session();
  const char* names[] = {"MIDI 2", "MIDI 3", " Keys "};
  const char* synths[] = {"subtractive_synth", "drum_synth", "subtractive_synth"};
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const track::Track* t = s.track((*r)[i]);
    ASSERT_TRUE(t);
    EXPECT_EQ(s.tracks[i]->id, (*r)[i]);  // in file order
    EXPECT_EQ(t->name, names[i]);
    EXPECT_EQ(t->kind, track::TrackKind::Instrument);
    EXPECT_EQ(t->format.kind(), mixer::ChannelFormat::Kind::Stereo);
    ASSERT_TRUE(t->instrument);
    EXPECT_EQ(t->instrument->plugin, synths[i]);
    ASSERT_EQ(t->active()->clips.size(), 1u);
    const clip::Clip& c = t->active()->clips[0];
    EXPECT_EQ(c.name, names[i]);
    EXPECT_EQ(c.start, 0);
    ASSERT_TRUE(std::holds_alternative<clip::MidiContent>(c.content));
  }
  const auto& keys = std::get<clip::MidiContent>(s.track((*r)[2])->active()->clips[0].content).sequence;
  EXPECT_EQ(keys->notes.size(), 2u);
  // Tempo map untouched without the switch.
  EXPECT_EQ(s.tempo, tempo::TempoMap::standard());
}

TEST_F(ImportMidi, PositionsAndLengths) {
  // at = 48000 at 120 bpm: start tick 1920; a 960-tick note gives 24000 samples. A
  // controller after the last note end stretches the clip; a one-tick note still gets a
  // clip of at least one sample.
  const auto bytes = smf({note(0, 960), cat({note(0, 480), {"1440, Control_c, 0, 1, 5"}}), note(0, 1)});
  const auto r = import_midi_bytes(engine_, bytes, 48000, false);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 3u);
  const session::Session& s = engine_.session();
  const std::int64_t lengths[] = {24000, 36000, 25};
  for (std::size_t i = 0; i < 3; ++i) {
    const clip::Clip& c = s.track((*r)[i])->active()->clips[0];
    EXPECT_EQ(c.start, 48000);
    EXPECT_EQ(c.length, lengths[i]);
  }
  // A negative position is used as given.
  const auto neg = import_midi_bytes(engine_, smf({note(0, 960)}), -100, false);
  ASSERT_TRUE(neg);
  EXPECT_EQ(engine_.session().track(neg->at(0))->active()->clips[0].start, -100);
}

TEST_F(ImportMidi, TempoMapMerge) {
  const auto bytes = smf({{"0, Tempo, 60000", "960, Tempo, 15000000", "1920, Tempo, 12000000",
                           "2880, Tempo, 59940", "0, Time_signature, 3, 2, 24, 8"},
                          note(0, 960)});
  ASSERT_TRUE(import_midi_bytes(engine_, bytes, 0, true));
  const auto& t = engine_.session().tempo;
  // 1000 replaces the tempo at tick 0, 4 and 1001 are skipped, 5 is merged.
  ASSERT_EQ(t.tempos.size(), 2u);
  EXPECT_EQ(t.tempos[0], (tempo::TempoEvent{0, 1000.0}));
  EXPECT_EQ(t.tempos[1], (tempo::TempoEvent{1920, 5.0}));
  ASSERT_FALSE(t.meters.empty());
  EXPECT_EQ(t.meters[0].numerator, 3u);
  EXPECT_EQ(t.meters[0].denominator, 4u);
}

TEST_F(ImportMidi, MeterLimit) {
  auto meters = [&](int n) {
    std::vector<std::string> conductor;
    for (int i = 0; i < n; ++i) conductor.push_back(std::to_string(i * 3840) + ", Time_signature, 4, 2, 24, 8");
    return smf({conductor, note(0, 960)});
  };
  const auto ok = meters(10000), over = meters(10001);
  EXPECT_TRUE(import_midi_bytes(engine_, ok, 0, true));
  const auto before = engine_.snapshot();
  const auto r = import_midi_bytes(engine_, over, 0, true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "MIDI file: more than 10000 meter changes");
  EXPECT_EQ(engine_.snapshot(), before);
  // Without the tempo map the meters are not looked at.
  EXPECT_TRUE(import_midi_bytes(engine_, over, 0, false));
}

TEST_F(ImportMidi, DayLimit) {
  // One day at 120 bpm and 48 kHz: 4,147,200,000 samples, 165,888,000 ticks.
  EXPECT_TRUE(import_midi_bytes(engine_, smf({note(0, 165888000)}), 0, false));
  EXPECT_EQ(engine_.session().tracks.back()->active()->clips[0].length, 4147200000);
  const auto before = engine_.snapshot();
  const auto rev = engine_.revision();
  const auto r = import_midi_bytes(engine_, smf({{"0, Tempo, 500000"}, note(0, 10), note(0, 165888001)}), 0, true);
  ASSERT_FALSE(r);
  // The reader leaves out a first track of a format-1 file that holds neither notes nor
  // controller events (a conductor track), so the long track is the file's second.
  EXPECT_EQ(r.error().to_string(), "MIDI track 2: longer than 24 hours");
  EXPECT_EQ(engine_.snapshot(), before);  // neither the second track nor the tempo stayed
  EXPECT_EQ(engine_.revision(), rev);
}

TEST_F(ImportMidi, NoNotesAndBadBytes) {
  // No notes: no track, but the tempo still merges.
  const auto r = import_midi_bytes(engine_, smf({{"0, Tempo, 1000000", "0, Control_c, 0, 7, 1"}}), 0, true);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->empty());
  EXPECT_TRUE(engine_.session().tracks.empty());
  EXPECT_EQ(engine_.session().tempo.tempos[0].bpm, 60.0);

  const auto before = engine_.snapshot();
  for (const std::vector<std::uint8_t>& bytes : {std::vector<std::uint8_t>{}, std::vector<std::uint8_t>{'M', 'T', 'h', 'd'},
                                                 std::vector<std::uint8_t>(64, 0xFF)}) {
    const auto bad = import_midi_bytes(engine_, bytes, 0, true);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind(), EngineError::Kind::Io);
    EXPECT_FALSE(bad.error().to_string().empty());
    EXPECT_EQ(engine_.snapshot(), before);
  }
}

}  // namespace
}  // namespace zadoziv::io
