// Clip effects: finding a clip's settings in the edit state, building and reconfiguring
// its chain, the output gain's thresholds, the live chain in a strip against the offline
// `render_clips`, and `render_clips` itself (overlaps, skipped clips, its frame cap).
#include <gtest/gtest.h>

#include "mix/clip_chain.hpp"
#include "mix/clip_reader.hpp"
#include "mix/engine.hpp"
#include "mix/offline.hpp"
#include "mix_support.hpp"

#include <fmt/format.h>

#include <cmath>
#include <cstdlib>
#include <functional>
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

TEST_F(ChainFixture, ANewChainStartsAtItsSettings) {
  // A chain fed audio at once and one fed a second of silence first give the same audio,
  // sample for sample: a new chain starts at its settings (no glide from the processors'
  // defaults), and silence leaves it silent and as it was.
  set("eq.mid_gain", 6);
  set("eq.hpf_on", 1);
  set("comp.threshold", -24);
  set("comp.makeup", 6);
  set("gain", -2);
  const Channels audio{noise(4096, 1, 0.5f), noise(4096, 2, 0.5f)};
  Channels fresh = audio;
  configure();
  fx.process(fresh, 4096);
  EXPECT_NE(fresh, audio);

  ClipFx rested;
  rested.channels = 2;
  rested.make = fx.make;
  rested.configure(*clip_fx_params(s, clip));
  for (int i = 0; i < 12; ++i) {
    Channels silence(2, std::vector<float>(4096, 0.0f));
    rested.process(silence, 4096);
    ASSERT_EQ(silence, Channels(2, std::vector<float>(4096, 0.0f)));
  }
  Channels later = audio;
  rested.process(later, 4096);
  EXPECT_EQ(later, fresh);

  // A change while the chain runs still glides: its first milliseconds differ from a new
  // chain made at the new value, its last ones no longer do.
  set("eq.mid_gain", 12);
  rested.configure(*clip_fx_params(s, clip));
  ClipFx made;
  made.channels = 2;
  made.make = fx.make;
  made.configure(*clip_fx_params(s, clip));
  const auto largest_difference = [](const Channels& a, const Channels& b, std::size_t from, std::size_t to) {
    float d = 0.0f;
    for (std::size_t i = from; i < to; ++i) d = std::max(d, std::fabs(a[0][i] - b[0][i]));
    return d;
  };
  for (int i = 0; i < 3; ++i) {
    Channels gliding = audio, at_once = audio;
    rested.process(gliding, 4096);
    made.process(at_once, 4096);
    if (i == 0) {
      EXPECT_GT(largest_difference(gliding, at_once, 0, 960), 0.01f);
    } else if (i == 2) {
      EXPECT_LT(largest_difference(gliding, at_once, 3000, 4096), 1e-3f);
    }
  }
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
  // The clip and its tail alike: live and offline run the same chain the same way.
  double worst = 0, loudest = 0, tail = 0;
  for (int ch = 0; ch < 2; ++ch)
    for (std::size_t i = 0; i < n; ++i) {
      worst = std::max(worst, std::fabs(double(live[ch][i]) - offline[ch][i]));
      loudest = std::max(loudest, std::fabs(double(offline[ch][i])));
      if (i >= 30000) tail = std::max(tail, std::fabs(double(offline[ch][i])));
    }
  EXPECT_GT(loudest, 0.05);
  EXPECT_GT(tail, 0.0);
  EXPECT_EQ(worst, 0.0);
  // One chain for the clip, made once.
  const Strip& strip = e.strips.at(track);
  ASSERT_EQ(strip.clips.chain_count(), 1u);
  const ClipFx& fx = *strip.clips.chain_of(c.id);
  ASSERT_TRUE(fx.eq && fx.compressor);
  EXPECT_EQ(probe(fx.eq.get())->prepares.size(), 1u);
  EXPECT_GT(probe(fx.compressor.get())->params.size(), 0u);
  EXPECT_GT(fx.compressor->gain_reduction_db(), 0.0f);  // it compressed
}

TEST_F(ClipsFixture, EffectsRunFromTheRangeStartWhereverItIs) {
  // A clip with effects sounds the same whatever the range's start: what each start
  // gives over the clip and its tail equals one chain made at the clip's settings and run
  // from the clip's start in cells over the clip's plain audio.
  constexpr std::int64_t at = 100000, length = 30000, end = at + length + 3000;
  const auto src = add_source(s, {noise(length, 7, 0.5f), noise(length, 8, 0.5f)});
  auto& c = add_clip(s, track, src, at, length);
  set(c, "eq.mid_gain", 6);
  set(c, "eq.hpf_on", 1);
  set(c, "comp.threshold", -24);
  set(c, "comp.makeup", 6);
  const auto make = builtin_factories().builtin;

  session::Session plain = s;
  plain.edit.flags.insert(fmt::format("clip_fx.bypass.{}", c.id.value));
  Channels want = render_clips(plain, track, 0, end, make);
  ClipFx fx;
  fx.channels = 2;
  fx.make = make;
  fx.configure(*clip_fx_params(s, c.id));
  Channels chunk(2);
  for (auto from = static_cast<std::size_t>(at); from < want[0].size(); from += CLIP_FX_CELL) {
    const std::size_t n = std::min<std::size_t>(CLIP_FX_CELL, want[0].size() - from);
    for (std::size_t ch = 0; ch < 2; ++ch) chunk[ch].assign(want[ch].begin() + from, want[ch].begin() + from + n);
    fx.process(chunk, static_cast<std::uint32_t>(n));
    for (std::size_t ch = 0; ch < 2; ++ch) std::copy(chunk[ch].begin(), chunk[ch].end(), want[ch].begin() + from);
  }

  for (const std::int64_t start : {std::int64_t{0}, std::int64_t{1}, std::int64_t{777}, at - 96000, at - 4097,
                                   at - 4096, at - 1, at}) {
    const Channels got = render_clips(s, track, start, end, make);
    for (std::size_t ch = 0; ch < 2; ++ch)
      for (std::int64_t i = at; i < end; ++i)
        ASSERT_EQ(got[ch][static_cast<std::size_t>(i - start)], want[ch][static_cast<std::size_t>(i)])
            << "start " << start << ", channel " << ch << ", frame " << i;
  }
}

TEST_F(ClipsFixture, PiecesOfACutShareOneChain) {
  // A clip cut in two (the right piece reading on from where the left stops, with the
  // same settings) renders as the uncut clip did, sample for sample, offline and live:
  // the right piece runs on the left's chain, its compressor's detector and its filters'
  // memory included. A piece that does not continue the other starts a chain of its own.
  constexpr std::int64_t length = 40000, cut = 17777, end = length + 2000;
  const auto src = add_source(s, {noise(length, 5, 0.5f), noise(length, 6, 0.5f)});
  const auto effects = [&](const clip::Clip& c) {
    for (const auto& [name, value] : {std::pair{"eq.mid_gain", 6.0}, {"eq.hpf_on", 1.0}, {"comp.threshold", -20.0},
                                      {"comp.makeup", 6.0}})
      set(c, name, value);
  };
  const auto live = [&](const session::Session& x) {
    MixEngine e(512, 48000.0f, test_factories());
    Channels out(2);
    for (std::int64_t pos = 0; pos < end; pos += 512) {
      const auto m = static_cast<std::uint32_t>(std::min<std::int64_t>(512, end - pos));
      e.render(x, pos, m, {});
      for (int ch = 0; ch < 2; ++ch) {
        const auto& b = e.strips.at(track).buffers[ch];
        out[ch].insert(out[ch].end(), b.begin(), b.begin() + m);
      }
    }
    return out;
  };
  const auto make = builtin_factories().builtin;
  effects(add_clip(s, track, src, 0, length));
  const Channels offline = render_clips(s, track, 0, end, make), played = live(s);

  const struct {
    const char* what;
    std::int64_t right_start, right_offset;
    double threshold;  // the right piece's compressor
    bool same;
  } rows[] = {
      {"the pieces of a cut", cut, cut, -20.0, true},
      {"the right piece reads one frame on", cut, cut + 1, -20.0, false},
      {"the right piece's settings differ", cut, cut, -19.0, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    track_mut(s, track).active_mut()->clips.clear();
    s.edit.values.clear();
    effects(add_clip(s, track, src, 0, cut));
    auto& right = add_clip(s, track, src, row.right_start, length - cut, row.right_offset);
    effects(right);
    set(right, "comp.threshold", row.threshold);
    const auto& clips = track_mut(s, track).active()->clips;
    EXPECT_EQ(continues(s, clips[0], clips[1]), row.same);
    EXPECT_EQ(render_clips(s, track, 0, end, make) == offline, row.same);
    EXPECT_EQ(live(s) == played, row.same);
  }
}

TEST_F(ClipsFixture, ALookaheadLosesNothing) {
  // A gliding tone at -6 dBFS through a compressor with 5 ms of lookahead (240 frames),
  // cut 100 frames before a block end. Whatever becomes of the pieces, each run of them
  // sounds as one chain fed the run's audio and given back 240 frames earlier: in place,
  // its last 5 ms whole and no silence where a chain starts, in the bounce (1024-frame
  // blocks), the live engine (512) and the offline render of the clips alike.
  constexpr std::int64_t length = 12000, cut = 4096 - 100, cut2 = 8000, end = 30000;
  std::vector<float> tone(length);
  double phase = 0.0;
  for (std::size_t i = 0; i < tone.size(); ++i) {
    phase += 2.0 * 3.141592653589793 * (200.0 + 1800.0 * double(i) / length) / 48000.0;
    tone[i] = 0.5f * static_cast<float>(std::sin(phase));
  }
  const auto src = add_source(s, {tone, tone});
  const auto effects = [&](const clip::Clip& c) {
    for (const auto& [name, value] : {std::pair{"comp.threshold", -24.0}, {"comp.ratio", 4.0}, {"comp.attack", 1.0},
                                      {"comp.release", 50.0}, {"comp.lookahead", 5.0}, {"gain", -1.0}})
      set(c, name, value);
  };
  const auto make = builtin_factories().builtin;
  // One chain over the pieces [first, last) of the playlist, as a chain with no latency
  // to make up for would give it, moved 240 frames earlier.
  const auto run_alone = [&](const std::vector<const clip::Clip*>& pieces, Channels& into) {
    const std::int64_t start = pieces.front()->start;
    Channels fed(2, std::vector<float>(static_cast<std::size_t>(end - start), 0.0f));
    for (const clip::Clip* c : pieces) render_clip(s.pool, *c, start, static_cast<std::uint32_t>(end - start), fed);
    ClipFx fx;
    fx.channels = 2;
    fx.make = make;
    fx.configure(*clip_fx_params(s, pieces.front()->id));
    ASSERT_EQ(fx.latency(), 240u);
    for (std::size_t from = 0; from < fed[0].size(); from += 1000)
      fx.process(fed, from, std::min(fed[0].size(), from + 1000));
    for (std::size_t ch = 0; ch < 2; ++ch)
      for (std::int64_t t = start; t + 240 < end; ++t) into[ch][t] += fed[ch][t - start + 240];
  };

  const struct {
    const char* what;
    std::function<void()> make_pieces;
    std::vector<std::vector<std::size_t>> runs;  // playlist indices
  } rows[] = {
      {"the uncut clip", [&] { effects(add_clip(s, track, src, 0, length)); }, {{0}}},
      {"cut before a block end", [&] {
         effects(add_clip(s, track, src, 0, cut));
         effects(add_clip(s, track, src, cut, length - cut, cut));
       }, {{0, 1}}},
      {"cut there, the right piece moved on", [&] {
         effects(add_clip(s, track, src, 0, cut));
         effects(add_clip(s, track, src, cut + 15000, length - cut, cut));
       }, {{0}, {1}}},
      {"cut twice, the middle piece deleted", [&] {
         effects(add_clip(s, track, src, 0, cut));
         effects(add_clip(s, track, src, cut2, length - cut2, cut2));
       }, {{0}, {1}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    track_mut(s, track).active_mut()->clips.clear();
    s.edit.values.clear();
    row.make_pieces();
    const auto& clips = track_mut(s, track).active()->clips;
    Channels want(2, std::vector<float>(end, 0.0f));
    for (const auto& run : row.runs) {
      std::vector<const clip::Clip*> pieces;
      for (std::size_t i : run) pieces.push_back(&clips[i]);
      run_alone(pieces, want);
    }
    MixEngine live(512, 48000.0f, builtin_factories());
    const Channels renders[] = {render_in_memory(s, 0, end, builtin_factories()),
                                render_blocks(live, s, end, 512), render_clips(s, track, 0, end, make)};
    for (const Channels& got : renders) EXPECT_TRUE(got == want);
    // No silence inside a piece: the tone is never 0 twice running.
    for (const clip::Clip& c : clips)
      for (std::int64_t t = c.start + 1; t < c.start + c.length; ++t)
        ASSERT_FALSE(renders[0][0][t] == 0.0f && renders[0][0][t - 1] == 0.0f) << t;
  }
}

TEST_F(ClipsFixture, WhatContinuesAClip) {
  const auto src = add_source(s, {noise(1000, 1), noise(1000, 2)});
  const auto other = add_source(s, {noise(1000, 1), noise(1000, 2)});
  const struct {
    const char* what;
    std::function<void(clip::Clip& left, clip::Clip& right)> change;
    bool continues;
  } rows[] = {
      {"a cut", [](clip::Clip&, clip::Clip&) {}, true},
      {"a gap", [](clip::Clip&, clip::Clip& r) { r.start += 1; }, false},
      {"an overlap", [](clip::Clip&, clip::Clip& r) { r.start -= 1; }, false},
      {"another source", [&](clip::Clip&, clip::Clip& r) { r.content = clip::AudioContent{other, 400}; }, false},
      {"a muted piece", [](clip::Clip&, clip::Clip& r) { r.muted = true; }, false},
      {"another speed", [](clip::Clip&, clip::Clip& r) { r.stretch = 1.5; }, false},
      {"both stretched", [](clip::Clip& l, clip::Clip& r) {
         l.stretch = r.stretch = 2.0;
         r.content = clip::AudioContent{std::get<clip::AudioContent>(l.content).source, l.source_distance(l.length)};
       }, true},
      {"another clip gain", [](clip::Clip&, clip::Clip& r) { r.gain_db = -6.0f; }, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    clip::Clip left, right;
    left.id = ids::ClipId{41};
    right.id = ids::ClipId{42};
    left.start = 100;
    left.length = 400;
    left.content = clip::AudioContent{src, 0};
    right.start = 500;
    right.length = 300;
    right.content = clip::AudioContent{src, 400};
    row.change(left, right);
    s.edit.values.clear();
    s.edit.flags.clear();
    for (const clip::Clip* c : {&left, &right}) set(*c, "eq.mid_gain", 3.0);
    EXPECT_EQ(continues(s, left, right), row.continues);
    // Effects of other settings, or none, or bypassed, never continue a chain.
    if (row.continues) {
      set(right, "eq.mid_gain", 4.0);
      EXPECT_FALSE(continues(s, left, right));
      set(right, "eq.mid_gain", 3.0);
      s.edit.flags.insert(fmt::format("clip_fx.bypass.{}", right.id.value));
      EXPECT_FALSE(continues(s, left, right));
    }
  }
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
