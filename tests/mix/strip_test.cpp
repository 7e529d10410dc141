// Strip processing: sources (clips, live input, buses), trim, inserts and their faults,
// mute and solo, the fader with automation and VCA, parameter hand-over and the
// compensation delay line.
#include <gtest/gtest.h>

#include "mix/engine.hpp"
#include "mix/strip.hpp"
#include "mix_support.hpp"
#include "support/alloc_counter.hpp"

#include <cmath>

namespace zadoziv::mix {
namespace {
using Kind = mixer::ChannelFormat::Kind;
using automation::AutoParam;
using automation::AutomationMode;
using mixer::Route;
using track::TrackKind;
using namespace mix::testing;

constexpr std::uint32_t N = 256;

// A session with audio tracks playing constant clips, and an engine to render it.
struct StripFixture : ::testing::Test {
  session::Session s = make_session();
  MixEngine e{512, 48000.0f, test_factories()};

  ids::TrackId audio(Kind format, float value = 0.5f) {
    const auto t = add_track(s, TrackKind::Audio, format);
    const std::size_t ch = mixer::ChannelFormat(format).channel_count();
    const auto src = add_source(s, Channels(ch, constant(100000, value)));
    add_clip(s, t, src, 0, 100000);
    return t;
  }
  const Channels& out(ids::TrackId t) { return e.strips.at(t).buffers; }
  void block(std::int64_t pos = 0, std::uint32_t n = N) { e.render(s, pos, n, {}); }
};

TEST_F(StripFixture, StoppedTransportSilencesClipsButInsertsStillRun) {
  const auto plain = audio(Kind::Mono);
  const auto gen = audio(Kind::Mono);
  set_insert(s, gen, 0, "signal_generator");
  e.stopped = true;
  block();
  EXPECT_EQ(out(plain)[0][10], 0.0f);
  float peak = 0;
  for (std::size_t i = 0; i < N; ++i) peak = std::max(peak, std::fabs(out(gen)[0][i]));
  EXPECT_GT(peak, 0.05f);
  e.stopped = false;
  block(N);
  EXPECT_EQ(out(plain)[0][10], 0.5f);
}

TEST_F(StripFixture, LiveInputAndArming) {
  const auto t = audio(Kind::Stereo, 0.5f);
  e.inputs.clear();
  for (int c = 0; c < 8; ++c) e.inputs.push_back(constant(512, static_cast<float>(c + 1)));
  auto& m = track_mut(s, t).mixer;
  m.input = Route::hardware("In 3-4");
  const struct {
    const char* name;
    bool monitor, arm, stopped, recording;
    float left, right;
  } cases[] = {
      {"not monitoring plays clips", false, false, false, false, 0.5f, 0.5f},
      {"monitoring plays input channels 2 and 3", true, false, false, false, 3.0f, 4.0f},
      {"armed and playing plays clips", false, true, false, false, 0.5f, 0.5f},
      {"armed and recording plays input", false, true, false, true, 3.0f, 4.0f},
      {"armed and stopped plays input", false, true, true, false, 3.0f, 4.0f},
      {"not monitoring and stopped is silent", false, false, true, false, 0.0f, 0.0f},
  };
  std::int64_t pos = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto& mm = track_mut(s, t).mixer;
    mm.input_monitor = c.monitor;
    mm.record_arm = c.arm;
    e.stopped = c.stopped;
    e.recording = c.recording;
    block(pos);
    pos += N;
    EXPECT_EQ(out(t)[0][5], c.left);
    EXPECT_EQ(out(t)[1][5], c.right);
  }
  // Input route names: the channel after "In ", wrapping around the input count.
  const struct {
    std::string name;
    float left, right;
  } routes[] = {{"In 8", 8, 1}, {"In In 2", 2, 3}, {"In +5-6", 5, 6}, {"In 0", 1, 2}, {"Mic", 1, 2}, {"In 99999999999999999999", 1, 2}};
  track_mut(s, t).mixer.input_monitor = true;
  for (const auto& r : routes) {
    SCOPED_TRACE(r.name);
    track_mut(s, t).mixer.input = Route::hardware(r.name);
    block(pos);
    pos += N;
    EXPECT_EQ(out(t)[0][5], r.left);
    EXPECT_EQ(out(t)[1][5], r.right);
  }
  track_mut(s, t).mixer.input = Route::main();
  block(pos);
  EXPECT_EQ(out(t)[0][5], 1.0f);
}

TEST_F(StripFixture, NonFiniteInsertOutputFaultsTheSlot) {
  const auto t = audio(Kind::Stereo);
  set_insert(s, t, 0, "test_gain").params["gain"] = 2.0f;
  set_insert(s, t, 3, "test_nan");
  block();
  const Strip& strip = e.strips.at(t);
  for (const auto& ch : out(t))
    for (std::size_t i = 0; i < N; ++i) ASSERT_EQ(ch[i], 0.0f);
  EXPECT_EQ(strip.fault_count, 1u);
  EXPECT_EQ(strip.last_fault, 3);
  EXPECT_TRUE(strip.slots[3]->faulted);
  EXPECT_EQ(e.meters.at(t).fault_count, 1u);
  EXPECT_EQ(e.meters.at(t).last_fault, 3);
  block(N);  // plays as if the insert were bypassed
  EXPECT_EQ(out(t)[0][7], 1.0f);
  EXPECT_EQ(strip.fault_count, 1u);
}

TEST_F(StripFixture, VolumeAutomationRampsAcrossTheBlock) {
  const auto t = audio(Kind::Mono, 1.0f);
  add_point(s, t, AutoParam::volume(), 0, -144.0f);
  add_point(s, t, AutoParam::volume(), N - 1, 0.0f);
  block();
  // The lane is linear in dB: the gain at the block's ends is 0 and 1, with a linear
  // ramp of gain between them.
  EXPECT_EQ(out(t)[0][0], 0.0f);
  EXPECT_FLOAT_EQ(out(t)[0][N - 1], 1.0f);
  EXPECT_FLOAT_EQ(out(t)[0][N / 2], static_cast<float>(N / 2) / (N - 1));
  // Write mode ignores the Volume lane but still reads the others.
  track_mut(s, t).mixer.automation_mode = AutomationMode::Write;
  block(N);
  EXPECT_EQ(out(t)[0][0], 1.0f);
  add_point(s, t, AutoParam::mute(), 0, 1.0f);
  block(2 * N);
  EXPECT_EQ(out(t)[0][0], 0.0f);
}

TEST_F(StripFixture, MuteSoloAndVca) {
  const auto a = audio(Kind::Mono, 1.0f);
  const auto b = audio(Kind::Mono, 1.0f);
  const auto safe = audio(Kind::Mono, 1.0f);
  const auto bus = add_bus(s, "FX", Kind::Stereo);
  const auto aux = add_track(s, TrackKind::Aux, Kind::Stereo);
  track_mut(s, aux).mixer.input = Route::bus(bus);
  const auto aux2 = add_track(s, TrackKind::Aux, Kind::Stereo);
  track_mut(s, aux2).mixer.input = Route::bus(add_bus(s, "Other", Kind::Stereo));
  const auto vca = add_track(s, TrackKind::Vca, Kind::Mono);
  track_mut(s, vca).mixer.volume_db = -6.0f;
  track_mut(s, b).mixer.vca = vca;
  track_mut(s, safe).mixer.solo_safe = true;

  std::int64_t pos = 0;
  auto level = [&](ids::TrackId t) { return out(t)[0][9]; };
  block(pos += N);
  EXPECT_FLOAT_EQ(level(b), 0.5011872f);  // -6 dB from the VCA
  EXPECT_FLOAT_EQ(level(a), 1.0f);

  // Solo: others are muted unless solo-safe or fed by the soloed track.
  track_mut(s, a).mixer.solo = true;
  set_send(s, a, 0, Route::bus(bus), -6.0f);
  block(pos += N);
  EXPECT_EQ(level(a), 1.0f);
  EXPECT_EQ(level(b), 0.0f);
  EXPECT_TRUE(e.strips.at(b).muted);
  EXPECT_EQ(level(safe), 1.0f);
  EXPECT_FALSE(e.strips.at(aux).muted);
  EXPECT_GT(std::fabs(out(aux)[0][9]), 0.0f);  // the send arrives
  EXPECT_TRUE(e.strips.at(aux2).muted);
  // An inactive soloed track solos nothing.
  track_mut(s, a).inactive = true;
  block(pos += N);
  EXPECT_FLOAT_EQ(level(b), 0.5011872f);
  track_mut(s, a).inactive = false;
  track_mut(s, a).mixer.solo = false;

  // Muting the VCA mutes its tracks; a Mute lane mutes at 0.5 and above.
  track_mut(s, vca).mixer.mute = true;
  block(pos += N);
  EXPECT_EQ(level(b), 0.0f);
  EXPECT_TRUE(e.strips.at(b).muted);
  add_point(s, a, AutoParam::mute(), 0, 1.0f);
  add_point(s, a, AutoParam::volume(), 0, 12.0f);
  block(pos += N);
  EXPECT_EQ(level(a), 0.0f);  // muted whatever its automation
  track_mut(s, a).mixer.automation_mode = AutomationMode::Off;
  block(pos += N);
  EXPECT_EQ(level(a), 1.0f);

  // Fader and VCA together stop at +12 dB.
  track_mut(s, vca).mixer.mute = false;
  track_mut(s, vca).mixer.volume_db = 12.0f;
  track_mut(s, b).mixer.volume_db = 12.0f;
  block(pos += N);
  EXPECT_FLOAT_EQ(level(b), 3.9810717f);
}

TEST_F(StripFixture, TrimPolarityAndTrimLane) {
  const auto t = audio(Kind::Mono, 0.5f);
  auto& m = track_mut(s, t).mixer;
  m.trim_db = 6.0f;
  m.phase_invert = true;
  block();
  EXPECT_FLOAT_EQ(out(t)[0][3], -0.5f * 1.9952623f);
  track_mut(s, t).mixer.trim_db = std::nanf("");
  block(N);
  EXPECT_EQ(out(t)[0][3], 0.0f);
  // The trim lane offsets the fader, even with automation off.
  track_mut(s, t).mixer.trim_db = 0.0f;
  track_mut(s, t).mixer.phase_invert = false;
  track_mut(s, t).mixer.automation_mode = AutomationMode::Off;
  add_point(s, t, AutoParam::plugin(255, "trim"), 0, -6.0f);
  block(2 * N);
  EXPECT_FLOAT_EQ(out(t)[0][3], 0.5f * 0.5011872f);
}

TEST_F(StripFixture, ParametersAreHandedOverWhenTheyChange) {
  const auto t = audio(Kind::Mono, 1.0f);
  auto& insert = set_insert(s, t, 2, "test_gain");
  insert.params["gain"] = 0.5f;
  block();
  const Probe* p = probe(e.strips.at(t).slots[2]->plugin.get());
  ASSERT_EQ(p->params.size(), 1u);
  block(N);
  EXPECT_EQ(p->params.size(), 1u);  // unchanged: not handed over again
  EXPECT_EQ(out(t)[0][0], 0.5f);
  // Automation of a plug-in parameter, read at the block's first sample.
  add_point(s, t, AutoParam::plugin(2, "gain"), 0, 0.0f);
  add_point(s, t, AutoParam::plugin(2, "gain"), 4 * N, 2.0f);
  block(2 * N);
  EXPECT_FLOAT_EQ(out(t)[0][0], 1.0f);
  track_mut(s, t).mixer.automation_mode = AutomationMode::Off;
  block(3 * N);
  EXPECT_EQ(out(t)[0][0], 0.5f);
  EXPECT_EQ(p->params.size(), 3u);

  // The instrument reads no automation; a changed parameter count hands over all again.
  PluginSlot slot{"test_gain", {}, create_instance("test_gain", std::nullopt, 512, 48000, 2, test_factories()).plugin, 2, false};
  mixer::Insert inst = mixer::Insert::make("test_gain");
  inst.params = {{"gain", 0.25f}, {"other", 1.0f}};
  const track::Track& tr = *s.tracks[s.track_index(t).value()];
  apply_params(slot, inst, tr, -1, 0);
  apply_params(slot, inst, tr, -1, 0);
  EXPECT_EQ(probe(slot.plugin.get())->params.size(), 2u);
  EXPECT_EQ(slot.plugin->param("gain"), 0.25f);
  inst.params.erase("other");
  apply_params(slot, inst, tr, -1, 0);
  EXPECT_EQ(probe(slot.plugin.get())->params.size(), 3u);
}

TEST_F(StripFixture, AuxReadsItsInputBus) {
  const auto mono_bus = add_bus(s, "Mono", Kind::Mono);
  const auto stereo_bus = add_bus(s, "Stereo", Kind::Stereo);
  const auto src = audio(Kind::Mono, 1.0f);
  track_mut(s, src).mixer.output = Route::bus(mono_bus);
  const auto src2 = audio(Kind::Stereo, 0.5f);
  track_mut(s, src2).mixer.output = Route::bus(stereo_bus);
  track_mut(s, src2).mixer.pan = {-1.0f, 1.0f};
  const auto from_mono = add_track(s, TrackKind::Aux, Kind::Stereo);
  track_mut(s, from_mono).mixer.input = Route::bus(mono_bus);
  const auto from_stereo = add_track(s, TrackKind::Folder, Kind::Mono);
  track_mut(s, from_stereo).mixer.input = Route::bus(stereo_bus);
  block();
  // The mono track reaches its mono bus through the pan law's centre (the mean of the
  // stereo pair at -3 dB); the aux takes the one bus channel into both sides.
  EXPECT_FLOAT_EQ(out(from_mono)[0][4], 0.70794576f);
  EXPECT_FLOAT_EQ(out(from_mono)[1][4], 0.70794576f);
  EXPECT_EQ(out(from_stereo)[0][4], 0.5f);  // a stereo pair folded into mono
}

TEST(DelayLine, DelaysEachChannelAndKeepsItsStorage) {
  DelayLine d;
  Channels x{{1, 2, 3, 4, 5}, {10, 20, 30, 40, 50}};
  d.set(3, 2);
  d.run(x, 5);
  EXPECT_EQ(x[0], (std::vector<float>{0, 0, 0, 1, 2}));
  EXPECT_EQ(x[1], (std::vector<float>{0, 0, 0, 10, 20}));
  EXPECT_EQ(d.position(), 2u);
  Channels y{{6, 7}, {60, 70}};
  d.run(y, 2);
  EXPECT_EQ(y[0], (std::vector<float>{3, 4}));
  d.set(3, 2);  // the same delay keeps the contents
  Channels z{{0}, {0}};
  d.run(z, 1);
  EXPECT_EQ(z[0][0], 5.0f);

  // Delay 0 passes audio through; the cap is 2^20.
  d.set(0, 2);
  Channels w{{1, 2}};
  d.run(w, 2);
  EXPECT_EQ(w[0], (std::vector<float>{1, 2}));
  d.set(5'000'000, 1);
  EXPECT_EQ(d.delay(), DelayLine::MAX_DELAY);

  // Going back to a size held before allocates nothing, and the cells start at zero.
  DelayLine big;
  big.set(1000, 2);
  Channels ones(2, std::vector<float>(1000, 1.0f));
  big.run(ones, 1000);
  zadoziv::testing::AllocScope scope;
  big.set(0, 2);
  big.set(1000, 2);
  big.set(500, 1);
  big.set(1000, 2);
  EXPECT_EQ(scope.count(), 0u);
  Channels probe_out(2, std::vector<float>(1000, 2.0f));
  big.run(probe_out, 1000);
  EXPECT_EQ(probe_out[0], std::vector<float>(1000, 0.0f));
  EXPECT_EQ(probe_out[1], std::vector<float>(1000, 0.0f));
}

}  // namespace
}  // namespace zadoziv::mix
