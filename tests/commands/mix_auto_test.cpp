// Automation commands through Engine::execute: breakpoints, constant ranges, clearing,
// thinning (against a plain transcription of its rule), writing the strip's values,
// copying volume to a send and the automation mode.

#include "commands/mix.hpp"
#include "mix_fixture.hpp"
#include "setup_fixture.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <random>

namespace zadoziv::mix_test {
namespace {

using automation::AutoParam;
using automation::AutomationPoint;
using automation::Points;
using setup_test::ok;

// Gives null when the track has no lane for the parameter. The pointer leads into the engine's
// session, so fetch it again after a command that may change the track.
const automation::AutomationLane* lane(const Engine& e, std::string_view track, const AutoParam& p) {
  return track_of(e, track).lane(p);
}
// Returns a copy, which stays good across later commands. A lane that does not exist and a lane
// without points both come back empty, so a test that cares about the difference has to ask lane()
// first.
Points points(const Engine& e, std::string_view track, const AutoParam& p = AutoParam::volume()) {
  const auto* l = lane(e, track, p);
  return l ? *l->points : Points{};
}

// The steps share one engine and build on each other, above all those on track C, so their order
// matters. The refusals at the end name no track and fall to the selected ones.
TEST(MixAutomation, SetPointChoosesLanePositionAndErasesDrawnOver) {
  session::Session s = mix_session();
  track_mut(s, "A").mixer.inserts[1] = mixer::Insert::make("gain");
  Engine e = engine(std::move(s));
  // Without "param": volume; without "at": the start of the edit selection.
  EXPECT_EQ(ok(e, "automation.set_point", Value{{"track", "A"}, {"value", 20}}),
            (Value{{"at", 1000}, {"value", 20.0f}}));
  // The answer above repeats the 20 that was sent, while the lane holds 12, the top of the volume
  // range.
  EXPECT_EQ(points(e, "A"), (Points{{1000, 12.0f}}));
  // The name is trimmed and its case ignored, and the slot letter counts from A, so B is insert 1,
  // where the gain was put. Position -5 becomes 0. The value 500 is stored as sent, without the
  // clamping that volume and pan get.
  ok(e, "automation.set_point", Value{{"track", "A"}, {"param", " PLUGIN:B:Gain "}, {"at", -5}, {"value", 500}});
  EXPECT_EQ(points(e, "A", AutoParam::plugin(1, "gain")), (Points{{0, 500.0f}}));
  // `pan2` counts from one and AutoParam::pan from zero, hence pan(1). The value -7 stops at -1.
  ok(e, "automation.set_point", Value{{"track", "A"}, {"param", "pan2"}, {"at", 10}, {"value", -7}});
  EXPECT_EQ(points(e, "A", AutoParam::pan(1)), (Points{{10, -1.0f}}));
  for (std::int64_t at : {100, 200, 300}) ok(e, "automation.set_point", Value{{"track", "C"}, {"at", at}, {"value", -1}});
  // A stroke from 100 to 300 erases what lies strictly between, here the point at 200. The point
  // at 100 stays and the one at 300 takes the new value.
  ok(e, "automation.set_point", Value{{"track", "C"}, {"from", 100}, {"at", 300}, {"value", -5}});
  EXPECT_EQ(points(e, "C"), (Points{{100, -1.0f}, {300, -5.0f}}));
  // With `from` after `at` nothing is erased: the point at 300 lies between 150 and 400 and
  // survives, leaving 100, 150 and 300.
  ok(e, "automation.set_point", Value{{"track", "C"}, {"from", 400}, {"at", 150}, {"value", -2}});
  EXPECT_EQ(points(e, "C").size(), 3u);
  refused(e, "automation.set_point", Value{{"param", "loudness"}, {"value", 1}}, "unknown automation param `loudness`");
  refused(e, "automation.set_point", Value{{"value", "1"}}, "`value` required");
  refused(e, "automation.write_range", Value{{"param", "send_k1_level"}, {"value", 1}},
          "unknown automation param `send_k1_level`");
  refused(e, "automation.write_range", Value{{"param", "mute"}}, "`value` required");
}

// The written range gets a guard point one sample outside each end holding the old value, so the
// curve beyond it stays as it was. With an empty lane the old value is the fader: -6 at 999 and
// 2001 around a range of 0 dB.
TEST(MixAutomation, WriteRangeJoinsTheOldCurve) {
  session::Session s = mix_session();
  track_mut(s, "A").mixer.volume_db = -6.0f;
  Engine e = engine(std::move(s));
  ok(e, "automation.write_range", Value{{"track", "A"}, {"start", 1000}, {"end", 2000}, {"value", 0}});
  EXPECT_EQ(points(e, "A"), (Points{{999, -6.0f}, {1000, 0.0f}, {2000, 0.0f}, {2001, -6.0f}}));
  // A range starting at 0 has no room for a guard before it, so there are three points and not
  // four.
  ok(e, "automation.write_range", Value{{"track", "B"}, {"start", 0}, {"end", 10}, {"value", -3}});
  EXPECT_EQ(points(e, "B"), (Points{{0, -3.0f}, {10, -3.0f}, {11, 0.0f}}));
  // An empty range writes nothing but makes the lane.
  ok(e, "automation.write_range", Value{{"track", "C"}, {"param", "mute"}, {"start", 50}, {"value", 1}});
  // points() would be empty for an absent lane too, so the lane itself is checked first.
  ASSERT_NE(lane(e, "C", AutoParam::mute()), nullptr);
  EXPECT_TRUE(points(e, "C", AutoParam::mute()).empty());
}

// The same four positions stand on two lanes, and the three clears run one after another on what
// the former left, so each count depends on the steps before it.
TEST(MixAutomation, ClearByParameterAndRange) {
  session::Session s = mix_session();
  track::Track& a = track_mut(s, "A");
  for (std::int64_t at : {100, 1000, 1500, 2000}) {
    a.lane_mut(AutoParam::volume()).set_point(at, -1.0f);
    a.lane_mut(AutoParam::pan(0)).set_point(at, 0.5f);
  }
  Engine e = engine(std::move(s));
  // Without `start` and `end` the edit selection, 1000 to 2000, is used. Its end is exclusive:
  // 1000 and 1500 go, and 2000 stays.
  EXPECT_EQ(ok(e, "automation.clear", Value{{"track", "A"}, {"param", "volume"}}), (Value{{"removed", 2}}));
  EXPECT_EQ(points(e, "A"), (Points{{100, -1.0f}, {2000, -1.0f}}));
  // An unknown parameter name is not refused here; it clears every lane. Volume loses 100 and pan
  // loses 100 and 1000, three in all, while pan keeps 1500 because the end is exclusive.
  EXPECT_EQ(ok(e, "automation.clear", Value{{"track", "A"}, {"param", "nonsense"}, {"start", 0}, {"end", 1500}}),
            (Value{{"removed", 3}}));
  // A cursor selection empties the lanes; the lanes stay.
  EXPECT_EQ(ok(e, "automation.clear", Value{{"track", "A"}, {"start", 5}}), (Value{{"removed", 3}}));
  // The count is needed because points() alone cannot tell an emptied lane from a removed one.
  EXPECT_EQ(track_of(e, "A").automation.size(), 2u);
  EXPECT_TRUE(points(e, "A").empty());
}

// The rule as written: from the anchor, drop a point when the line from the anchor to
// the point after it passes within the tolerance of it and of every point dropped since.
Points literal_thin(const Points& p, float tolerance) {
  // Without an inner point there is nothing to drop. This also keeps front() and back() below from
  // being called on an empty list.
  if (p.size() < 3) return p;
  Points kept{p.front()};
  std::size_t anchor = 0;
  std::vector<std::size_t> dropped;
  for (std::size_t i = 1; i + 1 < p.size(); ++i) {
    const AutomationPoint& a = p[anchor];
    const AutomationPoint& b = p[i + 1];
    dropped.push_back(i);
    const bool near = std::all_of(dropped.begin(), dropped.end(), [&](std::size_t j) {
      // The division needs b.at to lie after a.at, which holds as long as positions strictly rise.
      // Working in double keeps rounding small next to the tolerance.
      const double line = a.value + (static_cast<double>(b.value) - a.value) *
                                        static_cast<double>(p[j].at - a.at) / static_cast<double>(b.at - a.at);
      return std::fabs(line - p[j].value) <= tolerance;
    });
    if (!near) {
      // Points dropped before i need no second look: one step earlier they passed against the line
      // ending at p[i], which is the line that remains once i is kept. So i becomes the anchor and
      // the list starts afresh.
      kept.push_back(p[i]);
      anchor = i;
      dropped.clear();
    }
  }
  kept.push_back(p.back());
  return kept;
}

// The fixed seed makes a failing round repeatable. Lengths from 0 to 60 include lanes too short to
// thin.
TEST(MixAutomation, ThinAgreesWithItsRuleOnRandomLanes) {
  std::mt19937_64 rng(41);
  std::size_t removed_total = 0;
  for (int round = 0; round < 400; ++round) {
    Points p;
    std::int64_t at = std::uniform_int_distribution<std::int64_t>(0, 100)(rng);
    const int n = std::uniform_int_distribution<int>(0, 60)(rng);
    const bool smooth = round % 2 == 0;
    float v = 0.0f;
    for (int i = 0; i < n; ++i) {
      // A step of at least 1 keeps the positions strictly rising, which the line formula in
      // literal_thin divides by.
      at += std::uniform_int_distribution<std::int64_t>(1, 2000)(rng);
      // Small random steps give lanes where many points can go; independent values give jagged
      // ones where most tolerances keep nearly everything.
      v = smooth ? v + std::uniform_real_distribution<float>(-0.3f, 0.3f)(rng)
                 : std::uniform_real_distribution<float>(-20.0f, 10.0f)(rng);
      p.push_back({at, v});
    }
    // Five tolerances against two kinds of lane: as 5 and 2 share no factor, all ten pairings come
    // up, 40 times each in 400 rounds.
    const float tolerance = std::array{0.0f, 0.05f, 0.1f, 0.5f, 2.0f}[round % 5];
    automation::AutomationLane l(AutoParam::volume());
    l.points = p;
    removed_total += l.thin(tolerance);
    ASSERT_EQ(*l.points, literal_thin(p, tolerance)) << "round " << round;
  }
  // Guards against agreement that proves nothing, as when neither side removes a point.
  EXPECT_GT(removed_total, 1000u);
}

TEST(MixAutomation, ThinTolerancesAndTargets) {
  session::Session s = mix_session();
  // A ramp with one point 0.5 off it, on A and C.
  for (const char* name : {"A", "C"}) {
    auto& l = track_mut(s, name).lane_mut(AutoParam::volume());
    for (int i = 0; i <= 10; ++i) l.set_point(i * 100, static_cast<float>(i) + (i == 5 ? 0.5f : 0.0f));
    track_mut(s, name).lane_mut(AutoParam::pan(0)).set_point(0, 0.0f);
    track_mut(s, name).lane_mut(AutoParam::pan(0)).set_point(10, 1.0f);
  }
  Engine e = engine(std::move(s));
  // Tolerance -1 thins with 0: only points exactly on the line go (the neighbours of 5 stay).
  EXPECT_EQ(ok(e, "automation.thin", Value{{"track", "A"}, {"tolerance", -1}}), (Value{{"removed", 6}}));
  // Any tolerance this wide leaves just the two ends: the first pass kept 0, 400, 500, 600 and
  // 1000, so three more go. The pan lane has two points and cannot lose one.
  EXPECT_EQ(ok(e, "automation.thin", Value{{"track", "A"}, {"tolerance", 500}}), (Value{{"removed", 3}}));
  EXPECT_EQ(points(e, "A"), (Points{{0, 0.0f}, {1000, 10.0f}}));
  EXPECT_EQ(points(e, "A", AutoParam::pan(0)).size(), 2u);
  // A tolerance that is not a number falls back to a default instead of being refused. The six
  // points come from C, which was not thinned before; A is already down to its ends.
  EXPECT_EQ(ok(e, "automation.thin_all", Value{{"tolerance", "x"}}), (Value{{"removed", 6}}));
}

TEST(MixAutomation, WriteCurrentAndAllUseTheStripValues) {
  session::Session s = mix_session();
  track::Track& a = track_mut(s, "A");
  a.mixer.volume_db = -6.0f;
  a.mixer.pan = {-0.5f, 0.5f};
  a.mixer.mute = true;
  a.mixer.sends[2] = mixer::SendSlot{.level_db = -3.0f};
  a.lane_mut(AutoParam::send_level(2));
  // write_to_current picks the lane by the track's view. `waveform` shows no parameter, so volume
  // is written for A, while C's `pan2` leads to pan(1).
  a.view = "waveform";
  track_mut(s, "C").view = "pan2";
  track_mut(s, "C").mixer.pan = {0.0f, 0.25f};
  Engine e = engine(std::move(s));
  ok(e, "automation.write_to_current", Value{{"tracks", {"A", "C"}}});
  // All four values are equal because the lane was empty and the guards at 999 and 2001 take the
  // fader's value too.
  EXPECT_EQ(points(e, "A"), (Points{{999, -6.0f}, {1000, -6.0f}, {2000, -6.0f}, {2001, -6.0f}}));
  EXPECT_EQ(points(e, "C", AutoParam::pan(1)).size(), 4u);
  EXPECT_EQ(lane(e, "C", AutoParam::volume()), nullptr);
  ok(e, "automation.write_to_all", Value{{"track", "A"}});
  // Index 1 is the start of the range, after the guard at 999. A mute that is on is written as 1.
  EXPECT_EQ(points(e, "A", AutoParam::mute()).at(1), (AutomationPoint{1000, 1.0f}));
  EXPECT_EQ(points(e, "A", AutoParam::pan(0)).at(1), (AutomationPoint{1000, -0.5f}));
  EXPECT_EQ(points(e, "A", AutoParam::send_level(2)).at(1), (AutomationPoint{1000, -3.0f}));
  // The second pan gets no lane from write_to_all although the strip has a value for it, 0.5.
  EXPECT_EQ(lane(e, "A", AutoParam::pan(1)), nullptr);
  // An empty range: the lanes are made, nothing is written.
  ok(e, "automation.write_to_all", Value{{"track", "B"}, {"start", 7}});
  EXPECT_EQ(track_of(e, "B").automation.size(), 3u);
  EXPECT_TRUE(points(e, "B").empty());
}

// Volume points are merged into the send's lane, not swapped for its contents: at 20 both lanes
// have a point and volume's -5 wins, while the send's own point at 30 stays.
TEST(MixAutomation, CopyToSendAndMode) {
  session::Session s = mix_session();
  track_mut(s, "A").lane_mut(AutoParam::volume()).set_point(10, -4.0f);
  track_mut(s, "A").lane_mut(AutoParam::volume()).set_point(20, -5.0f);
  track_mut(s, "A").lane_mut(AutoParam::send_level(2)).set_point(20, 3.0f);
  track_mut(s, "A").lane_mut(AutoParam::send_level(2)).set_point(30, 3.0f);
  track_mut(s, "B").mixer.volume_db = -9.0f;
  Engine e = engine(std::move(s));
  ok(e, "automation.copy_to_send", Value{{"send", "c"}});
  EXPECT_EQ(points(e, "A", AutoParam::send_level(2)), (Points{{10, -4.0f}, {20, -5.0f}, {30, 3.0f}}));
  // B has no volume points, so its fader value is written as a single point at 0.
  EXPECT_EQ(points(e, "B", AutoParam::send_level(2)), (Points{{0, -9.0f}}));
  // An unknown send name is not refused but falls back to the first send.
  ok(e, "automation.copy_to_send", Value{{"track", "C"}, {"send", "zz"}});
  EXPECT_EQ(points(e, "C", AutoParam::send_level(0)), (Points{{0, 0.0f}}));

  // Case and the slash are ignored on input, and the answer gives the one standard spelling.
  for (const char* mode : {"touch/latch", "TOUCHLATCH", "Touch/Latch"})
    EXPECT_EQ(ok(e, "mix.automation_mode", Value{{"mode", mode}}), (Value{{"mode", "TouchLatch"}}));
  // No track was named, so the mode went to the selected tracks, B among them.
  EXPECT_EQ(track_of(e, "B").mixer.automation_mode, automation::AutomationMode::TouchLatch);
  refused(e, "mix.automation_mode", Value{{"mode", "loud"}}, "unknown mode");
  refused(e, "mix.automation_mode", Value{{"mode", 3}}, "unknown mode");
  refused(e, "mix.automation_mode", Value::object(), "unknown mode");
}

}  // namespace
}  // namespace zadoziv::mix_test
