// "edit.copy_audio_as_midi" through Engine::execute: refusals that leave everything as
// it was (clipboard included), what lands on the clipboard, the tempo map's part, and a
// sox-made melody against its own notes and against aubionotes.

#include "tab_fixture.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace zadoziv::tab_test {
namespace {

constexpr std::string_view kId = "edit.copy_audio_as_midi";

// A clipboard to be kept or replaced: one lane with one clip.
void fill_clipboard(Engine& e) {
  Clipboard board = Clipboard::of_range(e.session(), 100, 600);
  board.clips.push_back({clip::Clip::midi(ids::ClipId{77}, "old", 0, 500, sequence::Sequence{})});
  board.automation.emplace_back();
  e.clipboard() = std::move(board);
}

TEST(AudioMidi, RefusalsLeaveSessionHistoryAndClipboardAlone) {
  session::Session s = clip_session();
  // A stereo clip ending after 6000 s: a whole range to it is longer than one render.
  s.tracks[1].mut().active_mut()->clips.push_back(audio_clip(s, "far", s.sources->front().id, 6000LL * kRate, 10));
  s.edit.selection = {0, 0};
  struct Case {
    Value params;
    std::string error;
  };
  const Case cases[] = {
      {Value{{"start", 0}, {"end", 4800}}, "no tracks: pass `track`/`tracks` or select tracks"},
      {Value{{"track", 999}, {"start", 0}, {"end", 4800}}, "no track with id 999"},
      {Value{{"tracks", Value::array({"Nope"})}, {"start", 0}, {"end", 4800}}, "unknown track \"Nope\""},
      {Value{{"track", "Audio 1"}, {"start", "zz"}}, "cannot parse position `zz`"},
      {Value{{"track", "Audio 1"}, {"start", 0}, {"end", true}}, "`end` must be samples, {seconds}, or a time string"},
      {Value{{"track", "Audio 1"}, {"start", 100}, {"end", 100}}, "select some audio first"},
      {Value{{"track", "Audio 1"}}, "select some audio first"},
      {Value{{"track", "Midi 1"}}, "select some audio first"},
      {Value{{"track", "Midi 1"}, {"start", 0}, {"end", 4800}}, "select audio on an audio track"},
      {Value{{"tracks", Value::array({"Midi 1", "Audio 1"})}, {"start", 0}, {"end", 4800}},
       "select audio on an audio track"},
      {Value{{"track", "Audio 2"}, {"start", 0}, {"end", 6001LL * kRate}},
       "selection is too long to convert to MIDI on `Audio 2` (at most 5592 s)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params.dump());
    Engine e = engine_for(s);
    fill_clipboard(e);
    const auto before = unchanged(e);
    EXPECT_EQ(refusal(e.execute(kId, c.params)), bad(kId, c.error));
    expect_unchanged(before, e);
  }
}

TEST(AudioMidi, TheClipboardHoldsOneMidiClipAndTheSessionStays) {
  session::Session s = clip_session();
  const ids::TrackId a1 = s.track_by_name("Audio 1")->id;
  s.edit.selected_tracks = {a1};
  s.edit.selection = {1000, 5000};
  Engine e = engine_for(s);
  fill_clipboard(e);
  const auto before = testing::mirror(e);
  // Audio 1's last clip ends at 7000: the range is cut to 7000 + 48000.
  const Value out = e.execute(kId, Value{{"start", -500}, {"end", 200000}}).value();
  EXPECT_EQ(out, (Value{{"length", 55000}, {"notes", out["notes"]}}));
  EXPECT_EQ(e.session().to_json(), before.json);
  EXPECT_EQ(e.revision(), before.revision);
  EXPECT_TRUE(e.undo_history().empty());
  EXPECT_EQ(e.journal().size(), 1u);
  const Clipboard& board = e.clipboard();
  const Clipboard want = Clipboard::of_range(e.session(), 0, 55000);
  EXPECT_EQ(board.length, 55000);
  EXPECT_EQ(board.grid_offset, want.grid_offset);
  ASSERT_EQ(board.clips.size(), 1u);
  ASSERT_EQ(board.clips[0].size(), 1u);
  ASSERT_EQ(board.automation.size(), 1u);
  EXPECT_TRUE(board.automation[0].empty());
  EXPECT_TRUE(board.clip_gain.empty());
  EXPECT_TRUE(board.clip_effects.empty());
  EXPECT_TRUE(board.markers.empty());
  EXPECT_FALSE(board.automation_only);
  const clip::Clip& c = board.clips[0][0];
  EXPECT_EQ(c.id, ids::ClipId{0});
  EXPECT_EQ(c.name, "Audio as MIDI");
  EXPECT_EQ(c.start, 0);
  EXPECT_EQ(c.length, 55000);
  const auto* midi = std::get_if<clip::MidiContent>(&c.content);
  ASSERT_NE(midi, nullptr);
  EXPECT_EQ(midi->sequence->notes.size(), out["notes"].get<std::size_t>());

  // A range more than a second past the track's last clip is cut to nothing: length 0,
  // no notes, an empty MIDI clip; the grid offset is that of the cut range's start.
  const Value none = e.execute(kId, Value{{"track", "Audio 1"}, {"start", 100000}, {"end", 200000}}).value();
  EXPECT_EQ(none, (Value{{"length", 0}, {"notes", 0}}));
  ASSERT_EQ(e.clipboard().clips.size(), 1u);
  const clip::Clip& empty = e.clipboard().clips[0][0];
  EXPECT_TRUE(std::get<clip::MidiContent>(empty.content).sequence->notes.empty());
  EXPECT_EQ(e.clipboard().length, 0);
  EXPECT_EQ(e.clipboard().grid_offset, Clipboard::of_range(e.session(), 55000, 55000).grid_offset);
}

// Three notes: 440, 494 and 523 Hz, 0.4 s each, starting every 0.5 s.
std::filesystem::path melody() {
  return sox_fixture("melody", "synth 0.4 sine 440 vol 0.5 pad 0 0.1 : synth 0.4 sine 494 vol 0.5 pad 0 0.1 : "
                               "synth 0.4 sine 523 vol 0.5 pad 0 0.1");
}

constexpr std::int64_t kAt = 12000;  // where the melody's clip starts

Engine melody_engine(const std::vector<float>& audio) {
  session::Session s = session::Session::make("Melody", kRate);
  const ids::TrackId t = add_track(s, track::TrackKind::Audio, "Voice");
  put_clip(s, t, add_mono(s, "melody", audio), kAt, static_cast<std::int64_t>(audio.size()));
  s.edit.selected_tracks = {t};
  s.edit.selection = {0, kAt + static_cast<std::int64_t>(audio.size())};
  return engine_for(std::move(s));
}

TEST(AudioMidiOracle, SoxMelodyGivesItsPitchesAndStarts) {
  if (!testing::have_tool("sox")) GTEST_SKIP() << "no sox";
  const auto path = melody();
  const std::vector<float> audio = decode_mono(path);
  ASSERT_EQ(audio.size(), 72000u);
  Engine e = melody_engine(audio);
  const Value out = e.execute(kId, Value::object()).value();
  ASSERT_EQ(out["notes"], 3);
  const auto& notes = std::get<clip::MidiContent>(e.clipboard().clips.at(0).at(0).content).sequence->notes;
  const std::uint8_t want[] = {69, 71, 72};
  std::vector<double> starts;  // seconds into the melody
  for (std::size_t k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(notes[k].pitch, want[k]);
    EXPECT_EQ(notes[k].release_velocity, 64);
    EXPECT_EQ(notes[k].channel, 0);
    // 120 bpm at 48 kHz: 25 samples a tick, from the range's start at 0.
    const std::int64_t start = notes[k].start * 25;
    EXPECT_NEAR(static_cast<double>(start), static_cast<double>(kAt + 24000 * static_cast<std::int64_t>(k)), 960.0);
    EXPECT_NEAR(static_cast<double>(notes[k].length * 25), 19200.0, 4800.0);
    starts.push_back(static_cast<double>(start - kAt) / kRate);
  }

  if (!testing::have_tool("aubionotes")) GTEST_SKIP() << "no aubionotes";
  const auto r = testing::run("aubionotes -i " + testing::shell_quote(path.string()));
  ASSERT_EQ(r.status, 0) << r.err;
  // Lines of "pitch start end" (a lone time line marks the end of the input).
  std::vector<std::pair<double, double>> theirs;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    double pitch = 0, start = 0, end = 0;
    if (fields >> pitch >> start >> end) theirs.emplace_back(pitch, start);
  }
  ASSERT_EQ(theirs.size(), 3u) << r.out;
  for (std::size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(std::lround(theirs[k].first), want[k]) << k;
    // aubionotes places its onsets some 27 to 39 ms late on this file; ours lie within
    // 20 ms of the truth, so the two agree within 60 ms.
    EXPECT_NEAR(starts[k], theirs[k].second, 0.06) << k;
  }
}

TEST(AudioMidiOracle, TicksFollowTheTempoMap) {
  if (!testing::have_tool("sox")) GTEST_SKIP() << "no sox";
  const std::vector<float> audio = decode_mono(melody());
  Engine e = melody_engine(audio);
  // 60 bpm from 0.75 s into the timeline (tick 1440 at 120 bpm): 50 samples a tick after.
  session::Session s = e.session();
  ASSERT_TRUE(s.tempo.set_tempo(1440, 60.0));
  Engine slow = engine_for(std::move(s));
  ASSERT_EQ(slow.execute(kId, Value::object()).value()["notes"], 3);
  ASSERT_EQ(e.execute(kId, Value::object()).value()["notes"], 3);
  const auto notes_of = [](const Engine& x) {
    return std::get<clip::MidiContent>(x.clipboard().clips.at(0).at(0).content).sequence->notes;
  };
  const auto fast = notes_of(e), changed = notes_of(slow);
  // The first note lies before the change: the same ticks.
  EXPECT_EQ(changed[0].start, fast[0].start);
  EXPECT_EQ(changed[0].length, fast[0].length);
  // The last lies after it: half the ticks from the change on.
  EXPECT_NEAR(static_cast<double>(changed[2].start), 1440 + (fast[2].start - 1440) / 2.0, 1.0);
  EXPECT_NEAR(static_cast<double>(changed[2].length), fast[2].length / 2.0, 1.0);
}

}  // namespace
}  // namespace zadoziv::tab_test
