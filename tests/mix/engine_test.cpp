// The engine's state: construction, the master layout, when a rebuild runs, the
// processing order by routing depth, and how plug-in instances move between prepared,
// slots, retired and the caller.
#include <gtest/gtest.h>

#include "mix/engine.hpp"
#include "mix_support.hpp"

#include <algorithm>
#include <cmath>

namespace zadoziv::mix {
namespace {
using Kind = mixer::ChannelFormat::Kind;
using mixer::ChannelFormat;
using mixer::Route;
using track::TrackKind;
using namespace mix::testing;

// The block limit of 512, the 48000 Hz rate and the factories are the same ones prepared_for uses,
// so an instance built there is set up like one this engine would build itself. Keep the two in
// step.
MixEngine engine() { return MixEngine(512, 48000.0f, test_factories()); }

// Renders 64 samples. The position defaults to 0, so repeated calls replay the start of the
// session instead of moving on. That is enough for tests that look at structure; a test that wants
// consecutive blocks passes 64 for the second one.
void block(MixEngine& e, const session::Session& s, std::int64_t pos = 0) { e.render(s, pos, 64, {}); }

// The block size is held between 16 and 16384: 8 becomes 16 and 100000 becomes 16384. A rate that
// is zero, negative, NaN or infinite is not clamped but replaced by 48000, while 44100 passes
// unchanged.
TEST(MixEngineNew, ClampsBlockAndRate) {
  const struct {
    std::uint32_t block;
    float rate;
    std::uint32_t want_block;
    float want_rate;
  } cases[] = {{8, 0.0f, 16, 48000.0f},     {100000, 44100.0f, 16384, 44100.0f}, {512, -1.0f, 512, 48000.0f},
               {512, std::nanf(""), 512, 48000.0f}, {512, INFINITY, 512, 48000.0f}};
  for (const auto& c : cases) {
    const MixEngine e(c.block, c.rate);
    EXPECT_EQ(e.max_block, c.want_block);
    EXPECT_EQ(e.sample_rate, c.want_rate);
    // The master buffers exist straight after construction, before any session has been rendered:
    // two channels, each as long as the clamped block size and not the requested one.
    EXPECT_EQ(e.master.size(), 2u);
    EXPECT_EQ(e.master[0].size(), c.want_block);
    EXPECT_EQ(e.master_format, ChannelFormat(Kind::Stereo));
    EXPECT_EQ(e.signature, Signature{});
    EXPECT_FALSE(e.use_prepared || e.click_enabled || e.stopped || e.recording);
  }
}

// The master takes the first output's format only if it can work with it. Mono and fifth-order
// ambisonics fall back to Stereo, as does a session without outputs, while second-order ambisonics
// and 7.1 are taken over as they are.
TEST(MixEngineSync, MasterLayoutFromTheFirstOutputPath) {
  const struct {
    std::optional<ChannelFormat> output;
    ChannelFormat want;
    // Expected size of both the master and the Master strip. An ambisonic format of order n has (n
    // + 1) squared channels, so order 2 gives 9.
    std::size_t channels;
  } cases[] = {{ChannelFormat(Kind::Mono), Kind::Stereo, 2},
               {ChannelFormat::ambisonics(5), Kind::Stereo, 2},
               {ChannelFormat::ambisonics(2), ChannelFormat::ambisonics(2), 9},
               {ChannelFormat(Kind::Surround71), Kind::Surround71, 8},
               {std::nullopt, Kind::Stereo, 2}};
  for (const auto& c : cases) {
    auto s = make_session();
    if (c.output) s.outputs.front().format = *c.output;
    else s.outputs.clear();
    // The Master track is deliberately Mono, a format that none of the cases expects. A strip
    // sized from the track's own format would have one channel and fail the last check.
    const auto master = add_track(s, TrackKind::Master, Kind::Mono);
    auto e = engine();
    block(e, s);
    EXPECT_EQ(e.master_format, c.want);
    EXPECT_EQ(e.master.size(), c.channels);
    EXPECT_EQ(e.strips.at(master).buffers.size(), c.channels);  // a Master strip follows the master
  }
}

// A strip normally has the channels of its track's format: order 7 ambisonics gives 8 x 8 = 64 and
// 5.1 gives 6. An instrument track is the exception, since a Mono one still gets two. The slot
// vector has ten places even when the track has no inserts.
TEST(MixEngineSync, StripChannelsPerTrack) {
  auto s = make_session();
  const auto inst = add_track(s, TrackKind::Instrument, Kind::Mono);
  const auto amb = add_track(s, TrackKind::Audio, ChannelFormat::ambisonics(7));
  const auto surround = add_track(s, TrackKind::Aux, Kind::Surround51);
  auto e = engine();
  block(e, s);
  EXPECT_EQ(e.strips.at(inst).buffers.size(), 2u);
  EXPECT_EQ(e.strips.at(amb).buffers.size(), 64u);
  EXPECT_EQ(e.strips.at(surround).buffers.size(), 6u);
  EXPECT_EQ(e.strips.at(surround).slots.size(), 10u);
}

// Counts rebuilds through sync_count. Edits that change only values (levels, pan, bypass,
// parameters, clip positions, automation) must leave the count alone; edits to routes, formats,
// plug-in identifiers or the number of tracks and buses must raise it by one.
TEST(MixEngineSync, RunsOnlyWhenTheStructureChanges) {
  auto s = make_session();
  const auto a = add_track(s, TrackKind::Audio, Kind::Stereo);
  const auto b = add_track(s, TrackKind::Audio, Kind::Mono);
  const auto bus = add_bus(s, "FX", Kind::Stereo);
  const auto src = add_source(s, {noise(1000, 1)});
  add_clip(s, a, src, 0, 1000);
  set_insert(s, a, 0, "gain");
  auto e = engine();
  block(e, s);
  block(e, s, 64);
  // Two blocks have run but only the first one built the strips. This is asserted before the table
  // starts, because the later checks are differences from a running count.
  ASSERT_EQ(e.sync_count, 1u);

  using Edit = void (*)(session::Session&, ids::TrackId, ids::TrackId, ids::BusId);
  // The edits run in this order on one session and are never undone, so later entries may rely on
  // earlier ones. "send level only" and "send target" dereference the send that "send level"
  // created in slot 0; moving them ahead of it would access an empty optional.
  const struct {
    const char* name;
    Edit edit;
    // True if the edit must cause exactly one rebuild over the two blocks that follow it, false if
    // it must cause none.
    bool structural;
  } edits[] = {
      {"volume", [](auto& s, auto a, auto, auto) { track_mut(s, a).mixer.volume_db = -6; }, false},
      {"pan", [](auto& s, auto a, auto, auto) { track_mut(s, a).mixer.pan = {0.5f, 0.5f}; }, false},
      {"mute and solo", [](auto& s, auto a, auto, auto) { track_mut(s, a).mixer.mute = track_mut(s, a).mixer.solo = true; }, false},
      {"plug-in parameter", [](auto& s, auto a, auto, auto) { track_mut(s, a).mixer.inserts[0]->params["gain"] = -3; }, false},
      {"bypass", [](auto& s, auto a, auto, auto) { track_mut(s, a).mixer.inserts[0]->bypass = true; }, false},
      {"clip moved", [](auto& s, auto a, auto, auto) { track_mut(s, a).active_mut()->clips[0].start = 100; }, false},
      {"automation", [](auto& s, auto a, auto, auto) { add_point(s, a, automation::AutoParam::volume(), 0, -10); }, false},
      {"send level", [](auto& s, auto a, auto, auto bus) { set_send(s, a, 0, Route::bus(bus)); }, true},
      {"send level only", [](auto& s, auto a, auto, auto) { track_mut(s, a).mixer.sends[0]->level_db = -20; }, false},
      {"send target", [](auto& s, auto a, auto, auto) { track_mut(s, a).mixer.sends[0]->target = Route::main(); }, true},
      {"output route", [](auto& s, auto, auto b, auto bus) { track_mut(s, b).mixer.output = Route::bus(bus); }, true},
      {"hardware output name", [](auto& s, auto, auto b, auto) { track_mut(s, b).mixer.output = Route::hardware("Out 3"); }, true},
      {"input route", [](auto& s, auto, auto b, auto) { track_mut(s, b).mixer.input = Route::hardware("In 1"); }, true},
      {"plug-in identifier", [](auto& s, auto a, auto, auto) { set_insert(s, a, 0, "eq_1band"); }, true},
      {"track format", [](auto& s, auto, auto b, auto) { track_mut(s, b).format = Kind::Stereo; }, true},
      {"inactive", [](auto& s, auto, auto b, auto) { track_mut(s, b).inactive = true; }, true},
      {"track count", [](auto& s, auto, auto, auto) { add_track(s, TrackKind::Aux, Kind::Stereo); }, true},
      {"bus format", [](auto& s, auto, auto, auto) { s.busses[0].format = Kind::Mono; }, true},
      {"bus count", [](auto& s, auto, auto, auto) { add_bus(s, "More", Kind::Stereo); }, true},
      {"master layout", [](auto& s, auto, auto, auto) { s.outputs.front().format = Kind::Quad; }, true},
      {"instrument", [](auto& s, auto, auto b, auto) { track_mut(s, b).instrument = mixer::Insert::make("gain"); }, true},
  };
  for (const auto& ed : edits) {
    SCOPED_TRACE(ed.name);
    const auto before = e.sync_count;
    ed.edit(s, a, b, bus);
    // Two blocks follow each edit. The first has to notice the change and the second has to find
    // nothing new, so an engine that went on rebuilding after a structural edit would count 2 and
    // fail.
    block(e, s);
    block(e, s, 64);
    EXPECT_EQ(e.sync_count - before, ed.structural ? 1u : 0u);
  }
}

// The strip keeps the decoded audio its instrument plays, and the probe records each handover as
// true for audio and false for none. Replacing or erasing the audio in the pool must reach the
// instrument although the session's tracks have not changed.
TEST(MixEngineSync, InstrumentSampleFollowsThePool) {
  auto s = make_session();
  const auto t = add_track(s, TrackKind::Instrument, Kind::Stereo);
  const auto src = add_source(s, {noise(100, 2)});
  auto& inst = track_mut(s, t).instrument;
  inst = mixer::Insert::make("test_gain");
  inst->sample = src;
  auto e = engine();
  block(e, s);
  // This pointer is read again after two more rebuilds, so the test also relies on the instance
  // surviving them: a new sample is handed to the running instrument and does not cause it to be
  // made again.
  const Probe* p = probe(e.strips.at(t).instrument->plugin.get());
  EXPECT_EQ(p->samples, std::vector<bool>{true});
  EXPECT_EQ(e.strips.at(t).sample, s.pool.get(src));
  block(e, s);
  EXPECT_EQ(e.sync_count, 1u);
  // New decoded audio for the same source is a structural change: the sample is handed over again.
  s.pool.insert(src, std::make_shared<const source::SourceAudio>(source::SourceAudio{{{noise(50, 3)}, 48000}}));
  block(e, s);
  EXPECT_EQ(e.sync_count, 2u);
  EXPECT_EQ(p->samples, (std::vector<bool>{true, true}));
  // With the source gone from the pool the instrument is told so by an empty handover, recorded as
  // false, and the strip lets go of its own reference as well.
  s.pool.erase(src);
  block(e, s);
  EXPECT_EQ(p->samples, (std::vector<bool>{true, true, false}));
  EXPECT_FALSE(e.strips.at(t).sample);
}

// A return track's routing depth and the resulting order.
TEST(RoutingDepth, ChainsCyclesAndTheCap) {
  // One return track, described by bus numbers instead of ids so that the cases stay readable.
  // Tracks are added to the session in the order of the list.
  struct Aux {
    int in;   // bus number fed into the aux, -1 none
    int out;  // bus number the aux outputs to, -1 Main
    int send = -1;
    TrackKind kind = TrackKind::Aux;
    bool inactive = false;
  };
  // Depth is the longest chain of return tracks leading into a track, capped at 8. In the folder
  // case the inactive aux has 0, the folder it feeds 1 and the aux behind that 2. Tracks in a loop
  // have no finite depth and end at the cap, and in the chain of ten the last two both get 8.
  const struct {
    const char* name;
    std::vector<Aux> auxes;
    std::vector<std::uint32_t> depth;
  } cases[] = {
      {"nothing feeds", {{-1, -1}, {0, -1}}, {0, 0}},
      {"fed by a later track", {{0, -1}, {-1, 0}}, {1, 0}},
      {"fed through a send", {{0, -1}, {-1, -1, 0}}, {1, 0}},
      {"inactive and folder tracks feed too", {{0, -1}, {1, 0, -1, TrackKind::Folder}, {-1, 1, -1, TrackKind::Aux, true}}, {2, 1, 0}},
      {"a pair feeding each other", {{0, 1}, {1, 0}}, {8, 8}},
      {"a track feeding itself", {{0, 0}}, {8}},
      {"a chain of ten", {{-1, 0}, {0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}, {6, 7}, {7, 8}, {8, 9}},
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 8}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = make_session();
    std::vector<ids::BusId> buses;
    for (int i = 0; i < 10; ++i) buses.push_back(add_bus(s, "bus " + std::to_string(i), Kind::Stereo));
    // A source track that feeds bus 0 counts for nothing.
    const auto audio = add_track(s, TrackKind::Audio, Kind::Stereo);
    // In "nothing feeds" the second aux listens to bus 0, which this track does feed, yet its
    // expected depth is 0. Counting source tracks would make it 1.
    track_mut(s, audio).mixer.output = Route::bus(buses[0]);
    std::vector<ids::TrackId> ids;
    for (const auto& a : c.auxes) {
      const auto id = add_track(s, a.kind, Kind::Stereo);
      auto& t = track_mut(s, id);
      if (a.in >= 0) t.mixer.input = Route::bus(buses[a.in]);
      t.mixer.output = a.out >= 0 ? Route::bus(buses[a.out]) : Route::main();
      // The send sits in slot 3 at -144 dB, so the test also shows that depth follows the route
      // alone: a send that is practically silent and not in the first slot still orders the
      // tracks.
      if (a.send >= 0) set_send(s, id, 3, Route::bus(buses[a.send]), -144.0f);
      t.inactive = a.inactive;
      ids.push_back(id);
    }
    for (std::size_t i = 0; i < ids.size(); ++i)
      EXPECT_EQ(routing_depth(s, s.track_index(ids[i]).value()), c.depth[i]) << "track " << i;
    // The order: source tracks first, then return tracks by depth, ties in session order.
    auto e = engine();
    block(e, s);
    std::vector<std::size_t> want{s.track_index(audio).value()};
    std::vector<std::size_t> returns;
    for (std::size_t i = 0; i < ids.size(); ++i) returns.push_back(i);
    // The sort must be stable because equal depths keep session order: the two auxes feeding each
    // other both have depth 8 and stay as they were added. For "fed by a later track", depths 1
    // and 0 put the second aux ahead of the first.
    std::stable_sort(returns.begin(), returns.end(), [&](auto x, auto y) { return c.depth[x] < c.depth[y]; });
    for (auto i : returns) want.push_back(s.track_index(ids[i]).value());
    EXPECT_EQ(e.order, want);
  }
}

// Where the engine holds each instance now.
std::vector<const dsp::Plugin*> held(const MixEngine& e) {
  std::vector<const dsp::Plugin*> out;
  for (const auto& [id, strip] : e.strips) {
    for (const auto& slot : strip.slots)
      if (slot && slot->plugin) out.push_back(slot->plugin.get());
    if (strip.instrument && strip.instrument->plugin) out.push_back(strip.instrument->plugin.get());
  }
  for (const auto& p : e.retired) out.push_back(p.get());
  for (const auto& [k, p] : e.prepared) out.push_back(p.plugin.get());
  return out;
}

// Builds an instance outside the engine, as the caller of adopt does. The id is moved only after
// create_instance has read it, so the two statements must keep their order.
PreparedInstance prepared_for(std::string id, ids::TrackId track, SlotIndex slot, std::uint32_t channels) {
  auto made = create_instance(id, std::nullopt, 512, 48000.0f, channels, test_factories());
  return PreparedInstance{std::move(id), std::move(made.plugin), track, slot, channels};
}

TEST(MixEngineInstances, SlotChangesRetireAndRemake) {
  auto s = make_session();
  const auto a = add_track(s, TrackKind::Audio, Kind::Stereo);
  const auto b = add_track(s, TrackKind::Audio, Kind::Mono);
  set_insert(s, a, 0, "gain");
  set_insert(s, a, 1, "eq_1band");
  set_insert(s, b, 0, "test_gain");
  auto e = engine();
  e.use_prepared = true;  // keep retired instances for inspection
  block(e, s);
  // These addresses stay meaningful after the instances leave their slots, because retired then
  // owns them until the test clears it.
  const dsp::Plugin* gain = e.strips.at(a).slots[0]->plugin.get();
  const dsp::Plugin* eq = e.strips.at(a).slots[1]->plugin.get();

  // Replacing an insert's plug-in retires the old instance.
  set_insert(s, a, 0, "trim");
  block(e, s);
  ASSERT_EQ(e.retired.size(), 1u);
  EXPECT_EQ(e.retired[0].get(), gain);
  EXPECT_EQ(e.strips.at(a).slots[0]->id, "trim");
  EXPECT_EQ(e.strips.at(a).slots[1]->plugin.get(), eq);  // untouched
  e.retired.clear();

  // Moving an insert to another slot retires and re-makes both slots.
  auto& inserts = track_mut(s, a).mixer.inserts;
  // Slot 5 was empty, so the swap empties slot 1 and fills slot 5. Only one instance existed
  // between them, hence a single retired entry.
  std::swap(inserts[1], inserts[5]);
  block(e, s);
  ASSERT_EQ(e.retired.size(), 1u);
  EXPECT_EQ(e.retired[0].get(), eq);
  EXPECT_FALSE(e.strips.at(a).slots[1]);
  ASSERT_TRUE(e.strips.at(a).slots[5]);
  // The old instance is still owned by retired here, so its address cannot have been reused and a
  // different address proves a new instance. Clearing retired before this check would make it
  // unreliable.
  EXPECT_NE(e.strips.at(a).slots[5]->plugin.get(), eq);
  e.retired.clear();

  // A channel count change re-makes the slot; deleting a track retires all it holds.
  track_mut(s, b).format = Kind::Stereo;
  block(e, s);
  EXPECT_EQ(e.retired.size(), 1u);
  EXPECT_EQ(e.strips.at(b).slots[0]->channels, 2u);
  e.retired.clear();
  s.tracks.erase(s.tracks.begin() + static_cast<long>(s.track_index(a).value()));
  block(e, s);
  // The deleted track still held two instances, trim in slot 0 and the equalizer in slot 5. Both
  // must be retired before its strip disappears.
  EXPECT_EQ(e.retired.size(), 2u);
  EXPECT_FALSE(e.strips.contains(a));

  // An offline engine releases retired instances at once.
  auto offline = engine();
  block(offline, s);
  set_insert(s, b, 0, "gain");
  block(offline, s);
  EXPECT_TRUE(offline.retired.empty());
}

// With use_prepared set, the engine does not make the hosted plug-ins itself. The caller hands
// them in through adopt, and the next block either places each one or retires it, depending on
// whether its track and slot still hold an insert with that identifier.
TEST(MixEngineInstances, PreparedInstancesArePlacedOrRetired) {
  auto s = make_session();
  const auto a = add_track(s, TrackKind::Audio, Kind::Stereo);
  const auto inst = add_track(s, TrackKind::Instrument, Kind::Mono);
  set_insert(s, a, 2, "clap:comp");
  set_insert(s, a, 3, "vst3:eq");
  track_mut(s, inst).instrument = mixer::Insert::make("au:aumu:synt:test");
  auto e = engine();
  e.use_prepared = true;
  block(e, s);
  EXPECT_FALSE(e.strips.at(a).slots[2]);  // hosted slots stay empty until prepared instances arrive
  EXPECT_FALSE(e.strips.at(inst).instrument);

  std::vector<PreparedInstance> batch;
  batch.push_back(prepared_for("clap:comp", a, 2, 2));
  batch.push_back(prepared_for("vst3:other", a, 3, 2));  // no longer what the slot holds
  // The track is Mono but its strip has two channels, so the instance is prepared for 2.
  batch.push_back(prepared_for("au:aumu:synt:test", inst, INSTRUMENT_SLOT, 2));
  batch.push_back(prepared_for("clap:comp", a, 7, 2));  // a slot without an insert
  // Taken before the batch is moved into the engine. Moving hands over ownership without
  // relocating the plug-ins, so the addresses can be compared afterwards.
  const dsp::Plugin* comp = batch[0].plugin.get();
  const dsp::Plugin* synth = batch[2].plugin.get();
  e.adopt(std::move(batch));
  EXPECT_EQ(e.prepared.size(), 4u);
  const auto syncs = e.sync_count;
  block(e, s);
  EXPECT_EQ(e.sync_count, syncs + 1);  // adopt forces a rebuild
  EXPECT_EQ(e.strips.at(a).slots[2]->plugin.get(), comp);
  EXPECT_FALSE(e.strips.at(a).slots[3]);
  EXPECT_EQ(e.strips.at(inst).instrument->plugin.get(), synth);
  EXPECT_TRUE(e.prepared.empty());
  // The two that found no place: vst3:other, whose slot holds vst3:eq, and the second clap:comp,
  // whose slot 7 has no insert.
  EXPECT_EQ(e.retired.size(), 2u);
  e.retired.clear();

  // A newer prepared instance replaces the running one in its slot.
  std::vector<PreparedInstance> again;
  again.push_back(prepared_for("clap:comp", a, 2, 2));
  const dsp::Plugin* newer = again[0].plugin.get();
  e.adopt(std::move(again));
  block(e, s);
  EXPECT_EQ(e.strips.at(a).slots[2]->plugin.get(), newer);
  ASSERT_EQ(e.retired.size(), 1u);
  EXPECT_EQ(e.retired[0].get(), comp);
  e.retired.clear();

  // Two instances for one place: the later is kept, the earlier retired at once.
  std::vector<PreparedInstance> first, second;
  first.push_back(prepared_for("vst3:eq", a, 3, 2));
  second.push_back(prepared_for("vst3:eq", a, 3, 2));
  const dsp::Plugin* earlier = first[0].plugin.get();
  const dsp::Plugin* later = second[0].plugin.get();
  e.adopt(std::move(first));
  e.adopt(std::move(second));
  // Checked before the next block on purpose: the replacement happens inside adopt, not in the
  // rebuild. Each track and slot has at most one prepared instance waiting.
  ASSERT_EQ(e.retired.size(), 1u);
  EXPECT_EQ(e.retired[0].get(), earlier);
  block(e, s);
  EXPECT_EQ(e.strips.at(a).slots[3]->plugin.get(), later);
}

// Spreads instances over slots, instrument, retired and prepared, then checks that drain_plugins
// hands over every one of them exactly once and that the next block recreates what the engine can
// make alone.
TEST(MixEngineInstances, DrainTakesEverythingAndBuiltinsComeBack) {
  auto s = make_session();
  const auto a = add_track(s, TrackKind::Audio, Kind::Stereo);
  set_insert(s, a, 0, "gain");
  set_insert(s, a, 1, "clap:x");
  track_mut(s, a).instrument = mixer::Insert::make("test_gain");
  auto e = engine();
  e.use_prepared = true;
  std::vector<PreparedInstance> batch;
  batch.push_back(prepared_for("clap:x", a, 1, 2));
  batch.push_back(prepared_for("clap:y", a, 4, 2));
  e.adopt(std::move(batch));
  block(e, s);
  set_insert(s, a, 0, "trim");  // leaves the old gain in retired
  block(e, s);
  std::vector<PreparedInstance> pending;
  pending.push_back(prepared_for("clap:z", a, 6, 2));
  // No block runs after this adopt, so clap:z is still waiting in prepared when the engine is
  // drained.
  e.adopt(std::move(pending));

  const auto before = held(e);
  EXPECT_EQ(before.size(), 6u);  // trim, clap:x, instrument, retired gain and clap:y, prepared clap:z
  const auto drained = e.drain_plugins();
  std::vector<const dsp::Plugin*> got;
  for (const auto& p : drained) got.push_back(p.get());
  // The order of the drained instances is free, but a missing, extra or repeated one fails, since
  // the four-iterator form also compares lengths.
  EXPECT_TRUE(std::is_permutation(got.begin(), got.end(), before.begin(), before.end()));
  EXPECT_TRUE(held(e).empty());
  EXPECT_EQ(e.strips.at(a).slots.size(), 10u);  // the slots stay, empty

  const auto syncs = e.sync_count;
  block(e, s);
  // The session has not changed since the last block, so this rebuild can only come from the
  // drain. Without it the emptied slots would stay empty.
  EXPECT_EQ(e.sync_count, syncs + 1);
  EXPECT_TRUE(e.strips.at(a).slots[0]);   // built-in made again
  EXPECT_FALSE(e.strips.at(a).slots[1]);  // hosted waits for a prepared instance
  EXPECT_TRUE(e.strips.at(a).instrument);
}

TEST(MixEngineReset, ClearsProcessingState) {
  auto s = make_session();
  const auto a = add_track(s, TrackKind::Audio, Kind::Mono);
  set_insert(s, a, 0, "test_nan");
  track_mut(s, a).instrument = mixer::Insert::make("test_gain");
  const auto src = add_source(s, {constant(1000, 0.5f)});
  add_clip(s, a, src, 0, 1000);
  auto e = engine();
  block(e, s);
  // The reference is used on both sides of reset, which changes the strip in place and does not
  // rebuild it.
  Strip& strip = e.strips.at(a);
  ASSERT_TRUE(strip.slots[0]->faulted);
  // Both fields are set by hand to values reset has to change; otherwise the checks below could
  // pass without it doing anything.
  strip.fresh = false;
  strip.held_notes = {60, 64};
  EXPECT_FALSE(e.meters.empty());
  // The insert was reset once already, right after its first values: it starts at them.
  EXPECT_EQ(probe(strip.slots[0]->plugin.get())->resets, 1);
  e.reset();
  EXPECT_FALSE(strip.slots[0]->faulted);
  EXPECT_EQ(probe(strip.slots[0]->plugin.get())->resets, 2);
  // The instrument is told to release its notes as well as being reset. Its reset count is 1 here
  // against the insert's 2, because it was not reset at its start.
  EXPECT_EQ(probe(strip.instrument->plugin.get())->notes_off, 1);
  EXPECT_EQ(probe(strip.instrument->plugin.get())->resets, 1);
  EXPECT_TRUE(strip.fresh);
  EXPECT_TRUE(strip.held_notes.empty());
  EXPECT_TRUE(e.meters.empty());
  EXPECT_TRUE(e.master_meter.peaks.empty());
  EXPECT_EQ(e.master_meter.left, 0.0f);
}

}  // namespace
}  // namespace zadoziv::mix
