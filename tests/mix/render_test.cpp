// The block render: block length and jumps, the parallel source pass, routing of
// outputs and sends with pans and pan automation, delay compensation, the Master
// tracks, meters and the output.
#include <gtest/gtest.h>

#include "base/log.hpp"
#include "dsp/pan.hpp"
#include "mix/engine.hpp"
#include "mix/pool.hpp"
#include "mix_support.hpp"
#include "support/log_capture.hpp"

#include <cmath>
#include <cstring>
#include <limits>

namespace zadoziv::mix {
namespace {
using Kind = mixer::ChannelFormat::Kind;
using automation::AutoParam;
using mixer::Route;
using track::TrackKind;
using namespace mix::testing;

struct RenderFixture : ::testing::Test {
  session::Session s = make_session();
  MixEngine e{512, 48000.0f, test_factories()};
  Channels out = Channels(2, std::vector<float>(512, 0.0f));

  ids::TrackId audio(Kind format, std::vector<float> signal) {
    const auto t = add_track(s, TrackKind::Audio, format);
    const std::size_t ch = mixer::ChannelFormat(format).channel_count();
    const auto src = add_source(s, Channels(ch, signal));
    add_clip(s, t, src, 0, static_cast<std::int64_t>(signal.size()));
    return t;
  }
  ids::TrackId audio(Kind format, float value) { return audio(format, constant(100000, value)); }
  void block(std::int64_t pos, std::uint32_t n = 512) { e.render(s, pos, n, out); }
};

TEST_F(RenderFixture, BlockLengthAndEmptyBlocks) {
  audio(Kind::Stereo, 0.25f);
  MixEngine small(64, 48000.0f, test_factories());
  Channels o(2, std::vector<float>(512, 9.0f));
  small.render(s, 0, 500, o);
  EXPECT_EQ(small.next_pos, 64);
  EXPECT_EQ(o[0][63], 0.25f);
  EXPECT_EQ(o[0][64], 9.0f);  // past the block: untouched
  small.render(s, 64, 0, o);
  EXPECT_EQ(small.next_pos, 64);
  EXPECT_EQ(small.master_meter.peaks, (std::vector<float>{0.0f, 0.0f}));
  // Output channels past the master's get zeros.
  Channels wide(4, std::vector<float>(64, 9.0f));
  small.render(s, 64, 64, wide);
  EXPECT_EQ(wide[1][5], 0.25f);
  EXPECT_EQ(wide[3][5], 0.0f);
}

TEST_F(RenderFixture, JumpsStopNotesAndFreshenStrips) {
  const auto t = audio(Kind::Stereo, 0.25f);
  track_mut(s, t).instrument = mixer::Insert::make("test_gain");
  block(0);
  Strip& strip = e.strips.at(t);
  const Probe* p = probe(strip.instrument->plugin.get());
  strip.fresh = false;
  strip.held_notes = {60};
  block(512);  // continuous
  EXPECT_EQ(p->notes_off, 0);
  EXPECT_FALSE(strip.fresh);
  block(512);  // the same position again is a jump
  EXPECT_EQ(p->notes_off, 1);
  EXPECT_TRUE(strip.fresh);
  EXPECT_TRUE(strip.held_notes.empty());
}

// Input monitoring while stopped renders every block at the same position. That is no
// jump: the instrument, neither fed nor run while stopped, collects no all-notes-off per
// block (whose queue would fill and log "queue full" each block), and when the transport
// rolls its notes start.
TEST_F(RenderFixture, StoppedBlocksAtOnePositionAreNoJump) {
  ASSERT_TRUE(zadoziv::testing::capture_log());
  track_mut(s, audio(Kind::Stereo, 0.0f)).mixer.record_arm = true;
  const auto inst = add_track(s, TrackKind::Instrument, Kind::Stereo);
  set_instrument(s, inst, "subtractive_synth");
  sequence::Sequence seq;
  seq.notes.push_back({.pitch = 60, .velocity = 100, .start = 192, .length = 960});  // from 4800 samples on
  add_midi_clip(s, inst, 0, 48000, seq);
  e.inputs.assign(2, constant(512, 0.1f));

  block(0);  // the strip is made and fresh
  zadoziv::testing::clear_captured_log();
  e.stopped = true;
  log::set_audio_thread(true);
  for (int i = 0; i < 600; ++i) block(4800);  // a jump to the stopped position, then the same block again
  log::set_audio_thread(false);
  zadoziv::testing::report_audio_log();
  EXPECT_EQ(probe(e.strips.at(inst).instrument->plugin.get())->notes_off, 1);
  EXPECT_EQ(zadoziv::testing::captured_log().find("queue full"), std::string::npos)
      << zadoziv::testing::captured_log();

  // Rolling from there (with no reset between: the engine on its own) starts the note.
  e.stopped = false;
  block(4800);
  const Strip& strip = e.strips.at(inst);
  EXPECT_GT(finite_peak(strip.buffers[0].data(), 512), 0.01f);
}

TEST_F(RenderFixture, PoolGivesTheSameMixAndCarriesTheAudioFlag) {
  for (int tracks : {3, 4, 9}) {
    SCOPED_TRACE(tracks);
    session::Session ss = make_session();
    for (int i = 0; i < tracks; ++i) {
      const auto t = add_track(ss, TrackKind::Audio, i % 2 ? Kind::Mono : Kind::Stereo);
      const std::size_t ch = i % 2 ? 1 : 2;
      const auto src = add_source(ss, Channels(ch, noise(4096, 100 + static_cast<std::uint32_t>(i))));
      add_clip(ss, t, src, 0, 4096);
      set_insert(ss, t, 0, "eq_1band");
      track_mut(ss, t).mixer.volume_db = -3.0f * static_cast<float>(i);
    }
    WorkerPool pool(3);
    MixEngine serial(512, 48000.0f, test_factories());
    MixEngine parallel(512, 48000.0f, test_factories());
    parallel.pool = &pool;
    log::set_audio_thread(true);
    reset_unflagged_process_calls();
    const Channels a = render_blocks(serial, ss, 4096, 256);
    const Channels b = render_blocks(parallel, ss, 4096, 256);
    log::set_audio_thread(false);
    EXPECT_EQ(unflagged_process_calls(), 0);  // workers ran strips as audio threads
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t c = 0; c < a.size(); ++c)
      ASSERT_EQ(0, std::memcmp(a[c].data(), b[c].data(), a[c].size() * sizeof(float))) << "channel " << c;
  }
  // The pool's threads keep their own flag outside the tasks.
  WorkerPool pool(2);
  std::atomic<int> flagged{0};
  struct Ctx {
    std::atomic<int>* flagged;
  } ctx{&flagged};
  pool.run(
      64, [](void* p, std::size_t) noexcept { static_cast<Ctx*>(p)->flagged->fetch_add(log::is_audio_thread() ? 1 : 0); },
      &ctx);
  EXPECT_EQ(flagged.load(), 0);
}

TEST_F(RenderFixture, OutputsAndSendsWithTheirPans) {
  const auto bus = add_bus(s, "FX", Kind::Stereo);
  const auto mono = audio(Kind::Mono, 1.0f);
  track_mut(s, mono).mixer.pan = {0.5f};
  track_mut(s, mono).mixer.output = Route::hardware("Out 3");
  set_send(s, mono, 0, Route::bus(bus)).pan = -0.5f;
  const auto stereo = audio(Kind::Stereo, 0.5f);
  track_mut(s, stereo).mixer.output = Route::none();
  set_send(s, stereo, 0, Route::bus(bus), -6.0f).pan = 0.9f;  // a pair keeps its sides
  set_send(s, stereo, 1, Route::main());                      // sends to Main are ignored
  block(0);
  EXPECT_EQ(out[0][3], 0.0f);  // nothing reaches the master
  EXPECT_FLOAT_EQ(e.meters.at(mono).left, 1.0f);  // the meter still shows the level
  const auto [l, r] = dsp::pan::gains(0, -0.5f);
  const float g6 = 0.5011872f;
  EXPECT_FLOAT_EQ(e.buses.at(bus).buffers[0][3], l + 0.5f * g6);
  EXPECT_FLOAT_EQ(e.buses.at(bus).buffers[1][3], r + 0.5f * g6);
  // Sends of a muted strip are skipped; a muted send too; send level automation.
  track_mut(s, mono).mixer.mute = true;
  track_mut(s, stereo).mixer.sends[0]->mute = true;
  block(512);
  EXPECT_EQ(e.buses.at(bus).buffers[0][3], 0.0f);
  track_mut(s, mono).mixer.mute = false;
  add_point(s, mono, AutoParam::send_level(0), 0, -144.0f);
  block(1024);
  EXPECT_EQ(e.buses.at(bus).buffers[0][3], 0.0f);
}

TEST_F(RenderFixture, PanAutomationCutsSpansAtMultiplesOf64) {
  const auto t = audio(Kind::Mono, 1.0f);
  add_point(s, t, AutoParam::pan(0), 0, -1.0f);
  add_point(s, t, AutoParam::pan(0), 256, 1.0f);
  e.render(s, 100, 100, out);
  auto check = [&](std::size_t from, std::size_t to, float pan) {
    const auto [l, r] = dsp::pan::gains(0, pan);
    for (std::size_t i = from; i < to; ++i) {
      ASSERT_EQ(out[0][i], l) << i;
      ASSERT_EQ(out[1][i], r) << i;
    }
  };
  check(0, 28, -0.5f);   // 100..127, pan read at 64
  check(28, 92, 0.0f);   // 128..191, at 128
  check(92, 100, 0.5f);  // 192..199, at 192
  // With automation off, one span with the stored pan.
  track_mut(s, t).mixer.automation_mode = automation::AutomationMode::Off;
  e.render(s, 200, 100, out);
  check(0, 100, 0.0f);
}

TEST_F(RenderFixture, DelayCompensation) {
  // Impulses show where each path's audio lands.
  std::vector<float> impulse(4096, 0.0f);
  impulse[0] = 1.0f;
  const auto a = audio(Kind::Mono, impulse);
  const auto b = audio(Kind::Mono, impulse);
  set_insert(s, b, 0, "test_latency").params["samples"] = 256;
  const auto bus = add_bus(s, "Verb", Kind::Stereo);
  const auto to_aux = audio(Kind::Mono, impulse);
  track_mut(s, to_aux).mixer.output = Route::bus(bus);
  set_send(s, a, 1, Route::bus(bus)).pre_fader = true;
  const auto aux = add_track(s, TrackKind::Aux, Kind::Stereo);
  track_mut(s, aux).mixer.input = Route::bus(bus);
  set_insert(s, aux, 0, "test_latency").params["samples"] = 128;
  const auto master = add_track(s, TrackKind::Master, Kind::Stereo);
  set_insert(s, master, 0, "test_latency").params["samples"] = 40;

  block(0);
  EXPECT_EQ(e.source_latency, 256u);
  EXPECT_EQ(e.aux_latency, 128u);
  EXPECT_EQ(e.total_latency, 256u + 128u + 40u);
  EXPECT_EQ(e.aux_buses, std::vector<ids::BusId>{});  // the aux outputs to Main
  EXPECT_EQ(e.strips.at(a).main_delay.delay(), 256u);
  EXPECT_EQ(e.strips.at(a).send_delay.delay(), 256u);  // it has a pre-fader send
  EXPECT_EQ(e.strips.at(b).main_delay.delay(), 0u);
  EXPECT_EQ(e.strips.at(b).send_delay.delay(), 0u);    // never set without one
  EXPECT_EQ(e.strips.at(a).output_delay.delay(), 128u);  // output to Main
  EXPECT_EQ(e.strips.at(to_aux).output_delay.delay(), 0u);  // feeds the aux's input bus
  EXPECT_EQ(e.strips.at(aux).main_delay.delay(), 0u);      // 128 - its own 128
  EXPECT_EQ(e.strips.at(master).main_delay.delay(), 0u);
  // The test plug-ins report latency without delaying, so each path's impulse lands
  // where the compensation alone puts it: b at 0 + 128 (main and output delay), to_aux
  // and a's pre-fader send at 256 (main or send delay, then the aux), a itself at
  // 256 + 128. Meters see the strip after its main delay, before the output delay.
  EXPECT_EQ(e.meters.at(a).left, 1.0f);
  Channels mix = render_blocks(e, s, 1024, 512);
  const float l = dsp::pan::gains(0, 0.0f).first;
  for (std::size_t i = 0; i < 1024; ++i) {
    const float want = i == 128 || i == 384 ? l : i == 256 ? 2 * l : 0.0f;
    ASSERT_FLOAT_EQ(mix[0][i], want) << i;
  }

  // An aux that outputs to a bus lists that bus; sources routed there get the aux delay.
  const auto bus2 = add_bus(s, "Stem", Kind::Stereo);
  track_mut(s, aux).mixer.output = Route::bus(bus2);
  track_mut(s, b).mixer.output = Route::bus(bus2);
  block(0);
  EXPECT_EQ(e.aux_buses, std::vector<ids::BusId>{bus2});
  EXPECT_EQ(e.strips.at(b).output_delay.delay(), 128u);

  // Compensation off: every delay 0.
  s.edit.delay_compensation = false;
  block(512);
  EXPECT_EQ(e.total_latency, 0u);
  EXPECT_EQ(e.source_latency, 0u);
  EXPECT_TRUE(e.aux_buses.empty());
  EXPECT_EQ(e.strips.at(a).main_delay.delay(), 0u);
  EXPECT_EQ(e.strips.at(a).send_delay.delay(), 0u);
  EXPECT_EQ(e.strips.at(a).output_delay.delay(), 0u);
  // Bypassed inserts add no latency.
  s.edit.delay_compensation = true;
  track_mut(s, b).mixer.inserts[0]->bypass = true;
  block(1024);
  EXPECT_EQ(e.source_latency, 0u);
  EXPECT_EQ(e.strips.at(a).main_delay.delay(), 0u);
}

TEST_F(RenderFixture, MasterTrackPluginsFaderAndFaults) {
  audio(Kind::Stereo, 0.5f);
  const auto master = add_track(s, TrackKind::Master, Kind::Stereo);
  set_insert(s, master, 0, "test_gain").params["gain"] = 0.5f;
  add_point(s, master, AutoParam::volume(), 0, -144.0f);
  add_point(s, master, AutoParam::volume(), 512, 0.0f);
  block(0);
  // Lane values at the block's first sample and at position + n; the ramp reaches the
  // end gain at the next block's first sample.
  EXPECT_EQ(out[0][0], 0.0f);
  const float g_end = 1.0f;
  EXPECT_FLOAT_EQ(out[0][256], 0.25f * (g_end * 256.0f / 512.0f));
  EXPECT_FLOAT_EQ(e.meters.at(master).left, 0.25f * 511.0f / 512.0f);

  set_insert(s, master, 3, "test_nan");
  block(512);
  EXPECT_EQ(out[0][10], 0.0f);
  EXPECT_EQ(e.meters.at(master).fault_count, 1u);
  EXPECT_EQ(e.meters.at(master).last_fault, 3);
  block(1024);  // skipped from now on
  EXPECT_FLOAT_EQ(out[0][10], 0.25f);
  track_mut(s, master).inactive = true;
  block(1536);
  EXPECT_FLOAT_EQ(out[0][10], 0.5f);  // the master goes out as routed
}

TEST(StripMeter, PeaksIgnoreNonFiniteSamples) {
  StripMeter m;
  const Channels x{{0.1f, std::numeric_limits<float>::infinity(), -0.5f, std::nanf("")}};
  m.measure(x, 4, -3.0f);
  EXPECT_EQ(m.peaks, std::vector<float>{0.5f});
  EXPECT_EQ(m.left, 0.5f);
  EXPECT_EQ(m.right, 0.5f);
  EXPECT_EQ(m.gain_reduction, -3.0f);
  m.measure(x, 5, 0.0f);  // a channel shorter than n reads 0
  EXPECT_EQ(m.peaks, std::vector<float>{0.0f});
  const Channels st{{0.2f}, {-0.7f}, {0.9f}};
  m.measure(st, 1, 0.0f);
  EXPECT_EQ(m.left, 0.2f);
  EXPECT_EQ(m.right, 0.7f);
  m.measure({}, 1, 0.0f);
  EXPECT_EQ(m.left, 0.0f);
  EXPECT_EQ(m.right, 0.0f);
}

TEST_F(RenderFixture, NonFiniteMasterSamplesLeaveAsZero) {
  const auto t = audio(Kind::Stereo, std::numeric_limits<float>::infinity());
  (void)t;
  block(0);
  EXPECT_EQ(out[0][0], 0.0f);
  EXPECT_TRUE(std::isinf(e.master[0][0]));
}

}  // namespace
}  // namespace zadoziv::mix
