// VST 3 plug-ins in a session, rendered offline through the mixing engine with the
// program's plug-in factories: an effect insert with its saved state, the same effect
// under automation, and an instrument with its saved state. The session is compared with
// one in which plain clips stand for what the plug-ins should have produced.
#include "mix/engine.hpp"
#include "mix_support.hpp"
#include "vst3_helpers.hpp"

namespace zadoziv::vst3_host {
namespace {

using Kind = mixer::ChannelFormat::Kind;
using track::TrackKind;
namespace mt = mix::testing;
namespace tv = testing::vst3;
namespace tc = testing::clap;

constexpr std::size_t kFrames = 2048;

// The state a running instance saves after one parameter change and one block.
std::vector<std::uint8_t> saved_state(const std::string& id, const char* param, float value) {
  auto p = registry::instantiate_plugin(id);
  EXPECT_TRUE(p);
  (*p)->set_param(param, value);
  tv::Buffers b(2, 64);
  (*p)->process(b.view(), 64);
  return (*p)->save_state().value_or(std::vector<std::uint8_t>{});
}

ids::TrackId audio_track(session::Session& s, const std::vector<float>& level) {
  const auto t = mt::add_track(s, TrackKind::Audio, Kind::Stereo);
  const auto src = mt::add_source(s, mix::Channels(2, level));
  mt::add_clip(s, t, src, 0, kFrames);
  return t;
}

const Vst3Plugin* vst3_of(const std::optional<mix::PluginSlot>& slot) {
  return slot && slot->plugin ? dynamic_cast<const Vst3Plugin*>(slot->plugin.get()) : nullptr;
}

class Vst3InSession : public tv::PluginTest {};

TEST_F(Vst3InSession, AnInsertWithAutomationAndAnInstrumentWithTheirSavedStates) {
  const std::string gain = tv::id_of(tv::Gain), synth = tv::id_of(tv::Synth);
  const auto gain_state = saved_state(gain, "1", 2.5f);
  const auto synth_state = saved_state(synth, "10", 0.375f);
  ASSERT_FALSE(gain_state.empty());
  ASSERT_FALSE(synth_state.empty());

  session::Session s = mt::make_session();
  const auto restored = audio_track(s, mt::constant(kFrames, 0.25f));
  mt::set_insert(s, restored, 0, gain).set_state_bytes(gain_state);
  const auto automated = audio_track(s, mt::constant(kFrames, 0.25f));
  auto& insert = mt::set_insert(s, automated, 1, gain);
  insert.params["1"] = 1.0f;
  mt::add_point(s, automated, automation::AutoParam::plugin(1, "1"), 0, 0.0f);
  mt::add_point(s, automated, automation::AutoParam::plugin(1, "1"), 2048, 2.0f);
  const auto instrument = mt::add_track(s, TrackKind::Instrument, Kind::Stereo);
  mt::track_mut(s, instrument).instrument = mixer::Insert::make(synth);
  mt::track_mut(s, instrument).instrument->set_state_bytes(synth_state);

  // What they should give: 0.25 x 2.5; the ramp's value at each 512-frame block's start
  // times 0.25; the instrument's level.
  session::Session reference = mt::make_session();
  audio_track(reference, mt::constant(kFrames, 0.625f));
  std::vector<float> ramp(kFrames);
  for (std::size_t i = 0; i < kFrames; ++i) ramp[i] = 0.25f * 0.5f * static_cast<float>(i / 512);
  audio_track(reference, ramp);
  audio_track(reference, mt::constant(kFrames, 0.375f));

  mix::MixEngine e(512, 48000.0f, mix::default_factories());
  mix::MixEngine r(512, 48000.0f, mix::default_factories());
  const mix::Channels out = mt::render_blocks(e, s, kFrames, 512);
  const mix::Channels want = mt::render_blocks(r, reference, kFrames, 512);
  ASSERT_EQ(out.size(), want.size());
  for (std::size_t c = 0; c < out.size(); ++c)
    for (std::size_t i = 0; i < kFrames; i += 97) ASSERT_NEAR(out[c][i], want[c][i], 1e-6f) << c << " " << i;
  EXPECT_GT(out[0][kFrames - 1], 1.0f);

  // The instances carry their states and save them back unchanged.
  const Vst3Plugin* g = vst3_of(e.strips.at(restored).slots[0]);
  const Vst3Plugin* a = vst3_of(e.strips.at(automated).slots[1]);
  const Vst3Plugin* i = vst3_of(e.strips.at(instrument).instrument);
  ASSERT_TRUE(g && a && i);
  EXPECT_EQ(g->param("1"), 2.5f);
  EXPECT_EQ(a->param("1"), 1.5f);
  EXPECT_EQ(i->param("10"), 0.375f);
  EXPECT_TRUE(i->info().is_instrument);
  EXPECT_EQ(const_cast<Vst3Plugin*>(g)->save_state(), gain_state);
  EXPECT_EQ(const_cast<Vst3Plugin*>(i)->save_state(), synth_state);
  EXPECT_TRUE(tc::log_lines_with("WARN").empty());
}

TEST_F(Vst3InSession, AnIdentifierOfNoScannedClassMakesNoInstance) {
  tc::clear_log();
  EXPECT_EQ(create("vst3:00000000000000000000000000000000"), nullptr);
  EXPECT_EQ(create("clap:x"), nullptr);
  EXPECT_EQ(tc::log_lines(), (std::vector<std::string>{
                                 "WARN zadoziv_vst3_host: no VST3 plugin `vst3:00000000000000000000000000000000`"}));
  EXPECT_EQ(create(tv::id_of(tv::FailComponent)), nullptr);
  EXPECT_EQ(create(tv::id_of(tv::FailComponent)), nullptr);
  const auto lines = tc::log_lines_with(tv::id_of(tv::FailComponent).substr(5));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "WARN zadoziv_vst3_host: cannot create VST3 plugin `" + tv::id_of(tv::FailComponent).substr(5) +
                          "`: component initialize failed");
  EXPECT_EQ(lines[1], "WARN zadoziv_vst3_host: cannot create VST3 plugin `" + tv::id_of(tv::FailComponent) + "`: failed before");
  EXPECT_EQ(registry::plugin_info(tv::id_of(tv::FailComponent)), nullptr);
}

}  // namespace
}  // namespace zadoziv::vst3_host
