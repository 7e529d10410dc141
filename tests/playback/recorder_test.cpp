/*
 * Drives the Recorder against a fake audio system with one microphone, from choosing a stream
 * configuration to finished files. Opening builds and starts an input stream; arm creates the take
 * files and starts recording; feeding the fake stream runs the input callback; finish stops,
 * returns the takes that got audio and reports any loss. The trouble check is polled with times
 * the test makes up, so stalls need no real waiting. Callback count, loss, errors and input state
 * pass through the Shared object that the recorder exposes.
 */
#include "playback/recorder.hpp"

#include "playback/fake.hpp"
#include "support/log_capture.hpp"
#include "support/support.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <thread>

namespace zadoziv::record {
namespace {

namespace fs = std::filesystem;
using devices::DeviceError;
using devices::FakeDevice;
using devices::FakeSystem;
using devices::SampleFormat;
using devices::StreamConfig;

// One system whose single device is also its default input. The stereo I16 configuration covers
// 44.1 to 48 kHz with buffers of 64 to 1024 frames; the four-channel F32 one offers just 96 kHz
// and states no buffer range. Tests change the fake's fields before opening to steer the choice or
// to inject errors.
struct Rig {
  std::shared_ptr<FakeSystem> system = std::make_shared<FakeSystem>("ALSA");
  std::shared_ptr<FakeDevice> mic = std::make_shared<FakeDevice>("Mic");
  Rig() {
    mic->inputs = {{2, 44100, 48000, SampleFormat::I16, 64, 1024}, {4, 96000, 96000, SampleFormat::F32, {}, {}}};
    mic->default_input = StreamConfig{2, 48000, SampleFormat::I16, 64, 1024};
    system->devices_list = {mic};
    system->default_input = mic;
  }
  // Reports a failed open as a test failure and returns null, so callers that go on to use the
  // recorder need it to have succeeded.
  std::unique_ptr<Recorder> open(devices::AudioConfig c = {}) {
    auto r = Recorder::open_with({system}, c);
    EXPECT_TRUE(r.has_value()) << r.error();
    return r ? std::move(*r) : nullptr;
  }
};

TEST(Recorder, OpensTheChosenConfiguration) {
  Rig rig;
  devices::AudioConfig c;
  c.sample_rate = 96000;
  c.buffer_size = 256;  // the 96 kHz configuration has no known range: 16..8192 is accepted
  auto r = rig.open(c);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->name(), "Mic");
  EXPECT_EQ(r->channels(), 4u);
  EXPECT_EQ(r->sample_rate(), 96000u);
  ASSERT_EQ(rig.mic->builds.size(), 1u);
  EXPECT_EQ(rig.mic->builds[0].fixed_buffer, 256u);
  EXPECT_TRUE(rig.mic->stream->started());
  // 96000 Hz times 4 channels times 4 s is 1,536,000 samples, rounded up to 2^21.
  EXPECT_EQ(r->shared()->ring.size(), std::size_t{1} << 21);

  // A rate no configuration offers: the default configuration, at its own rate.
  c.sample_rate = 22050;
  c.buffer_size = 2048;  // outside the default's 64..1024: the device default
  rig.mic->name_error = DeviceError::backend("?");
  r = rig.open(c);
  EXPECT_EQ(r->name(), "Input");
  EXPECT_EQ(r->sample_rate(), 48000u);
  EXPECT_EQ(r->channels(), 2u);
  EXPECT_EQ(rig.mic->builds.back().fixed_buffer, std::nullopt);
}

TEST(Recorder, OpeningErrors) {
  testing::capture_log();
  {
    Rig rig;
    rig.system->default_input = nullptr;
    EXPECT_EQ(Recorder::open_with({rig.system}, {}).error(), "no audio input device");
    EXPECT_EQ(Recorder::open_with({}, {}).error(), "no audio input device");
  }
  {
    Rig rig;
    // I24 is refused by the recorder itself, with its own message; the next case, with no default
    // configuration at all, gives the device error text instead.
    rig.mic->default_input->format = SampleFormat::I24;
    EXPECT_EQ(Recorder::open_with({rig.system}, {}).error(), "unsupported input sample format I24");
    rig.mic->default_input.reset();
    EXPECT_EQ(Recorder::open_with({rig.system}, {}).error(),
              "The requested stream configuration is not supported by the device.");
  }
  {
    // The fixed buffer is refused: a warning, then the default size.
    Rig rig;
    testing::clear_captured_log();
    // The fake hands out these errors one per build attempt, so a single entry fails the fixed
    // size and lets the retry through. Both attempts are listed in `builds`.
    rig.mic->build_errors = {DeviceError::invalid_argument()};
    devices::AudioConfig c;
    c.buffer_size = 128;
    auto r = Recorder::open_with({rig.system}, c);
    ASSERT_TRUE(r.has_value()) << r.error();
    ASSERT_EQ(rig.mic->builds.size(), 2u);
    EXPECT_EQ(rig.mic->builds[1].fixed_buffer, std::nullopt);
    EXPECT_NE(testing::captured_log().find("cannot open the input with buffer 128: The requested device does not "
                                           "support this capability (invalid argument); using the device default"),
              std::string::npos)
        << testing::captured_log();
    // Two entries fail the retry as well, and the error returned is the second one.
    rig.mic->build_errors = {DeviceError::invalid_argument(), DeviceError::backend("busy")};
    EXPECT_EQ(Recorder::open_with({rig.system}, c).error(), "A backend-specific error has occurred: busy");
    // Without a requested buffer size there is no fallback to try, so the first build error is
    // final.
    rig.mic->build_errors = {DeviceError::device_not_available()};
    EXPECT_EQ(Recorder::open_with({rig.system}, {}).error(),
              "The requested device is no longer available. For example, it has been unplugged.");
    // Here the build succeeds and starting the stream fails, which must fail the open too.
    rig.mic->start_error = DeviceError::start_gone();
    EXPECT_EQ(Recorder::open_with({rig.system}, {}).error(),
              "the device associated with the stream is no longer available");
  }
}

// Skips the 116-byte take header and copies the rest as raw floats. The file must be at least that
// long, because the subtraction is unsigned.
std::vector<float> floats_after_header(const fs::path& p) {
  auto bytes = testing::read_file(p);
  std::vector<float> out((bytes.size() - 116) / 4);
  std::memcpy(out.data(), bytes.data() + 116, out.size() * 4);
  return out;
}

// Three takes share one stereo input: the left channel alone, both channels swapped, and a channel
// index the input does not have, which records silence.
TEST(Recorder, RecordsArmedTakesThroughTheInputCallback) {
  Rig rig;
  auto r = rig.open();
  auto dir = testing::scratch_dir("recorder_takes");
  // Audio before arming is monitored but not recorded.
  std::vector<std::int16_t> before(2 * 100, 1000);
  rig.mic->stream->feed(std::span<const std::int16_t>(before));
  ASSERT_TRUE(r->arm({{ids::TrackId(1), dir / "l.wav", {0}}, {ids::TrackId(2), dir / "rl.wav", {1, 0}},
                      {ids::TrackId(3), dir / "none.wav", {5}}})
                  .has_value());
  // The refusal comes before any file is made, so the running takes are untouched and x.wav never
  // appears.
  EXPECT_EQ(r->arm({{ids::TrackId(4), dir / "x.wav", {0}}}).error(), "already recording");
  EXPECT_FALSE(fs::exists(dir / "x.wav"));
  EXPECT_EQ(r->take_peaks().size(), 3u);

  // Left counts up and right counts down, so a swapped channel or a shifted frame changes the
  // values.
  std::vector<std::int16_t> in;
  for (int i = 0; i < 4800; ++i) {
    in.push_back(static_cast<std::int16_t>(i));
    in.push_back(static_cast<std::int16_t>(-i));
  }
  std::mt19937 rng(5);
  for (std::size_t at = 0; at < 4800;) {
    // Blocks of 1 to 700 frames, the last one cut to what is left, so results cannot depend on
    // block size.
    const std::size_t n = std::min<std::size_t>(rng() % 700 + 1, 4800 - at);
    rig.mic->stream->feed(std::span<const std::int16_t>(in).subspan(2 * at, 2 * n));
    at += n;
  }
  auto done = r->finish();
  EXPECT_EQ(done.message, std::nullopt);
  ASSERT_EQ(done.takes.size(), 3u);
  EXPECT_EQ(done.takes[1], (std::pair{ids::TrackId(2), dir / "rl.wav"}));
  const auto l = floats_after_header(dir / "l.wav");
  const auto rl = floats_after_header(dir / "rl.wav");
  const auto none = floats_after_header(dir / "none.wav");
  // Exactly 4800 frames: the 100 fed before arming are not in the file.
  ASSERT_EQ(l.size(), 4800u);
  ASSERT_EQ(rl.size(), 9600u);
  for (int i = 0; i < 4800; ++i) {
    ASSERT_EQ(l[i], static_cast<float>(i) / 32768.0f);
    ASSERT_EQ(rl[2 * i], -static_cast<float>(i) / 32768.0f);
    ASSERT_EQ(rl[2 * i + 1], l[i]);
    ASSERT_EQ(none[i], 0.0f);
  }
  EXPECT_TRUE(r->take_peaks().empty());

  // Arming again works after a finish; loss is reported by the next finish.
  ASSERT_TRUE(r->arm({{ids::TrackId(1), dir / "again.wav", {0}}}).has_value());
  // 4800 samples over 2 channels at 48 kHz are 50 ms. No audio was fed to this take, so its file
  // is removed, yet the loss is still reported.
  r->shared()->lost += 4800;
  done = r->finish();
  EXPECT_EQ(done.message, "50 ms of input lost: the disk was too slow");
  EXPECT_TRUE(done.takes.empty());
  EXPECT_FALSE(fs::exists(dir / "again.wav"));
}

// Takes are created in order, so a.wav exists by the time b.wav fails. Recording must stay off, or
// audio would be gathered with no take to write it.
TEST(Recorder, ArmFailsOnAnExistingTakeAndChangesNothing) {
  Rig rig;
  auto r = rig.open();
  auto dir = testing::scratch_dir("recorder_exists");
  testing::write_text(dir / "b.wav", "");
  auto s = r->arm({{ids::TrackId(1), dir / "a.wav", {0}}, {ids::TrackId(2), dir / "b.wav", {0}}});
  EXPECT_EQ(s.error(), (dir / "b.wav").string() + ": File exists (os error 17)");
  EXPECT_TRUE(fs::exists(dir / "a.wav")) << "takes made before the failure stay on disk";
  EXPECT_FALSE(r->shared()->recording.load());
  EXPECT_TRUE(r->finish().takes.empty());
}

// A stall is two seconds without a new callback while recording. Each call compares the callback
// count with the one seen before, so the order of the calls and their times matters here.
TEST(Recorder, Trouble) {
  testing::capture_log();
  Rig rig;
  auto r = rig.open();
  const auto t0 = Recorder::Clock::now();
  // Not recording: a silent input is no trouble.
  EXPECT_EQ(r->trouble(t0 + std::chrono::seconds(10)), std::nullopt);

  auto dir = testing::scratch_dir("recorder_trouble");
  ASSERT_TRUE(r->arm({{ids::TrackId(1), dir / "a.wav", {0}}}).has_value());
  EXPECT_EQ(r->trouble(t0 + std::chrono::seconds(11)), std::nullopt);
  // The stall clock runs from the last change, here the first call at 10 s.
  EXPECT_EQ(r->trouble(t0 + std::chrono::milliseconds(11900)), std::nullopt);
  // Two seconds after the first call at 10 s, with no callback in between.
  EXPECT_EQ(r->trouble(t0 + std::chrono::seconds(12)), (Trouble{Trouble::Kind::Device, "\u201cMic\u201d stopped sending audio"}));
  std::vector<std::int16_t> frame{1, 2};
  // One callback changes the count, so the next call restarts the stall clock at 14 s; the later
  // checks use that same time and cannot be mistaken for stalls.
  rig.mic->stream->feed(std::span<const std::int16_t>(frame));
  EXPECT_EQ(r->trouble(t0 + std::chrono::seconds(14)), std::nullopt);

  // A disk error is reported once.
  r->shared()->publish_error("a.wav: No space left on device (os error 28)");
  EXPECT_EQ(r->trouble(t0 + std::chrono::seconds(14)),
            (Trouble{Trouble::Kind::Disk, "a.wav: No space left on device (os error 28)"}));
  EXPECT_EQ(r->trouble(t0 + std::chrono::seconds(14)), std::nullopt);
  (void)r->finish();

  testing::clear_captured_log();
  // The error callback runs on the facility's thread, an audio thread for logging.
  std::thread([&] { rig.mic->stream->fail(DeviceError::device_not_available()); }).join();
  // Messages logged on an audio thread are held until this call passes them on, so it has to come
  // before the log is read.
  testing::report_audio_log();
  // Recording has already finished, so a lost device is reported even when nothing is armed.
  EXPECT_EQ(r->trouble(t0 + std::chrono::seconds(14)), (Trouble{Trouble::Kind::Device, "\u201cMic\u201d was disconnected"}));
  EXPECT_NE(testing::captured_log().find("input stream error: The requested device is no longer available."),
            std::string::npos)
      << testing::captured_log();
  r->shared()->state = InputState::Failed;
  EXPECT_EQ(r->trouble(t0 + std::chrono::seconds(14)),
            (Trouble{Trouble::Kind::Device, "the audio input hit an internal error (see the log)"}));
}

}  // namespace
}  // namespace zadoziv::record
