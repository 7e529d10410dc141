// Our files read by real tools, and the tools' files read by our readers.
#include "audio-io/encode.hpp"

#include "helpers.hpp"
#include "support/support.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <numbers>
#include <unistd.h>

namespace zadoziv {
namespace {

namespace fs = std::filesystem;
using namespace zadoziv::test;
using zadoziv::testing::read_file;
using zadoziv::testing::run;
using zadoziv::testing::shell_quote;

// Paths go into command strings, so they are quoted for the shell.
std::string q(const fs::path& p) { return shell_quote(p.string()); }

void write_bytes(const fs::path& p, const Bytes& b) { zadoziv::testing::write_file(p, b.data(), b.size()); }

// Audio with full-scale and beyond-full-scale samples: integers clip them, floats keep them.
buffer::AudioBuffer content(std::size_t channels, std::size_t frames, std::uint32_t rate) {
  // Channel c gets a sine at 220 * (c + 1) Hz with a phase of c radians, so swapped or repeated
  // channels show up in a comparison. At least one frame is needed, since v[0] is written
  // unconditionally.
  buffer::AudioBuffer b;
  b.sample_rate = rate;
  for (std::size_t c = 0; c < channels; ++c) {
    std::vector<float> v(frames);
    for (std::size_t i = 0; i < frames; ++i)
      v[i] = 1.1f * std::sin(2 * std::numbers::pi_v<float> * (220.0f * (c + 1)) * i / rate + c);
    // The first two frames hold exactly 1 and -1, the edge values: as integers, 1 has to saturate
    // one step below while -1 is representable.
    v[0] = 1.0f;
    if (frames > 1) v[1] = -1.0f;
    b.channels.push_back(std::move(v));
  }
  return b;
}

// ffmpeg's decode as raw little-endian samples.
Bytes ffmpeg_raw(const fs::path& f, std::string_view fmt) {
  // The format name is appended to the input's name, so decodes of one file to different formats
  // don't overwrite each other.
  const fs::path out = f.string() + "." + std::string(fmt);
  auto r = run("ffmpeg -v error -y -i " + q(f) + " -f " + std::string(fmt) + " " + q(out));
  EXPECT_EQ(r.status, 0) << r.err;
  return read_file(out);
}

std::vector<float> ffmpeg_f32(const fs::path& f) {
  const Bytes raw = ffmpeg_raw(f, "f32le");
  // Samples stay interleaved: frame i of channel c is at i * channels + c. The copy takes the
  // bytes as they are, which relies on a little-endian host.
  std::vector<float> v(raw.size() / 4);
  std::memcpy(v.data(), raw.data(), v.size() * 4);
  return v;
}

nlohmann::json ffprobe(const fs::path& f) {
  auto r = run("ffprobe -v error -show_entries "
               "stream=codec_name,channels,sample_rate,duration_ts,channel_layout:format_tags -of json " + q(f));
  EXPECT_EQ(r.status, 0) << r.err;
  // With exceptions off, unreadable output gives a discarded value instead of a throw, so a caller
  // can test is_discarded before indexing.
  return nlohmann::json::parse(r.out, nullptr, false);
}

// A file name as a test name.
std::string test_name(std::string n) {
  // GoogleTest accepts letters, digits and underscores in parameter names, so "s16.wav" becomes
  // "s16_wav". Two names that differ just in punctuation would collide.
  for (char& c : n)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return n;
}

// One row of the table: what to encode, and what the outside tools should then report about the
// file.
struct Written {
  const char* name;
  FileFormat format;
  EncodeDepth depth;
  std::size_t channels;
  std::uint32_t rate;
  const char* codec;
  const char* layout;  // empty: ffprobe shows none for the plain PCM form
  // Looked for as plain text in sndfile-info's output, so presence is checked but order is not.
  std::vector<const char*> chunks;
};
// GoogleTest finds this by argument type and prints the row's name in messages instead of the raw
// bytes of the struct.
void PrintTo(const Written& w, std::ostream* os) { *os << w.name; }

// Between them the rows take both containers through all four depths, with mono, stereo, 3 and 6
// channels and several rates. Integer WAV rows of one or two channels at 16 and 24 bits expect a
// JUNK chunk.
const Written kWritten[] = {
    {"s16.wav", FileFormat::Wav, EncodeDepth::Int16, 2, 48000, "pcm_s16le", "", {"JUNK", "fmt ", "data"}},
    {"s24.wav", FileFormat::Wav, EncodeDepth::Int24, 1, 44100, "pcm_s24le", "mono", {"JUNK", "fmt ", "data"}},
    {"s32.wav", FileFormat::Wav, EncodeDepth::Int32, 6, 96000, "pcm_s32le", "5.1", {"fmt ", "data"}},
    {"f32.wav", FileFormat::Wav, EncodeDepth::Float32, 2, 48000, "pcm_f32le", "stereo", {"fmt ", "fact", "data"}},
    {"s16.aiff", FileFormat::Aiff, EncodeDepth::Int16, 2, 44100, "pcm_s16be", "", {"COMM", "SSND"}},
    {"s24.aiff", FileFormat::Aiff, EncodeDepth::Int24, 1, 22050, "pcm_s24be", "", {"COMM", "SSND"}},
    {"s32.aiff", FileFormat::Aiff, EncodeDepth::Int32, 3, 48000, "pcm_s32be", "", {"COMM", "SSND"}},
    {"f32.aiff", FileFormat::Aiff, EncodeDepth::Float32, 2, 192000, "pcm_f32be", "", {"FVER", "COMM", "fl32", "SSND"}},
};

class OurFile : public ::testing::TestWithParam<Written> {};

// Encodes one row, saves it and asks three tools about it: ffprobe for the stream's properties,
// sndfile-info for chunks and frames, ffmpeg for the samples themselves. The samples are compared
// exactly, with no tolerance.
TEST_P(OurFile, ToolsReadIt) {
  const Written& c = GetParam();
  const fs::path dir = zadoziv::testing::scratch_dir(std::string("oracle-") + c.name);
  // Odd on purpose of the sizes: mono 24-bit rows get 4801 * 3 = 14403 bytes of data, an odd
  // length that needs a pad byte.
  const std::size_t frames = 4801;
  const auto buf = content(c.channels, frames, c.rate);
  auto bytes = encode(buf, {c.format, c.depth, false, {}});
  ASSERT_TRUE(bytes);
  const fs::path f = dir / c.name;
  write_bytes(f, *bytes);

  const auto info = ffprobe(f);
  // Must stop the test here, since the lookups below need a parsed object.
  ASSERT_FALSE(info.is_discarded());
  const auto& s = info["streams"][0];
  EXPECT_EQ(s["codec_name"], c.codec);
  EXPECT_EQ(s["channels"], c.channels);
  // ffprobe prints the sample rate as a JSON string but the channel count as a number, hence the
  // conversion on this line alone.
  EXPECT_EQ(s["sample_rate"], std::to_string(c.rate));
  // For PCM the time base is one sample period, so the duration in ticks equals the frame count.
  EXPECT_EQ(s["duration_ts"], frames);
  if (*c.layout) {
    EXPECT_EQ(s.value("channel_layout", ""), c.layout);
  }

  auto si = run("sndfile-info " + q(f));
  EXPECT_EQ(si.status, 0);
  for (const char* chunk : c.chunks) EXPECT_NE(si.out.find(chunk), std::string::npos) << chunk << "\n" << si.out;
  EXPECT_NE(si.out.find("Frames      : " + std::to_string(frames)), std::string::npos) << si.out;

  if (c.depth == EncodeDepth::Float32) {
    // Unchanged, the samples beyond full scale too.
    const auto got = ffmpeg_f32(f);
    ASSERT_EQ(got.size(), frames * c.channels);
    for (std::size_t i = 0; i < frames; ++i)
      for (std::size_t ch = 0; ch < c.channels; ++ch) ASSERT_EQ(got[i * c.channels + ch], buf.channels[ch][i]) << i;
    // The sine peaks near 1.1, so a clip at full scale anywhere on the way would fail these two
    // checks.
    EXPECT_GT(*std::max_element(got.begin(), got.end()), 1.09f);
    EXPECT_LT(*std::min_element(got.begin(), got.end()), -1.09f);
  } else {
    // Bit for bit the quantizer's output, left-justified in 32 bits.
    const Bytes raw = ffmpeg_raw(f, "s32le");
    ASSERT_EQ(raw.size(), frames * c.channels * 4);
    const std::uint32_t bits = bits_per_sample(c.depth);
    // A fresh set with dither off, as in the encode call above. With dither the expected values
    // would also depend on the generator's state.
    auto qs = pcm::Quantizer::per_channel(bits, false, c.channels);
    for (std::size_t i = 0; i < frames; ++i)
      for (std::size_t ch = 0; ch < c.channels; ++ch) {
        std::int32_t got;
        std::memcpy(&got, raw.data() + (i * c.channels + ch) * 4, 4);
        // ffmpeg widens narrower samples by shifting them to the top. At 16 bits, 1.0 quantizes to
        // 32767 and is expected as 0x7FFF0000; at 32 bits the shift is 0. Shifting as unsigned
        // keeps negative values well defined.
        const auto want = static_cast<std::int32_t>(static_cast<std::uint32_t>(qs[ch].quantize(buf.channels[ch][i])) << (32 - bits));
        ASSERT_EQ(got, want) << i << " " << ch;
      }
  }
  }

INSTANTIATE_TEST_SUITE_P(Oracle, OurFile, ::testing::ValuesIn(kWritten), [](const auto& info) { return test_name(info.param.name); });

TEST(Oracle, ToolsReadOurBext) {
  const fs::path dir = zadoziv::testing::scratch_dir("oracle-bext");
  BwfInfo bwf;
  bwf.description = "Stem: drums";
  bwf.originator = "Dazuvoda Ridoz";
  bwf.originator_reference = "ZR-0001";
  bwf.origination_date = "2024-05-06";
  bwf.origination_time = "07:08:09";
  bwf.time_reference = 172800000;  // one hour at 48 kHz
  // Dither is on here, which doesn't matter: this test looks at metadata and not at samples.
  auto bytes = encode(content(2, 480, 48000), {FileFormat::Wav, EncodeDepth::Int24, true, bwf});
  ASSERT_TRUE(bytes);
  const fs::path f = dir / "bwf.wav";
  write_bytes(f, *bytes);
  // ffmpeg has its own tag names for bext fields: the description comes back as comment, the
  // originator as encoded_by and the origination time as creation_time.
  const auto tags = ffprobe(f)["format"]["tags"];
  EXPECT_EQ(tags.value("comment", ""), "Stem: drums");
  EXPECT_EQ(tags.value("encoded_by", ""), "Dazuvoda Ridoz");
  EXPECT_EQ(tags.value("originator_reference", ""), "ZR-0001");
  EXPECT_EQ(tags.value("date", ""), "2024-05-06");
  EXPECT_EQ(tags.value("creation_time", ""), "07:08:09");
  EXPECT_EQ(tags.value("time_reference", ""), "172800000");
  auto si = run("sndfile-info " + q(f));
  // 602 is the bext body alone, the fixed part with no coding history after it.
  EXPECT_NE(si.out.find("bext : 602"), std::string::npos) << si.out;
}

// AIFF stores its rate as an 80-bit extended float, so exponent and mantissa must both be right.
// The list mixes the 8, 11.025 and 48 kHz families to vary them.
TEST(Oracle, SoxReadsOurAiffRates) {
  const fs::path dir = zadoziv::testing::scratch_dir("oracle-rates");
  for (std::uint32_t rate : {8000u, 11025u, 16000u, 22050u, 32000u, 44100u, 48000u, 88200u, 96000u, 176400u, 192000u}) {
    auto bytes = encode(content(1, 64, rate), {FileFormat::Aiff, EncodeDepth::Int16, false, {}});
    ASSERT_TRUE(bytes);
    const fs::path f = dir / (std::to_string(rate) + ".aiff");
    write_bytes(f, *bytes);
    // sox prints just the rate and a newline, so the whole output can be compared.
    auto r = run("sox --i -r " + q(f));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, std::to_string(rate) + "\n");
  }
}

// A file for an outside tool to write, with the sample format our parser should report for it.
struct Variant {
  const char* name;
  std::string command;  // {in} and {out} are replaced
  SampleFormat sample_format;
};
void PrintTo(const Variant& v, std::ostream* os) { *os << v.name; }

// Replaces the first {in} and the first {out}; 4 and 5 are the lengths of those markers. A command
// lacking either one makes replace throw std::out_of_range.
std::string fill(std::string cmd, const fs::path& in, const fs::path& out) {
  cmd.replace(cmd.find("{in}"), 4, q(in));
  cmd.replace(cmd.find("{out}"), 5, q(out));
  return cmd;
}

// The shared source of the tool-written variants, made once per run of the tests
// (written under a temporary name and renamed, so parallel test processes agree).
fs::path tool_source() {
  const fs::path dir = zadoziv::testing::fixture_dir("audio-io-oracle");
  const fs::path src = dir / "src-f64.wav";
  // A file under the final name is complete, because it gets that name by rename after ffmpeg has
  // finished.
  if (fs::exists(src)) return src;
  // The process id keeps parallel writers apart, and staying in the same directory lets the rename
  // replace the target in one step.
  const fs::path tmp = dir / ("src-" + std::to_string(::getpid()) + ".wav");
  // Stereo with a hot left channel and a low-level right one so every bit matters.
  auto gen = run("ffmpeg -v error -y -f lavfi -i "
                 "'aevalsrc=0.999*sin(2*PI*441*t)|0.001*sin(2*PI*1003*t)+0.0003*sin(2*PI*7919*t):s=48000:d=0.2' "
                 "-c:a pcm_f64le " + q(tmp));
  EXPECT_EQ(gen.status, 0) << gen.err;
  fs::rename(tmp, src);
  return src;
}

// Has to stay above kVariants: both are initialized at run time in order of definition, and the
// rows append to this string.
const std::string kFf = "ffmpeg -v error -y -i {in} ";
// Two independent writers, ffmpeg and sox, cover the same forms. Int8 stands for both signs of
// 8-bit data: WAV stores it unsigned, AIFF signed.
const Variant kVariants[] = {
    {"ff-u8.wav", kFf + "-c:a pcm_u8 {out}", SampleFormat::Int8},
    {"ff-s16.wav", kFf + "-c:a pcm_s16le {out}", SampleFormat::Int16},
    {"ff-s24.wav", kFf + "-c:a pcm_s24le {out}", SampleFormat::Int24},
    {"ff-s32.wav", kFf + "-c:a pcm_s32le {out}", SampleFormat::Int32},
    {"ff-f32.wav", kFf + "-c:a pcm_f32le {out}", SampleFormat::Float32},
    {"ff-f64.wav", kFf + "-c:a pcm_f64le {out}", SampleFormat::Float64},
    {"ff-rf64.wav", kFf + "-c:a pcm_s24le -rf64 always {out}", SampleFormat::Int24},
    {"ff-bwf.wav",
     kFf + "-c:a pcm_s16le -write_bext 1 -metadata description=take -metadata originator=desk "
           "-metadata time_reference=96000 {out}",
     SampleFormat::Int16},
    {"ff-s16.aiff", kFf + "-c:a pcm_s16be {out}", SampleFormat::Int16},
    {"ff-s24.aiff", kFf + "-c:a pcm_s24be {out}", SampleFormat::Int24},
    {"ff-sowt.aiff", kFf + "-c:a pcm_s16le {out}", SampleFormat::Int16},
    {"ff-f32.aiff", kFf + "-c:a pcm_f32be {out}", SampleFormat::Float32},
    {"sox-u8.wav", "sox {in} -b 8 -e unsigned-integer {out}", SampleFormat::Int8},
    {"sox-s16.wav", "sox {in} -b 16 -e signed-integer {out}", SampleFormat::Int16},
    {"sox-s24.wav", "sox {in} -b 24 -e signed-integer {out}", SampleFormat::Int24},
    {"sox-s32.wav", "sox {in} -b 32 -e signed-integer {out}", SampleFormat::Int32},
    {"sox-f32.wav", "sox {in} -e floating-point -b 32 {out}", SampleFormat::Float32},
    {"sox-f64.wav", "sox {in} -e floating-point -b 64 {out}", SampleFormat::Float64},
    {"sox-s16.aiff", "sox {in} -b 16 -e signed-integer {out}", SampleFormat::Int16},
    {"sox-s24.aiff", "sox {in} -b 24 -e signed-integer {out}", SampleFormat::Int24},
    {"sox-s8.aiff", "sox {in} -b 8 -e signed-integer {out}", SampleFormat::Int8},
    {"sox-f32.aifc", "sox {in} -e floating-point -b 32 {out}", SampleFormat::Float32},
};

class ToolFile : public ::testing::TestWithParam<Variant> {};

// Lets a tool write the file, then decodes it twice, with read_own and with ffmpeg, and wants the
// same floats from both.
TEST_P(ToolFile, ReadsAsFfmpegDecodesIt) {
  const Variant& v = GetParam();
  const fs::path dir = zadoziv::testing::scratch_dir(std::string("oracle-") + v.name);
  const fs::path f = dir / v.name;
  auto made = run(fill(v.command, tool_source(), f));
  ASSERT_EQ(made.status, 0) << made.err;
  const Bytes bytes = read_file(f);
  auto ours = read_own(bytes);
  ASSERT_TRUE(ours) << ours.error().to_string();
  EXPECT_EQ(ours->info.sample_format, v.sample_format);
  EXPECT_EQ(ours->info.channels, 2u);
  EXPECT_EQ(ours->info.sample_rate, 48000u);
  // 0.2 seconds at 48000 Hz.
  EXPECT_EQ(ours->info.frames, 9600u);
  const auto theirs = ffmpeg_f32(f);
  ASSERT_EQ(ours->buffer.frames() * 2, theirs.size());
  // Bit patterns are compared because == would accept -0.0 for 0.0. For 32-bit and double sources
  // this also pins the rounding to float.
  for (std::size_t i = 0; i < ours->buffer.frames(); ++i)
    for (std::size_t c = 0; c < 2; ++c)
      ASSERT_EQ(std::bit_cast<std::uint32_t>(ours->buffer.channels[c][i]), std::bit_cast<std::uint32_t>(theirs[i * 2 + c]))
          << "frame " << i << " channel " << c;
  const std::string_view name = v.name;
  // The extra checks are chosen by row name, so renaming a row in kVariants without changing these
  // strings silently drops its check.
  if (name == "ff-bwf.wav") {
    ASSERT_TRUE(ours->info.bwf);
    EXPECT_EQ(ours->info.bwf->description, "take");
    EXPECT_EQ(ours->info.bwf->originator, "desk");
    EXPECT_EQ(ours->info.bwf->time_reference, 96000u);
  }
  if (name == "ff-rf64.wav") {
    // Makes sure the tool really wrote the 64-bit form; a plain RIFF file would pass everything
    // above as well.
    EXPECT_EQ(id_at(bytes, 0), "RF64");
  }
  if (name == "ff-sowt.aiff") {
    // An AIFF file is normally big-endian; this one holds little-endian samples, and the parser
    // has to report that.
    EXPECT_EQ(std::get<aiff::Parsed>(*aiff::parse(bytes)).encoding.big_endian, false);
  }
}

INSTANTIATE_TEST_SUITE_P(Oracle, ToolFile, ::testing::ValuesIn(kVariants), [](const auto& info) { return test_name(info.param.name); });

// Noise power of a dithered 16-bit -20 dBFS sine, in dB relative to 1 LSB^2.
double noise_db(const std::vector<float>& in, const std::vector<float>& out) {
  // Errors are scaled to 16-bit steps, and the variance is taken, so a constant offset does not
  // count as noise. A variance of 0.25 gives -6.02 dB. The input must not be empty, and the output
  // must be at least as long.
  double sum = 0, sum2 = 0;
  for (std::size_t i = 0; i < in.size(); ++i) {
    const double e = (double(out[i]) - double(in[i])) * 32768.0;
    sum += e;
    sum2 += e * e;
  }
  const double mean = sum / in.size();
  return 10 * std::log10(sum2 / in.size() - mean * mean);
}

// Dithers the same sine to 16 bits with sox and with our encoder, then compares the noise of both
// with each other and with theory.
TEST(Oracle, DitherNoiseMatchesSoxTpdf) {
  const fs::path dir = zadoziv::testing::scratch_dir("oracle-dither");
  const std::size_t n = 48000 * 4;
  buffer::AudioBuffer sine{{std::vector<float>(n)}, 48000};
  const double amp = std::pow(10.0, -20.0 / 20.0);
  for (std::size_t i = 0; i < n; ++i)
    sine.channels[0][i] = static_cast<float>(amp * std::sin(2 * std::numbers::pi * 997.0 * i / 48000.0));
  const fs::path in = dir / "sine.wav", sox_out = dir / "sox16.wav";
  // Stored as float, so sox starts from the exact samples and the 16-bit step is the first
  // quantization.
  write_bytes(in, *encode(sine, {FileFormat::Wav, EncodeDepth::Float32, false, {}}));
  // -D turns off the dither sox would add by itself when reducing depth, leaving just the explicit
  // dither effect.
  auto r = run("sox -D " + q(in) + " -b 16 " + q(sox_out) + " dither");
  ASSERT_EQ(r.status, 0) << r.err;
  auto sox = read_own(read_file(sox_out));
  ASSERT_TRUE(sox);
  // noise_db indexes the output by the input's length, so the lengths must agree first.
  ASSERT_EQ(sox->buffer.frames(), n);

  auto ours_bytes = encode(sine, {FileFormat::Wav, EncodeDepth::Int16, true, {}});
  auto ours = read_own(*ours_bytes);
  ASSERT_TRUE(ours);
  const double ours_db = noise_db(sine.channels[0], ours->buffer.channels[0]);
  const double sox_db = noise_db(sine.channels[0], sox->buffer.channels[0]);
  std::printf("dither noise: ours %.3f dB, sox %.3f dB (re 1 LSB^2; TPDF theory %.3f dB)\n", ours_db, sox_db,
              10 * std::log10(0.25));
  // Wider against sox, whose own noise is a random sample too, than against the theoretical -6.02
  // dB.
  EXPECT_NEAR(ours_db, sox_db, 0.5);
  EXPECT_NEAR(ours_db, 10 * std::log10(0.25), 0.1);
  double worst = 0;
  for (std::size_t i = 0; i < n; ++i)
    worst = std::max(worst, std::fabs((double(ours->buffer.channels[0][i]) - sine.channels[0][i]) * 32768.0));
  // Rounding adds at most half a step and the triangular noise at most one. The sine peaks at 0.1,
  // so clipping adds nothing.
  EXPECT_LE(worst, 1.5);
}

}  // namespace
}  // namespace zadoziv
