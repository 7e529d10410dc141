// MIDI export read back by midicsv and by our own reader; clip export checked by ffprobe
// and against the render, with its naming rules and its refusal to write through links.

#include "files/export.hpp"

#include "audio-io/decode.hpp"
#include "engine/engine.hpp"
#include "files/source.hpp"
#include "midi/smf.hpp"
#include "mix/clip_chain.hpp"
#include "mix/offline.hpp"
#include "model/session.hpp"
#include "support/support.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <random>

namespace zadoziv::io {
namespace {

namespace fs = std::filesystem;
using testing::have_tool;
using testing::run;
using testing::shell_quote;

// Every session and source in these tests runs at this rate, so sample counts double as time:
// kRate is one second and kRate / 4 a quarter.
constexpr std::uint32_t kRate = 48000;

// The result is dereferenced unchecked, so the session must have room for another track. Mono is
// the default; the clip tests ask for stereo.
ids::TrackId add_track(session::Session& s, track::TrackKind kind, std::string_view name,
                       mixer::ChannelFormat format = mixer::ChannelFormat::Kind::Mono) {
  return *s.add_track(kind, format, name);
}

// The reference points into the track's clip vector, so the next put on the same track may leave
// it dangling; use it at once, as the muted clip below does. The track id must belong to `s`.
clip::Clip& put(session::Session& s, ids::TrackId t, clip::Clip c) {
  auto& clips = s.tracks[*s.track_index(t)].mut().active_mut()->clips;
  clips.push_back(std::move(c));
  return clips.back();
}

// `start` is in samples while the notes count ticks from the start of the clip: a clip at kRate
// with a note at tick 240 sounds at tick 1920 + 240 = 2160. The clip itself is always four seconds
// long.
clip::Clip& add_midi(session::Session& s, ids::TrackId t, std::int64_t start, std::vector<sequence::Note> notes) {
  sequence::Sequence seq;
  seq.notes = std::move(notes);
  return put(s, t, clip::Clip::midi(ids::ClipId(*ids::allocate(s.next_id)), "m", start, kRate * 4, std::move(seq)));
}

// The velocity is fixed at 90 and the channel at 0, which is why the Note_on_c lines below read 0,
// pitch, 90.
sequence::Note note(std::uint8_t pitch, std::int64_t start, std::int64_t length) {
  return sequence::Note{pitch, 90, 64, 0, start, length};
}

// A failing midicsv is recorded as a failure but does not stop the test; the caller still gets
// whatever text was printed.
std::string midicsv(const fs::path& dir, const std::vector<std::uint8_t>& bytes) {
  const fs::path p = dir / "out.mid";
  testing::write_file(p, bytes.data(), bytes.size());
  const auto r = run("midicsv " + shell_quote(p.string()));
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

// The newline pins the end of the line, so an expected 50 cannot pass as the beginning of 500000.
bool has_line(const std::string& text, const std::string& line) { return text.find(line + "\n") != std::string::npos; }

TEST(ExportMidi, GlobalsAndNotesThroughMidicsv) {
  if (!have_tool("midicsv")) GTEST_SKIP() << "midicsv is not installed";
  const fs::path dir = testing::scratch_dir("export_midi");
  session::Session s = session::Session::make("M", kRate);
  // Tempos are pairs of tick and bpm, and the file stores microseconds per quarter note: 60000000
  // / 120 = 500000, and 60000000 / 90 = 666666.67, rounded to 666667.
  s.tempo.tempos = {{0, 120.0}, {7680, 90.0}};
  // Both meters have a part that the export replaces with 4: the numerator 300, too big for the
  // single byte MIDI gives it, and the denominator 512. The file holds the denominator as a power
  // of two, so 8 is written as 3 and 4 as 2.
  s.tempo.meters = {{0, 300, 8}, {3840, 7, 512}};
  (void)s.add_marker("Verse", markers::MarkerKind::Marker, kRate, kRate);
  (void)s.add_marker("Take", markers::MarkerKind::Selection, kRate * 2, kRate * 3);
  // The order of adding fixes the track numbers in the csv: 1 is the conductor, Keys becomes 2,
  // and Bass becomes 3 because the audio track between them gets none.
  const ids::TrackId keys = add_track(s, track::TrackKind::Instrument, "Keys");
  (void)add_track(s, track::TrackKind::Audio, "Audio");
  const ids::TrackId bass = add_track(s, track::TrackKind::Midi, "Bass");
  add_midi(s, keys, kRate, {note(60, 0, 480), note(64, 240, 480)});
  add_midi(s, bass, 0, {note(36, 100, 960)}).muted = true;
  Engine engine(s, {});

  // With no track list, every track that can hold MIDI is exported.
  auto bytes = export_midi(engine, std::nullopt);
  ASSERT_TRUE(bytes) << bytes.error().to_string();
  const std::string csv = midicsv(dir, *bytes);
  // Format 1, three tracks (conductor, Keys and Bass) and 960 ticks to the quarter note.
  EXPECT_TRUE(has_line(csv, "0, 0, Header, 1, 3, 960")) << csv;
  EXPECT_TRUE(has_line(csv, "1, 0, Tempo, 500000")) << csv;
  EXPECT_TRUE(has_line(csv, "1, 7680, Tempo, 666667")) << csv;
  EXPECT_TRUE(has_line(csv, "1, 0, Time_signature, 4, 3, 24, 8")) << csv;  // 300/8 as 4/8
  EXPECT_TRUE(has_line(csv, "1, 3840, Time_signature, 7, 2, 24, 8")) << csv;  // 7/512 as 7/4
  EXPECT_TRUE(has_line(csv, "1, 1920, Marker_t, \"Verse\"")) << csv;
  // Two seconds at 120 bpm are four beats, 4 * 960 = 3840. A selection is marked at its start.
  EXPECT_TRUE(has_line(csv, "1, 3840, Marker_t, \"Take\"")) << csv;  // a selection memory too
  // One second in at 120 bpm is tick 1920; the muted clip's note is exported.
  EXPECT_TRUE(has_line(csv, "2, 1920, Note_on_c, 0, 60, 90")) << csv;
  // The clip's own tick 1920 plus the note's 240.
  EXPECT_TRUE(has_line(csv, "2, 2160, Note_on_c, 0, 64, 90")) << csv;
  // The Bass clip starts at zero, so its note keeps tick 100.
  EXPECT_TRUE(has_line(csv, "3, 100, Note_on_c, 0, 36, 90")) << csv;
  EXPECT_TRUE(has_line(csv, "2, 0, Title_t, \"Keys\"")) << csv;

  // 5/3 is no meter a MIDI file can hold.
  session::Session bad = s;
  // The change is made on a copy with an engine of its own. A denominator of 512 is replaced, but
  // 3 is no power of two and fails the whole export.
  bad.tempo.meters = {{0, 5, 3}};
  Engine bad_engine(bad, {});
  auto refused = export_midi(bad_engine, std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "cannot write MIDI file: meter denominator 3 is not a power of two");
}

TEST(ExportMidi, TrackSelection) {
  session::Session s = session::Session::make("M", kRate);
  const ids::TrackId audio = add_track(s, track::TrackKind::Audio, "Audio");
  Engine only_audio(s, {});
  auto globals = export_midi(only_audio, std::nullopt);
  ASSERT_TRUE(globals);
  // Fourteen bytes are the complete header chunk: 4 of tag, 4 of length and 6 of data. The check
  // keeps the indexing below in range.
  ASSERT_GE(globals->size(), 14u);
  // Bytes 10 and 11 hold the track count, high byte first; the shift binds tighter than the or, so
  // no parentheses are needed.
  EXPECT_EQ((*globals)[10] << 8 | (*globals)[11], 1);  // the conductor track alone
  auto parsed = smf::read_smf(*globals);
  ASSERT_TRUE(parsed);
  // The session never set a tempo or meter, yet one of each is written from what a new session
  // starts with.
  EXPECT_EQ(parsed->globals.tempos.size(), 1u);
  EXPECT_EQ(parsed->globals.meters.size(), 1u);

  // An explicit list differs from no list: if it is empty or names only audio tracks the export is
  // refused, where nullopt above gave a file with just the conductor track.
  for (const auto& ids : {std::vector<ids::TrackId>{}, std::vector<ids::TrackId>{audio}}) {
    auto none = export_midi(only_audio, ids);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().to_string(),
              "bad parameters for `file.export_midi`: none of the requested tracks hold MIDI");
  }
}

TEST(ExportMidi, ReadBackKeepsEveryNote) {
  std::mt19937 rng(9);
  session::Session s = session::Session::make("M", kRate);
  // At 133 bpm a tick lasts 48000 * 60 / 133 / 960 = 22.56 samples, so random clip starts rarely
  // fall on a whole tick and the rounding gets exercised.
  s.tempo.tempos = {{0, 133.0}};
  // The expected notes for each track, in ticks from the start of the session, with both clips of
  // a track in one list.
  std::vector<std::vector<sequence::Note>> want;
  for (int t = 0; t < 3; ++t) {
    const ids::TrackId id = add_track(s, track::TrackKind::Midi, fmt::format("T{}", t));
    std::vector<sequence::Note> all;
    for (int c = 0; c < 2; ++c) {
      const std::int64_t start = std::uniform_int_distribution<std::int64_t>(0, kRate * 10)(rng);
      std::vector<sequence::Note> notes;
      // Velocities start at 1 because a MIDI note-on with velocity 0 means note-off. Starts run to
      // tick 20000 although the four-second clip ends near tick 8512 at this tempo, so the test
      // also demands that notes beyond the clip's end are exported.
      for (int i = 0; i < 40; ++i)
        notes.push_back(sequence::Note{static_cast<std::uint8_t>(std::uniform_int_distribution<int>(0, 127)(rng)),
                                       static_cast<std::uint8_t>(std::uniform_int_distribution<int>(1, 127)(rng)), 64,
                                       static_cast<std::uint8_t>(std::uniform_int_distribution<int>(0, 15)(rng)),
                                       std::uniform_int_distribution<std::int64_t>(0, 20000)(rng),
                                       std::uniform_int_distribution<std::int64_t>(1, 3000)(rng)});
      // The clip start is rounded to a tick once and then added to each note. Rounding every
      // note's sample position instead could differ by a tick.
      const std::int64_t shift = s.tempo.samples_to_ticks(start, kRate);
      // The loop works on copies, since `notes` must reach the clip with its starts still
      // relative.
      for (sequence::Note n : notes) {
        n.start += shift;
        all.push_back(n);
      }
      add_midi(s, id, start, std::move(notes));
    }
    want.push_back(std::move(all));
  }
  Engine engine(s, {});
  auto bytes = export_midi(engine, std::nullopt);
  ASSERT_TRUE(bytes);
  auto back = smf::read_smf(*bytes);
  ASSERT_TRUE(back) << back.error().to_string();
  // The reader returns the conductor's data in `globals`, so only the three note tracks are
  // counted here.
  ASSERT_EQ(back->tracks.size(), 3u);
  for (std::size_t t = 0; t < 3; ++t) {
    auto key = [](const sequence::Note& n) { return std::tuple(n.start, n.pitch, n.channel, n.length, n.velocity); };
    std::vector<std::tuple<std::int64_t, int, int, std::int64_t, int>> a, b;
    for (const auto& n : want[t]) a.emplace_back(key(n));
    for (const auto& n : back->tracks[t].sequence.notes) b.emplace_back(key(n));
    // The file orders notes by time and the expected list by clip. Sorting both makes the order
    // irrelevant while a lost or doubled note still shows.
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    EXPECT_EQ(a, b) << t;
  }
}

// --- clips -------------------------------------------------------------------------

struct ClipScene {
  session::Session s = session::Session::make("C", kRate);
  ids::TrackId track;
  // Listed in the order they are made, which the tests rely on: 0 and 1 are the two Vox clips, 2
  // is the muted one and 3 the one named with dots.
  std::vector<ids::ClipId> clips;
};

ClipScene clip_scene() {
  ClipScene sc;
  sc.track = add_track(sc.s, track::TrackKind::Audio, "A", mixer::ChannelFormat::Kind::Stereo);
  buffer::AudioBuffer b{.channels = {}, .sample_rate = kRate};
  std::mt19937 rng(1);
  // Peaks near 0.5 leave about 0.25 after the first clip's -6 dB, well above the level of 0.1 that
  // the render check requires.
  std::uniform_real_distribution<float> u(-0.5f, 0.5f);
  // One second of noise in each channel. The clips read no further than sample 12000, so none runs
  // past the end of its source.
  for (int c = 0; c < 2; ++c) {
    auto& ch = b.channels.emplace_back(kRate);
    for (float& v : ch) v = u(rng);
  }
  const ids::SourceId src = *add_source(sc.s, "noise", b, std::nullopt, FileFormat::Wav);
  auto audio_clip = [&](std::string name, std::int64_t start, std::int64_t length, std::int64_t offset) {
    clip::Clip c;
    c.id = ids::ClipId(*ids::allocate(sc.s.next_id));
    c.name = std::move(name);
    c.start = start;
    c.length = length;
    c.content = clip::AudioContent{src, offset};
    return c;
  };
  // Two clips named alike, one with gain and fades, one muted, one without a usable name.
  clip::Clip a = audio_clip("Vox", 0, 12000, 0);
  a.gain_db = -6.0f;
  a.fade_in.len = 2000;
  clip::Clip b2 = audio_clip("Vox", 14000, 6000, 100);
  clip::Clip muted = audio_clip("Muted", 22000, 5000, 0);
  muted.muted = true;
  clip::Clip odd = audio_clip("...", 30000, 3000, 10);
  // The id is noted before the clip is moved into the track. The clips do not overlap in time, so
  // rendering the span of one contains no other.
  for (clip::Clip* c : {&a, &b2, &muted, &odd}) {
    sc.clips.push_back(c->id);
    put(sc.s, sc.track, std::move(*c));
  }
  return sc;
}

TEST(ExportClips, FilesMatchTheRender) {
  if (!have_tool("ffprobe")) GTEST_SKIP() << "ffprobe is not installed";
  const fs::path dir = testing::scratch_dir("export_clips");
  const ClipScene sc = clip_scene();
  Engine engine(sc.s, {});
  std::vector<ids::ClipId> ids = sc.clips;
  ids.push_back(ids::ClipId(424242));  // unknown: skipped
  ids.push_back(sc.clips[0]);          // twice: written twice
  // Neither folder exists yet, so the export has to create both levels.
  const fs::path out = dir / "a" / "b";
  auto n = export_clips(engine, ids, out);
  ASSERT_TRUE(n) << n.error().to_string();
  // Four clips, less none for the unknown id, plus one for the repeat.
  EXPECT_EQ(*n, 5u);
  // Names in the order written, each with its index in sc.clips. The repeated first clip becomes
  // Vox-3 because Vox and Vox-2 are taken by then.
  const std::vector<std::pair<std::string, std::size_t>> files{
      {"Vox.wav", 0}, {"Vox-2.wav", 1}, {"Muted.wav", 2}, {"untitled.wav", 3}, {"Vox-3.wav", 0}};
  for (const auto& [name, index] : files) {
    const fs::path p = out / name;
    ASSERT_TRUE(fs::exists(p)) << name;
    // ffprobe prints fields in its own order, not the order asked for. For WAV, duration_ts counts
    // sample frames, so it must equal the clip's length.
    const auto probe = run("ffprobe -v error -show_entries stream=codec_name,channels,sample_rate,duration_ts "
                           "-of default=nw=1 " + shell_quote(p.string()));
    const clip::Clip& c = *engine.session().find_clip(sc.clips[index])->clip;
    EXPECT_EQ(probe.out, fmt::format("codec_name=pcm_s24le\nsample_rate=48000\nchannels=2\nduration_ts={}\n", c.length))
        << name;
    const auto bytes = testing::read_file(p);
    auto decoded = decode(bytes, std::string_view("wav"));
    ASSERT_TRUE(decoded);
    const auto render = mix::render_clips(engine.session(), sc.track, c.start, c.start + c.length);
    double diff = 0.0, level = 0.0;
    for (std::size_t ch = 0; ch < 2; ++ch)
      for (std::size_t i = 0; i < render[ch].size(); ++i) {
        diff = std::max(diff, std::fabs(double(decoded->buffer.channels[ch][i]) - render[ch][i]));
        level = std::max(level, std::fabs(double(render[ch][i])));
      }
    // Half a step of 24-bit audio, whose full scale is 2^23 = 8388608; the tiny addition allows
    // for double arithmetic.
    EXPECT_LE(diff, 0.5 / 8388608.0 + 1e-12) << name;
    // A muted clip still gets a file of its full length, filled with silence. For the others a
    // minimum level is required, or two silent signals would pass as a match.
    if (name == "Muted.wav") EXPECT_EQ(level, 0.0);
    else EXPECT_GT(level, 0.1) << name;
  }
}

TEST(ExportClips, ThePiecesOfACutAsTheyPlay) {
  // A clip with an equaliser and a compressor with 5 ms of lookahead, cut in three: each
  // exported piece, read back by sox, is the bounce over the piece (within the 24-bit
  // rounding), the later pieces on the chain of those before them.
  if (!have_tool("sox")) GTEST_SKIP() << "sox is not installed";
  const fs::path dir = testing::scratch_dir("export_pieces");
  session::Session s = session::Session::make("E", kRate);
  const ids::TrackId t = add_track(s, track::TrackKind::Audio, "Fx", mixer::ChannelFormat::Kind::Stereo);
  constexpr std::int64_t kLength = kRate * 2;
  buffer::AudioBuffer take{{}, kRate};
  std::mt19937 rng(9);
  std::uniform_real_distribution<float> u(-0.5f, 0.5f);
  for (int c = 0; c < 2; ++c) {
    auto& ch = take.channels.emplace_back(kLength, 0.0f);
    // Of every three blocks of 9000 samples the third is silent, so the compressor is both driven
    // and let go.
    for (std::size_t i = 0; i < ch.size(); ++i) ch[i] = (i / 9000) % 3 == 2 ? 0.0f : u(rng);  // bursts
  }
  const ids::SourceId src = *add_source(s, "take", take, std::nullopt, FileFormat::Wav);
  // Both inner cuts, 12000 and 65436, fall inside noise: blocks 1 and 7, and 7 % 3 = 1. An effect
  // that started afresh at a cut would therefore show in the comparison.
  const std::int64_t cuts[] = {0, kRate / 4, 4096 * 16 - 100, kLength};
  const std::string names[] = {"one", "two", "three"};
  std::vector<ids::ClipId> pieces;
  for (std::size_t k = 0; k < 3; ++k) {
    clip::Clip c;
    c.id = ids::ClipId(*ids::allocate(s.next_id));
    c.name = names[k];
    c.start = cuts[k];
    c.length = cuts[k + 1] - cuts[k];
    // Offset equals start, so the three pieces play the source without a gap or a jump.
    c.content = clip::AudioContent{src, cuts[k]};
    // Settings are stored under each clip's id, so every piece needs its own copy, and all copies
    // are equal, as a cut would leave them. The lookahead of 5 ms is 240 samples, enough to reach
    // across a cut.
    for (const auto& [name, value] : {std::pair{"eq.mid_gain", 6.0}, {"eq.hpf_on", 1.0}, {"comp.threshold", -24.0},
                                      {"comp.lookahead", 5.0}, {"comp.release", 400.0}})
      s.edit.values[fmt::format("clip_fx.{}.{}", c.id.value, name)] = value;
    pieces.push_back(c.id);
    put(s, t, std::move(c));
  }
  Engine engine(s, {});
  // The bounce runs half a second past the last piece; only its first kLength frames are compared.
  const auto bounce = mix::render_in_memory(engine.session(), 0, kLength + kRate / 2);
  auto n = export_clips(engine, pieces, dir);
  ASSERT_TRUE(n) << n.error().to_string();
  ASSERT_EQ(*n, 3u);
  for (std::size_t k = 0; k < 3; ++k) {
    SCOPED_TRACE(names[k]);
    const auto raw = run("sox " + shell_quote((dir / (names[k] + ".wav")).string()) + " -t f32 -");
    ASSERT_EQ(raw.status, 0) << raw.err;
    const auto frames = static_cast<std::size_t>(cuts[k + 1] - cuts[k]);
    // Two channels of 4-byte floats. This has to hold before the copies below, which read at
    // computed offsets.
    ASSERT_EQ(raw.out.size(), frames * 2 * 4);
    double worst = 0.0;
    for (std::size_t i = 0; i < frames; ++i)
      for (std::size_t ch = 0; ch < 2; ++ch) {
        float x;
        // Samples are interleaved, so frame 3 of the second channel lies at byte (3 * 2 + 1) * 4 =
        // 28. Copying avoids reading a float through a char buffer.
        std::memcpy(&x, raw.out.data() + (i * 2 + ch) * 4, 4);
        worst = std::max(worst, std::fabs(double(x) - bounce[ch][static_cast<std::size_t>(cuts[k]) + i]));
      }
    EXPECT_LE(worst, 0.5 / 8388608.0 + 1e-12);
  }
}

TEST(ExportClips, NeverWritesThroughWhatIsThere) {
  const fs::path dir = testing::scratch_dir("export_clips_links");
  const ClipScene sc = clip_scene();
  Engine engine(sc.s, {});
  const fs::path victim = dir / "victim";
  testing::write_text(victim, "precious");
  fs::create_symlink(victim, dir / "Muted.wav");
  // fs::exists follows links and reports a dangling one as absent, so an exporter relying on it
  // would take this name as free and create `nowhere`.
  fs::create_symlink(dir / "nowhere", dir / "Muted-2.wav");  // a dangling link
  auto n = export_clips(engine, std::vector<ids::ClipId>{sc.clips[2]}, dir);
  ASSERT_TRUE(n) << n.error().to_string();
  EXPECT_EQ(testing::read_text(victim), "precious");
  EXPECT_FALSE(fs::exists(dir / "nowhere"));
  // symlink_status does not follow links, so only a real file passes. The name is the third one
  // because both earlier names are occupied.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / "Muted-3.wav")));

  // A folder that cannot be made passes its error on.
  testing::write_text(dir / "file", "x");
  // The parent is an ordinary file, so no folder can be made beneath it.
  auto refused = export_clips(engine, std::vector<ids::ClipId>{sc.clips[0]}, dir / "file" / "sub");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().to_string().find("Not a directory"), std::string::npos) << refused.error().to_string();
}

}  // namespace
}  // namespace zadoziv::io
