// CLAP plug-ins in a session, rendered offline through the mixing engine with the
// program's plug-in factories: an effect insert and an instrument made with their saved
// states, a plug-in with non-finite output faulting its slot, and one with lying ports
// passing audio through. Each session is compared with the same session in which plain
// clips stand for what the plug-ins should have produced.
#include "clap-host/plugin.hpp"
#include "clap-host/registry.hpp"
#include "fixture.hpp"
#include "mix/engine.hpp"
#include "mix_support.hpp"

namespace zadoziv::clap_host::testing {
namespace {

using Kind = mixer::ChannelFormat::Kind;
using track::TrackKind;
namespace mt = mix::testing;

constexpr std::size_t kFrames = 2048;

// The state a running instance saves after one parameter change and one block.
std::vector<std::uint8_t> saved_state(const std::string& id, const char* param, float value) {
  auto p = registry::instantiate(id);
  EXPECT_TRUE(p);
  (*p)->set_param(param, value);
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

mix::Channels render(const session::Session& s, mix::MixEngine& e) { return mt::render_blocks(e, s, kFrames, 512); }

const ClapPlugin* clap_of(const std::optional<mix::PluginSlot>& slot) {
  return slot && slot->plugin ? dynamic_cast<const ClapPlugin*>(slot->plugin.get()) : nullptr;
}

class InSession : public PluginTest {};

TEST_F(InSession, AnInsertAndAnInstrumentWithTheirSavedStates) {
  const auto gain_state = saved_state("clap:zt.gain", "1", 2.5f);
  const auto drone_state = saved_state("clap:zt.drone", "10", 0.375f);
  ASSERT_EQ(gain_state.size(), 8u);
  ASSERT_EQ(drone_state.size(), 8u);

  session::Session s = mt::make_session();
  const auto effect = audio_track(s, 0.25f);
  mt::set_insert(s, effect, 0, "clap:zt.gain").set_state_bytes(gain_state);
  // An instrument plug-in as an insert of a silent track: its output is the track's.
  const auto generator = audio_track(s, 0.0f);
  mt::set_insert(s, generator, 0, "clap:zt.drone").set_state_bytes(drone_state);
  const auto instrument = mt::add_track(s, TrackKind::Instrument, Kind::Stereo);
  mt::track_mut(s, instrument).instrument = mixer::Insert::make("clap:zt.drone");
  mt::track_mut(s, instrument).instrument->set_state_bytes(drone_state);

  // The instrument track plays the drone's constant level too.
  session::Session reference = mt::make_session();
  audio_track(reference, 0.625f);
  audio_track(reference, 0.375f);
  audio_track(reference, 0.375f);

  mix::MixEngine e(512, 48000.0f, mix::default_factories());
  mix::MixEngine r(512, 48000.0f, mix::default_factories());
  const mix::Channels out = render(s, e);
  EXPECT_EQ(out, render(reference, r));
  EXPECT_GT(out[0][kFrames - 1], 0.5f);

  // The instances the engine made carry the saved states, and save them back unchanged.
  const ClapPlugin* g = clap_of(e.strips.at(effect).slots[0]);
  const ClapPlugin* d = clap_of(e.strips.at(generator).slots[0]);
  const ClapPlugin* i = clap_of(e.strips.at(instrument).instrument);
  ASSERT_TRUE(g && d && i);
  EXPECT_EQ(g->param("1"), 2.5f);
  EXPECT_EQ(d->param("10"), 0.375f);
  EXPECT_EQ(i->param("10"), 0.375f);
  EXPECT_EQ(i->info().id, "clap:zt.drone");
  EXPECT_TRUE(i->info().is_instrument);
  EXPECT_EQ(const_cast<ClapPlugin*>(g)->save_state(), gain_state);
  EXPECT_EQ(const_cast<ClapPlugin*>(i)->save_state(), drone_state);
  EXPECT_TRUE(tc::log_lines_with("WARN").empty());
}

TEST_F(InSession, NonFiniteOutputFaultsTheSlotAndLyingPortsPassAudioThrough) {
  session::Session s = mt::make_session();
  const auto nan = audio_track(s, 0.25f);
  mt::set_insert(s, nan, 2, "clap:zt.nan");
  const auto lying = audio_track(s, 0.125f);
  mt::set_insert(s, lying, 0, "clap:zt.ports-100");
  // The first block without the faulting track, the second with it as it is.
  session::Session first = mt::make_session(), later = mt::make_session();
  audio_track(first, 0.0f);
  audio_track(first, 0.125f);
  audio_track(later, 0.25f);
  audio_track(later, 0.125f);

  mix::MixEngine e(512, 48000.0f, mix::default_factories());
  mix::MixEngine f(512, 48000.0f, mix::default_factories());
  mix::MixEngine l(512, 48000.0f, mix::default_factories());
  mix::Channels out(2, std::vector<float>(512)), want(2, std::vector<float>(512));
  e.render(s, 0, 512, out);
  f.render(first, 0, 512, want);
  EXPECT_EQ(out, want) << "the faulted strip is silent for the block; the lying plug-in passes audio";
  EXPECT_GT(want[0][0], 0.0f);
  EXPECT_EQ(e.meters.at(nan).fault_count, 1u);
  EXPECT_EQ(e.meters.at(nan).last_fault, 2);
  EXPECT_TRUE(e.strips.at(nan).slots[2]->faulted);
  e.render(s, 512, 512, out);
  l.render(later, 512, 512, want);
  EXPECT_EQ(out, want) << "the faulted slot is skipped from then on";
  // Once per preparation: as the host makes it, and for the engine.
  EXPECT_EQ(tc::log_lines_with("clap:zt.ports-100: CLAP processing: too many audio ports or channels").size(), 2u);
}

}  // namespace
}  // namespace zadoziv::clap_host::testing
