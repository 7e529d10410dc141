// The real-time proof: with the test allocator and lock counter watching every thread
// flagged as an audio thread (the rendering thread and the pool's workers while they
// run strips), steady-state blocks of a 64-track session with inserts, sends, automation
// and delay compensation allocate, free and lock nothing. A plug-in that allocates or
// locks in its processing is caught by the same watch.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/log.hpp"
#include "mix/clip_chain.hpp"
#include "mix/engine.hpp"
#include "mix/pool.hpp"
#include "mix_support.hpp"
#include "support/alloc_counter.hpp"

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace zadoziv::mix {
namespace {
using Kind = mixer::ChannelFormat::Kind;
using automation::AutoParam;
using mixer::Route;
using track::TrackKind;
using namespace mix::testing;
namespace zt = zadoziv::testing;

constexpr std::uint32_t RT_BLOCK = 256;

struct RealtimeFixture : ::testing::Test {
  session::Session s = make_session();
  WorkerPool pool{3};
  MixEngine e{512, 48000.0f, test_factories()};
  Channels out = Channels(2, std::vector<float>(RT_BLOCK));
  std::int64_t pos = 0;
  std::vector<ids::TrackId> tracks;

  void SetUp() override {
    const auto mono = add_source(s, {noise(400000, 1)});
    const auto stereo = add_source(s, {noise(400000, 2), noise(400000, 3)});
    const auto fx = add_bus(s, "FX", Kind::Stereo);
    for (int i = 0; i < 64; ++i) {
      const bool st = i % 2 == 1;
      const auto t = add_track(s, TrackKind::Audio, st ? Kind::Stereo : Kind::Mono);
      tracks.push_back(t);
      auto& c = add_clip(s, t, st ? stereo : mono, 100 * i, 380000, 7 * i);
      c.fade_in = {4000, clip::FadeShape::EqualPower, 0};
      set_insert(s, t, 0, "gain").params["gain"] = -3.0f;
      if (i % 3 == 0) set_insert(s, t, 1, "eq_1band");
      set_insert(s, t, 2, "test_gain").params["gain"] = 0.8f;
      set_send(s, t, 0, Route::bus(fx), -12.0f).pre_fader = i % 4 == 0;
      add_point(s, t, AutoParam::pan(0), 0, -1.0f);
      add_point(s, t, AutoParam::pan(0), 200000, 1.0f);
      if (st) add_point(s, t, AutoParam::pan(1), 50000, 0.0f);
      if (i % 5 == 0) {
        add_point(s, t, AutoParam::volume(), 0, -20.0f);
        add_point(s, t, AutoParam::volume(), 300000, 0.0f);
        add_point(s, t, AutoParam::plugin(2, "gain"), 0, 0.1f);
        add_point(s, t, AutoParam::plugin(2, "gain"), 300000, 1.0f);
        add_point(s, t, AutoParam::send_level(0), 0, -30.0f);
        add_point(s, t, AutoParam::send_level(0), 300000, 0.0f);
      }
    }
    const auto aux = add_track(s, TrackKind::Aux, Kind::Stereo);
    track_mut(s, aux).mixer.input = Route::bus(fx);
    set_insert(s, aux, 0, "test_latency").params["samples"] = 64;  // output delays on every source
    const auto master = add_track(s, TrackKind::Master, Kind::Stereo);
    set_insert(s, master, 0, "gain").params["gain"] = -6.0f;

    e.use_prepared = true;
    e.click_enabled = true;
    e.pool = &pool;
    log::set_audio_thread(true);
  }
  void TearDown() override {
    zt::watch_threads(nullptr);
    log::set_audio_thread(false);
  }

  void blocks(int n) {
    for (int i = 0; i < n; ++i, pos += RT_BLOCK) e.render(s, pos, RT_BLOCK, out);
  }
  // Watches n blocks after two unwatched ones (a rebuild, first meters and copies).
  zt::WatchCounts watched_blocks(int n) {
    blocks(2);
    zt::watch_threads(&log::is_audio_thread);
    blocks(n);
    const zt::WatchCounts c = zt::watch_counts();
    zt::watch_threads(nullptr);
    return c;
  }
};

TEST_F(RealtimeFixture, SteadyBlocksAllocateAndLockNothing) {
  reset_unflagged_process_calls();
  const zt::WatchCounts c = watched_blocks(300);
  EXPECT_EQ(c.allocs, 0u);
  EXPECT_EQ(c.frees, 0u);
  EXPECT_EQ(c.locks, 0u);
  EXPECT_EQ(unflagged_process_calls(), 0);  // every strip ran under the audio flag
  EXPECT_EQ(e.aux_latency, 64u);
  float peak = 0;
  for (float v : out[0]) peak = std::max(peak, std::fabs(v));
  EXPECT_GT(peak, 0.01f);
  if (!zt::watches_malloc()) std::printf("[ note ] the malloc family is not watched in this build\n");
}

TEST_F(RealtimeFixture, ClipChainsStartGoOnAndEndWithoutAllocating) {
  // The first track's clip cut at 700, inside the third block, both pieces with effects
  // and a lookahead: one chain (planned in the unwatched blocks) plays both. The third
  // track's clip, with effects too, ends at 2000: its chain's tail ends in a watched
  // block. Then a play from elsewhere starts the chains afresh, again without allocating.
  auto& clips = track_mut(s, tracks[0]).active_mut()->clips;
  clip::Clip right = clips[0];
  right.id = ids::allocate_as<ids::ClipId>(s.next_id).value();
  right.trim_start_to(700);
  clips[0].trim_end_to(700);
  clips.push_back(right);
  auto& short_clip = track_mut(s, tracks[2]).active_mut()->clips[0];
  short_clip.trim_end_to(2000);
  for (const clip::Clip* c : {&clips[0], &clips[1], &short_clip})
    for (const auto& [name, value] : {std::pair{"eq.mid_gain", 6.0}, {"comp.makeup", 4.0}, {"comp.lookahead", 5.0}})
      s.edit.values[fmt::format("clip_fx.{}.{}", c->id.value, name)] = value;
  ASSERT_TRUE(continues(s, clips[0], clips[1]));
  const zt::WatchCounts c = watched_blocks(40);
  EXPECT_EQ(c.allocs, 0u);
  EXPECT_EQ(c.frees, 0u);
  const Strip& strip = e.strips.at(tracks[0]);
  EXPECT_EQ(strip.clips.chain_count(), 1u);
  EXPECT_NE(strip.clips.chain_of(clips[0].id), nullptr);
  EXPECT_EQ(strip.clips.running(), 1u);
  EXPECT_EQ(e.strips.at(tracks[2]).clips.running(), 0u);  // its tail has ended

  e.metering = false;  // a reset drops the meters, whose first block makes them again
  e.reset();
  pos = 1000;
  zt::watch_threads(&log::is_audio_thread);
  blocks(10);
  const zt::WatchCounts again = zt::watch_counts();
  zt::watch_threads(nullptr);
  EXPECT_EQ(again.allocs, 0u);
  EXPECT_EQ(again.frees, 0u);
  EXPECT_EQ(e.strips.at(tracks[2]).clips.running(), 1u);

  // A new snapshot (a fader moved while playing) has its chains planned again, the
  // running ones going on, without allocating.
  session::Session moved = s;
  track_mut(moved, tracks[5]).mixer.volume_db = -3.0f;
  zt::watch_threads(&log::is_audio_thread);
  for (int i = 0; i < 3; ++i, pos += RT_BLOCK) e.render(moved, pos, RT_BLOCK, out);
  const zt::WatchCounts planned = zt::watch_counts();
  zt::watch_threads(nullptr);
  EXPECT_EQ(planned.allocs, 0u);
  EXPECT_EQ(planned.frees, 0u);
  EXPECT_EQ(e.strips.at(tracks[0]).clips.running(), 1u);
}

TEST_F(RealtimeFixture, WatchSeesAllocatingAndLockingPlugins) {
  set_insert(s, tracks[10], 5, "test_alloc");
  const zt::WatchCounts a = watched_blocks(20);
  EXPECT_GE(a.allocs, 20u);
  EXPECT_GE(a.frees, 20u);
  track_mut(s, tracks[10]).mixer.inserts[5].reset();
  set_insert(s, tracks[41], 7, "test_lock");
  const zt::WatchCounts l = watched_blocks(20);
  if (zt::watches_locks()) {
    EXPECT_GE(l.locks, 20u);
  }
  EXPECT_EQ(l.allocs, 0u);
}

TEST_F(RealtimeFixture, RebuildsAreNotSteadyState) {
  // The watch also sees what a rebuild does on the audio thread: new strips allocate.
  blocks(2);
  add_track(s, TrackKind::Audio, Kind::Stereo);
  zt::watch_threads(&log::is_audio_thread);
  blocks(1);
  const zt::WatchCounts c = zt::watch_counts();
  zt::watch_threads(nullptr);
  EXPECT_GT(c.allocs, 0u);
}

TEST(Watch, CountsOnlyWatchedThreads) {
  static void* (*volatile alloc)(std::size_t) = &std::malloc;
  static void (*volatile release)(void*) = &std::free;
  static void* (*volatile make)(std::size_t) = &::operator new;  // a new-expression could be elided
  std::mutex m;
  std::condition_variable cv;
  auto work = [&] {
    void* p = alloc(32);
    release(p);
    ::operator delete(make(16));
    std::unique_lock lock(m);
    cv.wait_for(lock, std::chrono::microseconds(10));
    (void)m.try_lock();  // a try-lock is not a blocking wait
  };
  zt::watch_threads(&log::is_audio_thread);
  work();  // this thread is not flagged
  EXPECT_TRUE(zt::watch_counts().clean());
  std::thread([&] {
    log::set_audio_thread(true);
    work();
    log::set_audio_thread(false);
  }).join();
  const zt::WatchCounts c = zt::watch_counts();
  zt::watch_threads(nullptr);
  EXPECT_EQ(c.allocs, zt::watches_malloc() ? 2u : 1u);
  EXPECT_EQ(c.frees, zt::watches_malloc() ? 2u : 1u);
  if (zt::watches_locks()) {
    EXPECT_GE(c.locks, 2u);  // the lock and the condition wait (which locks again on waking)
  }
}

}  // namespace
}  // namespace zadoziv::mix
