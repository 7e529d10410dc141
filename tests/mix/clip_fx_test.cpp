// Clip effects: finding a clip's settings in the edit state, building and reconfiguring
// its chain, the output gain's thresholds, the live chain in a strip against the offline
// `render_clips`, and `render_clips` itself (overlaps, skipped clips, its frame cap).
#include <gtest/gtest.h>

#include "mix/clip_fx.hpp"
#include "mix/engine.hpp"
#include "mix_support.hpp"

#include <fmt/format.h>

#include <cmath>
#include <cstdlib>
#include <limits>

namespace zadoziv::mix {
namespace {
using Kind = mixer::ChannelFormat::Kind;
using track::TrackKind;
using namespace mix::testing;

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

std::vector<std::pair<std::string, float>> listed(const std::optional<ClipFxParams>& p) {
  std::vector<std::pair<std::string, float>> out;
  if (p)
    for (const auto [name, value] : *p) out.emplace_back(std::string(name), value);
  return out;
}

TEST(ClipFxParams, FoundInPlace) {
  using List = std::vector<std::pair<std::string, float>>;
  const struct {
    const char* name;
    std::vector<std::pair<std::string, double>> values;
    std::vector<std::string> flags;
    bool found;
    List want;
  } cases[] = {
      {"no values", {}, {}, false, {}},
      {"only other clips", {{"clip_fx.50.gain", 1}, {"clip_fx.4.gain", 2}, {"clip_fx.5", 3}}, {}, false, {}},
      {"bypassed", {{"clip_fx.5.gain", -6}}, {"clip_fx.bypass.5"}, false, {}},
      {"another clip bypassed", {{"clip_fx.5.gain", -6}}, {"clip_fx.bypass.50"}, true, {{"gain", -6}}},
      {"in key order, prefix taken off",
       {{"clip_fx.5.gain", -6},
        {"clip_fx.5.eq.mid_gain", 3},
        {"clip_fx.5.comp.ratio", 2},
        {"clip_fx.5.zzz", 1},
        {"clip_fx.50.gain", 9},
        {"clip_fx.6.gain", 9},
        {"click.volume_db", 0}},
       {},
       true,
       {{"comp.ratio", 2}, {"eq.mid_gain", 3}, {"gain", -6}, {"zzz", 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = make_session();
    s.edit.values.insert(c.values.begin(), c.values.end());
    s.edit.flags.insert(c.flags.begin(), c.flags.end());
    const auto p = clip_fx_params(s, ids::ClipId{5});
    EXPECT_EQ(p.has_value(), c.found);
    EXPECT_EQ(listed(p), c.want);
  }
}

struct ChainFixture : ::testing::Test {
  session::Session s = make_session();
  ClipFx fx;
  const ids::ClipId clip{5};

  void SetUp() override {
    fx.channels = 2;
    fx.sample_rate = 48000.0f;
    fx.make = builtin_factories().builtin;
  }
  void set(const std::string& name, double v) { s.edit.values[fmt::format("clip_fx.5.{}", name)] = v; }
  void configure() { fx.configure(*clip_fx_params(s, clip)); }
  std::vector<std::pair<std::string, float>> calls(const PluginPtr& p) { return probe(p.get())->params; }
};

TEST_F(ChainFixture, MakesOnlyTheProcessorsNamed) {
  set("gain", -6);
  configure();
  EXPECT_FALSE(fx.eq);
  EXPECT_FALSE(fx.compressor);
  EXPECT_EQ(fx.gain_db, -6.0f);

  set("eq.mid_gain", 4);
  configure();
  ASSERT_TRUE(fx.eq);
  EXPECT_FALSE(fx.compressor);
  EXPECT_EQ(fx.eq->info().id, "eq_7band");
  EXPECT_EQ(probe(fx.eq.get())->prepares, std::vector<std::string>({"48000/16384/2"}));

  set("comp.threshold", -30);
  s.edit.values.erase("clip_fx.5.eq.mid_gain");
  s.edit.values.erase("clip_fx.5.gain");
  configure();
  EXPECT_FALSE(fx.eq);
  ASSERT_TRUE(fx.compressor);
  EXPECT_EQ(fx.compressor->info().id, "compressor");
  EXPECT_EQ(fx.gain_db, 0.0f);  // no gain key: back to 0 dB
}

TEST_F(ChainFixture, ReconfiguringTouchesOnlyChangedValues) {
  set("eq.mid_gain", 3);
  set("eq.mid_freq", 1000);  // the equaliser's own value already
  configure();
  const dsp::Plugin* eq = fx.eq.get();
  using Calls = std::vector<std::pair<std::string, float>>;
  EXPECT_EQ(calls(fx.eq), Calls({{"mid_gain", 3.0f}}));
  configure();
  configure();
  EXPECT_EQ(calls(fx.eq), Calls({{"mid_gain", 3.0f}}));
  EXPECT_EQ(fx.eq.get(), eq);  // no new instance

  set("eq.mid_gain", -2);
  set("eq.unknown_param", 1);  // unknown: handed over every time
  configure();
  configure();
  EXPECT_EQ(calls(fx.eq),
            Calls({{"mid_gain", 3.0f}, {"mid_gain", -2.0f}, {"unknown_param", 1.0f}, {"unknown_param", 1.0f}}));
  // A key that goes away leaves its last value in the live chain.
  s.edit.values.erase("clip_fx.5.eq.mid_gain");
  configure();
  EXPECT_EQ(fx.eq->param("mid_gain"), -2.0f);
}

TEST(ClipFxGain, Thresholds) {
  const struct {
    double db;
    double factor;  // expected multiplier; 1 means not applied at all
  } cases[] = {
      {0.0, 1.0},
      {0.000001, 1.0},
      {-0.000001, 1.0},
      {0.0000005, 1.0},
      {0.00001, std::pow(10.0, 0.00001 / 20)},
      {-6.0, std::pow(10.0, -6.0 / 20)},
      {-143.9, std::pow(10.0, -143.9 / 20)},
      {-144.0, 0.0},
      {-200.0, 0.0},
      {300.0, 1e10},
      {NaN, 1.0},
  };
  for (const auto& c : cases) {
    const float g = clip_fx_gain(static_cast<float>(c.db));
    EXPECT_NEAR(g, c.factor, c.factor * 1e-6) << c.db;
    if (c.factor == 1.0) {
      EXPECT_EQ(g, 1.0f) << c.db;
    }
  }
}

// A track with clips of constant and noise audio.
struct ClipsFixture : ::testing::Test {
  session::Session s = make_session();
  ids::TrackId track = add_track(s, TrackKind::Audio, Kind::Stereo);

  clip::Clip& clip(std::int64_t start, std::int64_t length, float value) {
    const auto src = add_source(s, Channels(2, constant(static_cast<std::size_t>(length), value)));
    return add_clip(s, track, src, start, length);
  }
  void set(const clip::Clip& c, const std::string& name, double v) {
    s.edit.values[fmt::format("clip_fx.{}.{}", c.id.value, name)] = v;
  }
};

TEST_F(ClipsFixture, OverlapsAddAndSkippedClipsAddNothing) {
  clip(100, 1000, 0.25f);
  clip(600, 1000, 0.125f);
  clip(300, 200, 1.0f).muted = true;
  add_midi_clip(s, track, 0, 2000, {{sequence::Note{}}, {}});
  const Channels out = render_clips(s, track, 0, 2000);
  ASSERT_EQ(out.size(), 2u);
  for (const auto& ch : out) {
    ASSERT_EQ(ch.size(), 2000u);
    for (std::size_t i = 0; i < 2000; ++i) {
      const float want = (i >= 100 && i < 1100 ? 0.25f : 0.0f) + (i >= 600 && i < 1600 ? 0.125f : 0.0f);
      ASSERT_EQ(ch[i], want) << i;
    }
  }
  EXPECT_TRUE(render_clips(s, ids::TrackId{999999}, 0, 2000).empty());
  EXPECT_EQ(render_clips(s, track, 500, 100), Channels(2));  // end before start: no frames
  track_mut(s, track).active_playlist = 7;
  EXPECT_EQ(render_clips(s, track, 0, 10), Channels(2, std::vector<float>(10, 0.0f)));
}

TEST_F(ClipsFixture, GainOnlyAndBypass) {
  const struct {
    double gain;
    bool bypass;
    float want;
  } cases[] = {
      {-6.0206, false, 0.5f * 0.5f}, {-144, false, 0.0f},      {-6.0206, true, 0.5f},
      {0.000001, false, 0.5f},       {-0.000001, false, 0.5f},
  };
  for (const auto& c : cases) {
    s.edit.values.clear();
    s.edit.flags.clear();
    track_mut(s, track).active_mut()->clips.clear();
    auto& k = clip(0, 5000, 0.5f);
    set(k, "gain", c.gain);
    if (c.bypass) s.edit.flags.insert(fmt::format("clip_fx.bypass.{}", k.id.value));
    const Channels out = render_clips(s, track, 0, 5000, builtin_factories().builtin);
    for (std::size_t i = 0; i < 5000; i += 97) EXPECT_NEAR(out[1][i], c.want, 1e-6) << c.gain << " " << i;
    if (c.want == 0.5f) {
      for (std::size_t i = 0; i < 5000; ++i) ASSERT_EQ(out[0][i], 0.5f);  // not applied at all
    }
  }
}

TEST_F(ClipsFixture, LiveChainMatchesOfflineRender) {
  const std::size_t n = 40000;
  const auto src = add_source(s, {noise(n, 3), noise(n, 4)});
  auto& c = add_clip(s, track, src, 0, 30000, 100);  // both chains start with the clip
  set(c, "eq.mid_gain", 9);
  set(c, "eq.mid_freq", 2500);
  set(c, "eq.hpf_on", 1);
  set(c, "comp.threshold", -30);
  set(c, "comp.ratio", 6);
  set(c, "gain", -4);
  const Channels offline = render_clips(s, track, 0, n, builtin_factories().builtin);

  MixEngine e(512, 48000.0f, test_factories());
  Channels live(2);
  for (std::size_t pos = 0; pos < n; pos += 512) {
    const auto m = static_cast<std::uint32_t>(std::min<std::size_t>(512, n - pos));
    e.render(s, static_cast<std::int64_t>(pos), m, {});
    const Channels& b = e.strips.at(track).buffers;
    for (int ch = 0; ch < 2; ++ch) live[ch].insert(live[ch].end(), b[ch].begin(), b[ch].begin() + m);
  }
  // Up to the clip's end: past it the live chain no longer runs (no tail), while the
  // offline chain runs over the whole range.
  double worst = 0, loudest = 0;
  for (int ch = 0; ch < 2; ++ch)
    for (std::size_t i = 0; i < 30000; ++i) {
      worst = std::max(worst, std::fabs(double(live[ch][i]) - offline[ch][i]));
      loudest = std::max(loudest, std::fabs(double(offline[ch][i])));
    }
  EXPECT_GT(loudest, 0.05);
  EXPECT_EQ(worst, 0.0);
  EXPECT_EQ(live[0][35000], 0.0f);
  // One chain for the clip, made once.
  const Strip& strip = e.strips.at(track);
  ASSERT_EQ(strip.clip_fx.size(), 1u);
  const ClipFx& fx = strip.clip_fx.at(c.id.value);
  ASSERT_TRUE(fx.eq && fx.compressor);
  EXPECT_EQ(probe(fx.eq.get())->prepares.size(), 1u);
  EXPECT_GT(probe(fx.compressor.get())->params.size(), 0u);
  EXPECT_GT(fx.compressor->gain_reduction_db(), 1.0f);  // it compressed
}

TEST_F(ClipsFixture, FrameCap) {
  if (!std::getenv("ZADOZIV_LONG_TESTS")) GTEST_SKIP() << "2 GiB of buffers: set ZADOZIV_LONG_TESTS=1";
  const auto quad = add_track(s, TrackKind::Audio, Kind::Quad);
  const Channels out = render_clips(s, quad, 0, 200'000'000);
  ASSERT_EQ(out.size(), 4u);
  for (const auto& ch : out) EXPECT_EQ(ch.size(), 134'217'728u);
}

}  // namespace
}  // namespace zadoziv::mix
