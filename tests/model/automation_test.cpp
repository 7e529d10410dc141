/*
 * Checks the automation model in three stages: turning text into parameters and modes, editing the
 * points of a lane, and reading and writing JSON. Lanes built by lane() receive their points
 * unchecked, so a test can begin from states that set_point would not produce. The points sit
 * behind a handle that copies of a lane share, so several tests check both the resulting points
 * and whether an operation detached the lane from its copy. JSON goes out through text() and comes
 * back through read_ok(), or through read_error() where the exact message matters.
 */
#include "model/automation.hpp"
#include "model_test.hpp"
#include "support/alloc_counter.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace zadoziv::automation {
namespace {

using zadoziv::testing::read_error;
using zadoziv::testing::read_ok;
using model_test::text;

// NaN does not equal itself, so it appears here as input only; the expected side of each check is
// the finite value or the refusal it turns into.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Replaces the whole point list instead of calling set_point for each entry. Nothing is clamped,
// sorted or merged on the way in, which the sanitize and JSON tests need for their NaN, repeated
// and out-of-order points.
AutomationLane lane(AutoParam p, std::vector<AutomationPoint> pts) {
  AutomationLane l(std::move(p));
  l.points = std::move(pts);
  return l;
}

// ---------------------------------------------------------------------------
// Parameter ids, labels and modes.

TEST(AutoParam, ParseTable) {
  // Case and outer white space are ignored. A send or plugin slot is one letter counted from a, so
  // b is 1 and Z is 25, or a decimal number that fits in eight bits: 007 gives 7 and 255 passes,
  // but 256 is refused. The plugin name is whatever follows the second colon, in lower case; it
  // may be empty or hold more colons, so plugin:10:a:b is slot 10 with the name a:b.
  const struct {
    const char* text;
    // An empty optional means the text is refused; parse does not fall back to some default
    // parameter.
    std::optional<AutoParam> want;
  } cases[] = {
      {"vol", AutoParam::volume()},
      {"  Volume \t", AutoParam::volume()},
      {"\xC2\xA0mute\xE3\x80\x80", AutoParam::mute()},  // Unicode white space too
      {"pan", AutoParam::pan(0)},
      {"PAN1", AutoParam::pan(0)},
      {"pan2", AutoParam::pan(1)},
      {"pan3", std::nullopt},
      {"pan 2", std::nullopt},  // the label is not an id
      {"mute", AutoParam::mute()},
      {"send_b_level", AutoParam::send_level(1)},
      {"SEND_1_LEVEL", AutoParam::send_level(1)},
      {"send_+1_level", AutoParam::send_level(1)},
      {"send_a_pan", AutoParam::send_pan(0)},
      {"send_j_mute", AutoParam::send_mute(9)},
      {"send_Z_level", AutoParam::send_level(25)},
      {"send_255_level", AutoParam::send_level(255)},
      {"send_007_level", AutoParam::send_level(7)},
      {"send_256_level", std::nullopt},
      {"send_-1_level", std::nullopt},
      {"send_+_level", std::nullopt},
      {"send_ab_level", std::nullopt},
      {"send_b_lvl", std::nullopt},
      {"send_b", std::nullopt},
      {"send__level", std::nullopt},
      {"send_b_level ", AutoParam::send_level(1)},  // outer blanks are trimmed
      {"send_ b_level", std::nullopt},             // inner ones are not
      {"plugin:c:Cutoff", AutoParam::plugin(2, "cutoff")},
      {"plugin:a:", AutoParam::plugin(0, "")},
      {"plugin:10:a:b", AutoParam::plugin(10, "a:b")},
      {"plugin:a", std::nullopt},
      {"plugin::x", std::nullopt},
      {"", std::nullopt},
      {"gain", std::nullopt},
  };
  // The quotes around the text make leading and trailing blanks visible when a case fails.
  for (const auto& c : cases) EXPECT_EQ(AutoParam::parse(c.text), c.want) << '"' << c.text << '"';
}

TEST(AutoParam, IdsTheWindowsWriteParseBack) {
  // Runs through ten letters, a to j, for each id form, so the letter and the slot number must
  // stay in step beyond the few pairs in the table above.
  for (char s = 'a'; s <= 'j'; ++s) {
    const auto slot = static_cast<std::uint8_t>(s - 'a');
    // Puts the current letter between the two parts: with s at c, the parts send_ and _level give
    // send_c_level. Inside this loop the lambda hides the free function id() that the mode tests
    // call.
    const auto id = [&](const char* head, const char* tail) {
      std::string t = head;
      t.push_back(s);
      return t.append(tail);
    };
    EXPECT_EQ(AutoParam::parse(id("send_", "_level")), AutoParam::send_level(slot));
    EXPECT_EQ(AutoParam::parse(id("send_", "_pan")), AutoParam::send_pan(slot));
    EXPECT_EQ(AutoParam::parse(id("send_", "_mute")), AutoParam::send_mute(slot));
    EXPECT_EQ(AutoParam::parse(id("plugin:", ":gain")), AutoParam::plugin(slot, "gain"));
  }
}

TEST(AutoParam, Labels) {
  EXPECT_EQ(AutoParam::volume().label(), "volume");
  EXPECT_EQ(AutoParam::pan(0).label(), "pan");
  // Labels count pans from one and leave the number off the first. A label is for display: parse
  // refuses "pan 2", while the id pan2 is accepted.
  EXPECT_EQ(AutoParam::pan(1).label(), "pan 2");
  EXPECT_EQ(AutoParam::mute().label(), "mute");
  EXPECT_EQ(AutoParam::send_level(0).label(), "send A level");
  EXPECT_EQ(AutoParam::send_pan(9).label(), "send J pan");
  EXPECT_EQ(AutoParam::send_mute(25).label(), "send Z mute");
  EXPECT_EQ(AutoParam::plugin(2, "cutoff").label(), "insert C cutoff");
  // Slot 30 lies past Z, which is slot 25, and the letter is held at Z. Labels of high slots can
  // therefore coincide and must not be used to tell slots apart.
  EXPECT_EQ(AutoParam::plugin(30, "q").label(), "insert Z q");
}

TEST(AutoParam, EqualityComparesKindAndPayload) {
  EXPECT_EQ(AutoParam::plugin(1, "x"), AutoParam::plugin(1, "x"));
  // Comparison respects case although parse lowers plugin names. A parameter built directly with
  // "X" thus differs from the one parsed out of plugin:b:X.
  EXPECT_NE(AutoParam::plugin(1, "x"), AutoParam::plugin(1, "X"));
  EXPECT_NE(AutoParam::plugin(1, "x"), AutoParam::plugin(2, "x"));
  EXPECT_NE(AutoParam::send_pan(1), AutoParam::send_level(1));
  EXPECT_NE(AutoParam::pan(0), AutoParam::pan(1));
}

TEST(AutomationMode, FromId) {
  // Case is ignored, but blanks are not trimmed as they are for parameters, so " off" is refused.
  // The two-word mode may be joined by a slash, an underscore or nothing, but not by a space.
  const struct {
    const char* text;
    std::optional<AutomationMode> want;
  } cases[] = {
      {"off", AutomationMode::Off},          {"READ", AutomationMode::Read},
      {"touch", AutomationMode::Touch},      {"Latch", AutomationMode::Latch},
      {"touch/latch", AutomationMode::TouchLatch}, {"touch_latch", AutomationMode::TouchLatch},
      {"TouchLatch", AutomationMode::TouchLatch},  {"write", AutomationMode::Write},
      {"trim", AutomationMode::Trim},        {"Touch Latch", std::nullopt},
      {" off", std::nullopt},                {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(mode_from_id(c.text), c.want) << '"' << c.text << '"';
  // Walks the model's own table, so a mode added there is checked in both directions without a new
  // case here.
  for (const auto& m : kAutomationModes) {
    EXPECT_EQ(id(m.mode), m.id);
    EXPECT_EQ(mode_from_id(m.id), m.mode);
  }
}

// ---------------------------------------------------------------------------
// Lane operations.

TEST(AutomationLane, SetPointClampsToTheParametersRange) {
  // Volume is held between -144 and 12, the pan cases stop at -1 and 1, and mute stops at 1 but
  // keeps 0.5 unrounded. A plugin value has no range beyond being finite, so -1000 passes and
  // infinity becomes the largest float. NaN becomes 0.
  const struct {
    AutoParam param;
    float value, stored;
  } cases[] = {
      {AutoParam::volume(), 20.0f, 12.0f},
      {AutoParam::volume(), -1000.0f, -144.0f},
      {AutoParam::volume(), kNaN, 0.0f},
      {AutoParam::pan(0), -kInf, -1.0f},
      {AutoParam::mute(), 0.5f, 0.5f},
      {AutoParam::send_mute(3), 2.0f, 1.0f},
      {AutoParam::send_level(3), 13.0f, 12.0f},
      {AutoParam::send_pan(3), 1.5f, 1.0f},
      {AutoParam::plugin(0, "x"), -1000.0f, -1000.0f},
      {AutoParam::plugin(0, "x"), kInf, std::numeric_limits<float>::max()},
      {AutoParam::plugin(0, "x"), kNaN, 0.0f},
  };
  for (const auto& c : cases) {
    AutomationLane l(c.param);
    l.set_point(5, c.value);
    // Stops the test on an empty list, because front() on an empty vector is undefined.
    ASSERT_EQ(l.points->size(), 1u);
    EXPECT_EQ(l.points->front().value, c.stored) << c.param.label() << " " << c.value;
  }
}

// Five calls in mixed order must leave four points in ascending order. The second write at 50
// overwrites -3 with -4 and adds no entry.
TEST(AutomationLane, SetPointKeepsOrderAndOnePointPerPosition) {
  AutomationLane l(AutoParam::volume());
  l.set_point(100, -1);
  l.set_point(0, -2);
  l.set_point(50, -3);
  l.set_point(50, -4);  // replaces
  l.set_point(200, -5);
  EXPECT_EQ(*l.points, (Points{{0, -2}, {50, -4}, {100, -1}, {200, -5}}));
}

TEST(AutomationLane, ValueAt) {
  // Volume runs in a straight line between points: a quarter of the way from -10 to 0 is -7.5.
  // Mute holds the earlier value until the next point is reached, so position 99 still gives 0 and
  // 100 gives 1. Before the first and after the last point, the value of the nearest point
  // applies.
  const auto vol = lane(AutoParam::volume(), {{0, -10}, {100, 0}});
  const auto mute = lane(AutoParam::mute(), {{0, 0}, {100, 1}});
  const auto one = lane(AutoParam::pan(0), {{10, 0.25f}});
  const AutomationLane empty(AutoParam::volume());
  const struct {
    const AutomationLane* lane;
    std::int64_t at;
    float want;
  } cases[] = {
      {&vol, 50, -5.0f},   {&vol, -20, -10.0f}, {&vol, 500, 0.0f}, {&vol, 0, -10.0f}, {&vol, 100, 0.0f},
      {&vol, 25, -7.5f},   {&mute, 99, 0.0f},   {&mute, 100, 1.0f}, {&mute, 50, 0.0f},  {&one, -5, 0.25f},
      {&one, 99, 0.25f},   {&empty, 7, 3.5f},  // the fallback
  };
  // Each case passes 3.5 as the fallback, a value none of the filled lanes gives at the tested
  // positions, so a lane that wrongly fell back would be noticed.
  for (const auto& c : cases) EXPECT_FLOAT_EQ(c.lane->value_at(c.at, 3.5f), c.want) << c.at;

  // Points at the far ends of the position range interpolate without overflow.
  const auto wide = lane(AutoParam::plugin(0, "p"), {{INT64_MIN, 0}, {INT64_MAX, 2}});
  // The distance between the two points is 2 to the 64th minus 1, more than a signed 64-bit
  // subtraction can hold. Position 0 lies about halfway, hence 1 on the way from 0 to 2.
  EXPECT_NEAR(wide.value_at(0, 0), 1.0f, 1e-6f);
}

TEST(AutomationLane, ValueAtAllocatesNothing) {
  auto l = lane(AutoParam::volume(), {{0, -10}, {100, 0}, {200, -3}});
  float sum = 0;
  // Opened after the lane is built, so that only the lookups are counted and not the allocation of
  // the point list.
  zadoziv::testing::AllocScope scope;
  for (std::int64_t at = -10; at < 300; ++at) sum += l.value_at(at, 0.0f);
  EXPECT_EQ(scope.count(), 0u);
  // Uses the sum, so the lookups have a result that matters, and shows that no position before,
  // between or after the points gives NaN or infinity.
  EXPECT_TRUE(std::isfinite(sum));
}

TEST(AutomationLane, WriteRange) {
  // The value is written at start and at end, and guard points just outside pin the old curve so
  // that the new value does not ramp into its neighbours. The guard before takes the curve at
  // start - 1, the guard after takes the curve at end. On a line from 0 at 0 to 10 at 100, writing
  // 40 to 60 gives guards of 3.9 at 39 and 6 at 61.
  const struct {
    const char* name;
    AutomationLane before;
    // Both positions belong to the written range, yet a start equal to the end writes nothing.
    // With a start of 0 the guard before would fall at -1 and is left out.
    std::int64_t start, end;
    float value;
    Points want;
  } cases[] = {
      {"empty lane", AutomationLane(AutoParam::volume()), 10, 20, 3, {{9, 0}, {10, 3}, {20, 3}, {21, 0}}},
      {"from 0: no guard before", AutomationLane(AutoParam::volume()), 0, 20, 3, {{0, 3}, {20, 3}, {21, 0}}},
      {"empty range", AutomationLane(AutoParam::volume()), 20, 20, 3, {}},
      {"keeps the curve outside",
       lane(AutoParam::volume(), {{0, 0}, {100, 10}}),
       40,
       60,
       -5,
       {{0, 0}, {39, 3.9f}, {40, -5}, {60, -5}, {61, 6}, {100, 10}}},
      {"replaces points inside and the one at end + 1",
       lane(AutoParam::volume(), {{10, 1}, {15, 2}, {20, 3}, {21, 4}}),
       10,
       20,
       -1,
       {{9, 1}, {10, -1}, {20, -1}, {21, 3}}},
      {"value clamped", AutomationLane(AutoParam::pan(0)), 1, 2, 5, {{0, 0}, {1, 1}, {2, 1}, {3, 0}}},
  };
  // Copies the case, because write_range changes the lane and the table is const.
  for (auto c : cases) {
    // The last argument is what the lane counts as its value where it has no points; that is where
    // the zeros at 9 and 21 in the empty-lane case come from.
    c.before.write_range(c.start, c.end, c.value, 0.0f);
    // Must hold before the loop below, which indexes the lane's points by the length of the
    // expected list.
    ASSERT_EQ(c.before.points->size(), c.want.size()) << c.name;
    for (std::size_t i = 0; i < c.want.size(); ++i) {
      EXPECT_EQ((*c.before.points)[i].at, c.want[i].at) << c.name << " #" << i;
      // Guard values are interpolated and may be off in the last bits, so they get a tolerance,
      // while positions must match exactly.
      EXPECT_FLOAT_EQ((*c.before.points)[i].value, c.want[i].value) << c.name << " #" << i;
    }
  }
}

// The range is half open here, unlike write_range, which also writes at its end position.
TEST(AutomationLane, ClearRange) {
  auto l = lane(AutoParam::volume(), {{5, 0}, {10, 1}, {15, 2}, {20, 3}});
  EXPECT_EQ(l.clear_range(10, 20), 2u);  // 10 goes, 20 stays
  EXPECT_EQ(*l.points, (Points{{5, 0}, {20, 3}}));
  // Equal point lists would look the same whether or not the handle was detached, so only a copy
  // taken beforehand can show that the empty clear left the storage alone.
  const auto shared = l;
  EXPECT_EQ(l.clear_range(100, 200), 0u);
  EXPECT_TRUE(l.points.shares_with(shared.points));  // nothing removed, nothing copied
}

TEST(AutomationLane, ShiftFrom) {
  // Points at or after from move by the given amount and are held between 0 and INT64_MAX: 120
  // moved by -150 lands on 0, not -30. A landing on an occupied position drops the later point.
  // Moving 100 and 200 by -90 loses the first to the point already at 10 and puts the second at
  // 110.
  const struct {
    const char* name;
    Points before;
    std::int64_t from, by;
    Points want;
  } cases[] = {
      {"left to zero", {{120, 1}}, 100, -150, {{0, 1}}},
      {"earlier point wins", {{0, 5}, {120, 1}}, 100, -150, {{0, 5}}},
      {"unshifted point wins a landing", {{10, 5}, {100, 1}, {200, 2}}, 100, -90, {{10, 5}, {110, 2}}},
      {"right", {{0, 0}, {100, 1}, {200, 2}}, 100, 50, {{0, 0}, {150, 1}, {250, 2}}},
      {"saturates", {{10, 1}}, 0, INT64_MAX, {{INT64_MAX, 1}}},
      {"saturated points collapse", {{5, 0}, {10, 1}, {20, 2}}, 10, INT64_MAX, {{5, 0}, {INT64_MAX, 1}}},
      {"nothing after", {{10, 1}}, 100, 5, {{10, 1}}},
  };
  for (const auto& c : cases) {
    // Alone, and shared with a copy (an undo step) that must keep its points.
    for (const bool shared : {false, true}) {
      auto l = lane(AutoParam::volume(), c.before);
      const auto kept = l;
      // Asking for write access detaches l from kept, so in this run the shift works on storage
      // that l alone owns. In the other run the shift has to detach by itself.
      if (!shared) l.points.mut();
      l.shift_from(c.from, c.by);
      EXPECT_EQ(*l.points, c.want) << c.name << (shared ? " shared" : "");
      EXPECT_EQ(*kept.points, c.before) << c.name;
      // If nothing changes, the shift must leave the sharing as it was: still shared in one run,
      // still separate in the other.
      if (c.want == c.before) {
        EXPECT_EQ(l.points.shares_with(kept.points), shared) << c.name;
      }
    }
  }
}

TEST(AutomationLane, Thin) {
  // A point goes if it lies within the tolerance of the straight line between the points that
  // remain. With tolerance 1, the 5 at position 10 stays because the line from 0 to 0 passes 5
  // below it, while bumps of 0.5 and 0.4 go. The two outer points stay, and a NaN tolerance
  // removes nothing.
  const struct {
    Points before;
    float tolerance;
    std::size_t removed;
    Points after;
  } cases[] = {
      {{{0, 0}, {10, 1}, {20, 2}, {30, 3}}, 0.0f, 2, {{0, 0}, {30, 3}}},
      {{{0, 0}, {10, 5}, {20, 0}}, 1.0f, 0, {{0, 0}, {10, 5}, {20, 0}}},
      {{{0, 0}, {10, 0.5f}, {20, 0}, {30, 0.4f}, {40, 0}}, 1.0f, 3, {{0, 0}, {40, 0}}},
      {{{0, 0}, {10, 1}, {20, 2}, {30, 3}}, kNaN, 0, {{0, 0}, {10, 1}, {20, 2}, {30, 3}}},
      {{{0, 0}, {10, 1}}, 5.0f, 0, {{0, 0}, {10, 1}}},
      // A corner stays; the straight runs on either side of it go.
      {{{0, 0}, {10, 1}, {20, 2}, {30, 1}, {40, 0}}, 0.01f, 2, {{0, 0}, {20, 2}, {40, 0}}},
  };
  for (const auto& c : cases) {
    auto l = lane(AutoParam::plugin(0, "p"), c.before);
    EXPECT_EQ(l.thin(c.tolerance), c.removed);
    EXPECT_EQ(*l.points, c.after);
  }
}

TEST(AutomationLane, SanitizeDropsNonFiniteClampsAndSortsStably) {
  // The points at 10 and -INT64_MAX have no finite value and are dropped, and INT64_MAX is pulled
  // in to 2 to the 40th. The two points at 50 are not merged as set_point would do; they keep
  // their relative order.
  auto l = lane(AutoParam::volume(), {{50, 1}, {INT64_MAX, 2}, {10, kNaN}, {50, 3}, {-INT64_MAX, kInf}, {0, 4}});
  l.sanitize();
  EXPECT_EQ(*l.points, (Points{{0, 4}, {50, 1}, {50, 3}, {std::int64_t{1} << 40, 2}}));
  // Values out of range are not clamped here.
  auto big = lane(AutoParam::volume(), {{0, 100}});
  big.sanitize();
  // set_point would have stored 12 for the same value on a volume lane.
  EXPECT_EQ(big.points->front().value, 100.0f);
}

TEST(AutomationLane, CopiesShareThePointsUntilOneChanges) {
  auto a = lane(AutoParam::volume(), {{0, -10}, {100, 0}});
  const auto b = a;
  EXPECT_TRUE(a.points.shares_with(b.points));
  // The write must give a its own storage first; otherwise b, which may be an older state kept by
  // someone else, would change with it.
  a.set_point(50, 3);
  EXPECT_FALSE(a.points.shares_with(b.points));
  EXPECT_EQ(b.points->size(), 2u);
  EXPECT_EQ(a.points->size(), 3u);
}

// ---------------------------------------------------------------------------
// JSON.

TEST(AutomationJson, GoldenFilesShowTheKeyOrder) {
  model_test::expect_golden(lane(AutoParam::send_level(0), {{0, -6}, {48000, 0}}), "automation_lane.json");
  // Covers what the first lane does not: a parameter with two fields, an empty point list and a
  // disabled lane.
  auto plugin = lane(AutoParam::plugin(2, "cutoff"), {});
  plugin.enabled = false;
  model_test::expect_golden(plugin, "automation_lane_plugin.json");
}

TEST(AutomationJson, WriteReadWriteIsByteIdentical) {
  // One parameter of each kind, with payloads up to 255 and a plugin name whose quotes need
  // escaping in JSON.
  for (const auto& p : {AutoParam::volume(), AutoParam::pan(1), AutoParam::mute(), AutoParam::send_level(9),
                        AutoParam::send_pan(255), AutoParam::send_mute(0), AutoParam::plugin(7, "a \"q\"")}) {
    model_test::expect_byte_identical_round_trip(
        lane(p, {{INT64_MIN, -3.4028235e38f}, {-1, 0.1f}, {0, 1e-7f}, {INT64_MAX, 123456.79f}}));
  }
  for (const auto& m : kAutomationModes) {
    model_test::expect_byte_identical_round_trip(m.mode);
    // The JSON form is the mode's name in quotes and not its id; the reader refuses `read` where
    // it accepts `Read`.
    EXPECT_EQ(text(m.mode), std::string(1, '"').append(m.name).append(1, '"'));
  }
}

TEST(AutomationJson, PointsWithoutANumberFormAreLeftOut) {
  // The lane writer can skip the points at 10 and 20, as a list may simply be shorter. Position
  // and value of the others are untouched.
  const auto l = lane(AutoParam::plugin(0, "p"), {{0, 1}, {10, kNaN}, {20, kInf}, {30, 2}});
  const auto back = read_ok<AutomationLane>(text(l));
  EXPECT_EQ(*back.points, (Points{{0, 1}, {30, 2}}));
  // A point written alone (the inspection report's form) still reads back.
  EXPECT_EQ(read_ok<AutomationPoint>(text(AutomationPoint{5, kNaN})), (AutomationPoint{5, 0.0f}));
  // A single point has no list to be left out of, and its value field is required when read, so
  // NaN is written as 0 and negative infinity as the lowest finite float.
  EXPECT_EQ(read_ok<AutomationPoint>(text(AutomationPoint{5, -kInf})), (AutomationPoint{5, -kFloatMax}));
}

TEST(AutomationJson, ReadsAcceptedForms) {
  auto l = read_ok<AutomationLane>(R"({"param": "Volume", "points": [], "enabled": true})");
  EXPECT_EQ(l.param, AutoParam::volume());
  EXPECT_TRUE(l.points->empty());
  EXPECT_TRUE(l.enabled);

  EXPECT_FALSE(read_ok<AutomationLane>(R"({"param": "Mute", "points": []})").enabled);  // missing: false
  EXPECT_TRUE(AutomationLane(AutoParam::mute()).enabled);  // a lane the model creates starts enabled

  // A variant with a payload is a map with one key. A variant without one may be a plain string or
  // a map from its name to null.
  EXPECT_EQ(read_ok<AutoParam>(R"({"Pan": 1})"), AutoParam::pan(1));
  EXPECT_EQ(read_ok<AutoParam>(R"({"Volume": null})"), AutoParam::volume());
  EXPECT_EQ(read_ok<AutoParam>(R"({"Plugin": {"param": "q", "slot": 3}})"), AutoParam::plugin(3, "q"));
  EXPECT_EQ(read_ok<AutoParam>(R"({"Plugin": {"slot": 3, "param": "q", "other": [1]}})"), AutoParam::plugin(3, "q"));
  EXPECT_EQ(read_ok<AutomationMode>(R"({"Trim": null})"), AutomationMode::Trim);

  auto p = read_ok<AutomationPoint>(R"({"at": 480, "value": 1})");
  EXPECT_EQ(p, (AutomationPoint{480, 1.0f}));
  // Keys may come in any order and unknown ones are skipped, but writing restores the fixed order
  // and loses the unknown key.
  EXPECT_EQ(text(read_ok<AutomationPoint>(R"({"value": 0.5, "extra": {"x": 1}, "at": 480})")),
            "{\n  \"at\": 480,\n  \"value\": 0.5\n}");
  EXPECT_EQ(read_ok<AutomationPoint>("[480, 0.5]"), (AutomationPoint{480, 0.5f}));
  // The array form goes by position. With the third element left off, enabled becomes false, just
  // as when the key is missing from an object.
  auto arr = read_ok<AutomationLane>(R"(["Volume", [[1, 2]]])");
  EXPECT_EQ(arr.param, AutoParam::volume());
  EXPECT_FALSE(arr.enabled);
  EXPECT_EQ(*arr.points, (Points{{1, 2}}));

  // Out of order and repeated positions read as they stand.
  auto raw = read_ok<AutomationLane>(R"({"param": "Volume", "points": [[9, 1], [3, 2], [3, 5]]})");
  // The reader neither sorts nor merges, so code that needs ordered points has to call sanitize
  // after loading.
  EXPECT_EQ(*raw.points, (Points{{9, 1}, {3, 2}, {3, 5}}));
}

TEST(AutomationJson, ErrorTexts) {
  // Two messages below end with this list, one for a string and one for a map key.
  const std::string variants =
      "expected one of `Volume`, `Pan`, `Mute`, `SendLevel`, `SendPan`, `SendMute`, `Plugin`";
  // Messages are compared whole, so any change of wording, quoting or number format shows up here.
  // 1.0 is refused for an integer payload and printed with its fraction.
  const struct {
    const char* json;
    std::string error;
  } params[] = {
      {R"("Pan")", "invalid type: unit variant, expected newtype variant"},
      {R"({"Pan": null})", "invalid type: unit value, expected u8"},
      {R"({"Volume": 0})", "invalid type: integer `0`, expected unit"},
      {R"({"SendLevel": 256})", "invalid value: integer `256`, expected u8"},
      {R"({"SendLevel": -1})", "invalid value: integer `-1`, expected u8"},
      {R"({"SendMute": 1.0})", "invalid type: floating point `1.0`, expected u8"},
      {R"({"Plugin": [0, "x"]})", "invalid type: sequence, expected struct variant AutoParam::Plugin"},
      {R"({"Plugin": {"slot": 0}})", "missing field `param`"},
      {R"("Plugin")", "invalid type: unit variant, expected struct variant"},
      {R"({"Pan": 0, "Mute": null})", "invalid value: map, expected map with a single key"},
      {R"({})", "invalid value: map, expected map with a single key"},
      {R"("volume")", "unknown variant `volume`, " + variants},
      {R"({"Gain": 1})", "unknown variant `Gain`, " + variants},
      {"42", "invalid type: integer `42`, expected string or map"},
      {"null", "invalid type: unit value, expected string or map"},
  };
  for (const auto& c : params) EXPECT_EQ(read_error<AutoParam>(c.json), c.error) << c.json;

  EXPECT_EQ(read_error<AutomationMode>(R"("read")"),
            "unknown variant `read`, expected one of `Off`, `Read`, `Touch`, `Latch`, `TouchLatch`, `Write`, `Trim`");
  EXPECT_EQ(read_error<AutomationMode>(R"({"Read": 1})"), "invalid type: integer `1`, expected unit");

  // A position must be written as an integer, so 480.0 is refused, whereas a value may be a whole
  // number such as 1.
  const struct {
    const char* json;
    const char* error;
  } points[] = {
      {R"({"at": 480.0, "value": 1})", "invalid type: floating point `480.0`, expected i64"},
      {R"({"value": 1})", "missing field `at`"},
      {R"({"at": 1})", "missing field `value`"},
      {R"({"at": 1, "value": "1"})", "invalid type: string \"1\", expected f32"},
      {"[480]", "invalid length 1, expected struct AutomationPoint with 2 elements"},
      {"[480, 0.5, 1]", "invalid length 3, expected fewer elements in array"},
      {"true", "invalid type: boolean `true`, expected struct AutomationPoint"},
  };
  for (const auto& c : points) EXPECT_EQ(read_error<AutomationPoint>(c.json), c.error) << c.json;

  // The enabled flag may be absent but not null. The length message names all three elements,
  // although an array of two is accepted.
  const struct {
    const char* json;
    const char* error;
  } lanes[] = {
      {R"({"param": "Volume"})", "missing field `points`"},
      {R"({"points": []})", "missing field `param`"},
      {R"({"param": "Volume", "points": {}})", "invalid type: map, expected a sequence"},
      {R"({"param": "Volume", "points": [], "enabled": 1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"param": "Volume", "points": [], "enabled": null})", "invalid type: unit value, expected a boolean"},
      {R"(["Volume"])", "invalid length 1, expected struct AutomationLane with 3 elements"},
      {"5", "invalid type: integer `5`, expected struct AutomationLane"},
  };
  for (const auto& c : lanes) EXPECT_EQ(read_error<AutomationLane>(c.json), c.error) << c.json;
}

}  // namespace
}  // namespace zadoziv::automation
