// Audio import: files written by ffmpeg and sox decoded into sources, tracks and clips,
// checked against the tools' own reading of the same files; names, time references,
// target tracks and the failures that leave the session alone.

#include "engine/engine.hpp"
#include "files/import.hpp"
#include "files/import_detail.hpp"
#include "files/source.hpp"
#include "model/session.hpp"
#include "model/source.hpp"
#include "support/support.hpp"
#include "wav_bytes.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>

namespace zadoziv::io {
namespace {

namespace fs = std::filesystem;
using testing::fixture_dir;
using testing::make_fixture;
using testing::run;
using testing::shell_quote;

Engine blank_engine(std::uint32_t rate = 48000) { return Engine(session::Session::make("S", rate), {}); }

// A fixture made once per test run by a Debian tool ("{out}" is the file).
fs::path fixture(const std::string& name, const std::string& command) {
  const fs::path p = fixture_dir("import-audio") / name;
  const auto r = make_fixture(p, command);
  EXPECT_EQ(r.status, 0) << command << "\n" << r.err;
  return p;
}

std::string ffmpeg(const std::string& args) { return "ffmpeg -nostdin -hide_banner -loglevel error -y " + args + " {out}"; }

// What ffmpeg decodes from the file, as interleaved 32-bit floats at the file's rate.
std::vector<float> ffmpeg_samples(const fs::path& p) {
  const auto r = run("ffmpeg -nostdin -loglevel error -i " + shell_quote(p.string()) + " -f f32le -");
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<float> out(r.out.size() / 4);
  std::memcpy(out.data(), r.out.data(), out.size() * 4);
  return out;
}

// The file's rate and channel count as ffprobe reads them.
std::pair<std::uint64_t, std::uint64_t> probe(const fs::path& p) {
  const auto r = run("ffprobe -v error -select_streams a:0 -show_entries stream=sample_rate,channels"
                     " -of default=nw=1:nk=1 " + shell_quote(p.string()));
  std::istringstream in(r.out);
  std::uint64_t rate = 0, channels = 0;
  in >> rate >> channels;
  return {rate, channels};
}

struct Shape {
  const char* name;
  const char* make;
  mixer::ChannelFormat::Kind layout;
  FileFormat format;
};

// Every shape: frames and channels as ffmpeg reads them (converted to 48 kHz where the
// file is not), the track's layout for the channel count, and the recorded format.
TEST(ImportAudio, FilesMadeByTheTools) {
  const Shape shapes[] = {
      {"stereo48.wav", "-f lavfi -i sine=f=440:r=48000:d=1.5 -ac 2 -c:a pcm_s24le", mixer::ChannelFormat::Kind::Stereo,
       FileFormat::Wav},
      {"mono44.aiff", "-f lavfi -i sine=f=300:r=44100:d=1 -c:a pcm_s16be", mixer::ChannelFormat::Kind::Mono,
       FileFormat::Aiff},
      {"three.flac", "-f lavfi -i sine=f=500:r=48000:d=0.5 -af 'pan=3c|c0=c0|c1=0.5*c0|c2=0.25*c0'",
       mixer::ChannelFormat::Kind::Lcr, FileFormat::Flac},
      {"ten.wav", "-f lavfi -i sine=f=700:r=48000:d=0.25 -af 'aformat=channel_layouts=7.1,pan=hexadecagonal|c0=c0|c9=c0,channelmap=0|1|2|3|4|5|6|7|8|9' -c:a pcm_f32le",
       mixer::ChannelFormat::Kind::Stereo, FileFormat::Wav},
      {"six44.flac", "-f lavfi -i sine=f=200:r=44100:d=0.7 -af 'pan=5.1|c0=c0|c5=c0'", mixer::ChannelFormat::Kind::Surround51,
       FileFormat::Flac},
      {"stereo44.mp3", "-f lavfi -i sine=f=440:r=44100:d=1 -ac 2 -c:a libmp3lame -b:a 128k",
       mixer::ChannelFormat::Kind::Stereo, FileFormat::Mp3},
  };
  for (const Shape& c : shapes) {
    SCOPED_TRACE(c.name);
    const fs::path p = fixture(c.name, ffmpeg(c.make));
    const auto [rate, channels] = probe(p);
    ASSERT_GT(channels, 0u);
    const std::vector<float> oracle = ffmpeg_samples(p);
    const std::uint64_t file_frames = oracle.size() / channels;
    Engine e = blank_engine();
    const auto r = import_audio_bytes(e, c.name, testing::read_file(p), p.string(), false, {}, 960);
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ((*r)["channels"], channels);
    const double want = double(file_frames) * 48000.0 / double(rate);
    EXPECT_NEAR(double((*r)["frames"].get<std::uint64_t>()), want, 1.0);

    const session::Session& s = e.session();
    const source::Source& src = s.sources->back();
    EXPECT_EQ(src.id.value, (*r)["source"]);
    EXPECT_EQ(src.path, p.string());
    EXPECT_EQ(src.channels, channels);
    EXPECT_EQ(src.sample_rate, 48000u);
    EXPECT_EQ(src.format, c.format);
    EXPECT_TRUE(src.unsaved);
    const auto* t = s.track(ids::TrackId((*r)["track"].get<std::uint64_t>()));
    ASSERT_TRUE(t);
    EXPECT_EQ(t->kind, track::TrackKind::Audio);
    EXPECT_EQ(t->format.kind(), c.layout);
    EXPECT_EQ(t->name, fs::path(c.name).stem().string());
    ASSERT_EQ(t->active()->clips.size(), 1u);
    const clip::Clip& clip = t->active()->clips[0];
    EXPECT_EQ(clip.id.value, (*r)["clip"]);
    EXPECT_EQ(clip.start, 960);
    EXPECT_EQ(clip.length, std::int64_t(src.frames));
    EXPECT_EQ(clip.name, src.name);
    EXPECT_EQ(std::get<clip::AudioContent>(clip.content), (clip::AudioContent{src.id, 0}));
    // Ids follow the steps: source, track, clip.
    EXPECT_LT(src.id.value, t->id.value);
    EXPECT_LT(t->id.value, clip.id.value);

    const auto audio = s.pool.get(src.id);
    ASSERT_TRUE(audio);
    ASSERT_EQ(audio->peaks().size(), channels);
    if (rate == 48000 && c.format != FileFormat::Mp3) {
      // Lossless at the session rate: the very samples ffmpeg decodes.
      ASSERT_EQ(audio->frames(), file_frames);
      std::size_t differ = 0;
      for (std::size_t i = 0; i < file_frames; ++i)
        for (std::size_t ch = 0; ch < channels; ++ch)
          differ += audio->channel(ch)[i] != oracle[i * channels + ch];
      EXPECT_EQ(differ, 0u);
    }
  }
}

TEST(ImportAudio, BroadcastWaveReferenceFollowsTheRate) {
  const fs::path p = fixture("bwf44.wav", ffmpeg("-f lavfi -i sine=r=44100:d=0.1 -write_bext 1 -metadata time_reference=44100"));
  Engine e = blank_engine();
  ASSERT_TRUE(import_audio_bytes(e, "bwf44.wav", testing::read_file(p), std::nullopt, false, {}, 0));
  EXPECT_EQ(e.session().sources->back().time_reference, 48000u);

  EXPECT_EQ(time_reference_at(44100, 48000, 48000), 44100u);  // the session's own rate
  EXPECT_EQ(time_reference_at(7, 0, 48000), 7u);
  EXPECT_EQ(time_reference_at(1, 96000, 48000), 1u);  // 0.5 rounds up
  EXPECT_EQ(time_reference_at(UINT64_MAX, 8000, 768000), UINT64_MAX);
  EXPECT_EQ(time_reference_at(UINT64_MAX, 96000, 48000), UINT64_MAX / 2 + 1);
}

using test::wav;

TEST(ImportAudio, NamesAndHints) {
  Engine e = blank_engine();
  // The hint is lower-cased; the stem keeps its case and inner dots.
  auto r = import_audio_bytes(e, "Loop.WAV", wav(48000, 1, 100), std::nullopt, false, {}, 0);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(e.session().sources->back().name, "Loop");
  EXPECT_EQ(e.session().sources->back().path, "Audio Files/Loop.wav");
  r = import_audio_bytes(e, "take.01.wav", wav(48000, 1, 100), std::nullopt, false, {}, 0);
  ASSERT_TRUE(r);
  EXPECT_EQ(e.session().track(ids::TrackId((*r)["track"].get<std::uint64_t>()))->name, "take.01");
  // A second file of the same name: a unique track name and a unique provisional path.
  r = import_audio_bytes(e, "Loop.wav", wav(48000, 1, 100), std::nullopt, false, {}, 0);
  ASSERT_TRUE(r);
  EXPECT_EQ(e.session().sources->back().path, "Audio Files/Loop-2.wav");
  EXPECT_NE(e.session().track(ids::TrackId((*r)["track"].get<std::uint64_t>()))->name, "Loop");
  // A stem that is not UTF-8: the source keeps the name as given, the track is "Audio".
  const std::string bad = "\xFF\xFE.wav";
  r = import_audio_bytes(e, bad, wav(48000, 1, 100), std::nullopt, false, {}, 0);
  ASSERT_TRUE(r);
  EXPECT_EQ(e.session().track(ids::TrackId((*r)["track"].get<std::uint64_t>()))->name.rfind("Audio", 0), 0u);
  EXPECT_EQ(e.session().sources->back().name, bad);
  // Keys in sorted order.
  EXPECT_EQ(r->dump().find("{\"channels\":"), 0u);
}

TEST(ImportAudio, FailuresLeaveTheEngineAlone) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    const char* text;  // the start of the error
  };
  const std::vector<std::uint8_t> garbage(200, 0x5A);
  const Case cases[] = {
      {"noise.wav", garbage, "noise.wav: "},
      {"empty.wav", wav(48000, 2, 0), "empty.wav: no audio"},
      {"empty.bin", {}, "empty.bin: "},
  };
  for (const Case& c : cases) {
    Engine e = blank_engine();
    const auto before = e.snapshot();
    const auto rev = e.revision();
    const auto r = import_audio_bytes(e, c.name, c.bytes, std::nullopt, false, {}, 0);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().kind(), EngineError::Kind::Io);
    EXPECT_EQ(r.error().to_string().rfind(c.text, 0), 0u) << r.error().to_string();
    EXPECT_EQ(e.snapshot(), before);
    EXPECT_EQ(e.revision(), rev);
    EXPECT_FALSE(e.modified());
  }
  // A track that does not exist.
  Engine e = blank_engine();
  const auto r = import_audio_bytes(e, "a.wav", wav(48000, 1, 10), std::nullopt, true, ids::TrackId(77), 0);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "a.wav: no track 77");
  EXPECT_TRUE(e.session().sources->empty());
  // An exhausted id counter.
  auto s = session::Session::make("S", 48000);
  s.next_id = ids::kExhausted;
  Engine full(std::move(s), {});
  EXPECT_FALSE(import_audio_bytes(full, "a.wav", wav(48000, 1, 10), std::nullopt, false, {}, 0));
  EXPECT_TRUE(full.session().sources->empty());
  EXPECT_TRUE(full.session().tracks.empty());
}

// A file shorter than its header (made by sox, cut by truncate) is taken with the frames
// it holds, as sox reads them, and the answer names it with how many of the frames its
// header declares (as soxi reads them from the whole file) were read: from the open file
// (WAV, and FLAC, whose STREAMINFO declares its length) and from its bytes (AIFF). The
// whole file says nothing.
TEST(ImportAudio, AFileCutShortIsTakenWithAWord) {
  if (!testing::have_tool("sox")) GTEST_SKIP() << "sox is not installed";
  for (const std::string ext : {"wav", "aiff", "flac"}) {
    SCOPED_TRACE(ext);
    const fs::path whole = fixture("whole." + ext, "sox -n -r 48000 -c 2 -b 16 {out} synth 1 sine 440");
    const fs::path cut = fixture_dir("import-audio") / ("cut." + ext);
    fs::copy_file(whole, cut, fs::copy_options::overwrite_existing);
    // Half a second and half a frame; a compressed file to half its length.
    fs::resize_file(cut, ext == "flac" ? fs::file_size(whole) / 2 : fs::file_size(whole) - 24000 * 4 - 2);
    const auto soxi = run("soxi -s " + shell_quote(whole.string()));
    ASSERT_EQ(soxi.status, 0) << soxi.err;
    const std::uint64_t declared = std::stoull(soxi.out);
    const std::uint64_t present = run("sox " + shell_quote(cut.string()) + " -t raw -").out.size() / 4;
    if (ext == "flac") {
      ASSERT_LT(present, declared * 3 / 4);
    } else {
      ASSERT_EQ(present, declared - 24000 - 1);
    }
    for (const fs::path& p : {whole, cut}) {
      Engine e = blank_engine();
      const std::string name = p.filename().string();
      std::expected<json::Value, EngineError> r = std::unexpected(EngineError::io(""));
      if (ext != "aiff") {
        const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
        std::vector<std::uint8_t> buffer;
        r = import_audio_file(e, name, fd, buffer, p.string(), false, {}, 0);
        ::close(fd);
      } else {
        r = import_audio_bytes(e, name, testing::read_file(p), p.string(), false, {}, 0);
      }
      ASSERT_TRUE(r) << r.error().to_string();
      if (p == whole) {
        EXPECT_EQ((*r)["frames"], declared);
        EXPECT_FALSE(r->contains("cut_short"));
        continue;
      }
      EXPECT_EQ((*r)["frames"], present);
      EXPECT_EQ((*r)["cut_short"], fmt::format("{}: the file is shorter than its header ({} of {} frames read)", name,
                                               present, declared));
    }
  }
}

TEST(ImportAudio, OntoAGivenTrack) {
  Engine e = blank_engine();
  auto first = import_audio_bytes(e, "a.wav", wav(48000, 2, 4800), std::nullopt, false, {}, 0);
  ASSERT_TRUE(first);
  const ids::TrackId t((*first)["track"].get<std::uint64_t>());
  // A mono file onto the stereo track, over the middle of the first clip: no channel
  // check, and the range it covers is cleared.
  auto second = import_audio_bytes(e, "b.wav", wav(48000, 1, 1000), std::nullopt, true, t, 1000);
  ASSERT_TRUE(second);
  EXPECT_EQ((*second)["track"], t.value);
  EXPECT_EQ(e.session().tracks.size(), 1u);
  const auto& clips = e.session().track(t)->active()->clips;
  ASSERT_EQ(clips.size(), 3u);
  EXPECT_EQ(clips[0].length, 1000);
  EXPECT_EQ(clips[1].name, "b");
  EXPECT_EQ(clips[2].start, 2000);

  // A track whose active playlist indexes none gets a pass playlist for the clip.
  {
    auto& tr = e.session_mut().tracks[0].mut();
    tr.active_playlist = 9;
  }
  auto third = import_audio_bytes(e, "c.wav", wav(48000, 1, 10), std::nullopt, true, t, 0);
  ASSERT_TRUE(third);
  const track::Track* tr = e.session().track(t);
  ASSERT_EQ(tr->playlists.size(), 2u);
  EXPECT_EQ(tr->active_playlist, 1u);
  EXPECT_EQ(tr->playlists[1].name, tr->name + ".02");
  ASSERT_EQ(tr->active()->clips.size(), 1u);
  EXPECT_EQ(tr->active()->clips[0].id.value, (*third)["clip"]);
  EXPECT_EQ(tr->playlists[0].clips.size(), 3u);
}

TEST(ImportAudio, RateConversionAndOneFrame) {
  Engine e = blank_engine(96000);
  const auto r = import_audio_bytes(e, "a.wav", wav(48000, 1, 1), std::nullopt, false, {}, -5);
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["frames"], 2u);
  const auto& c = e.session().tracks[0]->active()->clips[0];
  EXPECT_EQ(c.start, -5);  // used as given
  EXPECT_EQ(c.length, 2);
}

// A conversion whose channels would pass the resampler's 2^28 frames is refused at the
// first block, with the import's own text, though all channels together stay under the
// import's 2^30 samples; one just inside keeps every frame. A rate of 0 is refused too.
TEST(ImportAudio, ConversionsPastTheResamplersLengthAreRefusedUpFront) {
  constexpr std::uint64_t kCap = std::uint64_t{1} << 28;
  // 10,000 frames at 1 Hz make 480,000,000 at 48 kHz.
  Engine e = blank_engine();
  const auto before = e.snapshot();
  const auto r = import_audio_bytes(e, "slow.wav", wav(1, 1, 10000), std::nullopt, false, {}, 0);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "slow.wav: file is too large to import");
  EXPECT_EQ(e.snapshot(), before);
  // The same estimate refuses a buffer handed over whole.
  buffer::AudioBuffer slow{.channels = {std::vector<float>(kCap / 48000 + 1, 0.25f)}, .sample_rate = 1};
  EXPECT_FALSE(at_rate(std::move(slow), 48000, kMaxDecodedSamples));
  buffer::AudioBuffer inside{.channels = {std::vector<float>(100, 0.25f)}, .sample_rate = 1};
  EXPECT_EQ(at_rate(std::move(inside), 480, kMaxDecodedSamples)->frames(), 48000u);
  // No rate at all.
  std::vector<std::uint8_t> zero = wav(8000, 1, 100);
  std::fill(zero.begin() + 24, zero.begin() + 28, 0);
  EXPECT_FALSE(decode_at_rate(zero, "wav", 48000, kMaxDecodedSamples));

  if (!std::getenv("ZADOZIV_LONG_TESTS")) GTEST_SKIP() << "the files near the cap need ZADOZIV_LONG_TESTS=1";
  // 100 minutes at 8 kHz into a 48 kHz session: 288,000,000 frames, refused.
  const fs::path long_file = fixture("100min8k.wav", "sox -r 8000 -n -c 1 -b 16 {out} synth 6000 sine 440 vol 0.5");
  const auto refused = import_audio_bytes(e, "100min8k.wav", testing::read_file(long_file), std::nullopt, false, {}, 0);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "100min8k.wav: file is too large to import");
  EXPECT_EQ(e.snapshot(), before);
  // Just under the cap: every frame, as many as soxi counts times the rate ratio.
  const fs::path under = fixture("under8k.wav", "sox -r 8000 -n -c 1 -b 16 {out} synth 44739242s sine 440 vol 0.5");
  const auto counted = run("soxi -s " + shell_quote(under.string()));
  ASSERT_EQ(counted.status, 0) << counted.err;
  const double n = std::stod(counted.out);
  ASSERT_EQ(n, 44739242.0);  // round(n x 6) is 268,435,452, 4 frames inside the cap
  const auto kept = import_audio_bytes(e, "under8k.wav", testing::read_file(under), std::nullopt, false, {}, 0);
  ASSERT_TRUE(kept) << kept.error().to_string();
  const double frames = double((*kept)["frames"].get<std::uint64_t>());
  EXPECT_LE(std::fabs(frames - std::round(n * 6.0)), 1.0) << frames << " for " << n;
  EXPECT_LE(frames, double(kCap));
}

}  // namespace
}  // namespace zadoziv::io
