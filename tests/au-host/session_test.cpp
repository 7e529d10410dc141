// Test units in sessions rendered offline by the mixing engine with the program's
// plug-in factories: an effect insert and an instrument made with their saved states,
// and an insert of a unit this machine does not have, as a session made elsewhere holds
// it. Each session is compared with the same session in which plain clips stand for
// what the units should have produced.
#include "base/log.hpp"
#include "fixture.hpp"
#include "mix/engine.hpp"
#include "mix_support.hpp"
#include "support/alloc_counter.hpp"

namespace zadoziv::au_host::testing {
namespace {

using Kind = mixer::ChannelFormat::Kind;
using track::TrackKind;
namespace mt = mix::testing;

constexpr std::size_t kFrames = 2048;

// The state a running instance saves after one parameter change and one block.
std::vector<std::uint8_t> saved_state(const char* id, float value) {
  auto p = registry::instantiate_plugin(id);
  EXPECT_TRUE(p);
  (*p)->set_param("0", value);
  Buffers b(2, 64);
  (*p)->process(b.view(), 64);
  return (*p)->save_state().value_or(std::vector<std::uint8_t>{});
}

// An audio track with a constant clip over the whole range (none for 0).
ids::TrackId audio_track(session::Session& s, float value) {
  const auto t = mt::add_track(s, TrackKind::Audio, Kind::Stereo);
  if (value != 0.0f) {
    const auto src = mt::add_source(s, mix::Channels(2, mt::constant(kFrames, value)));
    mt::add_clip(s, t, src, 0, kFrames);
  }
  return t;
}

mix::Channels render(const session::Session& s) {
  mix::MixEngine e(512, 48000.0f, mix::default_factories());
  return mt::render_blocks(e, s, kFrames, 512);
}

const AuPlugin* au_of(const std::optional<mix::PluginSlot>& slot) {
  return slot && slot->plugin ? dynamic_cast<const AuPlugin*>(slot->plugin.get()) : nullptr;
}

class InSession : public UnitTest {};

TEST_F(InSession, AnEffectAndAnInstrumentWithTheirSavedStates) {
  const auto gain_state = saved_state(kGain, 2.5f);
  const auto level_state = saved_state(kSynth, 0.375f);
  ASSERT_FALSE(gain_state.empty());
  ASSERT_FALSE(level_state.empty());

  session::Session s = mt::make_session();
  const auto effect = audio_track(s, 0.25f);
  mt::set_insert(s, effect, 0, kGain).set_state_bytes(gain_state);
  const auto instrument = mt::add_track(s, TrackKind::Instrument, Kind::Stereo);
  mt::set_instrument(s, instrument, kSynth).set_state_bytes(level_state);

  session::Session reference = mt::make_session();
  audio_track(reference, 0.625f);
  audio_track(reference, 0.375f);

  mix::MixEngine e(512, 48000.0f, mix::default_factories());
  const mix::Channels out = mt::render_blocks(e, s, kFrames, 512);
  EXPECT_EQ(out, render(reference));
  EXPECT_GT(out[0][kFrames - 1], 0.9f);

  const AuPlugin* g = au_of(e.strips.at(effect).slots[0]);
  const AuPlugin* i = au_of(e.strips.at(instrument).instrument);
  ASSERT_TRUE(g && i);
  EXPECT_EQ(g->param("0"), 2.5f);
  EXPECT_EQ(i->param("0"), 0.375f);
  EXPECT_TRUE(i->info().is_instrument);
  EXPECT_EQ(const_cast<AuPlugin*>(g)->save_state(), gain_state);
  EXPECT_EQ(const_cast<AuPlugin*>(i)->save_state(), level_state);
  EXPECT_EQ(log().find("WARN"), std::string::npos) << log();

  // Steady blocks through the engine, flagged as the audio thread, allocate and wait on
  // nothing.
  namespace zs = zadoziv::testing;
  mix::Channels block(2, std::vector<float>(512));
  log::set_audio_thread(true);
  zs::watch_threads(&log::is_audio_thread);
  for (std::int64_t pos = 0; pos < 40 * 512; pos += 512) e.render(s, pos, 512, block);
  const zs::WatchCounts c = zs::watch_counts();
  zs::watch_threads(nullptr);
  log::set_audio_thread(false);
  EXPECT_TRUE(c.clean()) << c.allocs << " allocations, " << c.frees << " releases, " << c.locks << " blocking waits";
}

TEST_F(InSession, AnInsertOfAMissingUnitLeavesItsSlotEmptyAndItsStateAlone) {
  const std::vector<std::uint8_t> state = {'b', 'p', 'l', 'i', 's', 't', '0', '0', 1, 2, 3};
  session::Session s = mt::make_session();
  const auto t = audio_track(s, 0.25f);
  mt::set_insert(s, t, 1, "au:aufx:miss:ZTst").set_state_bytes(state);
  const std::string stored = mt::track_mut(s, t).mixer.inserts[1]->state->get();
  session::Session reference = mt::make_session();
  audio_track(reference, 0.25f);

  mix::MixEngine e(512, 48000.0f, mix::default_factories());
  EXPECT_EQ(mt::render_blocks(e, s, kFrames, 512), render(reference));
  EXPECT_FALSE(au_of(e.strips.at(t).slots[1]));
  EXPECT_EQ(mt::track_mut(s, t).mixer.inserts[1]->state->get(), stored);
  EXPECT_NE(log().find("WARN  [main] zadoziv_au_host: no Audio Unit `au:aufx:miss:ZTst`"), std::string::npos) << log();
}

}  // namespace
}  // namespace zadoziv::au_host::testing
