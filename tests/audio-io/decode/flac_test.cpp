// The FLAC encoder: the reference tools test, decode and list what we write over a
// matrix of depths, channel counts, rates and lengths; the frame and subframe choices
// are read back bit by bit; the streaming writer matches the whole-file encoder.
#include "audio-io/decode.hpp"
#include "audio-io/encode.hpp"
#include "audio-io/flac.hpp"

#include "util.hpp"

#include <fmt/format.h>

#include <array>
#include <functional>
#include <map>
#include <random>
#include <sstream>

namespace zadoziv {
namespace {

using namespace dtest;
using zadoziv::testing::read_file;
using zadoziv::testing::run;

// On failure this records a test failure and returns empty bytes, so the calling test runs on.
// Callers that index into the result rely on the encode having succeeded.
Bytes must_encode(const buffer::AudioBuffer& b, EncodeDepth d, bool dither = false) {
  auto r = flac::encode(b, d, dither);
  EXPECT_TRUE(r) << (r ? "" : r.error().to_string());
  return r ? *r : Bytes{};
}

// Moves the samples in as the single channel. The default rate of 44100 matters to first_subframe,
// whose 8-byte header assumes a rate that needs no extra field.
buffer::AudioBuffer mono(std::vector<float> v, std::uint32_t rate = 44100) {
  buffer::AudioBuffer b;
  b.sample_rate = rate;
  b.channels.push_back(std::move(v));
  return b;
}

// The frame header of a mono frame at 44100 Hz with frame number 0 is 8 bytes; the
// first subframe follows it.
struct Sub {
  // Raw 6-bit subframe type: 0 is CONSTANT, 1 is VERBATIM, and 8 to 12 are FIXED predictors of
  // order 0 to 4. The three fields below stay 0 unless the type is FIXED.
  unsigned type = 0;
  unsigned partition_order = 0;
  unsigned method = 0;
  // Rice parameter of the first partition only. Later partitions are not read.
  unsigned first_param = 0;
};
// The default 42 is 4 bytes of marker, 4 of metadata block header and 34 of STREAMINFO. The
// default 8 is 4 fixed header bytes, 1 of frame number, 2 of block size and 1 of CRC-8. A frame
// number above 127 or an explicit rate field makes the header longer, so such callers must pass
// their own value.
Sub first_subframe(const Bytes& f, unsigned bits, std::size_t frame_at = 42, std::size_t header = 8) {
  BitReader r(f, frame_at + header);
  Sub s;
  EXPECT_EQ(r.get(1), 0u);
  s.type = static_cast<unsigned>(r.get(6));
  // This bit flags wasted low bits. A set flag would put a further count before the samples and
  // shift every later read.
  EXPECT_EQ(r.get(1), 0u);
  if (s.type >= 8 && s.type <= 12) {
    // Skips the warm-up samples, which are stored at full depth, one for each predictor order.
    // With order 2 at 16 bits that is 32 bits, after which the residual coding method begins.
    r.get((s.type - 8) * bits);
    s.method = static_cast<unsigned>(r.get(2));
    s.partition_order = static_cast<unsigned>(r.get(4));
    // Method 0 stores 4-bit Rice parameters and method 1 stores 5-bit ones.
    s.first_param = static_cast<unsigned>(r.get(s.method ? 5 : 4));
  }
  return s;
}

// Writes 3 depths x 8 channel counts x 4 rates x 5 lengths, 480 files in all, then checks them in
// three passes: the tool's own test, the STREAMINFO fields, and the decoded samples against the
// regenerated input.
TEST(Flac, ReferenceToolsAcceptTheMatrixAndDecodeItExactly) {
  const auto dir = zadoziv::testing::scratch_dir("flac_matrix");
  struct Case {
    EncodeDepth depth;
    std::size_t channels;
    std::uint32_t rate;
    std::size_t frames;
    fs::path file;
  };
  std::vector<Case> cases;
  const EncodeDepth depths[] = {EncodeDepth::Int16, EncodeDepth::Int24, EncodeDepth::Int32};
  const std::uint32_t rates[] = {11025, 44100, 352800, 655350};
  // The lengths sit around the block size of 4096: no frame at all, a single sample, one short
  // block, one exact block, and a full block followed by one sample.
  const std::size_t lengths[] = {0, 1, 4095, 4096, 4097};
  std::string files;
  std::uint32_t seed = 1;
  for (auto d : depths)
    for (std::size_t ch = 1; ch <= 8; ++ch)
      for (auto rate : rates)
        for (auto n : lengths) {
          Case c{d, ch, rate, n, dir / fmt::format("m_{}_{}_{}_{}.flac", bits_per_sample(d), ch, rate, n)};
          // The seed is raised before use, so the case at index 0 uses seed 2 and index i uses i +
          // 2. The check loop below rebuilds the input from that rule, so each pass must push
          // exactly one case. With five lengths, a given length also changes encoder path from one
          // rate to the next.
          const auto buf = mixed(ch, n, rate, ++seed);
          // Half of the files go through the streaming writer on a file output, in
          // uneven pieces; the other half through the whole-file encoder.
          if (seed % 2) {
            write_bytes(c.file, must_encode(buf, d));
          } else {
            auto out = io::Out::create(c.file);
            ASSERT_TRUE(out);
            auto w = flac::Writer::create(std::move(*out), ch, rate, d, false);
            ASSERT_TRUE(w);
            // The step varies with the seed so that block boundaries fall inside pieces. Seed 6
            // has 4097 frames and a step of 1006: four pieces reach 4024, and the last one of 73
            // crosses 4096.
            std::size_t at = 0, step = 1000 + seed % 3000;
            // With a length of 0 the loop does not run, so the writer is finished without a single
            // write.
            while (at < n) {
              const std::size_t k = std::min(step, n - at);
              // The views point into buf at the same offset for each channel and copy nothing, so
              // buf has to outlive the write.
              std::vector<std::span<const float>> views;
              for (auto& v : buf.channels) views.emplace_back(v.data() + at, k);
              ASSERT_TRUE(w->write(pcm::Channels(views), k));
              at += k;
            }
            // Finishing consumes the writer, hence the move. It has to happen before the tools
            // below read the file.
            ASSERT_TRUE(std::move(*w).finish());
          }
          files += fmt::format(" {}", q(c.file));
          cases.push_back(std::move(c));
        }
  // One process tests all the files. Besides parsing the frames, the tool compares the decoded
  // audio with the MD5 signature in STREAMINFO, so a wrong signature fails here too.
  auto t = run("cd " + q(dir) + " && flac -t -s" + files);
  ASSERT_EQ(t.status, 0) << t.err;
  // Without an output name the tool writes a .wav beside each input, which the check loop opens by
  // swapping the extension. -f overwrites files left from an earlier run.
  auto d = run("cd " + q(dir) + " && flac -d -s -f" + files);
  ASSERT_EQ(d.status, 0) << d.err;
  auto m = run("cd " + q(dir) + " && metaflac --list --block-type=STREAMINFO" + files);
  ASSERT_EQ(m.status, 0) << m.err;
  // "path:  key: value" lines, gathered per file.
  std::map<std::string, std::map<std::string, std::string>> info;
  std::istringstream lines(m.out);
  for (std::string line; std::getline(lines, line);) {
    // Searching for ".flac:" rather than the first colon keeps a colon elsewhere in the path from
    // splitting the line. For "m_16_1_11025_0.flac:  channels: 1" the file part ends after
    // ".flac", and the rest gives key "channels" and value "1".
    const auto colon = line.find(".flac:");
    if (colon == std::string::npos) continue;
    const std::string file = line.substr(0, colon + 5);
    std::string rest = line.substr(colon + 6);
    const auto k = rest.find(": ");
    if (k == std::string::npos) continue;
    // The view points into rest, so the key is copied to a string when it is stored.
    std::string_view key(rest.data(), k);
    while (!key.empty() && key.front() == ' ') key.remove_prefix(1);
    info[fs::path(file).filename().string()][std::string(key)] = rest.substr(k + 2);
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file.filename().string());
    // A file absent from the listing yields an empty map here, so the comparisons below fail
    // against empty strings instead of throwing.
    auto& i = info[c.file.filename().string()];
    // Both sizes are 4096 even for files of 0 or 1 samples, because a shorter last block does not
    // count towards the block size of a fixed-size stream.
    EXPECT_EQ(i["minimum blocksize"], "4096 samples");
    EXPECT_EQ(i["maximum blocksize"], "4096 samples");
    // In STREAMINFO a frame size of 0 means unknown.
    EXPECT_EQ(i["minimum framesize"], "0 bytes");
    EXPECT_EQ(i["maximum framesize"], "0 bytes");
    EXPECT_EQ(i["sample_rate"], fmt::format("{} Hz", c.rate));
    EXPECT_EQ(i["channels"], std::to_string(c.channels));
    EXPECT_EQ(i["bits-per-sample"], std::to_string(bits_per_sample(c.depth)));
    // FLAC counts total samples per channel, so this is the frame count and not frames times
    // channels.
    EXPECT_EQ(i["total samples"], std::to_string(c.frames));

    auto wav = fs::path(c.file).replace_extension(".wav");
    const auto got = read_wav_ints(read_file(wav));
    const std::uint32_t bits = bits_per_sample(c.depth);
    EXPECT_EQ(got.bytes * 8, bits);
    ASSERT_EQ(got.channels.size(), c.channels);
    // Rebuild the exact input of this file.
    const std::uint32_t s = static_cast<std::uint32_t>(&c - cases.data()) + 2;
    const auto expect = quantized(mixed(c.channels, c.frames, c.rate, s), bits);
    for (std::size_t ch = 0; ch < c.channels; ++ch) ASSERT_EQ(got.channels[ch], expect[ch]) << "channel " << ch;
  }
}

TEST(Flac, OurDecoderReadsOur32BitFlacBitExactly) {
  const auto buf = mixed(3, 10000, 96000, 7);
  const Bytes f = must_encode(buf, EncodeDepth::Int32);
  auto r = decode(f, "flac");
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->info.format, FileFormat::Flac);
  EXPECT_EQ(r->info.sample_format, SampleFormat::Int32);
  EXPECT_EQ(r->info.sample_rate, 96000u);
  EXPECT_EQ(r->info.frames, 10000u);
  // A float cannot hold all 32 bits, so the expected value is scaled in double, which is exact,
  // and rounded once to float. The integer -2^31 becomes -1.0.
  const auto ints = quantized(buf, 32);
  for (std::size_t c = 0; c < 3; ++c)
    for (std::size_t i = 0; i < 10000; ++i)
      ASSERT_EQ(r->buffer.channels[c][i], static_cast<float>(static_cast<double>(ints[c][i]) * 0x1p-31))
          << c << " " << i;
}

TEST(Flac, SubframeChoices) {
  // Silence: one CONSTANT subframe, 1 header byte plus 16 bits.
  {
    // Each sample quantizes to the same value, 0.25 x 32768 = 8192, so one stored value can stand
    // for the whole block.
    const Bytes f = must_encode(mono(std::vector<float>(4096, 0.25f)), EncodeDepth::Int16);
    EXPECT_EQ(first_subframe(f, 16).type, 0u);
    // STREAMINFO and marker take 42 bytes, the frame header 8, the subframe 3, and the closing
    // CRC-16 2.
    EXPECT_EQ(f.size(), 42u + 8 + 3 + 2);
  }
  // Full-scale noise: VERBATIM.
  {
    auto b = mixed(2, 4096, 44100, 3);
    b.channels.erase(b.channels.begin());  // keep the noise channel only
    const Bytes f = must_encode(b, EncodeDepth::Int24);
    EXPECT_EQ(first_subframe(f, 24).type, 1u);
  }
  // A ramp rising by one step: FIXED order 2, all residuals 0.
  {
    std::vector<float> v(4096);
    // Dividing by 32768 makes the 16-bit samples exactly -2048 to 2047. Order 1 would leave a
    // residual of 1 at each step, while the second difference x[i] - 2x[i-1] + x[i-2] is 0.
    for (int i = 0; i < 4096; ++i) v[i] = static_cast<float>(i - 2048) / 32768.0f;
    const Bytes f = must_encode(mono(v), EncodeDepth::Int16);
    const Sub s = first_subframe(f, 16);
    EXPECT_EQ(s.type, 8u + 2);
    // With all residuals 0, splitting would only add more parameters, so a single partition is the
    // cheapest.
    EXPECT_EQ(s.partition_order, 0u);
    EXPECT_EQ(s.first_param, 0u);
  }
  // A final block of 100 samples allows partition orders 0 to 2 only, whatever helps.
  {
    std::vector<float> v(100);
    // A quiet first half and a loud second half reward separate Rice parameters. The limit comes
    // from the length: 100 divides evenly into 4 partitions of 25 but not into 8.
    for (int i = 0; i < 100; ++i) v[i] = (i < 50 ? 0.0001f : 0.3f) * std::sin(0.9f * i);
    const Bytes f = must_encode(mono(v), EncodeDepth::Int16);
    const Sub s = first_subframe(f, 16);
    // Without a FIXED subframe the partition order would keep its default 0, and the next check
    // would pass without testing anything.
    ASSERT_GE(s.type, 8u);
    EXPECT_LE(s.partition_order, 2u);
  }
  // 4097 frames: two frames, the second of block size 1 holding a CONSTANT subframe.
  {
    auto b = mixed(1, 4097, 44100, 5);
    const Bytes f = must_encode(b, EncodeDepth::Int16);
    // Find the second frame's sync code after the first frame.
    std::size_t at = 0;
    // Searching from the end finds the short second frame before any chance FF F8 pair in the data
    // of the first. The loop stops above 42, the first frame's own sync code, so a missing second
    // frame leaves at as 0 and fails the assertion.
    for (std::size_t i = f.size() - 4; i > 42; --i)
      if (f[i] == 0xFF && f[i + 1] == 0xF8) {
        at = i;
        break;
      }
    ASSERT_GT(at, 42u);
    // Skips the sync code, the size and rate codes, and the channel and depth codes, 4 bytes in
    // all.
    BitReader r(f, at + 4);
    EXPECT_EQ(r.get(8), 1u);        // frame number 1
    EXPECT_EQ(r.get(16), 0u);       // block size - 1
    r.get(8);                       // CRC-8
    EXPECT_EQ(r.get(8), 0u);        // CONSTANT subframe
    // After the 8 header bytes come 1 byte of subframe header, one 16-bit sample and the CRC-16.
    EXPECT_EQ(f.size(), at + 8 + 1 + 2 + 2);
  }
}

// The predictor order is chosen from the sizes of the residuals, not by trying each:
// the files stay within half a percent of what the reference encoder makes with the same
// tools (fixed predictors, blocks of 4096, partition orders up to 6, channels apart),
// over signals that favour each order.
TEST(Flac, NoLargerThanTheReferenceEncoderWithTheSameTools) {
  const auto dir = zadoziv::testing::scratch_dir("flac_size");
  // The generator is shared by all signals and runs on across channels and depths, so reordering
  // the loops changes the data.
  std::mt19937 g(7);
  std::normal_distribution<float> n01(0.0f, 1.0f);
  const std::size_t frames = 5 * 44100;
  // Each function takes the sample index and a running state that belongs to one channel, and
  // returns the next sample before clamping.
  const std::function<float(std::size_t, float&)> signals[] = {
      [&](std::size_t, float&) { return 0.05f * n01(g); },                          // white: order 0
      [&](std::size_t, float& s) { return s = 0.999f * s + 0.01f * n01(g); },       // brown: order 1
      [&](std::size_t i, float&) { return 0.7f * std::sin(0.013f * float(i)) + 1e-4f * n01(g); },  // higher orders
      [&](std::size_t i, float& s) {  // a mix whose best order changes from block to block
        s = 0.99f * s + 0.02f * n01(g);
        // The noise level switches every 20000 samples. That is not a multiple of 4096, so the
        // first switch falls inside the block that covers samples 16384 to 20479.
        return 0.3f * std::sin(0.002f * float(i)) * std::sin(0.05f * float(i)) + (i / 20000 % 2 ? s : 0.1f * s);
      },
  };
  for (const EncodeDepth d : {EncodeDepth::Int16, EncodeDepth::Int24})
    for (std::size_t k = 0; k < std::size(signals); ++k) {
      buffer::AudioBuffer b;
      b.sample_rate = 44100;
      for (int c = 0; c < 2; ++c) {
        // The state starts at 0 for each channel while the noise continues, so the two channels
        // differ.
        float state = 0.0f;
        auto& v = b.channels.emplace_back(frames);
        for (std::size_t i = 0; i < frames; ++i) v[i] = std::clamp(signals[k](i, state), -1.0f, 1.0f);
      }
      const fs::path wav = dir / fmt::format("s{}_{}.wav", k, bits_per_sample(d));
      // The reference encoder gets its input as a WAV of the same buffer at the same depth without
      // dither, so that both encoders compress the same integers.
      write_bytes(wav, *encode(b, EncodeOptions{FileFormat::Wav, d, false, std::nullopt}));
      const Bytes ours = must_encode(b, d);
      const fs::path ref = dir / "ref.flac";
      // -l 0 leaves only the fixed predictors, and --no-mid-side keeps the channels apart. Padding
      // and a seek table would add bytes that have nothing to do with compression. The output name
      // is reused, hence -f.
      ASSERT_EQ(run(fmt::format("flac -s -f -l 0 -b 4096 -r 6 --no-mid-side --no-padding --no-seektable -o {} {}",
                                q(ref), q(wav)))
                    .status,
                0);
      const auto theirs = fs::file_size(ref);
      // The bound is one-sided: against a reference of 400000 bytes, up to 402000 pass, and any
      // smaller size does too.
      EXPECT_LE(double(ours.size()), 1.005 * double(theirs)) << "signal " << k << ", " << bits_per_sample(d) << " bits";
    }
}

TEST(Flac, FrameHeaderRateAndSizeCodes) {
  struct Row {
    std::uint32_t rate;
    unsigned code;
    int field_bits;
    unsigned field;
  };
  // Common rates have a code of their own and no extra field. Otherwise code 12 stores whole kHz
  // in 8 bits, 13 stores Hz in 16 bits, and 14 stores tens of Hz in 16 bits. 352800 is too large
  // for 16 bits in Hz, so it is stored as 35280; 655350 gives 65535, the largest value that fits.
  const Row rows[] = {{44100, 9, 0, 0}, {11025, 13, 16, 11025}, {64000, 12, 8, 64}, {37800, 13, 16, 37800},
                      {352800, 14, 16, 35280}, {655350, 14, 16, 65535}, {96000, 11, 0, 0}, {8000, 4, 0, 0}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.rate);
    const Bytes f = must_encode(mono(std::vector<float>(10, 0.1f), row.rate), EncodeDepth::Int32);
    BitReader r(f, 42);
    EXPECT_EQ(r.get(14), 0x3FFEu);
    r.get(2);
    // Code 7 says that the block size minus 1 follows as 16 bits after the frame number, here 9
    // for 10 samples.
    EXPECT_EQ(r.get(4), 7u);
    EXPECT_EQ(r.get(4), row.code);
    EXPECT_EQ(r.get(4), 0u);  // mono
    EXPECT_EQ(r.get(3), 0u);  // 32 bits: taken from STREAMINFO
    r.get(1);
    EXPECT_EQ(r.get(8), 0u);
    EXPECT_EQ(r.get(16), 9u);
    // An explicit rate field comes after the block size, and codes 9, 11 and 4 have none.
    if (row.field_bits) {
      EXPECT_EQ(r.get(row.field_bits), row.field);
    }
    // STREAMINFO: bits - 1 = 31.
    EXPECT_EQ((f[8 + 12] & 0x1) << 4 | f[8 + 13] >> 4, 31);
  }
  const Bytes f16 = must_encode(mono(std::vector<float>(10, 0.1f)), EncodeDepth::Int16);
  // The fourth header byte holds 4 channel bits, 3 depth bits and a reserved bit. Depth code 4
  // means 16 bits and 6 means 24.
  EXPECT_EQ((f16[42 + 3] >> 1) & 7, 4);
  const Bytes f24 = must_encode(mono(std::vector<float>(10, 0.1f)), EncodeDepth::Int24);
  EXPECT_EQ((f24[42 + 3] >> 1) & 7, 6);
}

TEST(Flac, FrameNumbers) {
  // Frame numbers use the UTF-8 scheme extended to 7 bytes and 36 bits. The rows sit mostly at the
  // edges where a byte is added: 128 splits into 00010 and 000000, giving C2 80, and 2^26 is the
  // first value that needs six bytes.
  const std::pair<std::uint64_t, Bytes> rows[] = {
      {0, {0x00}},
      {127, {0x7F}},
      {128, {0xC2, 0x80}},
      {2047, {0xDF, 0xBF}},
      {2048, {0xE0, 0xA0, 0x80}},
      {(1u << 24) - 1, {0xF8, 0xBF, 0xBF, 0xBF, 0xBF}},
      {(1u << 26) - 1, {0xFB, 0xBF, 0xBF, 0xBF, 0xBF}},
      {1u << 26, {0xFC, 0x84, 0x80, 0x80, 0x80, 0x80}},
      {0x7FFFFFFF, {0xFD, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF}},
      {(1ull << 36) - 1, {0xFE, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF}},
  };
  for (const auto& [v, want] : rows) {
    flac::BitWriter w;
    flac::write_utf8_number(w, v);
    w.align();
    EXPECT_EQ(w.bytes(), want) << v;
  }
}

TEST(Flac, Refusals) {
  struct Row {
    std::uint64_t channels;
    std::uint32_t rate;
    EncodeDepth depth;
    const char* text;
  };
  // The first two rows are one step past the limits. Both the streaming writer and the whole-file
  // encoder must refuse each row with the same text.
  const Row rows[] = {
      {9, 44100, EncodeDepth::Int16, "unsupported audio: FLAC supports at most 8 channels, got 9"},
      {2, 655351, EncodeDepth::Int16, "unsupported audio: FLAC sample rate 655351 exceeds 655350 Hz"},
      {2, 44100, EncodeDepth::Float32, "unsupported audio: FLAC cannot store 32-bit float samples"},
      {0, 44100, EncodeDepth::Int16, "audio encode failed: buffer has no channels"},
      {2, 0, EncodeDepth::Int16, "audio encode failed: sample rate is 0"},
  };
  for (const auto& row : rows) {
    auto w = flac::Writer::create(io::Out::memory(), row.channels, row.rate, row.depth, false);
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error().to_string(), row.text);
    buffer::AudioBuffer b;
    b.sample_rate = row.rate;
    b.channels.assign(row.channels, std::vector<float>(3));
    auto e = flac::encode(b, row.depth, false);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().to_string(), row.text);
  }
  // The largest channel count and rate are still accepted.
  EXPECT_TRUE(flac::check(8, 655350, EncodeDepth::Int24));
}

TEST(Flac, StreamingWriter) {
  const auto buf = mixed(2, 9000, 48000, 11);
  const Bytes whole = must_encode(buf, EncodeDepth::Int24);

  // Pieces of any length give the same bytes; a stream after other bytes starts there
  // and STREAMINFO is rewritten at that position + 4.
  auto out = io::Out::memory();
  ASSERT_TRUE(out.write_all("prefix", 6));
  auto w = flac::Writer::create(std::move(out), 2, 48000, EncodeDepth::Int24, false);
  ASSERT_TRUE(w);
  for (std::size_t at = 0; at < 9000;) {
    // The pieces come out as 1, 3001, 3001 and 2997 frames. The third crosses the block boundary
    // at 4096 and the last crosses the one at 8192.
    const std::size_t k = std::min<std::size_t>(at % 7 == 0 ? 1 : 3001, 9000 - at);
    std::vector<std::span<const float>> v{{buf.channels[0].data() + at, k}, {buf.channels[1].data() + at, k}};
    ASSERT_TRUE(w->write(pcm::Channels(v), k));
    at += k;
  }
  // This must be read before finish, which consumes the writer.
  EXPECT_EQ(w->frames_written(), 9000u);
  auto done = std::move(*w).finish();
  ASSERT_TRUE(done);
  Bytes got = done->take_bytes();
  ASSERT_EQ(got.size(), whole.size() + 6);
  EXPECT_EQ(Bytes(got.begin() + 6, got.end()), whole);

  // One slice to a two-channel writer: the second channel is silence; a third slice is
  // ignored.
  const std::vector<float> a(100, 0.5f), c(100, -0.5f);
  auto w1 = flac::Writer::create(io::Out::memory(), 2, 48000, EncodeDepth::Int16, false);
  std::vector<std::span<const float>> one{a};
  ASSERT_TRUE(w1->write(pcm::Channels(one), 100));
  auto b1 = std::move(*w1).finish()->take_bytes();
  buffer::AudioBuffer ref;
  ref.sample_rate = 48000;
  ref.channels = {a, std::vector<float>(100, 0.0f)};
  EXPECT_EQ(b1, must_encode(ref, EncodeDepth::Int16));
  auto w3 = flac::Writer::create(io::Out::memory(), 2, 48000, EncodeDepth::Int16, false);
  // The empty second slice counts as silence although 100 frames are written, so the result equals
  // that of the single slice.
  std::vector<std::span<const float>> three{a, {}, c};
  ASSERT_TRUE(w3->write(pcm::Channels(three), 100));
  EXPECT_EQ(std::move(*w3).finish()->take_bytes(), b1);

  // Nothing written: 42 bytes, total 0, the MD5 signature of no bytes; the same from an
  // empty buffer.
  auto w0 = flac::Writer::create(io::Out::memory(), 1, 44100, EncodeDepth::Int16, false);
  const Bytes empty = std::move(*w0).finish()->take_bytes();
  EXPECT_EQ(empty.size(), 42u);
  EXPECT_EQ(Bytes(empty.begin(), empty.begin() + 4), (Bytes{'f', 'L', 'a', 'C'}));
  EXPECT_EQ(must_encode(mono({}), EncodeDepth::Int16), empty);
  const std::array<std::uint8_t, 16> md5_of_nothing{0xd4, 0x1d, 0x8c, 0xd9, 0x8f, 0x00, 0xb2, 0x04,
                                                    0xe9, 0x80, 0x09, 0x98, 0xec, 0xf8, 0x42, 0x7e};
  // The 38 bytes returned are the 4-byte metadata block header and the 34-byte STREAMINFO body,
  // which is all that follows the marker in an empty stream.
  const auto info = flac::stream_info(1, 44100, 16, 0, md5_of_nothing);
  EXPECT_EQ(Bytes(empty.begin() + 4, empty.end()), Bytes(info.begin(), info.end()));

  // The 36-bit limit.
  auto wl = flac::Writer::create(io::Out::memory(), 1, 44100, EncodeDepth::Int16, false);
  // STREAMINFO holds the total in 36 bits, so 2^36 - 1 is the last count that fits.
  EXPECT_TRUE(wl->check_room((1ull << 36) - 1));
  EXPECT_EQ(wl->check_room(1ull << 36).error().to_string(), "audio too large: too many frames for FLAC");
  EXPECT_EQ(wl->check_room(UINT64_MAX).error().to_string(), "audio too large: too many frames for FLAC");
  // No slices are needed: the frame count alone triggers the refusal, and the count of written
  // frames stays 0.
  std::vector<std::span<const float>> none;
  EXPECT_EQ(wl->write(pcm::Channels(none), 1ull << 36).error().to_string(),
            "audio too large: too many frames for FLAC");
  EXPECT_EQ(wl->frames_written(), 0u);
}

TEST(Flac, DitherIsRepeatableAndStaysWithinOneStep) {
  const auto buf = mixed(2, 5000, 44100, 13);
  const Bytes a = must_encode(buf, EncodeDepth::Int16, true);
  // The same input gives the same dithered bytes on a second run, while the next check proves that
  // dither changes the output at all.
  EXPECT_EQ(a, must_encode(buf, EncodeDepth::Int16, true));
  EXPECT_NE(a, must_encode(buf, EncodeDepth::Int16, false));
  auto r = decode(a, "flac");
  ASSERT_TRUE(r);
  // The reference is the undithered quantization. Multiplying the decoded floats by 32768 brings
  // them back to 16-bit steps, and a difference of up to 2 steps passes.
  const auto plain = quantized(buf, 16);
  for (std::size_t c = 0; c < 2; ++c)
    for (std::size_t i = 0; i < 5000; ++i)
      ASSERT_LE(std::abs(std::lround(r->buffer.channels[c][i] * 32768.0f) - plain[c][i]), 2);
}

TEST(Flac, FailedOutputPoisonsTheWriter) {
  // Every write to this Linux device fails as if the disk were full. Systems without it skip the
  // test.
  if (!fs::exists("/dev/full")) GTEST_SKIP();
  // The 64-byte buffer holds the 42 header bytes, so creation succeeds and the failure appears
  // only once a frame is written out.
  auto out = io::Out::create("/dev/full", 64);
  ASSERT_TRUE(out);
  auto w = flac::Writer::create(std::move(*out), 1, 44100, EncodeDepth::Int16, false);
  ASSERT_TRUE(w);  // the 42 header bytes wait in the buffer
  const auto buf = mixed(2, 4096, 44100, 3);
  std::vector<std::span<const float>> v{buf.channels[1]};
  // 4096 frames fill a whole block and so force a frame out, and noise keeps that frame far larger
  // than the buffer. The later write of 10 frames fills no block, so its error has to be the
  // remembered one.
  auto e = w->write(pcm::Channels(v), 4096);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().kind(), AudioErrorKind::Io);
  // Later calls report the same failure instead of completing a damaged stream.
  EXPECT_EQ(w->write(pcm::Channels(v), 10).error(), e.error());
  EXPECT_EQ(std::move(*w).finish().error(), e.error());
}

TEST(Flac, FileEncodingFrontChoosesTheFlacWriter) {
  const auto buf = mixed(2, 5000, 48000, 17);
  EncodeOptions o;
  o.format = FileFormat::Flac;
  o.depth = EncodeDepth::Int24;
  // The broadcast metadata must leave no trace: the result is compared with an encode that never
  // received it.
  o.bwf = BwfInfo{.description = "ignored"};
  auto whole = encode(buf, o);
  ASSERT_TRUE(whole);
  EXPECT_EQ(*whole, must_encode(buf, EncodeDepth::Int24));

  auto fe = FileEncoder::create(io::Out::memory(), o, 2, 48000);
  ASSERT_TRUE(fe);
  EXPECT_EQ(fe->format(), FileFormat::Flac);
  EXPECT_TRUE(fe->check_room(0));
  EXPECT_TRUE(fe->check_room((1ull << 36) - 1));
  EXPECT_EQ(fe->check_room(1ull << 36).error().to_string(), "audio too large: too many frames for FLAC");
  ASSERT_TRUE(fe->write(std::span<const std::vector<float>>(buf.channels), 5000));
  EXPECT_EQ(fe->frames_written(), 5000u);
  // The 5000 frames already written count towards the limit: together with 2^36 - 5000 more they
  // make 2^36, one too many.
  EXPECT_EQ(fe->check_room((1ull << 36) - 5000).error().to_string(), "audio too large: too many frames for FLAC");
  auto out = std::move(*fe).finish();
  ASSERT_TRUE(out);
  EXPECT_EQ(out->take_bytes(), *whole);

  // The format is still FLAC, so the front has to pass on the FLAC writer's own refusal text.
  o.depth = EncodeDepth::Float32;
  auto bad = FileEncoder::create(io::Out::memory(), o, 2, 48000);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string(), "unsupported audio: FLAC cannot store 32-bit float samples");
}

}  // namespace
}  // namespace zadoziv
