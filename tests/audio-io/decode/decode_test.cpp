// Decoding every supported file: a corpus made at test time by ffmpeg, flac and sox is
// decoded and compared with the source samples (lossless) or with ffmpeg's own decode
// (lossy); patched files are refused by the pre-flight checks with their exact texts;
// the limits, the corrupt-packet budget and the road choices are checked on small files.
#include "audio-io/decode.hpp"
#include "audio-io/flac.hpp"
#include "audio-io/wav.hpp"
#include "base/checksum.hpp"

#include "util.hpp"

#include <fmt/format.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <numeric>
#include <sstream>

namespace zadoziv {
namespace {

using namespace dtest;
using zadoziv::testing::read_file;
using zadoziv::testing::run;

// One second of stereo music-like signal: two sines and a little noise.
buffer::AudioBuffer source(std::uint32_t rate = 44100, std::size_t frames = 44100) {
  buffer::AudioBuffer b;
  b.sample_rate = rate;
  std::mt19937 g(5);
  std::uniform_real_distribution<float> n(-0.01f, 0.01f);
  for (int c = 0; c < 2; ++c) {
    std::vector<float> v(frames);
    for (std::size_t i = 0; i < frames; ++i)
      v[i] = 0.4f * std::sin(0.0627f * (c + 1) * static_cast<float>(i)) +
             0.2f * std::sin(0.0031f * static_cast<float>(i)) + n(g);
    b.channels.push_back(std::move(v));
  }
  return b;
}

Bytes wav_of(const buffer::AudioBuffer& b, EncodeDepth d) {
  auto r = wav::encode(b, d, false, std::nullopt);
  EXPECT_TRUE(r);
  return r ? *r : Bytes{};
}

void sh(const std::string& cmd) {
  auto r = run(cmd);
  ASSERT_EQ(r.status, 0) << cmd << "\n" << r.err;
}

Decoded must_decode(const fs::path& f) {
  const Bytes b = read_file(f);
  auto ext = f.extension().string();
  auto r = decode(b, ext);
  EXPECT_TRUE(r) << f << ": " << (r ? "" : r.error().to_string());
  return r ? std::move(*r) : Decoded{};
}

std::string decode_error(const Bytes& b, std::optional<std::string_view> ext = std::nullopt) {
  auto r = decode(b, ext);
  return r ? "ok" : r.error().to_string();
}

struct Probe {
  int channels = 0;
  int rate = 0;
  std::uint64_t frames = 0;
};
// Channels, rate and decoded length as ffprobe counts them (the samples of every
// decoded frame).
Probe ffprobe(const fs::path& f) {
  Probe p;
  auto s = run("ffprobe -v error -select_streams a:0 -show_entries stream=channels,sample_rate:frame=nb_samples "
               "-of compact " + q(f));
  EXPECT_EQ(s.status, 0) << s.err;
  std::istringstream in(s.out);
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    for (std::string kv; std::getline(fields, kv, '|');) {
      const auto eq = kv.find('=');
      if (eq == std::string::npos) continue;
      const std::string k = kv.substr(0, eq), v = kv.substr(eq + 1);
      if (k == "nb_samples") p.frames += std::stoull(v);
      if (k == "channels") p.channels = std::stoi(v);
      if (k == "sample_rate") p.rate = std::stoi(v);
    }
  }
  return p;
}

// ffmpeg's decodes of several files to 32-bit float, in one run.
std::vector<std::vector<float>> ffmpeg_f32(const std::vector<fs::path>& files) {
  std::string cmd = "ffmpeg -v error -y";
  for (const auto& f : files) cmd += " -i " + q(f);
  for (std::size_t i = 0; i < files.size(); ++i)
    cmd += fmt::format(" -map {}:a -f f32le {}", i, q(files[i].string() + ".f32"));
  sh(cmd);
  std::vector<std::vector<float>> out;
  for (const auto& f : files) {
    const Bytes raw = read_file(f.string() + ".f32");
    std::vector<float> v(raw.size() / 4);
    std::memcpy(v.data(), raw.data(), v.size() * 4);
    out.push_back(std::move(v));
  }
  return out;
}

struct CorpusFiles {
  fs::path dir;
  fs::path src16, src24;
  buffer::AudioBuffer in16, in24;  // the sources as our own reader sees them
};

CorpusFiles sources(const std::string& name) {
  CorpusFiles c;
  c.dir = zadoziv::testing::scratch_dir(name);
  c.src16 = c.dir / "src16.wav";
  c.src24 = c.dir / "src24.wav";
  write_bytes(c.src16, wav_of(source(), EncodeDepth::Int16));
  write_bytes(c.src24, wav_of(source(), EncodeDepth::Int24));
  c.in16 = decode(read_file(c.src16), "wav")->buffer;
  c.in24 = decode(read_file(c.src24), "wav")->buffer;
  return c;
}

TEST(Decode, LosslessCorpusEqualsTheSource) {
  const auto c = sources("decode_lossless");
  const std::string ff = "ffmpeg -v error -y -i ";
  struct Row {
    const char* file;
    std::string cmd;  // a tool's command, or "0 args" / "1 args": ffmpeg from src16 / src24
    bool deep;  // from the 24-bit source
    FileFormat format;
    SampleFormat sample_format;
  };
  const std::string s16 = q(c.src16), s24 = q(c.src24);
  const auto out = [&](const char* f) { return q(c.dir / f); };
  const std::vector<Row> rows = {
      {"ff.flac", "0 -c:a flac", false, FileFormat::Flac, SampleFormat::Int16},
      {"ff24.flac", "1 -c:a flac", true, FileFormat::Flac, SampleFormat::Int24},
      {"cli.flac", "flac -s -f -o " + out("cli.flac") + " " + s16, false, FileFormat::Flac, SampleFormat::Int16},
      {"sox.flac", "sox " + s24 + " " + out("sox.flac"), true, FileFormat::Flac, SampleFormat::Int24},
      {"alac.m4a", "0 -c:a alac", false, FileFormat::Alac, SampleFormat::Int16},
      {"alac24.m4a", "1 -c:a alac", true, FileFormat::Alac, SampleFormat::Int24},
      {"alac.caf", "0 -c:a alac", false, FileFormat::Caf, SampleFormat::Int16},
      {"pcm.caf", "0 -c:a pcm_s16be", false, FileFormat::Caf, SampleFormat::Int16},
      {"pcm24.caf", "1 -c:a pcm_s24le", true, FileFormat::Caf, SampleFormat::Int24},
      {"flac.mka", "0 -c:a flac", false, FileFormat::Flac, SampleFormat::Int16},
  };
  // The ffmpeg rows ("input args") in one run; the other tools on their own.
  std::string all = ff + s16 + " -i " + s24;
  for (const auto& r : rows) {
    if (r.cmd[0] == '0' || r.cmd[0] == '1') all += " -map " + r.cmd.substr(0, 1) + ":a" + r.cmd.substr(1) + " " + out(r.file);
    else sh(r.cmd);
  }
  sh(all);
  for (const auto& r : rows) {
    SCOPED_TRACE(r.file);
    const Decoded d = must_decode(c.dir / r.file);
    EXPECT_EQ(d.info.format, r.format);
    EXPECT_EQ(d.info.sample_format, r.sample_format);
    EXPECT_EQ(d.info.sample_rate, 44100u);
    EXPECT_EQ(d.info.channels, 2u);
    EXPECT_EQ(d.info.frames, 44100u);
    EXPECT_EQ(d.buffer.channels, (r.deep ? c.in24 : c.in16).channels);
  }
}

TEST(Decode, LossyCorpusMatchesFfmpeg) {
  const auto c = sources("decode_lossy");
  const std::string ff = "ffmpeg -v error -y -i " + q(c.src16);
  struct Row {
    const char* file;
    const char* args;
    FileFormat format;
  };
  const Row rows[] = {
      {"lame.mp3", "-c:a libmp3lame -b:a 128k", FileFormat::Mp3},
      {"aac.m4a", "-c:a aac -b:a 128k", FileFormat::Aac},
      {"adts.aac", "-c:a aac -b:a 96k -f adts", FileFormat::Aac},
      {"vorbis.ogg", "-c:a libvorbis", FileFormat::Ogg},
      {"vorbis.mka", "-c:a libvorbis", FileFormat::Ogg},
      {"vorbis.webm", "-c:a libvorbis", FileFormat::Ogg},
      {"opus.opus", "-c:a libopus", FileFormat::Ogg},
      {"ima.wav", "-c:a adpcm_ima_wav", FileFormat::Wav},
      {"ms.wav", "-c:a adpcm_ms", FileFormat::Wav},
      {"alaw.wav", "-c:a pcm_alaw", FileFormat::Wav},
      {"mulaw.wav", "-c:a pcm_mulaw", FileFormat::Wav},
  };
  std::string all = ff;
  std::vector<fs::path> files;
  for (const auto& r : rows) {
    all += std::string(" ") + r.args + " " + q(c.dir / r.file);
    files.push_back(c.dir / r.file);
  }
  sh(all);
  const auto refs = ffmpeg_f32(files);
  for (std::size_t k = 0; k < files.size(); ++k) {
    const auto& r = rows[k];
    SCOPED_TRACE(r.file);
    const fs::path f = files[k];
    const Decoded d = must_decode(f);
    const Probe p = ffprobe(f);
    EXPECT_EQ(d.info.format, r.format);
    EXPECT_EQ(d.info.sample_format, SampleFormat::Unknown);
    EXPECT_EQ(static_cast<int>(d.info.channels), p.channels);
    EXPECT_EQ(static_cast<int>(d.info.sample_rate), p.rate);
    EXPECT_EQ(d.info.frames, p.frames);
    const auto& ref = refs[k];
    ASSERT_EQ(ref.size(), d.info.frames * d.info.channels);
    float worst = 0;
    for (std::size_t i = 0; i < d.info.frames; ++i)
      for (std::size_t ch = 0; ch < d.info.channels; ++ch)
        worst = std::max(worst, std::abs(ref[i * d.info.channels + ch] - d.buffer.channels[ch][i]));
    EXPECT_LE(worst, 1e-6f);
  }
  // Gapless MP3: the encoder delay and padding are gone.
  EXPECT_EQ(must_decode(c.dir / "lame.mp3").info.frames, 44100u);
}

// Finds the first occurrence of `tag` at or after `from`.
std::size_t find(const Bytes& b, std::string_view tag, std::size_t from = 0) {
  auto it = std::search(b.begin() + static_cast<std::ptrdiff_t>(from), b.end(), tag.begin(), tag.end());
  EXPECT_NE(it, b.end()) << tag;
  return static_cast<std::size_t>(it - b.begin());
}
void set_be32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}
void set_be64(Bytes& b, std::size_t at, std::uint64_t v) {
  set_be32(b, at, static_cast<std::uint32_t>(v >> 32));
  set_be32(b, at + 4, static_cast<std::uint32_t>(v));
}
void set_le32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint32_t get_be32(const Bytes& b, std::size_t at) {
  return std::uint32_t(b[at]) << 24 | b[at + 1] << 16 | b[at + 2] << 8 | b[at + 3];
}
std::uint32_t get_le32(const Bytes& b, std::size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | std::uint32_t(b[at + 3]) << 24;
}
// The contents offset of the first FLAC metadata block of `type`.
std::size_t flac_block(const Bytes& b, int type) {
  std::size_t p = 4;
  while (p + 4 <= b.size()) {
    const std::uint32_t h = get_be32(b, p);
    if (static_cast<int>((h >> 24) & 0x7F) == type) return p + 4;
    if (h >> 31) break;
    p += 4 + (h & 0xFFFFFF);
  }
  ADD_FAILURE() << "no block " << type;
  return 0;
}

TEST(Decode, PatchedCorpusIsRefusedBeforeDecoding) {
  const auto c = sources("decode_patched");
  const fs::path m4a = c.dir / "tagged.m4a", caf = c.dir / "alac.caf", png = c.dir / "p.png", fl = c.dir / "pic.flac";
  sh("ffmpeg -v error -y -i " + q(c.src16) + " -f lavfi -i color=c=red:s=2x2:d=0.1 -map 0:a -c:a aac -metadata title=hello " +
     q(m4a) + " -map 0:a -c:a alac " + q(caf) + " -map 1:v -frames:v 1 " + q(png));
  sh("flac -s -f --picture=" + q(png) + " -T TITLE=hello -T ARTIST=someone -o " + q(fl) + " " + q(c.src16));
  const Bytes mp4 = read_file(m4a), cf = read_file(caf), fb = read_file(fl);
  // The unpatched files decode.
  for (const auto* b : {&mp4, &cf, &fb}) EXPECT_EQ(decode_error(*b), "ok");

  struct Row {
    const char* name;
    Bytes file;
    const char* want;
  };
  std::vector<Row> rows;
  {
    Bytes b = mp4;
    set_be32(b, find(b, "stsz") + 12, 0x3FFFFFFF);
    rows.push_back({"stsz count", b, "malformed audio: MP4 sample table is larger than the file"});
  }
  {
    Bytes b = mp4;
    set_be32(b, find(b, "stco") + 8, 0x3FFFFFFF);
    rows.push_back({"stco count", b, "malformed audio: MP4 sample table is larger than the file"});
  }
  {
    Bytes b = mp4;
    set_be32(b, find(b, "hdlr", find(b, "mdia")) - 4, 0x7FFFFFFF);
    rows.push_back({"hdlr size", b, "malformed audio: MP4 `hdlr` atom is larger than the file"});
  }
  {
    Bytes b = mp4;
    set_be32(b, find(b, "data", find(b, "ilst")) - 4, 0x7FFFFFFF);
    rows.push_back({"ilst data size", b, "malformed audio: MP4 `data` atom is larger than the file"});
  }
  {
    Bytes b = cf;
    set_be64(b, find(b, "pakt") + 12, 1ull << 40);
    rows.push_back({"pakt count", b, "malformed audio: CAF packet table is larger than the file"});
  }
  {
    Bytes b = cf;
    set_be64(b, find(b, "kuki") + 4, 1ull << 40);
    rows.push_back({"kuki size", b, "malformed audio: CAF magic cookie is larger than the file"});
  }
  {
    Bytes b = fb;
    const std::size_t p = flac_block(b, 6);
    const std::size_t mime = get_be32(b, p + 4);
    const std::size_t desc = get_be32(b, p + 8 + mime);
    const std::size_t len_at = p + 8 + mime + 4 + desc + 16;
    set_be32(b, len_at, get_be32(b, len_at) + 1);
    rows.push_back({"PICTURE data length", b, "malformed audio: a FLAC metadata field is larger than its block"});
  }
  {
    Bytes b = fb;
    const std::size_t p = flac_block(b, 4);
    const std::size_t first = p + 4 + get_le32(b, p) + 4;
    set_le32(b, first, get_le32(b, first) + 1000);
    rows.push_back({"VORBIS_COMMENT length", b, "malformed audio: a FLAC metadata field is larger than its block"});
  }
  for (const auto& r : rows) EXPECT_EQ(decode_error(r.file), r.want) << r.name;
}

long peak_rss_kb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

Bytes flac_declaring(std::uint64_t channels, std::uint32_t rate, std::uint64_t total) {
  buffer::AudioBuffer b;
  b.sample_rate = rate;
  b.channels.assign(channels, std::vector<float>(10, 0.25f));
  Bytes f = *flac::encode(b, EncodeDepth::Int16, false);
  const auto si = flac::stream_info(channels, rate, 16, total);
  std::copy(si.begin(), si.end(), f.begin() + 4);
  return f;
}

TEST(Decode, DeclaredLengthLimit) {
  // 2^31 samples declared: refused before anything is allocated for them.
  EXPECT_EQ(decode_error(flac_declaring(1, 44100, 1ull << 31)),
            "audio too large: 2147483648 samples exceeds the decode limit");
  EXPECT_LT(peak_rss_kb(), 100 * 1024);
  // 30 minutes of 8 channels at 48 kHz pass the check; at 96 kHz they do not.
  auto ok = decode(flac_declaring(8, 48000, 30ull * 60 * 48000), "flac");
  ASSERT_TRUE(ok) << ok.error().to_string();
  EXPECT_EQ(ok->info.frames, 10u);
  EXPECT_EQ(decode_error(flac_declaring(8, 96000, 30ull * 60 * 96000)),
            "audio too large: 1382400000 samples exceeds the decode limit");
  // The own WAV road reads only what is present, whatever the header says.
  Bytes w = wav_of(source(44100, 100), EncodeDepth::Int16);
  set_le32(w, find(w, "data") + 4, 0xFFFFFFF0u);
  auto r = decode(w);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->info.frames, 100u);
  EXPECT_LT(peak_rss_kb(), 100 * 1024);
}

// A FLAC stream of `frames` silent frames of 4096 samples each, with the
// frames listed in `bad` damaged (a flipped sample bit, so the CRC fails).
Bytes flac_with_bad_frames(std::size_t frames, const std::vector<bool>& bad) {
  buffer::AudioBuffer b;
  b.sample_rate = 8000;
  b.channels.assign(1, std::vector<float>(frames * 4096, 0.0f));
  Bytes f = *flac::encode(b, EncodeDepth::Int16, false);
  // Silent frames are CONSTANT subframes: header, subframe byte, 16-bit value, CRC-16.
  std::size_t p = 42;
  for (std::size_t k = 0; k < frames; ++k) {
    const std::size_t number = k < 128 ? 1 : k < 2048 ? 2 : 3;
    const std::size_t len = 4 + number + 2 + 1 + 3 + 2;
    if (bad[k]) f[p + len - 4] ^= 0x01;
    p += len;
  }
  EXPECT_EQ(p, f.size());
  return f;
}

TEST(Decode, CorruptPacketBudget) {
  // 1001 damaged frames before any audio: refused.
  EXPECT_EQ(decode_error(flac_with_bad_frames(1001, std::vector<bool>(1001, true))),
            "malformed audio: no decodable packets: FLAC__STREAM_DECODER_ERROR_STATUS_FRAME_CRC_MISMATCH");
  // 1000 damaged frames, then a good one: decoded.
  std::vector<bool> bad(1001, true);
  bad[1000] = false;
  auto r = decode(flac_with_bad_frames(1001, bad));
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_GE(r->info.frames, 4096u);
  // One good frame first: any number of damaged ones after it are skipped.
  std::vector<bool> late(1200, true);
  late[0] = false;
  auto l = decode(flac_with_bad_frames(1200, late));
  ASSERT_TRUE(l) << l.error().to_string();
  EXPECT_GE(l->info.frames, 4096u);
}

// A stream that declares no length and grows past 2^30 samples fails at the decoded
// limit. It needs about 6 GB of memory, so it runs only with ZADOZIV_LONG_TESTS=1.
TEST(Decode, DecodedLengthLimitLong) {
  if (!std::getenv("ZADOZIV_LONG_TESTS")) GTEST_SKIP() << "set ZADOZIV_LONG_TESTS=1";
  buffer::AudioBuffer b;
  b.sample_rate = 48000;
  b.channels.assign(8, std::vector<float>(4096, 0.0f));
  const Bytes one = *flac::encode(b, EncodeDepth::Int16, false);  // STREAMINFO says 4096
  Bytes f(one.begin(), one.begin() + 42);
  const auto si = flac::stream_info(8, 48000, 16, 0);  // length unknown
  std::copy(si.begin(), si.end(), f.begin() + 4);
  // The same silent frame 32,769 times: one frame more than 2^30 samples.
  for (int k = 0; k < (1 << 15) + 1; ++k) f.insert(f.end(), one.begin() + 42, one.end());
  EXPECT_EQ(decode_error(f), "audio too large: decoded audio exceeds the 4 GiB limit");
}

// Frames whose channel count changes: each channel list grows by the frames that carry
// it, so the lists differ in length and the result is the shortest.
TEST(Decode, FramesWithChangingChannelCounts) {
  const auto st = mixed(2, 4196, 44100, 21), mo = mixed(1, 4196, 44100, 22);
  const Bytes s = *flac::encode(st, EncodeDepth::Int16, false), m = *flac::encode(mo, EncodeDepth::Int16, false);
  // Each stream has a frame of 4096 and one of 100; the second frames start after the
  // first ones, found by their sync codes.
  const auto second = [](const Bytes& f) {
    for (std::size_t i = f.size() - 3; i > 43; --i)
      if (f[i] == 0xFF && f[i + 1] == 0xF8 && f[i + 4] == 0x01) return i;
    ADD_FAILURE();
    return std::size_t{0};
  };
  const std::size_t s1 = second(s), m1 = second(m);
  Bytes f(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(s1));                // header, stereo frame 0
  f.insert(f.end(), m.begin() + static_cast<std::ptrdiff_t>(m1), m.end());       // mono frame 1
  f.insert(f.end(), s.begin() + static_cast<std::ptrdiff_t>(s1), s.end());       // stereo frame 1
  auto r = decode(f);
  ASSERT_TRUE(r) << r.error().to_string();
  ASSERT_EQ(r->buffer.channels.size(), 2u);
  EXPECT_EQ(r->buffer.channels[0].size(), 4296u);
  EXPECT_EQ(r->buffer.channels[1].size(), 4196u);
  EXPECT_EQ(r->info.frames, 4196u);
  const auto ints = quantized(st, 16);
  EXPECT_EQ(r->buffer.channels[1][4100], static_cast<float>(ints[1][4100]) / 32768.0f);
  EXPECT_EQ(r->buffer.channels[0][4200], static_cast<float>(ints[0][4100]) / 32768.0f);
}

TEST(Decode, RoadsAndFormats) {
  const auto dir = zadoziv::testing::scratch_dir("decode_roads");
  const auto src = source(44100, 4410);
  const Bytes w16 = wav_of(src, EncodeDepth::Int16);
  write_bytes(dir / "s.wav", w16);

  // The magic decides before the extension: a WAV called mp3 takes the own road.
  auto as_mp3 = decode(w16, "mp3");
  ASSERT_TRUE(as_mp3);
  EXPECT_EQ(as_mp3->info.format, FileFormat::Wav);
  EXPECT_EQ(as_mp3->info.sample_format, SampleFormat::Int16);

  // An AU file called wav goes to the facility and keeps the detected format.
  sh("ffmpeg -v error -y -i " + q(dir / "s.wav") + " -f au " + q(dir / "s.au"));
  auto au = decode(read_file(dir / "s.au"), "wav");
  ASSERT_TRUE(au) << au.error().to_string();
  EXPECT_EQ(au->info.format, FileFormat::Wav);
  EXPECT_EQ(au->buffer.channels, as_mp3->buffer.channels);

  // A compressed WAV keeps the broadcast-wave data the own reader found.
  sh("ffmpeg -v error -y -i " + q(dir / "s.wav") + " -c:a adpcm_ima_wav -write_bext 1 -metadata description=hello " +
     q(dir / "bext.wav"));
  auto bext = decode(read_file(dir / "bext.wav"));
  ASSERT_TRUE(bext) << bext.error().to_string();
  ASSERT_TRUE(bext->info.bwf);
  EXPECT_EQ(bext->info.bwf->description, "hello");

  // An MP3 behind a 2 MB ID3v2 tag.
  sh("ffmpeg -v error -y -i " + q(dir / "s.wav") + " -c:a libmp3lame " + q(dir / "s.mp3"));
  const Bytes mp3 = read_file(dir / "s.mp3");
  std::size_t skip = 0;
  if (mp3.size() > 10 && mp3[0] == 'I' && mp3[1] == 'D' && mp3[2] == '3')
    skip = 10 + ((mp3[6] & 0x7F) << 21 | (mp3[7] & 0x7F) << 14 | (mp3[8] & 0x7F) << 7 | (mp3[9] & 0x7F));
  const std::uint32_t tag = 2 << 20;
  Bytes tagged{'I', 'D', '3', 4, 0, 0, static_cast<std::uint8_t>((tag >> 21) & 0x7F),
               static_cast<std::uint8_t>((tag >> 14) & 0x7F), static_cast<std::uint8_t>((tag >> 7) & 0x7F),
               static_cast<std::uint8_t>(tag & 0x7F)};
  tagged.resize(10 + tag, 0);
  tagged.insert(tagged.end(), mp3.begin() + static_cast<std::ptrdiff_t>(skip), mp3.end());
  auto plain = decode(mp3);
  auto behind = decode(tagged);
  ASSERT_TRUE(plain && behind);
  EXPECT_EQ(behind->info.format, FileFormat::Mp3);
  EXPECT_EQ(behind->buffer.channels, plain->buffer.channels);
  EXPECT_EQ(decode_error(Bytes(tagged.begin(), tagged.begin() + 5000)), "malformed audio: unexpected end of file");

  // A decoded NaN or infinity arrives as 0.0.
  // (Our writers clip, so the float WAV is put together by hand.)
  const float odd[] = {0.5f, std::nanf(""), std::numeric_limits<float>::infinity(), -0.25f};
  Bytes oddw = *wav_float_header(1, 8000, 4);
  oddw.insert(oddw.end(), reinterpret_cast<const std::uint8_t*>(odd), reinterpret_cast<const std::uint8_t*>(odd) + 16);
  write_bytes(dir / "odd.wav", oddw);
  sh("ffmpeg -v error -y -i " + q(dir / "odd.wav") + " -c:a pcm_f32be " + q(dir / "odd.caf"));
  auto o = decode(read_file(dir / "odd.caf"));
  ASSERT_TRUE(o) << o.error().to_string();
  EXPECT_EQ(o->info.format, FileFormat::Caf);
  EXPECT_EQ(o->info.sample_format, SampleFormat::Float32);
  EXPECT_EQ(o->buffer.channels[0], (std::vector<float>{0.5f, 0.0f, 0.0f, -0.25f}));

  // Channels declared, nothing decodable before the end: an empty buffer.
  auto empty = decode(*flac::encode(buffer::AudioBuffer{{{}, {}, {}}, 48000}, EncodeDepth::Int24, false));
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->info.channels, 3u);
  EXPECT_EQ(empty->info.frames, 0u);
  EXPECT_EQ(empty->buffer.channels.size(), 3u);
  EXPECT_EQ(empty->buffer.sample_rate, 48000u);

  // Errors of the facility and of the track choice.
  EXPECT_EQ(decode_error(Bytes(100, 0x55)), "malformed audio: Invalid data found when processing input");
  EXPECT_EQ(decode_error(Bytes{}), "malformed audio: Invalid data found when processing input");
  sh("ffmpeg -v error -y -f lavfi -i color=s=16x16:d=0.2 -c:v mpeg4 " + q(dir / "video.mp4"));
  EXPECT_EQ(decode_error(read_file(dir / "video.mp4")), "unsupported audio: no decodable audio track");
}

// A target that keeps the blocks it is given, and asks to stop once `stop_after` frames
// have come.
struct Blocks final : DecodeTarget {
  CollectTarget kept;
  std::vector<std::size_t> sizes;
  std::uint64_t expected = 0, stop_after = UINT64_MAX, got = 0;
  int starts = 0;
  void start(std::uint16_t channels, std::uint32_t rate, std::uint64_t expected_frames) override {
    ++starts;
    expected = expected_frames;
    kept.start(channels, rate, expected_frames);
  }
  bool push(std::span<const float* const> block, std::size_t frames) override {
    sizes.push_back(frames);
    kept.push(block, frames);
    return (got += frames) < stop_after;
  }
};

// Block by block, every road delivers the very samples `decode` returns, with the rate,
// the length expected from the header, and the info; a target that stops ends the decode
// there, which is then no error.
TEST(Decode, BlockByBlockDeliversWhatDecodeReturns) {
  const auto dir = zadoziv::testing::scratch_dir("decode_blocks");
  const auto src = source(44100, 40000);  // more than two blocks of the own readers
  write_bytes(dir / "s.wav", wav_of(src, EncodeDepth::Int24));
  sh("ffmpeg -v error -y -i " + q(dir / "s.wav") + " -c:a libmp3lame " + q(dir / "s.mp3") + " -c:a pcm_s16be " +
     q(dir / "s.aiff"));
  const std::pair<const char*, Bytes> files[] = {
      {"wav", read_file(dir / "s.wav")},
      {"aiff", read_file(dir / "s.aiff")},
      {"flac", *flac::encode(src, EncodeDepth::Int16, false)},
      {"mp3", read_file(dir / "s.mp3")},
  };
  for (const auto& [ext, bytes] : files) {
    SCOPED_TRACE(ext);
    const auto whole = decode(bytes, ext);
    ASSERT_TRUE(whole) << whole.error().to_string();
    Blocks all;
    const auto info = decode_into(bytes, ext, all);
    ASSERT_TRUE(info) << info.error().to_string();
    EXPECT_EQ(*info, whole->info);
    EXPECT_EQ(all.starts, 1);
    EXPECT_EQ(all.kept.rate, whole->buffer.sample_rate);
    EXPECT_TRUE(all.kept.lists == whole->buffer.channels);
    EXPECT_GT(all.sizes.size(), 1u);
    if (std::string_view(ext) != "mp3") {
      EXPECT_EQ(all.expected, 40000u);
    }

    Blocks first;
    first.stop_after = 1;
    const auto cut = decode_into(bytes, ext, first);
    ASSERT_TRUE(cut) << cut.error().to_string();
    ASSERT_EQ(first.sizes.size(), 1u);
    EXPECT_EQ(cut->frames, first.sizes[0]);
    for (std::size_t c = 0; c < 2; ++c)
      EXPECT_TRUE(std::equal(first.kept.lists[c].begin(), first.kept.lists[c].end(), whole->buffer.channels[c].begin()));
  }
  // A decode error comes back as it does from `decode`.
  Blocks none;
  EXPECT_EQ(decode_into(Bytes(100, 0x55), std::nullopt, none).error(), decode(Bytes(100, 0x55)).error());
  EXPECT_EQ(none.starts, 0);
}

// From an open file, every road gives what it gives from the file's bytes: WAV and
// AIFF read a block at a time (more than one read-ahead, frames straddling its end), a
// chunk after the data, data cut short (the frames its header declares said), a file
// the facility decodes; the file's position does not matter, and the buffer is reused.
// The checksum summed on the way is that of the file's bytes, every one of them.
TEST(Decode, FromAnOpenFileAsFromItsBytes) {
  const auto dir = zadoziv::testing::scratch_dir("decode_fd");
  const auto src = source(44100, 400000);
  write_bytes(dir / "s.wav", wav_of(src, EncodeDepth::Int24));
  sh("ffmpeg -v error -y -i " + q(dir / "s.wav") + " -c:a pcm_s16be " + q(dir / "s.aiff"));
  Bytes tail = wav_of(source(44100, 1000), EncodeDepth::Int16);
  const Bytes list = {'L', 'I', 'S', 'T', 4, 0, 0, 0, 'I', 'N', 'F', 'O'};
  tail.insert(tail.end(), list.begin(), list.end());
  Bytes cut = read_file(dir / "s.wav");
  cut.resize(cut.size() - 1000);
  struct File {
    const char* ext;
    Bytes bytes;
    std::optional<std::uint64_t> declared;  // frames, when more than the file holds
  };
  const File files[] = {
      {"wav", read_file(dir / "s.wav"), std::nullopt},
      {"aiff", read_file(dir / "s.aiff"), std::nullopt},
      {"wav", tail, std::nullopt},
      {"wav", cut, 400000},
      {"flac", *flac::encode(source(44100, 5000), EncodeDepth::Int16, false), std::nullopt},
      {"wav", Bytes(100, 0x55), std::nullopt},
  };
  std::vector<std::uint8_t> buffer;
  int k = 0;
  for (const auto& [ext, bytes, declared] : files) {
    SCOPED_TRACE(++k);
    const fs::path path = dir / fmt::format("f{}.{}", k, ext);
    write_bytes(path, bytes);
    Blocks want, got;
    const auto from_bytes = decode_into(bytes, ext, want);
    const int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::lseek(fd, 17, SEEK_SET), 17);
    std::optional<std::uint64_t> sum = 0;
    const auto from_file = decode_into(fd, ext, got, buffer, &sum);
    ::close(fd);
    ASSERT_EQ(from_file.has_value(), from_bytes.has_value());
    if (!from_bytes) {
      EXPECT_EQ(from_file.error(), from_bytes.error());
      EXPECT_EQ(sum, std::nullopt);
      continue;
    }
    EXPECT_EQ(*from_file, *from_bytes);
    EXPECT_EQ(from_file->declared_frames, declared);
    EXPECT_EQ(sum, checksum_of(bytes));
    EXPECT_EQ(got.expected, want.expected);
    EXPECT_EQ(got.kept.rate, want.kept.rate);
    EXPECT_TRUE(got.kept.lists == want.kept.lists);
  }
}

// Files made by the tools as a pipe writes them and compressed files cut short with
// head -c, read from the open file as the program reads them. An AIFF written to a pipe
// (ffmpeg leaves COMM's and SSND's sizes at 0, sox puts in a placeholder) holds every
// frame written and declares none beyond, as a streamed WAV. A compressed file cut short
// keeps what it holds, and says the frames its container declares where it declares a
// length (exactly from FLAC's and Ogg FLAC's STREAMINFO; from an MP3's Xing frames and an
// MP4's duration, give or take the priming and padding of a few packets); a whole one
// never says so. ADTS and Ogg Vorbis declare no length: cut, they are what they hold.
TEST(Decode, StreamedAndCutShortFiles) {
  const auto dir = zadoziv::testing::scratch_dir("decode_cut");
  const fs::path wav = dir / "s.wav";
  constexpr std::uint64_t kFrames = 80000;  // ten seconds at 8 kHz
  sh("ffmpeg -v error -y -f lavfi -i sine=f=440:d=10:sample_rate=8000 -c:a pcm_s16le " + q(wav));
  const Decoded source = must_decode(wav);
  ASSERT_EQ(source.info.frames, kFrames);
  enum class Length { Streamed, Exact, Declared, None };
  struct Row {
    const char* file;
    std::string make;  // writes the file from s.wav
    Length length;
  };
  const auto ff = [&](const char* args, const char* file) {
    return fmt::format("ffmpeg -v error -y -i {} {} {}", q(wav), args, q(dir / file));
  };
  const std::vector<Row> rows = {
      {"ffmpeg.aif", fmt::format("ffmpeg -v error -i {} -f aiff - | cat > {}", q(wav), q(dir / "ffmpeg.aif")),
       Length::Streamed},
      {"sox.aif", fmt::format("sox {} -t aiff - | cat > {}", q(wav), q(dir / "sox.aif")), Length::Streamed},
      {"sox24.aif", fmt::format("sox {} -b 24 -c 2 -t aiff - | cat > {}", q(wav), q(dir / "sox24.aif")),
       Length::Streamed},
      {"flac.flac", fmt::format("flac -s -f -o {} {}", q(dir / "flac.flac"), q(wav)), Length::Exact},
      {"ogg.oga", fmt::format("flac -s -f --ogg -o {} {}", q(dir / "ogg.oga"), q(wav)), Length::Exact},
      {"lame.mp3", ff("-c:a libmp3lame -b:a 32k", "lame.mp3"), Length::Declared},
      {"fast.m4a", ff("-c:a aac -b:a 32k -movflags +faststart", "fast.m4a"), Length::Declared},
      {"adts.aac", ff("-c:a aac -b:a 32k -f adts", "adts.aac"), Length::None},
      {"vorbis.ogg", ff("-c:a libvorbis", "vorbis.ogg"), Length::None},
  };
  std::vector<std::uint8_t> buffer;
  const auto read = [&](const fs::path& f) {
    CollectTarget got;
    const int fd = ::open(f.c_str(), O_RDONLY);
    EXPECT_GE(fd, 0);
    auto info = decode_into(fd, std::nullopt, got, buffer);
    ::close(fd);
    return std::pair{info, std::move(got.lists)};
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.file);
    sh(r.make);
    const fs::path whole = dir / r.file;
    const auto [info, lists] = read(whole);
    ASSERT_TRUE(info) << info.error().to_string();
    EXPECT_EQ(info->declared_frames, std::nullopt);
    if (r.length == Length::Streamed || r.length == Length::Exact) {
      EXPECT_EQ(info->frames, kFrames);
      EXPECT_EQ(lists[0], source.buffer.channels[0]);
    }
    // Cut to half its length.
    const fs::path cut = dir / (std::string("cut-") + r.file);
    sh(fmt::format("head -c {} {} > {}", fs::file_size(whole) / 2, q(whole), q(cut)));
    const auto [short_info, short_lists] = read(cut);
    ASSERT_TRUE(short_info) << short_info.error().to_string();
    // What the whole pages, frames or packets present hold (an Ogg page of half a second).
    EXPECT_GT(short_info->frames, 0u);
    EXPECT_LT(short_info->frames, info->frames * 3 / 4);
    switch (r.length) {
      case Length::Streamed:
      case Length::None: EXPECT_EQ(short_info->declared_frames, std::nullopt); break;
      case Length::Exact: EXPECT_EQ(short_info->declared_frames, kFrames); break;
      case Length::Declared:
        ASSERT_TRUE(short_info->declared_frames);
        EXPECT_LE(*short_info->declared_frames, info->frames + 4096);
        EXPECT_GE(*short_info->declared_frames + 4096, info->frames);
        break;
    }
  }
}

// The rate comes from the decoded audio: a Matroska Vorbis file whose track claims half
// the rate of its stream decodes at the stream's rate, so it does not play at half
// speed (the case of implicit-SBR HE-AAC, for which Debian ships no encoder).
TEST(Decode, RateOfTheDecodedAudio) {
  const auto dir = zadoziv::testing::scratch_dir("decode_rate");
  write_bytes(dir / "s.wav", wav_of(source(44100, 44100), EncodeDepth::Int16));
  sh("ffmpeg -v error -y -i " + q(dir / "s.wav") + " -c:a libvorbis " + q(dir / "v.mka"));
  const Bytes original = read_file(dir / "v.mka");
  Bytes b = original;
  // SamplingFrequency (0xB5) as an 8-byte float 44100.0, patched to 22050.0.
  const Bytes was{0xB5, 0x88, 0x40, 0xE5, 0x88, 0x80, 0, 0, 0, 0};
  auto it = std::search(b.begin(), b.end(), was.begin(), was.end());
  ASSERT_NE(it, b.end());
  it[3] = 0xD5;
  auto d = decode(b);
  ASSERT_TRUE(d) << d.error().to_string();
  EXPECT_EQ(d->info.sample_rate, 44100u);
  EXPECT_EQ(d->buffer.sample_rate, 44100u);
  auto o = decode(original);
  ASSERT_TRUE(o);
  EXPECT_EQ(d->buffer, o->buffer);
}

}  // namespace
}  // namespace zadoziv
