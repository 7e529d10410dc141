// The import commands through Engine::execute: their parameter rules and refusals, and
// media made by sox, ffmpeg and csvmidi compared with what those tools report.

#include "commands/file.hpp"
#include "file_fixture.hpp"
#include "support/cmd_sessions.hpp"
#include "support/support.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>

namespace zadoziv::file_test {
namespace import_test {

namespace fs = std::filesystem;

// The pointer leads into the engine's session, so it must not outlive the engine; callers assert
// that it is not null before using it.
const track::Track* track_of(const Engine& e, std::uint64_t id) { return e.session().track(ids::TrackId(id)); }

// 44.1 kHz files in a 48 kHz session: frames within 1 of round(n x 48000 / 44100).
TEST(FileImport, AudioAtAnotherRateMatchesSoxi) {
  for (const char* name : {"sox.wav", "sox.aiff", "sox.flac", "ffmpeg.wav", "ffmpeg.aiff", "ffmpeg.flac"}) {
    SCOPED_TRACE(name);
    const fs::path path = media(name);
    // Held as a double so that the rate conversion below keeps its fraction. The sox files have
    // 1.5 x 44100 = 66150 frames, which become 72000 at 48 kHz; the ffmpeg ones have 33075, which
    // become 36000.
    const double n = std::stod(tool("soxi -s " + testing::shell_quote(path.string())));
    const int channels = std::stoi(tool("soxi -c " + testing::shell_quote(path.string())));
    Engine e = engine_on(testing::empty_session());
    const Value out = run_ok(e, "file.import_audio", Value{{"path", path.string()}});
    ASSERT_EQ(out["imported"].size(), 1u);
    const Value& one = out["imported"][0];
    // The tolerance of one frame leaves room for a resampler that rounds its last frame
    // differently.
    EXPECT_NEAR(one["frames"].get<double>(), std::round(n * 48000.0 / 44100.0), 1.0);
    EXPECT_EQ(one["channels"], channels);
    const track::Track* t = track_of(e, one["track"]);
    ASSERT_TRUE(t);
    ASSERT_EQ(t->playlists.front().clips.size(), 1u);
    // No tolerance here: the clip must span exactly the frame count that the command reported.
    EXPECT_EQ(t->playlists.front().clips.front().length, one["frames"].get<std::int64_t>());
    EXPECT_EQ(e.undo_history().back().label, "Audio");
  }
}

TEST(FileImport, AudioFileListTargetsAndPositions) {
  const std::string a = media("sox.wav").string(), b = media("ffmpeg.wav").string(), c = media("sox.flac").string();
  Engine e = engine_on(testing::empty_session());
  // The number 3 in the list is not a string and is skipped, and `path` is added after the list,
  // so a, b and c give three imports.
  const Value out = run_ok(e, "file.import_audio", Value{{"paths", Value::array({a, 3, b})}, {"path", c}, {"at", -100}});
  ASSERT_EQ(out["imported"].size(), 3u);
  EXPECT_EQ(e.session().tracks.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& clips = e.session().tracks[i]->playlists.front().clips;
    ASSERT_EQ(clips.size(), 1u);
    EXPECT_EQ(clips.front().start, 0) << "a negative position counts as 0";
    // Ties entry i of the result to the clip on track i, so results and new tracks share one
    // order.
    EXPECT_EQ(std::get<clip::AudioContent>(clips.front().content).source.value, out["imported"][i]["source"]);
  }
  EXPECT_EQ((*e.session().sources)[0].path, a) << "in the order of the list";
  EXPECT_EQ((*e.session().sources)[1].path, b);
  EXPECT_EQ((*e.session().sources)[2].path, c);

  // "track" by name wins over "new_tracks"; the clip lands on that track.
  const std::string vox = e.session().tracks[1]->name;
  // Both ways of choosing a track are given at once; the track count staying at three shows that
  // no new one was made.
  run_ok(e, "file.import_audio", Value{{"path", a}, {"track", vox}, {"new_tracks", true}, {"at", 480000}});
  EXPECT_EQ(e.session().tracks.size(), 3u);
  // This track already holds the 36000 frames of b from position 0, so the added clip is the last
  // one.
  EXPECT_EQ(e.session().tracks[1]->playlists.front().clips.back().start, 480000);

  // new_tracks false: the first selected audio track, in selection order.
  session::Session s = testing::empty_session();
  const ids::TrackId midi = *s.add_track(track::TrackKind::Midi, mixer::ChannelFormat::Kind::Mono, "M");
  const ids::TrackId audio = *s.add_track(track::TrackKind::Audio, mixer::ChannelFormat::Kind::Stereo, "A");
  // The MIDI track comes first in the selection, so the import has to pass over it to reach the
  // audio track.
  s.edit.selected_tracks = {midi, audio};
  Engine f = engine_on(s);
  run_ok(f, "file.import_audio", Value{{"path", a}, {"new_tracks", false}});
  EXPECT_EQ(f.session().tracks.size(), 2u);
  EXPECT_EQ(f.session().track(audio)->playlists.front().clips.size(), 1u);

  session::Session only_midi = testing::empty_session();
  only_midi.edit.selected_tracks = {*only_midi.add_track(track::TrackKind::Midi, mixer::ChannelFormat::Kind::Mono)};
  Engine g = engine_on(only_midi);
  expect_refused(g, "file.import_audio", Value{{"path", a}, {"new_tracks", false}},
                 "bad parameters for `file.import_audio`: `new_tracks: false` needs `track` or a selected audio track");
  // Not a boolean false: a new track as usual.
  run_ok(g, "file.import_audio", Value{{"path", a}, {"new_tracks", "false"}});
  // The session's own MIDI track plus one new audio track; the refused call before it added none.
  EXPECT_EQ(g.session().tracks.size(), 2u);
}

TEST(FileImport, RefusalsLeaveNoTrace) {
  const fs::path dir = testing::scratch_dir("file_import_refused");
  const std::string a = media("sox.wav").string(), missing = (dir / "gone.wav").string();
  const std::string noise = (dir / "noise.wav").string();
  // Has an audio file's extension but plain text inside, so a refusal has to come from reading the
  // contents.
  testing::write_text(dir / "noise.wav", "this is not audio");
  // One engine serves all the cases, which works because each refusal has to leave it as it was.
  Engine e = engine_on(testing::rich_session());
  struct Case {
    std::string_view id;
    Value params;
    std::string error;
  };
  // Entries of the wrong type count as absent, so numbers in `paths` and `path` give the same
  // error as no parameters. In the case with a, a and missing, two readable files come before the
  // bad one, which shows that a list is imported whole or not at all.
  const Case cases[] = {
      {"file.import_audio", Value::object(), "bad parameters for `file.import_audio`: `path` or `paths` required"},
      {"file.import_audio", Value{{"paths", Value::array({1, 2})}, {"path", 5}},
       "bad parameters for `file.import_audio`: `path` or `paths` required"},
      {"file.import_audio", Value{{"paths", Value::array({a, a, missing})}},
       missing + ": No such file or directory (os error 2)"},
      {"file.import_audio", Value{{"path", a}, {"at", "soon"}},
       "bad parameters for `file.import_audio`: cannot parse position `soon`"},
      {"file.import_audio", Value{{"path", a}, {"track", "Nobody"}},
       "bad parameters for `file.import_audio`: no track named `Nobody`"},
      {"file.import_midi", Value{{"path", 3}}, "bad parameters for `file.import_midi`: `path` required"},
      {"file.import_midi", Value::array(), "bad parameters for `file.import_midi`: `path` required"},
      {"file.import_midi", Value{{"path", missing}}, missing + ": No such file or directory (os error 2)"},
      {"file.import_midi", Value{{"path", noise}}, noise + ": not a Standard MIDI File (missing MThd header)"},
      {"file.import_video", Value::object(), "bad parameters for `file.import_video`: `path` required"},
      {"file.import_video", Value{{"path", dir.string()}}, dir.string() + ": not a regular file"},
  };
  for (const Case& c : cases) expect_refused(e, c.id, c.params, c.error);
  const cmd::Result bad = e.execute("file.import_audio", Value{{"path", (dir / "noise.wav").string()}});
  ASSERT_FALSE(bad);
  // Only the start is compared, and it is the bare file name, whereas the MIDI refusal of the same
  // file above gives the full path.
  EXPECT_TRUE(bad.error().to_string().starts_with("noise.wav: ")) << bad.error().to_string();
}

// csvmidi-made file: two instrument tracks, the file's tempo and meter merged unless
// tempo_map is false; "at" is taken as given.
TEST(FileImport, MidiMatchesTheCsv) {
  const std::string song = media("song.mid").string();
  const std::string csv = tool("midicsv " + testing::shell_quote(song));
  // Reads the tempo back from the finished file, so a later mismatch lies with the import and not
  // with the fixture. 600000 microseconds per quarter note is 60000000 / 600000 = 100 bpm.
  ASSERT_NE(csv.find("Tempo, 600000"), std::string::npos);
  // "yes" stands for a value that is not a boolean and has to act like true; only a real false
  // turns the merge off.
  for (const Value& tempo : {Value(true), Value("yes"), Value(false)}) {
    SCOPED_TRACE(tempo.dump());
    Engine e = engine_on(testing::empty_session());
    const Value out = run_ok(e, "file.import_midi", Value{{"path", song}, {"at", -100}, {"tempo_map", tempo}});
    // The file has three tracks, but the first holds only tempo and meter and gives no instrument
    // track.
    ASSERT_EQ(out["tracks"].size(), 2u);
    for (const Value& id : out["tracks"]) {
      const track::Track* t = track_of(e, id);
      ASSERT_TRUE(t);
      EXPECT_EQ(t->kind, track::TrackKind::Instrument);
      ASSERT_EQ(t->playlists.front().clips.size(), 1u);
      // A negative start is kept here, whereas the audio and video imports move it to 0.
      EXPECT_EQ(t->playlists.front().clips.front().start, -100);
    }
    const auto& notes0 = std::get<clip::MidiContent>(track_of(e, out["tracks"][0])->playlists.front().clips[0].content);
    const auto& notes1 = std::get<clip::MidiContent>(track_of(e, out["tracks"][1])->playlists.front().clips[0].content);
    EXPECT_EQ(notes0.sequence->notes.size(), 2u);
    ASSERT_EQ(notes1.sequence->notes.size(), 1u);
    EXPECT_EQ(notes1.sequence->notes[0].pitch, 36);
    // The note lasts 1440 ticks, three quarter notes at 480 each, so its length in the clip is 3 x
    // 960 = 2880.
    EXPECT_EQ(notes1.sequence->notes[0].length, 1440 * 2) << "480 per quarter in the file, 960 in clips";
    const std::string tempo_json = Value::parse(e.session().to_json())["tempo"].dump();
    // The type is tested first because get<bool>() throws on a string.
    const bool merged = !tempo.is_boolean() || tempo.get<bool>();
    // A text search for the file's 100 bpm, which also relies on the tempo data of an empty
    // session not containing "100" anywhere.
    EXPECT_EQ(tempo_json.find("100") != std::string::npos, merged) << tempo_json;
  }
}

// ffmpeg-made movies: a picture clip of round(duration x rate) and the sound on an audio
// track.
TEST(FileImport, MoviesGiveClipsOfTheirDuration) {
  for (const char* name : {"h264.mp4", "prores.mov", "mjpeg.mov"}) {
    SCOPED_TRACE(name);
    const fs::path path = media(name);
    // Asks for the first video stream's own duration, printed as a bare number that std::stod can
    // read.
    const double duration = std::stod(tool("ffprobe -v error -select_streams v:0 -show_entries stream=duration "
                                           "-of csv=p=0 " + testing::shell_quote(path.string())));
    Engine e = engine_on(testing::empty_session());
    run_ok(e, "file.import_video", Value{{"path", path.string()}, {"at", -100}});
    const clip::Clip* picture = nullptr;
    bool sound = false;
    for (const auto& t : e.session().tracks) {
      // Tracks without clips are passed over, since front() on an empty list is undefined.
      if (t->kind == track::TrackKind::Video && !t->playlists.front().clips.empty())
        picture = &t->playlists.front().clips.front();
      if (t->kind == track::TrackKind::Audio && !t->playlists.front().clips.empty()) sound = true;
    }
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->start, 0);
    // The length is counted in 48 kHz samples, not in pictures: 1.2 s is 57600 samples, or 30
    // pictures of 1920 samples each at 25 fps.
    EXPECT_NEAR(static_cast<double>(picture->length), std::round(duration * 48000.0), 1.0);
    EXPECT_TRUE(sound);
    // The newest undo entry is named for the video even though the same command also placed the
    // sound.
    EXPECT_EQ(e.undo_history().back().label, "Video");
  }
}

}  // namespace import_test
}  // namespace zadoziv::file_test
