// A randomized sequence of session edits between blocks (tracks, sends, routes,
// layouts, inserts, instruments, buses, prepared instances and drains), rendered by a
// serial engine and by one with the strip pool. After every block: each plug-in
// instance is in exactly one place, a rebuild ran once per structural change and never
// otherwise, the output is finite, and both engines agree bit for bit.
#include <gtest/gtest.h>

#include "base/log.hpp"
#include "mix/engine.hpp"
#include "mix/pool.hpp"
#include "mix_support.hpp"

#include <cmath>
#include <cstring>
#include <map>
#include <random>

namespace zadoziv::mix {
namespace {
using Kind = mixer::ChannelFormat::Kind;
using mixer::Route;
using track::TrackKind;
using namespace mix::testing;

// Half of the 512 frames that the engines and the instances are set up for, so blocks shorter than
// the maximum are what gets rendered.
constexpr std::uint32_t BLOCK = 256;

// Plays the main thread's part for one live engine: prepares the hosted instances a new
// snapshot needs and hands them over; releases what comes back.
struct Owner {
  MixEngine engine{512, 48000.0f, test_factories()};
  // The plug-in id and channel count last asked for at each place. A place is recorded even when
  // its plug-in could not be made, so "clap:missing" is not tried again on every block.
  std::map<std::pair<ids::TrackId, SlotIndex>, std::pair<std::string, std::uint32_t>> handed;

  // With use_prepared set, the engine takes hosted plug-ins from what update hands over. A null
  // pool makes it render serially.
  explicit Owner(WorkerPool* pool) {
    engine.use_prepared = true;
    engine.pool = pool;
  }
  // True when instances were handed over.
  bool update(const session::Session& s) {
    // Compares the session's specs with what was handed over before, and makes instances only for
    // places that are new or have changed. It has to run before the render that rebuilds, because
    // the rebuild looks for these instances.
    std::vector<PreparedInstance> batch;
    std::map<std::pair<ids::TrackId, SlotIndex>, std::pair<std::string, std::uint32_t>> now;
    for (auto& inst : instance_specs(s)) {
      const auto key = std::make_pair(inst.track, inst.slot);
      const auto want = std::make_pair(inst.id, inst.channels);
      now[key] = want;
      const auto it = handed.find(key);
      // Same id and channel count: the engine already has this instance and keeps it.
      if (it != handed.end() && it->second == want) continue;
      std::optional<std::span<const std::uint8_t>> state;
      if (inst.state) state = std::span<const std::uint8_t>(*inst.state);
      auto made = create_instance(inst.id, state, 512, 48000.0f, inst.channels, test_factories());
      // A failed creation is left out of the batch, and the place stays empty in the engine.
      if (made.plugin) batch.push_back({inst.id, std::move(made.plugin), inst.track, inst.slot, inst.channels});
    }
    // The map is replaced, not merged. A place that left the session is forgotten, so if it comes
    // back later a fresh instance is made for it.
    handed = std::move(now);
    if (batch.empty()) return false;
    engine.adopt(std::move(batch));
    return true;
  }
  void drain() {
    // The returned plug-ins are dropped at once. The record must be cleared with them, or the next
    // update would take the places for filled and hand nothing over.
    engine.drain_plugins();  // released here
    handed.clear();
  }
  // Where the engine holds instances, each place listed once.
  void places(std::vector<const dsp::Plugin*>& out) const {
    // An instance can be in a strip's insert slot, be its instrument, wait in retired, or wait in
    // prepared. One that moved without leaving its old place is listed twice, which the test looks
    // for.
    for (const auto& [id, strip] : engine.strips) {
      for (const auto& slot : strip.slots)
        if (slot && slot->plugin) out.push_back(slot->plugin.get());
      if (strip.instrument && strip.instrument->plugin) out.push_back(strip.instrument->plugin.get());
    }
    for (const auto& p : engine.retired) out.push_back(p.get());
    for (const auto& [k, p] : engine.prepared) out.push_back(p.plugin.get());
  }
};

// Makes random edits to one session. Every choice is drawn from the shared seeded generator, so a
// failing step can be reached again by running the same sequence.
struct Editor {
  session::Session& s;
  std::mt19937& rng;
  ids::SourceId mono_src, stereo_src;

  // Gives an index from 0 to n - 1. n must be above 0, since n - 1 would wrap around.
  std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); }
  bool coin() { return pick(2) == 0; }
  track::Track& any_track() { return s.tracks[pick(s.tracks.size())].mut(); }
  Route any_route() {
    // The two extra values stand for main and none. With three buses k runs from 0 to 4, and 4
    // selects the bus at index 2.
    const std::size_t k = pick(s.busses.size() + 2);
    if (k == 0) return Route::main();
    if (k == 1) return Route::none();
    return Route::bus(s.busses[k - 2].id);
  }

  void add_audio() {
    const bool stereo = coin();
    const auto t = add_track(s, TrackKind::Audio, stereo ? Kind::Stereo : Kind::Mono);
    add_clip(s, t, stereo ? stereo_src : mono_src, static_cast<std::int64_t>(pick(2000)), 200000,
             static_cast<std::int64_t>(pick(100)));
  }

  // One edit; answers whether it changes the mix structure.
  bool edit() {
    static const char* const plugins[] = {"test_gain", "eq_1band", "gain", "clap:a", "vst3:b", "au:aufx:c:d", "clap:missing", "time_shift"};
    // Values 0 to 12 choose an edit and 13 makes none. The result must be exact, because the test
    // demands one rebuild for true and none for false. Several cases therefore swap a draw that
    // would change nothing for one that does.
    switch (pick(14)) {
      case 0:
        add_audio();
        return true;
      case 1: {
        // At least two tracks remain, so any_track always has something to pick from.
        if (s.tracks.size() < 3) return false;
        s.tracks.erase(s.tracks.begin() + static_cast<long>(pick(s.tracks.size())));
        return true;
      }
      case 2: {
        auto& ins = any_track().mixer.inserts[pick(mixer::kInsertSlots)];
        const std::string next = plugins[pick(std::size(plugins))];
        // Putting the same plug-in in again would not change the structure, so that draw removes
        // it instead.
        if (ins && (coin() || ins->plugin == next)) {
          ins.reset();
        } else {
          ins = mixer::Insert::make(next);
          ins->params["gain"] = coin() ? 0.5f : 1.5f;
        }
        return true;
      }
      case 3: {
        auto& send = any_track().mixer.sends[pick(3)];
        const Route target = any_route();
        // A send that already has this target is removed, for the same reason.
        if (send && send->target == target) {
          send.reset();
        } else {
          mixer::SendSlot slot;
          slot.target = target;
          slot.level_db = -6.0f;
          slot.pre_fader = coin();
          slot.pan = 0.3f;
          send = slot;
        }
        return true;
      }
      case 4: {
        auto& t = any_track();
        Route r = any_route();
        // Drawing the current route again is turned into a real change: main becomes none, and
        // anything else becomes main.
        if (r == t.mixer.output) r = t.mixer.output.kind() == Route::Kind::Main ? Route::none() : Route::main();
        t.mixer.output = r;
        return true;
      }
      case 5: {
        auto& t = any_track();
        if (t.kind == TrackKind::Master) return false;
        const Kind kinds[] = {Kind::Mono, Kind::Stereo, Kind::Surround51};
        Kind k = kinds[pick(3)];
        // Drawing the current format switches Mono to Stereo, and Stereo or 5.1 to Mono.
        if (t.format == mixer::ChannelFormat(k)) k = t.format == mixer::ChannelFormat(Kind::Mono) ? Kind::Stereo : Kind::Mono;
        t.format = k;
        return true;
      }
      case 6: {
        const Kind k = coin() ? Kind::Stereo : Kind::Mono;
        if (!s.busses.empty() && coin()) {
          auto& b = s.busses[pick(s.busses.size())];
          // The address difference gives back the index of b. Routes and sends to the removed bus
          // are left in place, so later blocks also render tracks whose target no longer exists.
          if (coin()) s.busses.erase(s.busses.begin() + static_cast<long>(&b - s.busses.data()));
          else b.format = b.format == mixer::ChannelFormat(Kind::Mono) ? Kind::Stereo : Kind::Mono;
        } else {
          add_bus(s, "bus " + std::to_string(s.next_id), k);
        }
        return true;
      }
      case 7: {  // levels, pans, parameters and clips are read every block
        auto& t = any_track();
        t.mixer.volume_db = -static_cast<float>(pick(20));
        // The draw runs from 0 to 199, which gives a pan from -1.0 to 0.99.
        if (!t.mixer.pan.empty()) t.mixer.pan[0] = static_cast<float>(pick(200)) / 100.0f - 1.0f;
        for (auto& ins : t.mixer.inserts)
          if (ins) ins->params["gain"] = static_cast<float>(pick(100)) / 50.0f;
        t.mixer.mute = pick(5) == 0;
        if (auto* list = t.active_mut(); list && !list->clips.empty()) list->clips[0].gain_db = -3.0f;
        return false;
      }
      case 8:
        any_track().inactive ^= true;
        return true;
      case 9: {
        if (s.busses.empty()) return false;
        const auto t = add_track(s, coin() ? TrackKind::Aux : TrackKind::Folder, coin() ? Kind::Stereo : Kind::Mono);
        track_mut(s, t).mixer.input = Route::bus(s.busses[pick(s.busses.size())].id);
        // The output may be the very bus the track listens to, so feedback loops occur and the
        // output must stay finite even then.
        track_mut(s, t).mixer.output = any_route();
        return true;
      }
      case 10: {
        auto& t = any_track();
        if (t.instrument && coin()) t.instrument.reset();
        else t.instrument = mixer::Insert::make(t.instrument && t.instrument->plugin == "test_gain" ? "clap:synth" : "test_gain");
        return true;
      }
      case 11: {
        auto& t = any_track();
        t.mixer.solo = !t.mixer.solo;
        return false;
      }
      case 12: {
        auto& t = any_track();
        add_point(s, t.id, automation::AutoParam::pan(0), static_cast<std::int64_t>(pick(100000)), 0.5f);
        return false;
      }
      default:
        return false;  // a block without an edit
    }
  }
};

TEST(MixInvariants, RandomEditsBetweenBlocks) {
  auto s = make_session();
  std::mt19937 rng(20240501);
  // Braces evaluate their items from left to right, so the mono source is added first and lands in
  // mono_src.
  Editor ed{s, rng, add_source(s, {noise(300000, 1)}), add_source(s, {noise(300000, 2), noise(300000, 3)})};
  for (int i = 0; i < 6; ++i) ed.add_audio();
  add_bus(s, "A", Kind::Stereo);
  add_track(s, TrackKind::Master, Kind::Stereo);

  WorkerPool pool(3);
  Owner serial(nullptr), parallel(&pool);
  Channels out_a(2, std::vector<float>(BLOCK)), out_b(2, std::vector<float>(BLOCK));
  std::int64_t pos = 0;
  int structural_edits = 0, drains = 0;
  std::size_t most_instances = 0, most_hosted = 0, parallel_blocks = 0;
  log::set_audio_thread(true);
  for (int step = 0; step < 400; ++step) {
    SCOPED_TRACE(step);
    bool structural = false;
    // Drains fall on steps 36, 73 and so on up to 369, ten in all. They count as structural
    // because the strips have to be filled again afterwards.
    if (step % 37 == 36) {
      serial.drain();
      parallel.drain();
      structural = true;
      ++drains;
    } else if (step > 0) {
      // Step 0 has no edit, since its first render builds everything anyway.
      structural = ed.edit();
    }
    structural_edits += structural ? 1 : 0;
    const bool adopted_a = serial.update(s), adopted_b = parallel.update(s);
    ASSERT_EQ(adopted_a, adopted_b);
    // Read after the hand-over and before the render, so the difference counts only rebuilds done
    // inside render.
    const auto syncs_a = serial.engine.sync_count, syncs_b = parallel.engine.sync_count;
    serial.engine.render(s, pos, BLOCK, out_a);
    parallel.engine.render(s, pos, BLOCK, out_b);
    pos += BLOCK;

    // A rebuild exactly when the structure changed (a hand-over only follows one).
    const std::uint64_t want = step == 0 || structural ? 1 : 0;
    ASSERT_EQ(serial.engine.sync_count - syncs_a, want);
    ASSERT_EQ(parallel.engine.sync_count - syncs_b, want);

    // Every live instance in exactly one place.
    std::vector<const dsp::Plugin*> places;
    serial.places(places);
    parallel.places(places);
    // Both engines share one list because live_instances() counts the plug-ins of both. Sorting
    // brings duplicates next to each other and gives the order needed for the comparison with the
    // live set.
    std::sort(places.begin(), places.end());
    ASSERT_EQ(std::adjacent_find(places.begin(), places.end()), places.end()) << "an instance in two places";
    const auto& live = live_instances();
    // More live instances than places means one was lost without being released. Fewer means that
    // a place points at something already destroyed.
    ASSERT_EQ(places.size(), live.size());
    ASSERT_TRUE(std::equal(places.begin(), places.end(), live.begin()));
    most_instances = std::max(most_instances, places.size());
    most_hosted = std::max(most_hosted, parallel.handed.size());
    std::size_t sources = 0;
    for (const auto& t : s.tracks)
      sources += !t->inactive && (t->kind == TrackKind::Audio) ? 1 : 0;
    parallel_blocks += sources > 3 ? 1 : 0;

    for (std::size_t c = 0; c < 2; ++c) {
      for (float v : out_a[c]) ASSERT_TRUE(std::isfinite(v));
      // The comparison is by bytes, so even 0.0 against -0.0 would fail.
      ASSERT_EQ(0, std::memcmp(out_a[c].data(), out_b[c].data(), BLOCK * sizeof(float))) << "channel " << c;
    }
    // This comes after the check on places, which still counts the retired instances.
    serial.engine.retired.clear();  // the main thread releases what came back
    parallel.engine.retired.clear();
  }
  log::set_audio_thread(false);
  // These floors make sure that the random sequence really exercised edits, drains, hosted
  // plug-ins and the pool. Without them, a change to the edits could leave the loop passing while
  // testing little.
  EXPECT_GT(structural_edits, 150);
  EXPECT_GT(drains, 5);
  EXPECT_GT(most_instances, 20u);
  EXPECT_GT(most_hosted, 3u);
  EXPECT_GT(parallel_blocks, 250u);  // blocks whose source pass ran on the pool
}

}  // namespace
}  // namespace zadoziv::mix
