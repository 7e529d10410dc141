// The bounce and export commands through Engine::execute, with the files they write
// read back by ffprobe, soxi, sox, flac, ffmpeg's loudness meter and midicsv.

#include "commands/file.hpp"
#include "file_fixture.hpp"
#include "support/cmd_sessions.hpp"
#include "support/support.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <regex>

namespace zadoziv::file_test {
namespace bounce_test {

namespace fs = std::filesystem;
using testing::shell_quote;

// Samples per second, used also as the length of the one-second source and clips below.
constexpr std::int64_t kRate = 48000;

// Two stereo audio tracks ("Tone" with a 1 s, 440 Hz sine at -12 dBFS from 0, "Quiet"
// with the same at a quarter of the level from 0.5 s), a bus "Drums", a MIDI track with
// two notes and a Master; "Tone" is selected.
session::Session tone_session() {
  session::Session s = session::Session::make("Tones", kRate);
  source::Source src;
  // Source, clip and track ids must not clash, so the ids made by hand here are drawn from the
  // session's own counter.
  src.id = ids::SourceId(*ids::allocate(s.next_id));
  src.name = "sine";
  src.path = "Audio Files/sine.wav";
  src.channels = 2;
  src.frames = kRate;
  src.sample_rate = kRate;
  s.sources.mut().push_back(src);
  buffer::AudioBuffer audio;
  audio.sample_rate = kRate;
  audio.channels.assign(2, std::vector<float>(kRate));
  // The amplitude of 0.25 is about -12 dBFS, since 20 * log10(0.25) = -12.04. Both channels get
  // the same samples.
  for (std::int64_t i = 0; i < kRate; ++i)
    audio.channels[0][i] = audio.channels[1][i] =
        0.25f * static_cast<float>(std::sin(2 * std::numbers::pi * 440.0 * static_cast<double>(i) / kRate));
  // The audio goes into the pool under the id that the clips refer to, and nothing is written at
  // the source's path. The buffer is moved from here, so it must be filled before this point.
  s.pool.insert(src.id, std::make_shared<source::SourceAudio>(source::SourceAudio::build(std::move(audio))));
  // "Quiet" starts at 24000 and lasts 48000 samples, so the session ends at 72000, which is the
  // 1.5 s expected by the bounce tests. Its gain of -12 dB is a factor of about 0.25.
  for (const auto& [name, start, gain] : {std::tuple{"Tone", 0, 0.0f}, {"Quiet", 24000, -12.0f}}) {
    const ids::TrackId t = *s.add_track(track::TrackKind::Audio, mixer::ChannelFormat::Kind::Stereo, name);
    clip::Clip c;
    c.id = ids::ClipId(*ids::allocate(s.next_id));
    c.name = name;
    c.start = start;
    c.length = kRate;
    c.gain_db = gain;
    c.content = clip::AudioContent{src.id, 0};
    for (auto& tr : s.tracks)
      if (tr->id == t) tr.mut().playlists.front().clips.push_back(c);
  }
  (void)s.add_bus("Drums", mixer::ChannelFormat::Kind::Stereo);
  const ids::TrackId midi = *s.add_track(track::TrackKind::Midi, mixer::ChannelFormat::Kind::Mono, "Keys");
  for (auto& tr : s.tracks) {
    if (tr->id != midi) continue;
    clip::Clip c;
    c.id = ids::ClipId(*ids::allocate(s.next_id));
    c.name = "Riff";
    c.length = kRate;
    sequence::Sequence seq;
    // Two notes back to back, pitch 60 from 0 to 960 and pitch 67 from 960 to 1920.
    for (std::uint8_t p : {60, 67}) {
      sequence::Note n;
      n.pitch = p;
      n.start = p == 60 ? 0 : 960;
      n.length = 960;
      seq.notes.push_back(n);
    }
    c.content = clip::MidiContent{std::move(seq)};
    tr.mut().playlists.front().clips.push_back(std::move(c));
  }
  (void)s.add_track(track::TrackKind::Master, mixer::ChannelFormat::Kind::Stereo, "Master");
  // The first track is "Tone" because it was added first. The tests below also rely on this order,
  // with "Master" at the back.
  s.edit.selected_tracks = {s.tracks.front()->id};
  return s;
}

// Returns the bare values, one per line, without keys or section wrappers. The entries go into the
// shell command unquoted, so they must not hold spaces or shell characters; the path is quoted.
std::string probe(const fs::path& p, const std::string& entries) {
  return tool("ffprobe -v error -show_entries " + entries + " -of default=nw=1:nk=1 " + shell_quote(p.string()));
}

TEST(FileBounce, FormatsDepthsAndLengthsAsProbed) {
  const fs::path dir = testing::scratch_dir("file_bounce_formats");
  struct Case {
    std::string file;
    Value extra;
    std::string format;  // ffprobe's format_name
    std::string codec;
  };
  // The format comes from the extension in either case, is WAV when there is none, and gives way
  // to an explicit `format`, with or without a leading dot. A depth of 32 means float samples. The
  // integer 16 and the text "16" are accepted, but the floating-point 16.0 is not and leaves the
  // default of 24 bits.
  const Case cases[] = {
      {"plain", Value::object(), "wav", "pcm_s24le"},
      {"upper.AIFF", Value::object(), "aiff", "pcm_s24be"},
      {"word.bin", Value{{"format", ".FLAC"}}, "flac", "flac"},
      {"f32.wav", Value{{"bit_depth", 32}}, "wav", "pcm_f32le"},
      {"f32t.wav", Value{{"bit_depth", "32"}}, "wav", "pcm_f32le"},
      {"i16.wav", Value{{"bit_depth", 16}}, "wav", "pcm_s16le"},
      {"i16t.wav", Value{{"bit_depth", "16"}}, "wav", "pcm_s16le"},
      {"odd.wav", Value{{"bit_depth", 16.0}}, "wav", "pcm_s24le"},
  };
  // One engine serves all cases, so the checks after the loop show that none of the bounces marked
  // the session as changed or added an undo step.
  Engine e = engine_on(tone_session());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    Value params = c.extra;
    params["path"] = (dir / c.file).string();
    // The padding around the name checks that the source is trimmed before it is looked up.
    params["source"] = "  Main ";
    params["fold_down"] = c.file == "plain" ? Value("Stereo") : Value(false);
    const Value out = run_ok(e, "file.bounce_mix", params);
    const fs::path written = dir / c.file;
    EXPECT_EQ(out["path"], written.string());
    EXPECT_EQ(out["bytes"], fs::file_size(written));
    EXPECT_DOUBLE_EQ(out["seconds"].get<double>(), 1.5);
    // Format, codec, rate, channels and frames (the whole session, 1.5 s) in one probe.
    EXPECT_EQ(probe(written, "format=format_name:stream=codec_name,sample_rate,channels,duration_ts"),
              c.codec + "\n48000\n2\n72000\n" + c.format + "\n");
    // Decodes the file and checks it against the checksum stored in it, which the header probe
    // above does not do.
    if (c.format == "flac") tool("flac -t -s " + shell_quote(written.string()));
    // No file with the `.part` suffix may remain beside the finished one.
    EXPECT_FALSE(fs::exists(written.string() + ".part"));
  }
  EXPECT_FALSE(e.is_dirty());
  EXPECT_TRUE(e.undo_history().empty());
}

TEST(FileBounce, RangeSourceAndRefusals) {
  const fs::path dir = testing::scratch_dir("file_bounce_refusals");
  Engine e = engine_on(tone_session());
  const std::string out = (dir / "r.wav").string();
  // The bus is called "Drums", so its name is matched without regard to case. The range gives 5800
  // - 1000 = 4800 frames.
  run_ok(e, "file.bounce_mix", Value{{"path", out}, {"start", 1000}, {"end", 5800}, {"source", "drums"}});
  EXPECT_EQ(tool("soxi -s " + shell_quote(out)), "4800\n");
  struct Case {
    Value params;
    std::string error;
  };
  const std::string prefix = "bad parameters for `file.bounce_mix`: ";
  // An empty error marks the case that fails while opening the file. Its text comes partly from
  // the system, so the loop only searches it for the known phrase.
  const Case cases[] = {
      {Value::object(), prefix + "`path` required"},
      {Value{{"path", (dir / "x.mp3").string()}}, prefix + "cannot write `mp3` files (supported: wav, aif, aiff, flac)"},
      {Value{{"path", out}, {"format", "MP3"}}, prefix + "cannot write `MP3` files (supported: wav, aif, aiff, flac)"},
      {Value{{"path", out}, {"fold_down", " NONE "}}, prefix + "unknown fold_down `NONE` (use \"stereo\")"},
      {Value{{"path", out}, {"source", " Strings "}}, prefix + "unknown bus `Strings`"},
      {Value{{"path", (dir / "no" / "x.wav").string()}}, ""},
  };
  for (const Case& c : cases) {
    if (c.error.empty()) {
      const cmd::Result r = e.execute("file.bounce_mix", c.params);
      // This has to stop the test on success, because the next line reads the error, which exists
      // only in a failed result.
      ASSERT_FALSE(r);
      EXPECT_NE(r.error().to_string().find("No such file or directory"), std::string::npos);
      continue;
    }
    expect_refused(e, "file.bounce_mix", c.params, c.error);
  }
  EXPECT_FALSE(fs::exists(dir / "x.mp3"));
  // The refused calls above named this same path, and the file from the first bounce must still
  // have its contents.
  EXPECT_EQ(fs::file_size(out) > 0, true);
}

// Peak normalisation to -0.1 dBFS (sox stats) and the loudness report against ffmpeg.
TEST(FileBounce, NormalisedPeakAndLoudnessMatchTheTools) {
  const fs::path dir = testing::scratch_dir("file_bounce_loudness");
  Engine e = engine_on(tone_session());
  const std::string path = (dir / "n.wav").string();
  const Value out = run_ok(e, "file.bounce_mix", Value{{"path", path}, {"normalize", true}, {"bit_depth", "32f"}});
  // sox prints its statistics on the error stream, hence the redirection. The first figure on the
  // peak line is the one for all channels together, and that is what the pattern captures.
  const std::string stats = testing::run("sox " + shell_quote(path) + " -n stats 2>&1").out;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(stats, m, std::regex(R"(Pk lev dB\s+(-?[0-9.]+))"))) << stats;
  EXPECT_NEAR(std::stod(m[1]), -0.1, 0.01);
  EXPECT_NEAR(out["peak_db"].get<double>(), -0.1, 0.01);

  const std::string meter = testing::run("ffmpeg -nostats -hide_banner -i " + shell_quote(path) +
                                         " -af ebur128=peak=true -f null - 2>&1").out;
  std::smatch i, tp;
  // ffmpeg also prints running values while it measures, so the first match may be an early
  // reading. It only proves that the report is there; the loop below moves on to the final figure.
  ASSERT_TRUE(std::regex_search(meter, i, std::regex(R"(I:\s+(-?[0-9.]+) LUFS)"))) << meter;
  ASSERT_TRUE(std::regex_search(meter, tp, std::regex(R"(Peak:\s+(-?[0-9.]+) dBFS)"))) << meter;
  // The last match of each is the summary.
  std::string::const_iterator from = meter.cbegin();
  std::string last_i = i[1], last_tp = tp[1];
  // Each pass restarts just after the previous match, so the value left at the end is the last one
  // printed. The iterators point into `meter`, which must stay alive and unchanged meanwhile.
  for (std::smatch k; std::regex_search(from, meter.cend(), k, std::regex(R"(I:\s+(-?[0-9.]+) LUFS)"));
       from = k.suffix().first)
    last_i = k[1];
  EXPECT_NEAR(out["lufs"].get<double>(), std::stod(last_i), 0.1);
  EXPECT_NEAR(out["true_peak_db"].get<double>(), std::stod(last_tp), 0.3);
}

TEST(FileBounce, StemsOnePerTrack) {
  const fs::path dir = testing::scratch_dir("file_bounce_stems");
  Engine e = engine_on(tone_session());
  // Unlike the mix bounce, which refuses "mp3", the stems fall back to WAV for it.
  const Value out = run_ok(e, "file.bounce_stems",
                           Value{{"dir", dir.string()}, {"format", "mp3"}, {"bit_depth", 16}, {"end", 9600},
                                 {"start", 0}});
  // The MIDI track gets a stem too, while the bus and the master do not.
  ASSERT_EQ(out["files"].size(), 3u) << out.dump();  // Tone, Quiet, Keys
  for (const Value& f : out["files"]) {
    EXPECT_TRUE(f.get<std::string>().ends_with(".wav"));
    EXPECT_EQ(probe(f.get<std::string>(), "stream=codec_name"), "pcm_s16le\n");
    EXPECT_EQ(tool("soxi -s " + shell_quote(f.get<std::string>())), "9600\n");
  }
  // Nothing here creates the folder "a" first: the command makes it, whereas a mix bounce into a
  // missing folder fails.
  const Value aiff = run_ok(e, "file.bounce_stems", Value{{"dir", (dir / "a").string()}, {"format", "aiff"}});
  EXPECT_TRUE(aiff["files"][0].get<std::string>().ends_with(".aiff") ||
              aiff["files"][0].get<std::string>().ends_with(".aif"));
  expect_refused(e, "file.bounce_stems", Value{{"dir", 1}}, "bad parameters for `file.bounce_stems`: `dir` required");
  expect_refused(e, "file.bounce_stems", Value{{"dir", dir.string()}, {"fold_down", "mono"}},
                 "bad parameters for `file.bounce_stems`: unknown fold_down `mono` (use \"stereo\")");
  // Without tracks the command is refused as unavailable, although its parameters are good.
  Engine empty = engine_on(testing::empty_session());
  expect_refused(empty, "file.bounce_stems", Value{{"dir", dir.string()}},
                 "`file.bounce_stems` is not available: the session has no tracks");
}

TEST(FileExport, MidiFileReadByMidicsv) {
  const fs::path dir = testing::scratch_dir("file_export_midi");
  Engine e = engine_on(tone_session());
  const std::string path = (dir / "keys.mid").string();
  const Value out = run_ok(e, "file.export_midi", Value{{"path", path}});
  EXPECT_EQ(out, (Value{{"bytes", fs::file_size(path)}, {"path", path}}));
  const std::string csv = tool("midicsv " + shell_quote(path));
  // In midicsv's output the first number after the event name is the channel and the second is the
  // pitch, so this looks for pitch 60 on channel 0.
  EXPECT_NE(csv.find("Note_on_c, 0, 60,"), std::string::npos) << csv;
  EXPECT_NE(csv.find("Note_on_c, 0, 67,"), std::string::npos) << csv;
  // An empty track list is taken literally and refused; it does not mean all tracks.
  expect_refused(e, "file.export_midi", Value{{"path", path}, {"tracks", Value::array()}},
                 "bad parameters for `file.export_midi`: none of the requested tracks hold MIDI");
  expect_refused(e, "file.export_midi", Value::object(), "bad parameters for `file.export_midi`: `path` required");
}

TEST(FileExport, ClipsAre24BitWavOfTheirLength) {
  const fs::path dir = testing::scratch_dir("file_export_clips");
  Engine e = engine_on(tone_session());
  const auto& clips0 = e.session().tracks[0]->playlists.front().clips;
  const auto& clips1 = e.session().tracks[1]->playlists.front().clips;
  // The requested "flac" has no effect: clips are written as 24-bit WAV, as the probes below
  // confirm.
  const Value out = run_ok(e, "file.export_clips",
                           Value{{"dir", dir.string()}, {"format", "flac"},
                                 {"clips", Value::array({clips0[0].id.value, clips1[0].id.value})}});
  EXPECT_EQ(out, (Value{{"dir", dir.string()}, {"written", 2}}));
  // The files are named after the clips. Both are 48000 samples long although "Quiet" starts at
  // 24000, so the gap before a clip is not exported.
  for (const char* name : {"Tone.wav", "Quiet.wav"}) {
    const std::string p = (dir / name).string();
    EXPECT_EQ(tool("soxi -b " + shell_quote(p)), "24\n");
    EXPECT_EQ(tool("soxi -s " + shell_quote(p)), "48000\n");
    EXPECT_EQ(probe(p, "format=format_name"), "wav\n");
  }
  Engine none = engine_on(testing::empty_session());
  expect_refused(none, "file.export_clips", Value{{"dir", dir.string()}},
                 "bad parameters for `file.export_clips`: no clips selected");
  expect_refused(none, "file.export_clips", Value::object(), "bad parameters for `file.export_clips`: `dir` required");

  // A clip longer than 2^29 samples over its channels is refused before anything is written.
  session::Session long_one = tone_session();
  // With two channels this makes 2 * (2^28 + 1) = 2^29 + 2 samples, just over the limit. The
  // longest stereo clip allowed has 2^28 frames, or 5592 s at 48000 Hz, which is the figure in the
  // message.
  long_one.tracks[0].mut().playlists.front().clips[0].length = (std::int64_t{1} << 28) + 1;
  Engine l = engine_on(long_one);
  // A folder of its own, so that finding it empty proves nothing was written before the refusal.
  const fs::path empty_dir = testing::scratch_dir("file_export_long");
  expect_refused(l, "file.export_clips", Value{{"dir", empty_dir.string()}, {"clip", l.session().tracks[0]->playlists.front().clips[0].id.value}},
                 "bad parameters for `file.export_clips`: `Tone` is too long to export (at most 5592 s)");
  EXPECT_TRUE(fs::is_empty(empty_dir));
}

TEST(FileExport, SelectedTracksAsSession) {
  const fs::path dir = testing::scratch_dir("file_export_tracks");
  Engine e = engine_on(tone_session());
  const std::string before = e.session().to_json();
  // The path is given without an extension. The answer repeats it as given, while the file on disk
  // gets `.rirav`.
  const Value out = run_ok(e, "file.export_selected_tracks_as_session", Value{{"path", (dir / "Part").string()}});
  EXPECT_EQ(out, (Value{{"path", (dir / "Part").string()}}));
  const std::string file = (dir / "Part.rirav").string();
  // With -e, jq fails on a null or false result as well as on text that is not JSON.
  tool("jq -e . " + shell_quote(file) + " > /dev/null");
  const std::string master = e.session().tracks.back()->name;
  // The selected track is exported together with the master, which is not selected.
  EXPECT_EQ(tool("jq -c '[.tracks[].name]' " + shell_quote(file)), "[\"Tone\",\"" + master + "\"]\n");
  EXPECT_EQ(e.session().to_json(), before);
  // Exporting must not turn the new file into the engine's own session path.
  EXPECT_FALSE(e.path());
  // The file reopens as written.
  Engine f = engine_on(testing::empty_session());
  run_ok(f, "session.open", Value{{"path", file}});
  // Compares the text in full, so loading and serialising again must reproduce the file exactly.
  EXPECT_EQ(f.session().to_json(), testing::read_text(file));

  const std::string size_before = std::to_string(fs::file_size(file));
  // The explicit `tracks` take the place of the selection. The path already ends in `.rirav`, so
  // it names the file written above, and the call is refused without `replace`.
  expect_refused(e, "file.export_selected_tracks_as_session", Value{{"path", file}, {"tracks", Value::array({"Quiet"})}},
                 "bad parameters for `file.export_selected_tracks_as_session`: " + file +
                     " already exists: pass `replace: true` to replace it");
  EXPECT_EQ(std::to_string(fs::file_size(file)), size_before);
  run_ok(e, "file.export_selected_tracks_as_session",
         Value{{"path", file}, {"tracks", Value::array({"Quiet"})}, {"replace", true}});
  EXPECT_EQ(tool("jq -c '[.tracks[].name]' " + shell_quote(file)), "[\"Quiet\",\"" + master + "\"]\n");

  session::Session nothing = tone_session();
  // Cleared before the engine is made, so that with neither a selection nor `tracks` the command
  // has nothing to export and is unavailable.
  nothing.edit.selected_tracks.clear();
  Engine n = engine_on(nothing);
  expect_refused(n, "file.export_selected_tracks_as_session", Value{{"path", (dir / "N").string()}},
                 "`file.export_selected_tracks_as_session` is not available: nothing is selected");
}

}  // namespace bounce_test
}  // namespace zadoziv::file_test
