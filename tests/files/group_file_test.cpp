// Clip-group files: export (paths, lanes, origin, audio files), round trips between
// 44.1 and 48 kHz (positions scaled, audio checked with sox), refused escapes from the
// group folder, size limits and the import's placement rules.

#include "files/group_file.hpp"

#include "audio-io/decode.hpp"
#include "audio-io/encode.hpp"
#include "autosave_support.hpp"
#include "engine/engine.hpp"
#include "files/source.hpp"
#include "model/session.hpp"
#include "support/support.hpp"

#include <gtest/gtest.h>
#include <fmt/format.h>

namespace zadoziv::clip_group_file {
namespace {

namespace fs = std::filesystem;
using zadoziv::testing::read_text;
using zadoziv::testing::scratch_dir;
using zadoziv::testing::write_text;

// The caller chooses the id, so the tests can name clips by number. Positions and offset are in
// samples at the session's rate.
clip::Clip audio_clip(std::uint64_t id, std::int64_t start, std::int64_t length, ids::SourceId src, std::int64_t offset) {
  clip::Clip c;
  c.id = ids::ClipId{id};
  c.name = fmt::format("c{}", id);
  c.start = start;
  c.length = length;
  c.content = clip::AudioContent{src, offset};
  return c;
}

// Two audio tracks and a MIDI track at `rate`, with a mono and a stereo source.
struct Fixture {
  session::Session s;
  ids::SourceId mono, stereo;
  ids::TrackId a, b, m;
  // Source lengths follow the rate: at 48000 the mono source has 4800 frames and the stereo one
  // 9600. The track indices used further down depend on the tracks being added in this order.
  explicit Fixture(std::uint32_t rate) : s(session::Session::make("S", rate)) {
    auto mono_audio = autosave::test::noise(rate / 10, 1, rate);
    // The noise comes with two channels; dropping one makes the mono source.
    mono_audio.channels.pop_back();
    mono = *io::add_source(s, "Kick one.wav", std::move(mono_audio), std::nullopt, FileFormat::Wav);
    stereo = *io::add_source(s, "Pad.wav", autosave::test::noise(rate / 5, 2, rate), std::nullopt, FileFormat::Wav);
    a = *s.add_track(track::TrackKind::Audio, mixer::ChannelFormat::for_channels(1), "A");
    b = *s.add_track(track::TrackKind::Audio, mixer::ChannelFormat::for_channels(2), "B");
    m = *s.add_track(track::TrackKind::Midi, mixer::ChannelFormat::for_channels(1), "M");
    // Clip 3 is stored first though it plays later, so list order and time order differ. Clip 7 at
    // 48000 is the earliest audio clip and becomes the origin of the exported group.
    s.tracks[0].mut().playlists[0].clips = {audio_clip(3, 96000, 500, mono, 7), audio_clip(7, 48000, 1000, mono, 11)};
    s.tracks[1].mut().playlists[0].clips = {audio_clip(9, 48001, 333, stereo, 3)};
    s.tracks[2].mut().playlists[0].clips = {clip::Clip::midi(ids::ClipId{12}, "notes", 50000, 960, {})};
  }
};

TEST(GroupExport, WritesLanesOriginAndAudio) {
  const auto dir = scratch_dir("group-export");
  Fixture f(48000);
  Engine e(f.s, {});
  // Lane B comes after lane A whatever the list order; 7 before 3 as listed; unknown ids skipped.
  auto n = export_clips(e, {ids::ClipId{9}, ids::ClipId{7}, ids::ClipId{3}, ids::ClipId{99}}, dir / "Drums");
  ASSERT_TRUE(n) << n.error().to_string();
  EXPECT_EQ(*n, 3u);
  ASSERT_TRUE(fs::exists(dir / "Drums.tbgrp"));
  const std::string text = read_text(dir / "Drums.tbgrp");
  // The length runs from the earliest start, 48000, to the latest end, 96000 + 500, which gives
  // 48500.
  EXPECT_TRUE(text.starts_with("{\n  \"format\": \"zadoziv.clipgroup\",\n  \"version\": 1,\n  \"sample_rate\": 48000,\n"
                               "  \"length\": 48500,\n"))
      << text.substr(0, 200);
  EXPECT_FALSE(text.ends_with("\n"));
  auto g = parse(text);
  ASSERT_TRUE(g);
  ASSERT_EQ(g->lanes.size(), 2u);
  ASSERT_EQ(g->lanes[0].size(), 2u);
  EXPECT_EQ(g->lanes[0][0].id, ids::ClipId{7});
  // Starts are stored relative to the origin at 48000: clip 7 gets 0, clip 3 gets 48000, and clip
  // 9 at 48001 gets 1.
  EXPECT_EQ(g->lanes[0][0].start, 0);
  EXPECT_EQ(g->lanes[0][1].start, 48000);
  EXPECT_EQ(g->lanes[1][0].start, 1);
  // Paths are relative to the group file. Each file name is the source's name without its
  // extension plus the source id, which keeps sources of the same name apart.
  const std::map<std::uint64_t, std::string> audio = {
      {f.mono.value, fmt::format("Drums Audio/Kick one_{}.wav", f.mono.value)},
      {f.stereo.value, fmt::format("Drums Audio/Pad_{}.wav", f.stereo.value)}};
  EXPECT_EQ(g->audio, audio);
  // The audio files are the sources' audio as 32-bit float WAV, read by sox.
  if (zadoziv::testing::have_tool("sox")) {
    auto r = zadoziv::testing::run("sox --i " + zadoziv::testing::shell_quote((dir / audio.at(f.stereo.value)).native()));
    EXPECT_NE(r.out.find("Channels       : 2"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Sample Rate    : 48000"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("32-bit Floating Point PCM"), std::string::npos) << r.out;
    // A fifth of a second at 48 kHz: the whole source is written, not just the 333 frames that
    // clip 9 uses.
    EXPECT_NE(r.out.find("9600 samples"), std::string::npos) << r.out;
  }

  // MIDI alone: no audio, no folder; an id listed twice is written twice.
  const auto dir2 = scratch_dir("group-export-midi");
  // A name with an extension keeps it, while `Drums` above had .tbgrp added.
  ASSERT_EQ(export_clips(e, {ids::ClipId{12}, ids::ClipId{12}}, dir2 / "Keys.grp"), 2u);
  EXPECT_TRUE(read_text(dir2 / "Keys.grp").ends_with("\"audio\": {}\n}"));
  EXPECT_FALSE(fs::exists(dir2 / "Keys Audio"));
  // Unknown ids are skipped, but when none remain the export fails instead of writing an empty
  // group.
  auto none = export_clips(e, {ids::ClipId{99}}, dir2 / "x");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().to_string(), "bad parameters for `file.export_clip_groups`: no clips to export");
}

TEST(GroupImport, RoundTripsBetweenRates) {
  const auto dir = scratch_dir("group-rates");
  Fixture f(48000);
  Engine src(f.s, {});
  // All four clips go out, so the import has to build one MIDI lane and two audio lanes.
  ASSERT_TRUE(export_clips(src, {ids::ClipId{7}, ids::ClipId{3}, ids::ClipId{9}, ids::ClipId{12}}, dir / "G"));

  Engine e(session::Session::make("T", 44100), {});
  // Without a target track, each lane gets a new track.
  auto placed = import(e, dir / "G.tbgrp", std::nullopt, 1000);
  ASSERT_TRUE(placed) << placed.error().to_string();
  ASSERT_EQ(placed->size(), 4u);
  const auto& s = e.session();
  ASSERT_EQ(s.sources->size(), 2u);
  // The new source is named after the imported file without its extension, so it now carries the
  // old source id.
  EXPECT_EQ((*s.sources)[0].name, fmt::format("Kick one_{}", f.mono.value));
  EXPECT_TRUE((*s.sources)[0].unsaved);
  // Three new tracks: mono audio, stereo audio, MIDI.
  ASSERT_EQ(s.tracks.size(), 3u);
  // The channel count of a new audio track follows the audio in its lane.
  EXPECT_EQ(s.tracks[0]->format.channel_count(), 1u);
  EXPECT_EQ(s.tracks[1]->format.channel_count(), 2u);
  EXPECT_EQ(s.tracks[2]->kind, track::TrackKind::Midi);
  EXPECT_TRUE(s.tracks[1]->name.starts_with("Clip Group"));
  EXPECT_NE(s.tracks[0]->name, s.tracks[1]->name);
  const auto& c7 = s.tracks[0]->playlists[0].clips;
  ASSERT_EQ(c7.size(), 2u);
  // 48000 * 44100 / 48000 = 44100; 1000 * 0.91875 = 918.75 -> 919; offsets scale too.
  EXPECT_EQ(c7[0].start, 1000);
  EXPECT_EQ(c7[0].length, 919);
  // The group starts at 1000 in the new session, and only the distance between the clips is
  // scaled.
  EXPECT_EQ(c7[1].start, 1000 + 44100);
  EXPECT_EQ(c7[1].length, 459);  // 459.375
  EXPECT_EQ(std::get<clip::AudioContent>(c7[0].content).offset, 10);  // 10.10625
  EXPECT_EQ(s.tracks[1]->playlists[0].clips[0].start, 1001);           // 0.91875 -> 1
  EXPECT_EQ(std::get<clip::AudioContent>(c7[0].content).source, (*s.sources)[0].id);
  EXPECT_TRUE(c7[0].group.has_value());
  // Audio and MIDI clips share one group id across tracks, so the import can be handled as a unit.
  EXPECT_EQ(c7[0].group, s.tracks[2]->playlists[0].clips[0].group);
  // The audio converted to the session's rate: 4800 frames at 48 kHz become 4410.
  EXPECT_EQ(s.pool.get((*s.sources)[0].id)->frames(), 4410u);

  // Back to 48 kHz from a 44.1 kHz export: the same positions as at first.
  const auto dir2 = scratch_dir("group-rates-back");
  ASSERT_TRUE(export_clips(e, *placed, dir2 / "H"));
  Engine back(session::Session::make("U", 48000), {});
  auto again = import(back, dir2 / "H.tbgrp", std::nullopt, 48000);
  ASSERT_TRUE(again) << again.error().to_string();
  const auto& c = back.session().tracks[0]->playlists[0].clips;
  ASSERT_EQ(c.size(), 2u);
  // The distance of 44100 scales back to exactly 48000, so the second clip lands at 96000.
  EXPECT_EQ(c[0].start, 48000);
  EXPECT_EQ(c[1].start, 96000);
  // The rounded length recovers too: 919 * 48000 / 44100 = 1000.27, which rounds to 1000.
  EXPECT_EQ(c[0].length, 1000);
  if (zadoziv::testing::have_tool("sox")) {
    // The exported 44.1 kHz file, as sox reads it, has the converted length.
    for (const auto& entry : fs::directory_iterator(dir2 / "H Audio")) {
      auto r = zadoziv::testing::run("sox --i -r " + zadoziv::testing::shell_quote(entry.path().native()));
      EXPECT_EQ(std::stoul(r.out), 44100u);
    }
  }
}

// A group file with one audio entry and one clip, for the refusal cases.
fs::path group_with(const fs::path& dir, std::string_view entry, std::string_view format = "zadoziv.clipgroup",
                    std::string_view version = "1") {
  // The clip starts at -5 and refers to source 4, the only audio entry. The unknown field `extra`
  // must be ignored. `entry` goes in unescaped, so it may not contain quotes or backslashes.
  const std::string text = fmt::format(
      R"({{"version": {}, "format": "{}", "sample_rate": 48000, "length": 10, "extra": 1,)"
      R"( "lanes": [[{{"id": 1, "name": "x", "start": -5, "length": 10, "content": {{"Audio": {{"source": 4, "offset": 0}}}}}}]],)"
      R"( "audio": {{"4": "{}"}}}})",
      version, format, entry);
  write_text(dir / "g.tbgrp", text);
  return dir / "g.tbgrp";
}

// Writes 100 frames of noise as a float WAV and makes the parent folders first, so callers may
// name subfolders that do not exist.
void write_wav(const fs::path& p) {
  auto bytes = encode(autosave::test::noise(100, 3), EncodeOptions{.format = FileFormat::Wav, .depth = EncodeDepth::Float32});
  fs::create_directories(p.parent_path());
  zadoziv::testing::write_file(p, bytes->data(), bytes->size());
}

TEST(GroupImport, RefusesEscapesFromTheFolder) {
  const auto outside = scratch_dir("group-outside");
  const auto dir = scratch_dir("group-escape") / "inner";
  write_wav(outside / "x.wav");
  write_wav(dir / "sub/a.wav");
  write_wav(dir / "a..b.wav");
  fs::create_symlink(outside / "x.wav", dir / "link.wav");
  fs::create_symlink(outside, dir / "linkdir");
  // Two entries would resolve to files inside the folder, sub/../sub/a.wav and a..b.wav, yet are
  // refused because any `..` in the path is. The links contain no dots and are caught only by
  // where they lead.
  for (std::string entry : {"../../group-outside-X/x.wav", "sub/../sub/a.wav", "a..b.wav", "/abs/x.wav", "link.wav",
                            "linkdir/x.wav"}) {
    // The outside folder's path is known only at run time, so the entries that name it are
    // completed here; `entry` is a copy and may be changed.
    if (entry.starts_with("../")) entry = "../" + outside.filename().native() + "/x.wav";
    if (entry.starts_with("/abs")) entry = (outside / "x.wav").native();
    Engine e(session::Session::make("T", 48000), {});
    auto r = import(e, group_with(dir, entry), std::nullopt, 0);
    ASSERT_FALSE(r) << entry;
    EXPECT_EQ(r.error().to_string(),
              "bad parameters for `file.import_clip_groups`: audio path escapes the group folder: " + entry);
    // The refusal has to come before anything is added to the session.
    EXPECT_TRUE(e.session().sources->empty());
  }
  // A file in a subfolder is fine; a negative start lands at `at`; version 2 reads as 1.
  Engine e(session::Session::make("T", 48000), {});
  auto r = import(e, group_with(dir, "sub/a.wav", "zadoziv.clipgroup", "2"), std::nullopt, 77);
  ASSERT_TRUE(r) << r.error().to_string();
  // The group's earliest clip, at -5, is moved to the requested position, 77.
  EXPECT_EQ(e.session().find_clip((*r)[0])->clip->start, 77);
}

TEST(GroupImport, FailuresAndLimits) {
  const auto dir = scratch_dir("group-fail");
  write_wav(dir / "a.wav");
  // `error` is only part of the expected message, because some messages go on with details from
  // the parser or the decoder.
  struct Case {
    std::string text, error;
  } cases[] = {
      {"[", "bad parameters for `file.import_clip_groups`: not a clip group file: "},
      {"7", "expected struct GroupFile"},
      {R"({"format": "x", "version": 1, "sample_rate": 1, "length": 0, "lanes": [], "audio": {}})",
       "bad parameters for `file.import_clip_groups`: not a Dazuvoda Ridoz clip group file"},
      {R"({"format": "zadoziv.clipgroup", "version": 1, "sample_rate": 1, "length": 0, "lanes": []})",
       "missing field `audio`"},
      {R"({"format": "zadoziv.clipgroup", "version": 1, "sample_rate": 1, "length": 0, "lanes": [], "audio": {"1": "missing.wav"}})",
       "missing.wav: No such file or directory (os error 2)"},
      {R"({"format": "zadoziv.clipgroup", "version": 1, "sample_rate": 1, "length": 0, "lanes": [], "audio": {"1": "g.tbgrp"}})",
       "g.tbgrp: "},
  };
  for (const auto& c : cases) {
    // The text is saved as g.tbgrp itself, so the last case names its own group file as audio: it
    // exists but cannot be decoded.
    write_text(dir / "g.tbgrp", c.text);
    Engine e(session::Session::make("T", 48000), {});
    auto r = import(e, dir / "g.tbgrp", std::nullopt, 0);
    ASSERT_FALSE(r) << c.text;
    EXPECT_NE(r.error().to_string().find(c.error), std::string::npos) << r.error().to_string();
  }
  // Identifiers running out after the audio is in: the session is left as it was.
  {
    write_text(dir / "g.tbgrp",
               R"({"format": "zadoziv.clipgroup", "version": 1, "sample_rate": 48000, "length": 0, "lanes": [], "audio": {"1": "a.wav"}})");
    session::Session full = session::Session::make("T", 48000);
    full.next_id = ids::kExhausted - 1;  // room for the source, none for the group
    Engine e(full, {});
    // Taken before the import so that any trace of it shows up in the comparison.
    const std::string before = e.session().to_json();
    auto r = import(e, dir / "g.tbgrp", std::nullopt, 0);
    ASSERT_FALSE(r);
    EXPECT_EQ(e.session().to_json(), before);
    // The pool is checked separately from the session text, since the audio had already been
    // brought in when the identifiers ran out.
    EXPECT_EQ(e.session().pool.size(), 0u);
  }
  // 10000 entries pass, 10001 do not; an empty lane counts one.
  std::string midi;
  {
    json::Writer w(midi, {.pretty = false});
    // One small MIDI clip as text, repeated below to fill a lane. All copies carry id 1, so
    // repeated ids within a file must be accepted.
    clip::write(w, clip::Clip::midi(ids::ClipId{1}, "n", 0, 1, {}));
  }
  // Builds `empty` lanes without clips, followed by a single lane holding `clips` copies.
  auto lanes = [&](std::size_t empty, std::size_t clips) {
    std::string t = R"({"format": "zadoziv.clipgroup", "version": 1, "sample_rate": 48000, "length": 0, "audio": {}, "lanes": [)";
    for (std::size_t i = 0; i < empty; ++i) t += "[],";
    t += "[";
    for (std::size_t i = 0; i < clips; ++i) t += (i ? "," : "") + midi;
    return t + "]]}";
  };
  // One empty lane and 9999 clips make 10000 entries, the highest count allowed; a second empty
  // lane makes 10001.
  for (auto [empty, clips, ok] : {std::tuple{1u, 9999u, true}, std::tuple{2u, 9999u, false}}) {
    write_text(dir / "g.tbgrp", lanes(empty, clips));
    Engine e(session::Session::make("T", 48000), {});
    auto r = import(e, dir / "g.tbgrp", std::nullopt, 0);
    EXPECT_EQ(bool(r), ok) << (r ? "" : r.error().to_string());
    if (!r) {
      EXPECT_EQ(r.error().message(), "clip group file has too many clips");
    }
  }
}

TEST(GroupImport, TargetTracksSharedFilesAndVideo) {
  const auto dir = scratch_dir("group-target");
  write_wav(dir / "a.wav");
  // Source 4 and source 5 spell the same file differently, clip 3 is video, and clip 4 refers to
  // source 6, which has no entry under `audio`.
  const std::string text =
      R"({"format": "zadoziv.clipgroup", "version": 1, "sample_rate": 48000, "length": 10, "audio": {"4": "a.wav", "5": "./a.wav"}, "lanes": [)"
      R"([{"id": 1, "name": "x", "start": 0, "length": 10, "content": {"Audio": {"source": 4, "offset": 0}}}],)"
      R"([{"id": 2, "name": "y", "start": 0, "length": 10, "content": {"Audio": {"source": 5, "offset": 0}}},)"
      R"( {"id": 3, "name": "v", "start": 20, "length": 10, "content": {"Video": {"source": 8, "offset": 0}}}],)"
      R"([{"id": 4, "name": "z", "start": 0, "length": 10, "content": {"Audio": {"source": 6, "offset": 0}}}]]})";
  write_text(dir / "g.tbgrp", text);
  auto s = session::Session::make("T", 48000);
  for (const char* n : {"t0", "t1", "t2"}) (void)s.add_track(track::TrackKind::Audio, mixer::ChannelFormat::for_channels(2), n);
  // Read before the session is moved into the engine. The target is the last track, so further
  // lanes find no track below it.
  const auto target = s.tracks[2]->id;
  Engine e(std::move(s), {});
  auto r = import(e, dir / "g.tbgrp", target, 0);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->size(), 2u);  // the video clip and the unmapped audio clip are dropped
  const auto& ss = e.session();
  EXPECT_EQ(ss.sources->size(), 1u);  // both entries name one file
  // The first lane goes to the target and the other two get new tracks: 3 + 2 = 5.
  ASSERT_EQ(ss.tracks.size(), 5u);
  EXPECT_EQ(ss.tracks[2]->playlists[0].clips.size(), 1u);
  EXPECT_EQ(ss.tracks[3]->playlists[0].clips.size(), 1u);
  // The lane whose only clip was dropped still gets its track, so the lanes that follow the target
  // keep their spacing.
  EXPECT_TRUE(ss.tracks[4]->playlists[0].clips.empty());
}

}  // namespace
}  // namespace zadoziv::clip_group_file
