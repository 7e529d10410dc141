// The conversions between clip gain and volume automation keep the level heard: each
// fixture is rendered offline by the mixing engine before and after the command, and
// the two renders agree block by block within 0.01 dB. Clip edges and envelope points
// lie on the render's 1024-frame block edges, where the fader's per-block ramp meets
// the clip reader's gain exactly, and curves change by at most 0.5 dB a block, where the
// fader's ramp in linear gain and the lane's ramp in decibels part by less than 0.005
// dB. The worked examples of the conversions are checked too.

#include "mix/offline.hpp"
#include "mix_fixture.hpp"
#include "setup_fixture.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <functional>

namespace zadoziv::mix_test {
namespace {

using automation::AutoParam;
using automation::Points;
using setup_test::ok;

constexpr std::int64_t kBlock = 1024;
constexpr std::int64_t kLength = 48 * kBlock;

struct ClipSpec {
  std::int64_t start, length;  // in blocks
  float gain_db;
  std::vector<clip::GainPoint> env = {};  // offsets in samples
};

// One stereo audio track "T" reading a constant mono source, with the clips, the fader
// and the volume points given.
session::Session fixture(std::vector<ClipSpec> clips, float fader, Points lane) {
  session::Session s = session::Session::make("Convert", 48000);
  const auto track = *s.add_track(track::TrackKind::Audio, mixer::ChannelFormat::Kind::Stereo, "T");
  const auto source = ids::SourceId(*ids::allocate(s.next_id));
  source::Source rec;
  rec.id = source;
  rec.name = "dc";
  rec.channels = 1;
  rec.frames = kLength;
  rec.sample_rate = 48000;
  s.sources.mut().push_back(rec);
  s.pool.insert(source, std::make_shared<const source::SourceAudio>(source::SourceAudio{
                            {std::vector<std::vector<float>>{std::vector<float>(kLength, 0.25f)}, 48000}}));
  track::Track& t = s.tracks[*s.track_index(track)].mut();
  t.mixer.volume_db = fader;
  if (!lane.empty()) t.lane_mut(AutoParam::volume()).points = lane;
  for (const ClipSpec& c : clips) {
    clip::Clip made;
    made.id = ids::ClipId(*ids::allocate(s.next_id));
    made.name = "c";
    made.start = c.start * kBlock;
    made.length = c.length * kBlock;
    made.content = clip::AudioContent{source, made.start};
    made.gain_db = c.gain_db;
    made.gain_env = c.env;
    t.active_mut()->clips.push_back(made);
  }
  s.edit.selected_tracks = {track};
  return s;
}

// The level of each block in dB; -inf for a silent one.
std::vector<double> block_levels(const session::Session& s) {
  const mix::Channels out = mix::render_in_memory(s, 0, kLength);
  std::vector<double> levels;
  for (std::int64_t b = 0; b < kLength / kBlock; ++b) {
    double sum = 0.0;
    for (const auto& ch : out)
      for (std::int64_t i = b * kBlock; i < (b + 1) * kBlock; ++i) sum += static_cast<double>(ch[i]) * ch[i];
    levels.push_back(sum > 1e-20 ? 10.0 * std::log10(sum) : -INFINITY);
  }
  return levels;
}

// The largest difference in dB between two renders, block by block (infinite when one
// block is silent and the other is not).
double worst_difference(const std::vector<double>& a, const std::vector<double>& b) {
  double worst = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::isinf(a[i]) && std::isinf(b[i])) continue;
    worst = std::max(worst, std::fabs(a[i] - b[i]));
  }
  return worst;
}

struct Fixture {
  const char* name;
  std::vector<ClipSpec> clips;
  float fader;
  Points lane;
  std::int64_t range_start, range_end;  // in blocks
};

std::vector<Fixture> fixtures() {
  return {
      {"empty lane", {{4, 8, -6.0f}, {20, 8, 0.0f}}, 0.0f, {}, 0, 16},
      {"curve crossing the clips", {{8, 8, 3.0f}, {24, 8, -4.0f}}, 0.0f, {{0, -12.0f}, {40 * kBlock, 0.0f}}, 0, 48},
      {"touching clips", {{4, 4, -3.0f}, {8, 4, 2.0f}, {12, 4, 0.0f}}, -2.0f, {{10 * kBlock, -2.0f}, {14 * kBlock, -4.0f}}, 2, 12},
      {"fader away from 0 dB", {{4, 8, 5.0f}, {16, 8, 0.0f}}, -8.0f, {}, 0, 14},
      {"envelope clips",
       {{4, 12, 2.0f, {{0, -3.0f}, {4 * kBlock, -1.0f}, {7 * kBlock, -2.5f}, {9 * kBlock, -1.5f}}},
        {20, 8, -1.0f, {{3 * kBlock, 4.0f}}}},
       -1.0f, {{6 * kBlock, -3.0f}, {24 * kBlock, 1.0f}}, 0, 30},
  };
}

Engine converted(const Fixture& f, std::string_view id) {
  Engine e = engine(fixture(f.clips, f.fader, f.lane));
  ok(e, id, Value{{"start", f.range_start * kBlock}, {"end", f.range_end * kBlock}});
  return e;
}

TEST(MixConvert, ClipGainToVolumeKeepsTheHeardLevel) {
  for (const Fixture& f : fixtures()) {
    SCOPED_TRACE(f.name);
    const session::Session before = fixture(f.clips, f.fader, f.lane);
    Engine e = converted(f, "automation.clip_gain_to_volume");
    EXPECT_LE(worst_difference(block_levels(before), block_levels(e.session())), 0.01);
    // The clips in the range are at unity now.
    for (const clip::Clip& c : e.session().tracks[0]->active()->clips) {
      if (c.start < f.range_end * kBlock && c.start + c.length > f.range_start * kBlock) {
        EXPECT_TRUE(c.gain_db == 0.0f && c.gain_env.empty());
      }
    }
  }
}

TEST(MixConvert, VolumeToClipGainKeepsTheHeardLevel) {
  for (const Fixture& f : fixtures()) {
    if (f.lane.empty()) continue;
    SCOPED_TRACE(f.name);
    const session::Session before = fixture(f.clips, f.fader, f.lane);
    Engine e = converted(f, "automation.volume_to_clip_gain");
    EXPECT_LE(worst_difference(block_levels(before), block_levels(e.session())), 0.01);
  }
}

TEST(MixConvert, LiteralClipGainRuleChangesTheLevelOnAnEmptyLane) {
  // Gain plus fader at each clip's start and end - 1, nothing else: the lane then holds
  // its end values over the clip outside the range too.
  const Fixture f = fixtures().front();
  session::Session literal = fixture(f.clips, f.fader, f.lane);
  track::Track& t = literal.tracks[0].mut();
  clip::Clip& c = t.active_mut()->clips.front();
  t.lane_mut(AutoParam::volume()).set_point(c.start, c.gain_db + f.fader);
  t.lane_mut(AutoParam::volume()).set_point(c.start + c.length - 1, c.gain_db + f.fader);
  c.gain_db = 0.0f;
  const session::Session before = fixture(f.clips, f.fader, f.lane);
  EXPECT_GT(worst_difference(block_levels(before), block_levels(literal)), 5.0);
}

TEST(MixConvert, WorkedExamples) {
  // A clip at 1000 of length 1000 at -6 dB, fader 0: its points, guards outside it.
  Engine e = engine(fixture({}, 0.0f, {}));
  {
    session::Session s = e.session();
    clip::Clip c;
    c.id = ids::ClipId(*ids::allocate(s.next_id));
    c.start = 1000;
    c.length = 1000;
    c.gain_db = -6.0f;
    s.tracks[0].mut().active_mut()->clips = {c};
    c.id = ids::ClipId(*ids::allocate(s.next_id));
    c.start = 5000;
    s.tracks[0].mut().active_mut()->clips.push_back(c);
    e.replace_session(std::move(s));
  }
  ok(e, "automation.clip_gain_to_volume", Value{{"start", 0}, {"end", 3000}});
  const track::Track& t = *e.session().tracks[0];
  EXPECT_EQ(*t.lane(AutoParam::volume())->points,
            (Points{{999, 0.0f}, {1000, -6.0f}, {1999, -6.0f}, {2000, 0.0f}}));
  EXPECT_EQ(t.active()->clips[0].gain_db, 0.0f);
  EXPECT_EQ(t.active()->clips[1].gain_db, -6.0f);  // outside the range

  // Fader +10 and clip gain +6: clamped to +12.
  Engine clamp = engine(fixture({{1, 1, 6.0f}}, 10.0f, {}));
  ok(clamp, "automation.clip_gain_to_volume", Value{{"start", 0}, {"end", 4 * kBlock}});
  EXPECT_EQ(clamp.session().tracks[0]->lane(AutoParam::volume())->points->at(1), (automation::AutomationPoint{kBlock, 12.0f}));

  // Envelope points at offsets 0 and 500 (-3 and 0 dB), clip gain +2, fader -1.
  Engine env = engine(fixture({{1, 1, 2.0f, {{0, -3.0f}, {500, 0.0f}}}}, -1.0f, {}));
  ok(env, "automation.clip_gain_to_volume", Value{{"start", 0}, {"end", 4 * kBlock}});
  const Points& p = *env.session().tracks[0]->lane(AutoParam::volume())->points;
  EXPECT_EQ(p.at(1), (automation::AutomationPoint{kBlock, -2.0f}));
  EXPECT_EQ(p.at(2), (automation::AutomationPoint{kBlock + 500, 1.0f}));
  EXPECT_TRUE(env.session().tracks[0]->active()->clips[0].gain_env.empty());

  // Volume to clip gain: a constant -10 dB lane over a whole clip, fader 0.
  Engine v = engine(fixture({{1, 1, 0.0f}}, 0.0f, {{kBlock + 100, -10.0f}}));
  ok(v, "automation.volume_to_clip_gain", Value{{"start", 0}, {"end", 4 * kBlock}});
  EXPECT_EQ(v.session().tracks[0]->active()->clips[0].gain_env,
            (std::vector<clip::GainPoint>{{0, -10.0f}, {100, -10.0f}, {kBlock - 1, -10.0f}}));
  EXPECT_TRUE(v.session().tracks[0]->lane(AutoParam::volume())->points->empty());
  // Without points the command leaves the track alone.
  Engine none = engine(fixture({{1, 1, -3.0f}}, 0.0f, {}));
  const std::string json = none.session().to_json();
  ok(none, "automation.volume_to_clip_gain", Value{{"start", 0}, {"end", 4 * kBlock}});
  EXPECT_EQ(none.session().to_json(), json);
}

}  // namespace
}  // namespace zadoziv::mix_test
