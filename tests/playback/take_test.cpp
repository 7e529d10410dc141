/*
 * Checks take files on disk: their header, audio, peaks and errors, read back with a Python header
 * check, ffmpeg, ffprobe, soxi and sndfile-info. A TakeWriter creates its file with a header for
 * zero frames, appends the chosen input channels as 32-bit floats and rewrites the header in
 * place. Some tests call it directly; others hand writers to write_takes, which drains the Shared
 * ring into them until recording is off, then finishes them. Audio starts at byte 116 throughout.
 */
#include "playback/record.hpp"

#include "audio-io/wav.hpp"
#include "support/support.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <thread>
#include <variant>

namespace zadoziv::record {
namespace {

namespace fs = std::filesystem;
using testing::run;
using testing::scratch_dir;
using testing::shell_quote;

// What the header of one file should say. The channel mask is not listed, since header_check
// derives it from the channel count.
struct HeaderCase {
  fs::path path;
  std::uint32_t channels, rate;
  std::uint64_t frames;
};

// One python3 run checks the headers of several files: one "ok" line each.
std::string header_check(const std::vector<HeaderCase>& files) {
  // The script takes five arguments per file: path, channels, rate, frames and channel mask. Paths
  // are quoted because the command goes through a shell.
  std::string cmd = fmt::format("python3 {}", ZADOZIV_TAKE_HEADER_PY);
  for (const auto& f : files)
    cmd += fmt::format(" {} {} {} {} {}", shell_quote(f.path.string()), f.channels, f.rate, f.frames,
                       wav::default_channel_mask(f.channels));
  auto r = run(cmd);
  // Error output is joined on, so a script that fails shows its message in the comparison with the
  // expected "ok" lines.
  return r.out + r.err;
}
std::string header_check(const fs::path& p, std::uint32_t channels, std::uint32_t rate, std::uint64_t frames) {
  return header_check({{p, channels, rate, frames}});
}

// The samples of a float WAV as ffmpeg decodes them, interleaved.
std::vector<float> decoded(const fs::path& p) {
  // ffmpeg writes headerless floats to a file beside the take, replacing an earlier one. Finite
  // samples come through unchanged, so callers can compare exactly.
  auto raw = p.string() + ".raw";
  auto r = run(fmt::format("ffmpeg -v error -y -i {} -f f32le {}", shell_quote(p.string()), shell_quote(raw)));
  EXPECT_EQ(r.status, 0) << r.err;
  auto bytes = testing::read_file(raw);
  std::vector<float> out(bytes.size() / 4);
  std::memcpy(out.data(), bytes.data(), out.size() * 4);
  return out;
}

// Creates a take for track 7, the id that the read-back test expects in the results. A failed
// creation is reported here, but the writer is taken out regardless, so the path must be one that
// can be created.
TakeWriter make(const fs::path& p, std::vector<std::uint32_t> channels, std::uint32_t rate = 48000) {
  auto w = TakeWriter::create(ids::TrackId(7), std::move(channels), p, rate);
  EXPECT_TRUE(w.has_value()) << w.error();
  return std::move(*w);
}

TEST(Take, OneSecondStereoHasTheHeaderTableAndSizes) {
  auto dir = scratch_dir("take_header");
  auto w = make(dir / "sub" / "a.wav", {0, 1});
  // Read before any audio is written, to show that a new take is already a valid WAV of zero
  // frames. The missing folder "sub" is made by the creation.
  const auto first = testing::read_file(w.path);
  std::vector<float> in(2 * 48000, 0.25f);
  w.write(in, 2);
  w.finish();
  EXPECT_FALSE(w.error.has_value());
  // 48000 frames of 2 channels at 4 bytes are 384,000 bytes after the 116-byte header.
  EXPECT_EQ(fs::file_size(w.path), 116u + 384000u);
  // The early header is saved under its own name, because finishing rewrites the one in the take.
  testing::write_file(w.path.string() + ".first", first.data(), first.size());
  EXPECT_EQ(header_check({{w.path.string() + ".first", 2, 48000, 0}, {w.path, 2, 48000, 48000}}), "ok\nok\n");
}

// The take lists input channel 1 first, so its channel 0 holds the falling values and channel 1
// the rising ones. Peaks follow the take's order, not the input's.
TEST(Take, PeaksHoldOnePairPer128Frames) {
  auto dir = scratch_dir("take_peaks");
  auto w = make(dir / "a.wav", {1, 0});
  std::vector<float> in;
  for (int i = 0; i < 1000; ++i) {
    in.push_back(static_cast<float>(i));
    in.push_back(-static_cast<float>(i));
  }
  // Written in two uneven parts, so a pair is widened across writes.
  w.write(std::span<const float>(in).first(2 * 300), 2);
  w.write(std::span<const float>(in).subspan(2 * 300), 2);
  // The peaks are shared with readers on other threads, so they are read under their mutex.
  std::lock_guard lock(w.peaks->mutex);
  ASSERT_EQ(w.peaks->channels.size(), 2u);
  // 1000 frames make seven full groups of 128 and an eighth of 104, frames 896 to 999, which
  // already has its pair.
  ASSERT_EQ(w.peaks->channels[1].size(), 8u);
  // Pair 2 covers frames 256 to 383. The first write ended at frame 299, so its upper bound comes
  // from the second write.
  EXPECT_EQ(w.peaks->channels[1][2], (std::pair{256.0f, 383.0f}));
  EXPECT_EQ(w.peaks->channels[1][7], (std::pair{896.0f, 999.0f}));
  EXPECT_EQ(w.peaks->channels[0][7], (std::pair{-999.0f, -896.0f}));
}

TEST(Take, CreationErrorsNameThePath) {
  auto dir = scratch_dir("take_errors");
  auto first = make(dir / "same.wav", {0});
  // An existing file is refused, never overwritten, so an earlier take cannot be lost to a
  // repeated name.
  auto second = TakeWriter::create(ids::TrackId(1), {0}, dir / "same.wav", 48000);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error(), (dir / "same.wav").string() + ": File exists (os error 17)");

  testing::write_text(dir / "file", "");
  // A plain file stands where a folder is needed, so the parent folders cannot be made; the
  // message still names the take's own path.
  auto blocked = TakeWriter::create(ids::TrackId(1), {0}, dir / "file" / "t.wav", 48000);
  ASSERT_FALSE(blocked.has_value());
  EXPECT_EQ(blocked.error(), (dir / "file" / "t.wav").string() + ": Not a directory (os error 20)");

  // No channels: the header cannot be built; the file stays.
  auto none = TakeWriter::create(ids::TrackId(1), {}, dir / "none.wav", 48000);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error(), (dir / "none.wav").string() + ": a WAV needs channels and a sample rate");
  EXPECT_TRUE(fs::exists(dir / "none.wav"));
}

// A sparse file standing for more than 4 GiB of audio: the next header takes the RF64
// form in the same 116 bytes, and the audio after it is untouched.
TEST(Take, PastFourGibibytesTheHeaderBecomesRf64) {
  auto dir = scratch_dir("take_rf64");
  auto w = make(dir / "big.wav", {0, 1});
  std::vector<float> in{0.5f, -0.5f, 0.25f, -0.25f};
  w.write(in, 2);
  // 2^29 frames of 8 bytes are 2^32 bytes of audio, one more than a 32-bit size field can hold.
  const std::uint64_t frames = (std::uint64_t{1} << 32) / 8;  // 108 + data just past 2^32
  // Truncating upwards sets the length without writing data, so the test needs hardly any disk
  // space.
  ASSERT_EQ(::ftruncate(w.file.get(), static_cast<off_t>(116 + frames * 8)), 0);
  // The writer has counted just the two frames it wrote. The header is built from this count, so
  // it is set by hand to match the file's length.
  w.frames = frames;
  w.write_header();
  EXPECT_FALSE(w.error.has_value()) << *w.error;
  EXPECT_EQ(header_check(w.path, 2, 48000, frames), "ok\n");
  auto r = run("ffprobe -v error -show_entries stream=channels,sample_rate,codec_name -of csv=p=0 " +
               shell_quote(w.path.string()));
  EXPECT_EQ(r.out, "pcm_f32le,48000,2\n") << r.err;
  std::vector<float> back(4);
  int fd = ::open(w.path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  // The two stereo frames written first are 16 bytes at offset 116. A header that had grown would
  // have overwritten them.
  ASSERT_EQ(::pread(fd, back.data(), 16, 116), 16);
  ::close(fd);
  EXPECT_EQ(back, in);
  // One frame less fits the RIFF form.
  w.frames = frames - 1;
  w.write_header();
  EXPECT_EQ(header_check(w.path, 2, 48000, frames - 1), "ok\n");
}

// Feeds converted device samples through the input callback in random sizes while the
// take writer thread runs, then stops it.
template <class T>
TakesResult record(std::vector<TakeWriter> writers, std::span<const T> input, std::uint32_t channels,
                   std::uint32_t rate, std::mt19937& rng) {
  // The input callback side runs on the calling thread and write_takes on its own, with this
  // object as their one link.
  auto shared = std::make_shared<Shared>(rate, channels);
  // Set before the writer starts: write_takes drains and finishes as soon as it finds recording
  // off, so a later start could end the takes before any audio came.
  shared->recording = true;
  Capture cap(shared, nullptr, channels);
  TakesResult result;
  std::thread writer([&] { result = write_takes(*shared, std::move(writers), channels, {std::chrono::milliseconds(2), std::chrono::milliseconds(250)}); });
  std::uniform_int_distribution<std::size_t> size(1, 3000);
  std::size_t at = 0;
  const std::size_t total = input.size() / channels;
  while (at < total) {
    // Keep well inside the ring: the writer drains every 2 ms.
    while (shared->write_pos.load() - shared->read_pos.load() > shared->ring.size() / 2) std::this_thread::yield();
    // At most 3000 frames go in at once, which fits in the free half of the ring for the cases
    // below, so the loss count can be required to be 0.
    const std::size_t n = std::min(size(rng), total - at);
    cap.on_data(input.subspan(at * channels, n * channels));
    at += n;
  }
  // Cleared after the last block, as samples that arrive while it is off are not recorded. The
  // writer still drains what is left in the ring before it ends.
  shared->recording = false;
  // `result` is written on the writer thread, so it may be read only after the join.
  writer.join();
  EXPECT_EQ(shared->lost.load(), 0u);
  return result;
}

// `take_channels` lists input channels in the order they are stored; an empty list stands for all
// of them. `kind` picks the sample type that the callback receives.
struct ReadBackCase {
  std::uint32_t input_channels;
  std::vector<std::uint32_t> take_channels;
  std::uint32_t rate;
  int kind;  // 0 f32, 1 i16, 2 i32
  double seconds;
};

TEST(Take, RecordingsReadBackInRealTools) {
  const std::vector<ReadBackCase> cases{
      {1, {0}, 44100, 1, 0.2},
      {2, {1, 0, 3}, 48000, 0, 0.2},  // index 3 past a 2-channel input: silence
      {6, {0, 1, 2, 3, 4, 5}, 96000, 2, 0.1},
      {3, {2}, 88200, 0, 0.1},
      {64, {}, 192000, 0, 0.02},  // filled below: all 64 in order
  };
  auto dir = scratch_dir("take_readback");
  std::mt19937 rng(23);
  int n = 0;
  std::vector<HeaderCase> headers;
  // Taken by value, because the empty channel list is filled in on the copy.
  for (auto c : cases) {
    if (c.take_channels.empty())
      for (std::uint32_t j = 0; j < c.input_channels; ++j) c.take_channels.push_back(j);
    SCOPED_TRACE(fmt::format("case {}: {} ch at {} Hz, kind {}", n, c.input_channels, c.rate, c.kind));
    // The product is cut to whole frames once, and that count sizes both the input and the
    // expected file.
    const auto frames = static_cast<std::size_t>(c.seconds * c.rate);
    const std::size_t samples = frames * c.input_channels;
    std::vector<float> as_float(samples);
    std::vector<std::int16_t> i16(samples);
    std::vector<std::int32_t> i32(samples);
    std::uniform_real_distribution<float> uni(-1.0f, 1.0f);
    std::uniform_int_distribution<std::int32_t> ints(INT32_MIN, INT32_MAX);
    for (std::size_t i = 0; i < samples; ++i) {
      as_float[i] = uni(rng);
      // The top 16 bits of a random 32-bit value cover the whole 16-bit range, negative values
      // included.
      i16[i] = static_cast<std::int16_t>(ints(rng) >> 16);
      i32[i] = ints(rng);
      // For integer input the expected float is worked out here: divided by 2^15 or 2^31, so the
      // lowest integer becomes exactly -1. The 32-bit value is scaled as a double, which holds it
      // exactly, and rounded to float once.
      if (c.kind == 1) as_float[i] = static_cast<float>(i16[i]) * 0x1p-15f;
      if (c.kind == 2) as_float[i] = static_cast<float>(static_cast<double>(i32[i]) * 0x1p-31);
    }
    const auto path = dir / fmt::format("take{}.wav", n++);
    std::vector<TakeWriter> ws;
    ws.push_back(make(path, c.take_channels, c.rate));
    TakesResult got;
    if (c.kind == 0) got = record<float>(std::move(ws), as_float, c.input_channels, c.rate, rng);
    if (c.kind == 1) got = record<std::int16_t>(std::move(ws), i16, c.input_channels, c.rate, rng);
    if (c.kind == 2) got = record<std::int32_t>(std::move(ws), i32, c.input_channels, c.rate, rng);
    ASSERT_EQ(got.takes.size(), 1u);
    EXPECT_EQ(got.takes[0].first, ids::TrackId(7));
    EXPECT_EQ(got.takes[0].second, path);
    EXPECT_FALSE(got.error.has_value());

    // The file's channel count is that of the take, not the input: case two records 3 channels
    // from a stereo input.
    const auto k = static_cast<std::uint32_t>(c.take_channels.size());
    headers.push_back({path, k, c.rate, frames});
    auto probe = run("ffprobe -v error -show_entries stream=codec_name,sample_rate,channels,duration_ts -of csv=p=0 " +
                     shell_quote(path.string()));
    EXPECT_EQ(probe.out, fmt::format("pcm_f32le,{},{},{}\n", c.rate, k, frames)) << probe.err;
    // Joined with &&, so a soxi call that fails cuts the output short and the comparison fails.
    auto soxi = run("soxi -c " + shell_quote(path.string()) + " && soxi -r " + shell_quote(path.string()) +
                    " && soxi -s " + shell_quote(path.string()) + " && soxi -e " + shell_quote(path.string()));
    EXPECT_EQ(soxi.out, fmt::format("{}\n{}\n{}\nFloating Point PCM\n", k, c.rate, frames)) << soxi.err;
    auto info = run("sndfile-info " + shell_quote(path.string()));
    EXPECT_NE(info.out.find(fmt::format("Channels    : {}\n", k)), std::string::npos) << info.out;
    EXPECT_NE(info.out.find(fmt::format("Sample Rate : {}\n", c.rate)), std::string::npos);
    EXPECT_NE(info.out.find(fmt::format("Frames      : {}\n", frames)), std::string::npos);

    // The expected file, frame by frame: each take channel is copied from its input channel, or is
    // 0 where the index lies past the input.
    std::vector<float> want(frames * k);
    for (std::size_t f = 0; f < frames; ++f)
      for (std::size_t j = 0; j < k; ++j)
        want[f * k + j] = c.take_channels[j] < c.input_channels ? as_float[f * c.input_channels + c.take_channels[j]] : 0.0f;
    // No tolerance: floats are stored as they came, so the decoded samples must be equal.
    EXPECT_TRUE(decoded(path) == want);
  }
  // The five headers are checked in a single Python run after the loop.
  EXPECT_EQ(header_check(headers), "ok\nok\nok\nok\nok\n");
}

TEST(Take, AFailedTakeKeepsItsFramesAndTheOthersGoOn) {
  auto dir = scratch_dir("take_pass");
  Shared shared(48000, 2);
  std::vector<TakeWriter> ws;
  ws.push_back(make(dir / "broken.wav", {0}));
  ws.push_back(make(dir / "good.wav", {1}));
  // The first take gets one frame, then its file can no longer be written.
  std::vector<float> frame{1.0f, 2.0f};
  // This frame makes the broken take worth keeping. Writing audio leaves the header alone, so on
  // disk it still says 0 frames.
  ws[0].write(frame, 2);
  // With a read-only descriptor in its place, every later write fails with "Bad file descriptor",
  // for audio and header alike.
  ws[0].file = io::sys::Fd(::open(ws[0].path.c_str(), O_RDONLY));
  std::uint64_t pending = 0;
  std::vector<float> in(2 * 100, 0.5f);
  // The audio is queued beforehand and recording is never switched on, so write_takes does one
  // drain of these 100 frames, finishes and returns on this thread.
  shared.record_chunk(in, pending);
  auto result = write_takes(shared, std::move(ws), 2);
  // Both takes come back, in the order given, and the error sits beside them: a failure in one
  // does not drop it or stop the next.
  ASSERT_EQ(result.takes.size(), 2u);
  EXPECT_EQ(result.takes[0].second, dir / "broken.wav");
  EXPECT_EQ(result.takes[1].second, dir / "good.wav");
  EXPECT_EQ(result.error, (dir / "broken.wav").string() + ": Bad file descriptor (os error 9)");
  EXPECT_EQ(shared.take_error(), result.error) << "published once";
  EXPECT_EQ(shared.take_error(), std::nullopt);
  // The broken file's header could not be rewritten: it still describes what it held
  // at its last good rewrite, and stays a valid WAV.
  EXPECT_EQ(header_check({{dir / "broken.wav", 1, 48000, 0}, {dir / "good.wav", 1, 48000, 100}}), "ok\nok\n");
}

// A take that never got a frame is removed at the end and left out of the results, and that is not
// an error. The broken take above stays because it holds one frame.
TEST(Take, ArmedAndStoppedBeforeAudioLeavesNoFile) {
  auto dir = scratch_dir("take_none");
  Shared shared(48000, 1);
  std::vector<TakeWriter> ws;
  ws.push_back(make(dir / "t" / "a.wav", {0}));
  auto result = write_takes(shared, std::move(ws), 1);
  EXPECT_TRUE(result.takes.empty());
  EXPECT_FALSE(result.error.has_value());
  EXPECT_FALSE(fs::exists(dir / "t" / "a.wav"));
}

}  // namespace
}  // namespace zadoziv::record
