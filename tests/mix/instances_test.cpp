// Plug-in instances: the specs a session needs, making an instance through the built-in
// factory and the hosts, slot making with prepared instances, the pool sample, and the
// lookup-key buffer.
#include <gtest/gtest.h>

#include "mix/instances.hpp"
#include "mix/key.hpp"
#include "mix_support.hpp"
#include "model/b64.hpp"
#include "support/log_capture.hpp"

#include <cstring>

namespace zadoziv::mix {
namespace {
using Kind = mixer::ChannelFormat::Kind;
using mixer::ChannelFormat;
using namespace mix::testing;

// The scheme prefix is followed by 32 hex digits. It is a std::string so that its c_str() can join
// the literals in the prefix test below.
const std::string VST3_ID = "vst3:0123456789ABCDEF0123456789ABCDEF";

// Encodes text by passing it through the model's own setter and reading the stored string back, so
// the tests use the same encoding that a saved insert has.
std::string b64_of(std::string_view text) {
  mixer::Insert i;
  i.set_state_bytes(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  return i.state->get();
}

TEST(IsHosted, Prefixes) {
  // The prefix with its colon decides. Nothing has to follow the colon, so a bare "clap:" counts
  // as hosted.
  for (const char* id : {"clap:com.example.synth", "clap:", "vst3:", "au:", "au:aufx:dely:appl", VST3_ID.c_str()})
    EXPECT_TRUE(is_hosted(id)) << id;
  // The match is case-sensitive and needs the colon: "Clap:x" and "clap" both fail.
  for (const char* id : {"clap", "Clap:x", "eq_7band", "", "vst3", "AU:x"}) EXPECT_FALSE(is_hosted(id)) << id;
}

// Seven places are filled below, but "eq_7band" and "clap" are not hosted ids, which leaves five
// specs. Each of the five then shows a different rule for channels, state or order.
TEST(InstanceSpecs, HostedInsertsAndInstrumentsOfEveryTrack) {
  auto s = make_session();
  // Six output channels, so that the Master insert's count differs from the two of its own Stereo
  // track.
  s.outputs.front().format = Kind::Surround51;
  const auto audio = add_track(s, track::TrackKind::Audio, Kind::Stereo);
  set_insert(s, audio, 0, "eq_7band");
  set_insert(s, audio, 2, VST3_ID).state = Cow<std::string>(b64_of("hello"));
  set_insert(s, audio, 3, "au:").state = Cow<std::string>(std::string("!!not base64!!"));
  set_insert(s, audio, 4, "clap");
  const auto inst = add_track(s, track::TrackKind::Instrument, Kind::Mono);
  track_mut(s, inst).instrument = mixer::Insert::make("clap:com.example.synth");
  const auto master = add_track(s, track::TrackKind::Master, Kind::Stereo);
  set_insert(s, master, 9, "clap:limiter");
  // Order 5 has (5 + 1) squared = 36 channels.
  const auto amb = add_track(s, track::TrackKind::Aux, ChannelFormat::ambisonics(5));
  set_insert(s, amb, 1, "clap:amb");
  // An inactive track still gets its specs, so its instances exist although it is switched off.
  track_mut(s, amb).inactive = true;

  const auto specs = instance_specs(s);
  ASSERT_EQ(specs.size(), 5u);
  EXPECT_EQ(specs[0].id, VST3_ID);
  EXPECT_EQ(specs[0].track, audio);
  EXPECT_EQ(specs[0].slot, 2u);
  EXPECT_EQ(specs[0].channels, 2u);
  ASSERT_TRUE(specs[0].state);
  EXPECT_EQ(std::string(specs[0].state->begin(), specs[0].state->end()), "hello");
  EXPECT_EQ(specs[1].id, "au:");
  EXPECT_FALSE(specs[1].state);  // invalid text counts as no state
  EXPECT_EQ(specs[2].track, inst);
  // An instrument has no insert index, so this reserved slot value keeps it apart from the track's
  // inserts.
  EXPECT_EQ(specs[2].slot, INSTRUMENT_SLOT);
  EXPECT_EQ(specs[2].channels, 2u);  // a Mono instrument track plays in stereo
  // The Master track's inserts run with the master's channels, whatever its own layout;
  // the specs list tracks in session order (the aux was added before the Master track).
  EXPECT_EQ(specs[3].id, "clap:amb");
  EXPECT_EQ(specs[3].channels, 36u);  // the strip's own count: the host caps it
  EXPECT_EQ(specs[4].id, "clap:limiter");
  EXPECT_EQ(specs[4].track, master);
  EXPECT_EQ(specs[4].channels, 6u);
}

// The probe logs every prepare call as rate/block/channels. The built-in factory's own call comes
// first with 48000/1024/2, then create_instance prepares again with the caller's values, so the
// last entry is the one in force.
TEST(CreateInstance, BuiltinsArePreparedTwice) {
  const auto made = create_instance("gain", std::nullopt, 512, 44100.0f, 3, test_factories());
  ASSERT_TRUE(made.plugin);
  EXPECT_FALSE(made.state_refused);
  EXPECT_EQ(probe(made.plugin.get())->prepares, (std::vector<std::string>{"48000/1024/2", "44100/512/3"}));
  EXPECT_EQ(probe(made.plugin.get())->host, "builtin");
  EXPECT_FALSE(create_instance("no_such_plugin", std::nullopt, 512, 48000.0f, 2, test_factories()).plugin);
  // Without the colon "clap" does not name a hosted plug-in, and there is no built-in called that
  // either, so the result holds a null plugin.
  EXPECT_FALSE(create_instance("clap", std::nullopt, 512, 48000.0f, 2, test_factories()).plugin);
}

// A hosted instance is prepared once, directly with the caller's values, unlike a built-in. The
// state arrives as raw bytes, already decoded from base64.
TEST(CreateInstance, HostsInOrderWithTheirState) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"clap:com.example", "clap"}, {VST3_ID, "vst3"}, {"au:aufx:dely:appl", "au"}};
  for (const auto& [id, host] : cases) {
    const std::string state = "state of " + host;
    const auto made = create_instance(id, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(state.data()), state.size()),
                                      256, 96000.0f, 4, test_factories());
    ASSERT_TRUE(made.plugin) << id;
    const Probe* p = probe(made.plugin.get());
    EXPECT_EQ(p->host, host);
    EXPECT_EQ(std::string(p->state.begin(), p->state.end()), state);
    EXPECT_EQ(p->prepares, std::vector<std::string>{"96000/256/4"});
    EXPECT_FALSE(made.state_refused);
  }
  // Capturing starts before the refused call, and the buffer is cleared so that only messages from
  // that call can match below.
  zadoziv::testing::capture_log();
  zadoziv::testing::clear_captured_log();
  // The test plug-in rejects exactly these bytes as its state.
  const std::string refuse = "refuse";
  const auto refused = create_instance(
      "clap:x", std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(refuse.data()), refuse.size()), 256,
      48000.0f, 2, test_factories());
  ASSERT_TRUE(refused.plugin);  // still returned, with its defaults
  EXPECT_TRUE(refused.state_refused);
  const std::string log = zadoziv::testing::captured_log();
  EXPECT_NE(log.find("WARN"), std::string::npos) << log;
  EXPECT_NE(log.find("zadoziv_mix: clap:x: the plugin did not accept its stored state"), std::string::npos) << log;
  // A host that cannot find the plug-in gives a null plugin, not an error.
  EXPECT_FALSE(create_instance("clap:missing", std::nullopt, 256, 48000.0f, 2, test_factories()).plugin);
  // The program's factories make every built-in and ask the CLAP host, which finds no
  // such plug-in here; the other hosts make nothing yet.
  EXPECT_TRUE(create_instance("compressor", std::nullopt, 256, 48000.0f, 2, default_factories()).plugin);
  EXPECT_FALSE(create_instance("clap:com.example", std::nullopt, 256, 48000.0f, 2, default_factories()).plugin);
}

TEST(SlotCtx, PreparedInstancesMatchOrRetire) {
  PreparedMap prepared;
  std::vector<PluginPtr> retired;
  // The context keeps working on these two containers, so the checks below read its effects
  // straight from prepared and retired. The flag set to true makes hosted plug-ins come only from
  // the prepared map.
  SlotCtx ctx{prepared, retired, 512, 48000.0f, true, test_factories()};
  const ids::TrackId t{7};
  // Stores an instance under its track and slot, as a hand-over would, with the same block size
  // and rate as ctx. A second call for the same place would replace the first entry.
  auto prepare = [&](std::string id, SlotIndex slot, std::uint32_t ch) {
    auto made = create_instance(id, std::nullopt, 512, 48000.0f, ch, test_factories());
    prepared[{t, slot}] = PreparedInstance{id, std::move(made.plugin), t, slot, ch};
  };
  prepare("clap:a", 0, 2);
  // The raw pointer is taken before make moves the instance out of the map. Comparing it
  // afterwards proves that the same object was placed and not a new one.
  const dsp::Plugin* placed = prepared.at({t, 0}).plugin.get();
  const auto slot = ctx.make(t, 0, mixer::Insert::make("clap:a"), 2);
  ASSERT_TRUE(slot);
  EXPECT_EQ(slot->plugin.get(), placed);
  EXPECT_EQ(slot->id, "clap:a");
  EXPECT_EQ(slot->channels, 2u);
  EXPECT_TRUE(prepared.empty());

  // When the id or the channel count differs, make gives no slot and moves the stale instance to
  // retired instead of destroying it there.
  prepare("clap:a", 1, 2);
  EXPECT_FALSE(ctx.make(t, 1, mixer::Insert::make("clap:b"), 2));  // another plug-in now
  prepare("clap:a", 2, 2);
  EXPECT_FALSE(ctx.make(t, 2, mixer::Insert::make("clap:a"), 1));  // another channel count
  EXPECT_EQ(retired.size(), 2u);
  // This place holds nothing to retire, so the count stays at two until the end of the test.
  EXPECT_FALSE(ctx.make(t, 3, mixer::Insert::make("clap:a"), 2));  // nothing prepared
  // Built-ins are made here even with prepared instances in use.
  const auto builtin = ctx.make(t, 4, mixer::Insert::make("eq_7band"), 2);
  ASSERT_TRUE(builtin);
  EXPECT_EQ(probe(builtin->plugin.get())->prepares.back(), "48000/512/2");

  // Without prepared instances, hosted plug-ins are made here with their stored state.
  SlotCtx offline{prepared, retired, 256, 44100.0f, false, test_factories()};
  mixer::Insert hosted = mixer::Insert::make(VST3_ID);
  hosted.state = Cow<std::string>(b64_of("saved"));
  const auto made = offline.make(t, 5, hosted, 6);
  ASSERT_TRUE(made);
  EXPECT_EQ(std::string(probe(made->plugin.get())->state.begin(), probe(made->plugin.get())->state.end()), "saved");
  EXPECT_EQ(probe(made->plugin.get())->prepares.back(), "44100/256/6");

  // Retiring moves the plug-in to the list and empties the caller's optional. Two mismatches plus
  // this one make three.
  std::optional<PluginSlot> s = ctx.make(t, 6, mixer::Insert::make("gain"), 2);
  ctx.retire(s);
  EXPECT_FALSE(s);
  EXPECT_EQ(retired.size(), 3u);
}

// The channels hold 100 and 90 frames. The sample reports the shorter length for all of them, so a
// reader can index every channel up to frames().
TEST(PoolSample, ChannelsAndFrames) {
  auto audio = std::make_shared<const source::SourceAudio>(
      source::SourceAudio{{{std::vector<float>(100, 0.5f), std::vector<float>(90, 0.25f)}, 44100}});
  PoolSample p(audio);
  EXPECT_EQ(p.sample_rate(), 44100.0f);
  EXPECT_EQ(p.num_channels(), 2u);
  EXPECT_EQ(p.frames(), 90u);
  ASSERT_TRUE(p.channel(1));
  EXPECT_EQ(p.channel(1)->size(), 90u);
  // An index past the last channel gives an empty result.
  EXPECT_FALSE(p.channel(2));
  // With no channels there is no shortest length, and the frame count is 0.
  PoolSample empty(std::make_shared<const source::SourceAudio>());
  EXPECT_EQ(empty.frames(), 0u);
}

// The buffer holds 64 characters. "rtp.42.velocity" takes 15, so 50 more would make 65 and are
// refused as a whole, while 49 more fill it exactly.
TEST(Key, FitsOrFailsWithoutChange) {
  Key k;
  EXPECT_TRUE(k.format("rtp.{}.{}", 42, "velocity"));
  EXPECT_EQ(k.view(), "rtp.42.velocity");
  const std::string before(k.view());
  EXPECT_FALSE(k.append(std::string(65 - before.size(), 'x')));
  EXPECT_EQ(k.view(), before);
  EXPECT_TRUE(k.append(std::string(64 - before.size(), 'x')));
  EXPECT_EQ(k.size(), 64u);
  // A full buffer refuses even one character.
  EXPECT_FALSE(k.push('y'));
  k.clear();
  EXPECT_FALSE(k.format("{}", std::string(65, 'z')));
  EXPECT_EQ(k.view(), "");
  // The largest id has 20 digits, so this key takes 29 characters and fits with room to spare.
  EXPECT_TRUE(k.format("clip_fx.{}.", UINT64_MAX));
  EXPECT_EQ(k.view(), "clip_fx.18446744073709551615.");
}

}  // namespace
}  // namespace zadoziv::mix
