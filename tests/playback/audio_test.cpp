// The audio side driven through the fake output device: transport (stop position,
// loops, speed), channel handling (one-channel device, Mono main output, fold-down of
// 5.1 and 7.1 compared with ffmpeg's pan filter), input monitoring, meters, the sample
// formats, chunking, and what the steady state may not do on the audio thread.
#include "playback/audio.hpp"

#include "mix/layout.hpp"
#include "mix/offline.hpp"
#include "mix_support.hpp"
#include "playback/fake.hpp"
#include "playback/player.hpp"
#include "playback/record.hpp"
#include "support/alloc_counter.hpp"
#include "support/support.hpp"

#include "base/log.hpp"
#include "model/session.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <cstring>
#include <random>

namespace zadoziv::playback {
namespace {

using devices::FakeDevice;
using devices::FakeSystem;
using devices::SampleFormat;
using devices::StreamConfig;
using mixer::ChannelFormat;
namespace mt = mix::testing;

constexpr std::uint32_t kRate = 48000;

// A session at 48 kHz with one track of the given layout playing deterministic noise
// from position 0 for `frames` frames; the main output in `main`.
SessionPtr noise_session(ChannelFormat main, ChannelFormat track_format, std::size_t frames, float amplitude = 0.25f) {
  auto s = mt::make_session(kRate);
  s.outputs.front().format = main;
  const auto t = mt::add_track(s, track::TrackKind::Audio, track_format);
  mix::Channels audio;
  for (std::uint32_t c = 0; c < track_format.channel_count(); ++c) audio.push_back(mt::noise(frames, 7 + c, amplitude));
  const auto src = mt::add_source(s, audio);
  mt::add_clip(s, t, src, 0, static_cast<std::int64_t>(frames));
  return std::make_shared<const session::Session>(std::move(s));
}

// What the engine renders for the session from position 0, one array per main channel.
mix::Channels reference(const session::Session& s, std::size_t frames) {
  mix::MixEngine e(AudioState::kBlock, static_cast<float>(s.sample_rate.hz), mt::test_factories());
  e.click_enabled = true;
  e.use_prepared = true;
  e.ensure_synced(s);
  return mt::render_blocks(e, s, frames, AudioState::kBlock);
}

// A fake system with one output device offering `channels` channels of f32 at any
// standard rate (and the same default configuration).
struct Rig {
  std::shared_ptr<FakeSystem> system = std::make_shared<FakeSystem>("Fake");
  std::shared_ptr<FakeDevice> dev = std::make_shared<FakeDevice>("Speakers");
  std::unique_ptr<Player> player;
  std::uint16_t channels;

  explicit Rig(std::uint16_t ch = 2, SampleFormat f = SampleFormat::F32) : channels(ch) {
    dev->outputs = {{ch, 44100, 192000, f, 16, 8192}};
    dev->default_output = StreamConfig{ch, kRate, f, 16, 8192};
    system->devices_list = {dev};
    system->default_output = dev;
  }
  Player& open(SessionPtr s, devices::AudioConfig c = {}) {
    player = Player::with_config({system}, std::move(s), c, mt::test_factories());
    return *player;
  }
  devices::FakeOutputStream& out() { return *dev->output_stream; }
  // Pulls frames in buffers of random sizes (1..1500 frames).
  std::vector<float> pull(std::size_t frames, std::uint32_t seed = 1) {
    std::mt19937 rng(seed);
    std::vector<float> all;
    while (all.size() < frames * channels) {
      const std::size_t n = std::min<std::size_t>(rng() % 1500 + 1, frames - all.size() / channels);
      auto part = out().pull<float>(n * channels);
      all.insert(all.end(), part.begin(), part.end());
    }
    return all;
  }
};

float clamp1(float v) { return std::clamp(v, -1.0f, 1.0f); }

TEST(AudioSide, EqualRatesReproduceTheRenderClamped) {
  auto s = noise_session(ChannelFormat::Kind::Stereo, ChannelFormat::Kind::Stereo, 20000, 1.5f);
  const auto ref = reference(*s, 12000);
  Rig rig;
  auto& p = rig.open(s);
  EXPECT_EQ(rig.out().pull<float>(64), std::vector<float>(64, 0.0f));  // stopped: silence
  p.play(0, std::nullopt, false, 0, 0);
  const auto got = rig.pull(12000);
  std::size_t clamped = 0;
  for (std::size_t i = 0; i < 12000; ++i) {
    for (std::size_t c = 0; c < 2; ++c) {
      ASSERT_EQ(got[2 * i + c], clamp1(ref[c][i])) << i << " " << c;
      clamped += std::abs(ref[c][i]) > 1.0f;
    }
  }
  EXPECT_GT(clamped, 0u);
  // The position is the next frame to render; a buffer may end inside a rendered block.
  EXPECT_GE(p.position(), 12000);
  EXPECT_LT(p.position(), 12000 + 512);
  EXPECT_TRUE(p.playing());
}

TEST(AudioSide, EveryPlaySoundsAsTheBounceFromItsPoint) {
  // A tone quiet for half a second and then loud, through a clip compressor with a slow
  // release and a lookahead, beside an instrument (not at its default level) with a send
  // to a reverb. Whatever played before, each play, locate or play again equals the
  // bounce from its point to the bit, pulled in device buffers of random sizes: the clip's
  // chain, the instrument and the reverb all start afresh at their settings.
  auto s = mt::make_session(kRate);
  const auto audio = mt::add_track(s, track::TrackKind::Audio, ChannelFormat::Kind::Stereo);
  std::vector<float> tone(96000);
  for (std::size_t i = 0; i < tone.size(); ++i)
    tone[i] = (i < 24000 ? 0.02f : 0.6f) * static_cast<float>(std::sin(2.0 * 3.141592653589793 * 440.0 * double(i) / kRate));
  const auto& c = mt::add_clip(s, audio, mt::add_source(s, {tone, tone}), 0, 96000);
  for (const auto& [name, value] : {std::pair{"threshold", -30.0}, {"ratio", 8.0}, {"attack", 5.0}, {"release", 1000.0},
                                    {"lookahead", 5.0}})
    s.edit.values[fmt::format("clip_fx.{}.comp.{}", c.id.value, name)] = value;
  const auto synth = mt::add_track(s, track::TrackKind::Instrument, ChannelFormat::Kind::Stereo);
  mt::set_instrument(s, synth, "subtractive_synth").params["level"] = -9.0f;
  sequence::Sequence notes;
  notes.notes.push_back(sequence::Note{.pitch = 60, .velocity = 100, .start = 0, .length = 960});
  notes.notes.push_back(sequence::Note{.pitch = 67, .velocity = 90, .start = 1440, .length = 480});
  mt::add_midi_clip(s, synth, 0, 96000, notes);
  const auto fx = mt::add_bus(s, "FX", ChannelFormat::Kind::Stereo);
  mt::set_send(s, synth, 0, mixer::Route::bus(fx), -6.0f);
  const auto room = mt::add_track(s, track::TrackKind::Aux, ChannelFormat::Kind::Stereo);
  mt::track_mut(s, room).mixer.input = mixer::Route::bus(fx);
  mt::set_insert(s, room, 0, "room_reverb");
  const SessionPtr session = std::make_shared<const session::Session>(std::move(s));

  constexpr std::size_t kFrames = 36000;
  const struct {
    const char* what;
    std::function<void(Player&, Rig&)> before;
    std::int64_t from;  // -1: where the player stopped
    bool locate;        // a locate while playing instead of a play
  } rows[] = {
      {"the first play", [](Player&, Rig&) {}, 0, false},
      {"a play after a play and a stop", [](Player& p, Rig& rig) {
         p.play(0, std::nullopt, false, 0, 0);
         rig.pull(40000, 2);
         p.stop();
         rig.pull(2000, 3);
       }, 0, false},
      {"a play while playing", [](Player& p, Rig& rig) {
         p.play(0, std::nullopt, false, 0, 0);
         rig.pull(40000, 4);
       }, 0, false},
      {"a locate while playing", [](Player& p, Rig& rig) {
         p.play(0, std::nullopt, false, 0, 0);
         rig.pull(40000, 5);
       }, 0, true},
      {"a play from where the last stopped", [](Player& p, Rig& rig) {
         p.play(0, std::nullopt, false, 0, 0);
         rig.pull(40000, 9);
         p.stop();
         rig.pull(2000, 10);
       }, -1, false},
      {"a play from later on, after a play", [](Player& p, Rig& rig) {
         p.play(0, std::nullopt, false, 0, 0);
         rig.pull(50000, 6);
         p.stop();
         rig.pull(2000, 7);
       }, 30000, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    Rig rig;
    auto& p = rig.open(session);
    row.before(p, rig);
    const std::int64_t from = row.from >= 0 ? row.from : p.position();
    if (row.locate) p.locate(from);
    else p.play(from, std::nullopt, false, 0, 0);
    const auto got = rig.pull(kFrames, 8);
    const auto bounce = mix::render_in_memory(*session, from, from + std::int64_t{kFrames}, mt::test_factories());
    double loudest = 0.0;
    for (std::size_t i = 0; i < kFrames; ++i)
      for (std::size_t ch = 0; ch < 2; ++ch) {
        ASSERT_EQ(got[2 * i + ch], clamp1(bounce[ch][i])) << "frame " << i << ", channel " << ch;
        loudest = std::max(loudest, std::fabs(double(bounce[ch][i])));
      }
    EXPECT_GT(loudest, 0.1);
  }
}

TEST(AudioSide, StopPositionEndsTheLastBlockExactly) {
  auto s = noise_session(ChannelFormat::Kind::Stereo, ChannelFormat::Kind::Stereo, 20000);
  const auto ref = reference(*s, 4000);
  Rig rig;
  auto& p = rig.open(s);
  p.play(500, 1700, false, 0, 0);
  const auto got = rig.pull(3000);
  for (std::size_t i = 0; i < 3000; ++i) {
    const float want = i < 1200 ? ref[0][500 + i] : 0.0f;
    ASSERT_EQ(got[2 * i], want) << i;
  }
  EXPECT_FALSE(p.playing());
  EXPECT_EQ(p.position(), 1700);
}

TEST(AudioSide, LoopsWrapAndShortLoopsDoNot) {
  auto s = noise_session(ChannelFormat::Kind::Stereo, ChannelFormat::Kind::Stereo, 20000);
  const auto ref = reference(*s, 20000);
  {
    Rig rig;
    auto& p = rig.open(s);
    p.play(0, 900, true, 1000, 1600);  // a loop ignores the stop position
    const auto got = rig.pull(5000, 3);
    for (std::size_t i = 0; i < 5000; ++i) {
      const std::size_t at = i < 1600 ? i : 1000 + (i - 1600) % 600;
      ASSERT_EQ(got[2 * i + 1], ref[1][at]) << i;
    }
    EXPECT_TRUE(p.playing());
  }
  for (std::int64_t len : {64, 0, -10}) {
    Rig rig;
    auto& p = rig.open(s);
    p.play(0, 2000, true, 100, 100 + len);
    const auto got = rig.pull(2500, 4);
    for (std::size_t i = 0; i < 2500; ++i) ASSERT_EQ(got[2 * i], i < 2000 ? ref[0][i] : 0.0f) << len << " " << i;
    EXPECT_EQ(p.position(), 2000);
  }
}

TEST(AudioSide, SpeedIsClamped) {
  auto s = noise_session(ChannelFormat::Kind::Stereo, ChannelFormat::Kind::Stereo, 100);
  struct Case {
    std::uint32_t speed;
    double factor;
  };
  for (const auto c : {Case{500, 0.5}, Case{50, 0.1}, Case{1000, 1.0}, Case{9000, 4.0}}) {
    Rig rig;
    auto& p = rig.open(s);
    p.set_speed(c.speed);
    p.play(0, std::nullopt, false, 0, 0);
    for (int i = 0; i < 20; ++i) rig.out().pull<float>(2 * 480);
    const double want = 9600 * c.factor;
    EXPECT_NEAR(static_cast<double>(p.position()), want, 513.0) << c.speed;
  }
}

TEST(AudioSide, RateConversionFollowsTheDeviceRate) {
  // A 48 kHz session on a 96 kHz device: every rendered frame is played twice, the odd
  // ones interpolated halfway.
  auto s = noise_session(ChannelFormat::Kind::Stereo, ChannelFormat::Kind::Stereo, 20000);
  const auto ref = reference(*s, 3000);
  Rig rig;
  devices::AudioConfig c;
  c.sample_rate = 96000;
  auto& p = rig.open(s, c);
  EXPECT_EQ(p.sample_rate(), 96000u);
  p.play(0, std::nullopt, false, 0, 0);
  std::vector<float> got;
  for (int i = 0; i < 10; ++i) {
    auto part = rig.out().pull<float>(2 * 256);  // 128 rendered frames per buffer: blocks line up
    got.insert(got.end(), part.begin(), part.end());
  }
  for (std::size_t k = 0; k + 1 < 1280; ++k) {
    const float a = ref[0][k], b = ref[0][k + 1];
    EXPECT_EQ(got[4 * k], a) << k;
    if ((k + 1) % 128 != 0) {
      EXPECT_FLOAT_EQ(got[4 * k + 2], a + (b - a) * 0.5f) << k;
    }
  }
  EXPECT_EQ(p.position(), 1280);
}

TEST(AudioSide, OneChannelDeviceAndMonoMainOutput) {
  {
    auto s = noise_session(ChannelFormat::Kind::Stereo, ChannelFormat::Kind::Stereo, 5000);
    const auto ref = reference(*s, 3000);
    Rig rig(1);
    auto& p = rig.open(s);
    EXPECT_EQ(p.channels(), 1u);
    p.play(0, std::nullopt, false, 0, 0);
    const auto got = rig.pull(3000);
    for (std::size_t i = 0; i < 3000; ++i) ASSERT_EQ(got[i], ref[0][i]) << i;
  }
  {
    auto s = noise_session(ChannelFormat::Kind::Mono, ChannelFormat::Kind::Mono, 5000);
    EXPECT_EQ(mix::master_channels(*s), 2u);
    const auto ref = reference(*s, 3000);
    Rig rig;
    auto& p = rig.open(s);
    EXPECT_EQ(p.channels(), 2u);
    p.play(0, std::nullopt, false, 0, 0);
    const auto got = rig.pull(3000);
    float energy = 0.0f;
    for (std::size_t i = 0; i < 3000; ++i) {
      ASSERT_EQ(got[2 * i], ref[0][i]) << i;
      ASSERT_EQ(got[2 * i + 1], ref[1][i]) << i;
      energy += std::abs(got[2 * i]) + std::abs(got[2 * i + 1]);
    }
    EXPECT_GT(energy, 10.0f);
  }
}

// Writes interleaved f32 samples to a file.
void write_raw(const std::filesystem::path& path, const mix::Channels& ch, std::size_t frames) {
  std::vector<float> inter;
  for (std::size_t i = 0; i < frames; ++i)
    for (const auto& c : ch) inter.push_back(c[i]);
  testing::write_file(path, inter.data(), inter.size() * sizeof(float));
}

std::vector<float> read_raw(const std::filesystem::path& path) {
  const auto bytes = testing::read_file(path);
  std::vector<float> out(bytes.size() / sizeof(float));
  std::memcpy(out.data(), bytes.data(), out.size() * sizeof(float));
  return out;
}

TEST(AudioSide, SurroundFoldsToStereoLikeFfmpegPan) {
  const auto dir = testing::scratch_dir("fold_down");
  for (const auto format : {ChannelFormat(ChannelFormat::Kind::Surround51), ChannelFormat(ChannelFormat::Kind::Surround71)}) {
    SCOPED_TRACE(format.label());
    const std::size_t frames = 6000;
    auto s = noise_session(format, format, 8000, 0.2f);
    const auto ref = reference(*s, frames);
    ASSERT_EQ(ref.size(), format.channel_count());
    // The oracle: ffmpeg's pan filter with the fold gains, one term per channel.
    const auto gains = fold_gains(*s);
    std::string left, right;
    for (std::size_t c = 0; c < ref.size(); ++c) {
      left += fmt::format("{}{:.8f}*c{}", c ? "+" : "", gains[c].first, c);
      right += fmt::format("{}{:.8f}*c{}", c ? "+" : "", gains[c].second, c);
    }
    const auto in = dir / "in.raw", out = dir / "out.raw";
    write_raw(in, ref, frames);
    const auto cmd = fmt::format(
        "ffmpeg -v error -y -f f32le -ar 48000 -ac {} -i {} -af 'pan=stereo|c0={}|c1={}' -f f32le -c:a pcm_f32le {}",
        ref.size(), testing::shell_quote(in.string()), left, right, testing::shell_quote(out.string()));
    const auto r = testing::run(cmd);
    ASSERT_EQ(r.status, 0) << cmd << "\n" << r.err;
    const auto oracle = read_raw(out);
    ASSERT_EQ(oracle.size(), 2 * frames);

    Rig rig;
    auto& p = rig.open(s);
    EXPECT_EQ(p.channels(), 2u);
    p.play(0, std::nullopt, false, 0, 0);
    const auto got = rig.pull(frames);
    double worst = 0.0;
    for (std::size_t i = 0; i < 2 * frames; ++i) worst = std::max(worst, std::abs(double(got[i]) - oracle[i]));
    EXPECT_LT(worst, 1e-6);
    // LFE is dropped and C is at -3 dB on both sides.
    EXPECT_EQ(gains[3], (std::pair<float, float>{0.0f, 0.0f}));
    EXPECT_EQ(gains[2], (std::pair<float, float>{0.70710677f, 0.70710677f}));
  }
}

TEST(AudioSide, WideDevicePassesSurroundThrough) {
  auto s = noise_session(ChannelFormat::Kind::Surround51, ChannelFormat::Kind::Surround51, 5000);
  const auto ref = reference(*s, 2000);
  Rig rig(8);
  auto& p = rig.open(s);
  EXPECT_EQ(p.channels(), 8u);  // the device's configuration is used as it is
  p.play(0, std::nullopt, false, 0, 0);
  const auto got = rig.pull(2000);
  for (std::size_t i = 0; i < 2000; ++i)
    for (std::size_t c = 0; c < 8; ++c) ASSERT_EQ(got[8 * i + c], c < 6 ? ref[c][i] : 0.0f) << i << " " << c;
}

// A session with one armed or monitored stereo audio track and nothing on it.
SessionPtr monitored_session(bool monitor, bool arm) {
  auto s = mt::make_session(kRate);
  const auto t = mt::add_track(s, track::TrackKind::Audio, ChannelFormat::Kind::Stereo);
  mt::track_mut(s, t).mixer.input_monitor = monitor;
  mt::track_mut(s, t).mixer.record_arm = arm;
  return std::make_shared<const session::Session>(std::move(s));
}

float peak(const std::vector<float>& v) {
  float m = 0.0f;
  for (float x : v) m = std::max(m, std::abs(x));
  return m;
}

TEST(AudioSide, MonitoringWhileStoppedAndTheInputRuling) {
  Rig rig;
  auto& p = rig.open(monitored_session(true, false));
  auto ring = std::make_shared<record::InputRing>(2, kRate);
  const std::vector<float> tone(2 * 4000, 0.5f);
  ring->push(tone);
  rig.out().pull<float>(2);  // the session arrives
  EXPECT_EQ(peak(rig.out().pull<float>(2 * 512)), 0.0f);  // no input yet
  p.set_input(ring);
  const auto got = rig.out().pull<float>(2 * 1024);
  EXPECT_NEAR(peak(got), 0.5f, 1e-4);
  EXPECT_EQ(p.position(), 0);
  EXPECT_FALSE(p.playing());

  // The input goes away while playing: the last block popped must not replay.
  p.play(0, std::nullopt, false, 0, 0);
  rig.out().pull<float>(2 * 512);
  p.set_input(nullptr);
  rig.out().pull<float>(2 * 512);  // the block rendered before the command may still sound
  EXPECT_EQ(peak(rig.out().pull<float>(2 * 2048)), 0.0f);
  EXPECT_GT(p.position(), 0);
}

TEST(AudioSide, MetersPublishAndClearButNeverWait) {
  auto s = noise_session(ChannelFormat::Kind::Stereo, ChannelFormat::Kind::Stereo, 20000);
  auto shared = std::make_shared<Shared>();
  auto commands = std::make_shared<CommandChannel>();
  AudioState st(commands, shared, s, std::make_shared<PluginChannel>(), kRate, mt::test_factories());
  commands->send(cmd::Session{{}, s});
  commands->send(cmd::Play{std::nullopt, false, 0, 0, 0});
  std::vector<float> buf(2 * 512);
  st.fill(buf, 2);
  {
    std::lock_guard lock(shared->meters_mutex);
    EXPECT_EQ(shared->meters.master.peaks.size(), 2u);
    EXPECT_GT(shared->meters.master.left, 0.0f);
    EXPECT_EQ(shared->meters.tracks.size(), 1u);
  }
  // The main thread holds the lock: the block's meters are skipped, audio is unaffected.
  const auto ref = reference(*s, 2048);
  {
    std::lock_guard lock(shared->meters_mutex);
    shared->meters.master.left = -1.0f;
    st.fill(buf, 2);
    EXPECT_EQ(shared->meters.master.left, -1.0f);
  }
  for (std::size_t i = 0; i < 512; ++i) ASSERT_EQ(buf[2 * i], ref[0][512 + i]);
  // Stopped and not monitoring: the first idle call clears the snapshot.
  commands->send(cmd::Stop{});
  st.fill(buf, 2);
  std::lock_guard lock(shared->meters_mutex);
  EXPECT_TRUE(shared->meters.master.peaks.empty());
  EXPECT_EQ(shared->meters.master.left, 0.0f);
  EXPECT_TRUE(shared->meters.tracks.empty());
}

// The player marks a play or stop at once and the command reaches the audio side later:
// a fill that ran before the command must not publish its older state over the mark.
TEST(AudioSide, PlayingStateNeverOverwritesANewerCommand) {
  auto s = noise_session(ChannelFormat::Kind::Stereo, ChannelFormat::Kind::Stereo, 20000);
  auto shared = std::make_shared<Shared>();
  auto commands = std::make_shared<CommandChannel>();
  AudioState st(commands, shared, s, std::make_shared<PluginChannel>(), kRate, mt::test_factories());
  commands->send(cmd::Session{{}, s});
  std::vector<float> buf(2 * 512);
  st.fill(buf, 2);
  EXPECT_FALSE(shared->playing());
  shared->transport.store((1 << 1) | 1);  // play numbered 1, not yet received
  st.fill(buf, 2);
  EXPECT_TRUE(shared->playing());
  commands->send(cmd::Play{1000, false, 0, 0, 0, 1});
  st.fill(buf, 2);
  EXPECT_TRUE(shared->playing());
  st.fill(buf, 2);  // past the stop position: the audio side stops by itself
  EXPECT_FALSE(shared->playing());
  shared->transport.store(2 << 1);  // stop numbered 2 on its way, then play numbered 3
  shared->transport.store((3 << 1) | 1);
  commands->send(cmd::Stop{2});
  st.fill(buf, 2);
  EXPECT_TRUE(shared->playing());
}

TEST(AudioSide, SampleFormatsAndChunks) {
  EXPECT_EQ(to_i16(0.5f), 16384);
  EXPECT_EQ(to_i16(1.0f), 32767);
  EXPECT_EQ(to_i16(-1.0f), -32768);
  EXPECT_EQ(to_i16(-0.99999f), -32767);  // truncated toward zero
  EXPECT_EQ(to_i16(NAN), 0);
  EXPECT_EQ(to_i32(1.0f), INT32_MAX);
  EXPECT_EQ(to_i32(-1.0f), INT32_MIN);
  EXPECT_EQ(to_i32(0.25f), 536870912);
  EXPECT_EQ(to_i32(NAN), 0);

  auto s = noise_session(ChannelFormat::Kind::Stereo, ChannelFormat::Kind::Stereo, 40000);
  const auto ref = reference(*s, 20000);
  for (auto f : {SampleFormat::I16, SampleFormat::I32}) {
    Rig rig(2, f);
    auto& p = rig.open(s);
    p.play(0, std::nullopt, false, 0, 0);
    const std::uint64_t before = p.fault().ticks.load();
    if (f == SampleFormat::I16) {
      // 8192 frames a chunk: 9000 frames take two ticks.
      const auto got = rig.out().pull<std::int16_t>(2 * 9000);
      EXPECT_EQ(p.fault().ticks.load() - before, 2u);
      for (std::size_t i = 0; i < 9000; ++i) ASSERT_EQ(got[2 * i], to_i16(ref[0][i])) << i;
    } else {
      const auto got = rig.out().pull<std::int32_t>(2 * 20000);
      EXPECT_EQ(p.fault().ticks.load() - before, 3u);
      for (std::size_t i = 0; i < 20000; ++i) ASSERT_EQ(got[2 * i + 1], to_i32(ref[1][i])) << i;
    }
  }
}

bool on_audio_thread() { return log::is_audio_thread(); }

TEST(AudioSide, SteadyPlaybackNeitherAllocatesNorLocks) {
  auto s = noise_session(ChannelFormat::Kind::Surround51, ChannelFormat::Kind::Stereo, 200000);
  Rig rig;
  auto& p = rig.open(s);
  auto ring = std::make_shared<record::InputRing>(2, kRate);
  p.set_input(ring);
  p.play(0, std::nullopt, true, 0, 150000);
  for (int i = 0; i < 20; ++i) rig.out().pull<float>(2 * 256);  // warm up: meters, inputs
  testing::watch_threads(&on_audio_thread);
  std::vector<float> buf(2 * 300);
  for (int i = 0; i < 400; ++i) {
    ring->push(std::vector<float>(2 * 300, 0.1f));  // the input thread's work, not watched
    rig.out().render(std::span<float>(buf));
  }
  const auto counts = testing::watch_counts();
  testing::watch_threads(nullptr);
  EXPECT_TRUE(counts.clean()) << counts.allocs << " allocations, " << counts.frees << " releases, " << counts.locks
                              << " blocking locks";
  EXPECT_GT(p.position(), 100000);
}

}  // namespace
}  // namespace zadoziv::playback
