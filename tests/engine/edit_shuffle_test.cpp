// Shuffle mode: room before locked clips, opening gaps, lift plans, slots and the
// shuffle move.
#include "edit_fixture.hpp"

#include <gtest/gtest.h>

#include <map>
#include <random>

namespace zadoziv::edit_test {
namespace {

using edit::EditError;
using edit::Lift;
using edit::Span;

using Shuffle = EditTest;

TEST_F(Shuffle, RoomWithoutLockedClipsIsUnlimited) {
  lay(t, "A[0,1000)");
  EXPECT_EQ(edit::shuffle_room(s, t, 500), INT64_MAX);
  EXPECT_EQ(edit::shuffle_room(s, add_track(s), 500), INT64_MAX);
  ASSERT_TRUE(edit::make_room(s, t, 500, std::int64_t{1} << 50));
  EXPECT_EQ(clips(s, t)[1].start, 500 + (std::int64_t{1} << 50));
}

TEST_F(Shuffle, RoomBeforeALockedClip) {
  lay(t, "A[0,1000) *L[3000,4000)");
  EXPECT_EQ(edit::shuffle_room(s, t, 500), 2000);
  const session::Session before = s;
  EXPECT_EQ(edit::make_room(s, t, 500, 2001).error(), EditError::no_room());
  EXPECT_EQ(s, before);
  EXPECT_EQ(EditError::no_room().to_string(), "not enough room before a locked clip");
  ASSERT_TRUE(edit::make_room(s, t, 500, 2000));
  EXPECT_EQ(layout(s, t), "A[0,500) A[2500,3000) L[3000,4000)");
  // A locked clip covering the position leaves no room.
  EXPECT_LE(edit::shuffle_room(s, t, 3500), 0);
  EXPECT_EQ(edit::make_room(s, t, 3500, 1).error(), EditError::no_room());
  EXPECT_TRUE(edit::make_room(s, t, 3500, 0));  // nothing asked, nothing refused
}

TEST_F(Shuffle, MakeRoomInsideACrossfade) {
  lay(t, "A[0,1100) B[1000,2000)");
  const session::Session before = s;
  EXPECT_EQ(edit::make_room(s, t, 1050, 10).error(), EditError::inside_crossfade());
  EXPECT_EQ(s, before);
  // Where one clip ends and the other starts is not inside a crossfade.
  session::Session x = make_session();
  const ids::TrackId u = add_track(x);
  add(x, u, audio(x, "A", 0, 1000, src));
  add(x, u, audio(x, "B", 1000, 1000, src));
  ASSERT_TRUE(edit::make_room(x, u, 1000, 10));
  EXPECT_EQ(layout(x, u), "A[0,1000) B[1010,2010)");
}

TEST_F(Shuffle, LiftPlan) {
  const std::vector<Span> abc{
      {ids::ClipId(1), 0, 100, false}, {ids::ClipId(2), 100, 300, false}, {ids::ClipId(3), 300, 400, false}};
  const std::vector<ids::ClipId> b{ids::ClipId(2)};
  auto plan = edit::lift_plan(abc, b);
  EXPECT_EQ(plan.lifts, (std::vector<Lift>{{ids::ClipId(2), 100, 100, 200, -200, INT64_MAX}}));
  EXPECT_EQ(plan.remaining, (std::vector<Span>{{ids::ClipId(1), 0, 100, false}, {ids::ClipId(3), 100, 200, false}}));

  auto locked = abc;
  locked[2].locked = true;
  plan = edit::lift_plan(locked, b);
  EXPECT_EQ(plan.lifts, (std::vector<Lift>{{ids::ClipId(2), 100, 100, 200, 0, 300}}));
  EXPECT_EQ(plan.remaining, (std::vector<Span>{locked[0], locked[2]}));

  // Overlapping the previous clip by 50: only the uncovered part is freed.
  const std::vector<Span> overlap{
      {ids::ClipId(1), 0, 100, false}, {ids::ClipId(2), 50, 200, false}, {ids::ClipId(3), 200, 300, false}};
  plan = edit::lift_plan(overlap, b);
  EXPECT_EQ(plan.lifts, (std::vector<Lift>{{ids::ClipId(2), 50, 100, 100, -100, INT64_MAX}}));
  EXPECT_EQ(plan.remaining[1], (Span{ids::ClipId(3), 100, 200, false}));

  // Two lifted clips in a row, given out of order: the last comes first in the plan.
  const std::vector<Span> abcd{abc[2], abc[0], abc[1], {ids::ClipId(4), 400, 500, false}};
  const std::vector<ids::ClipId> bc{ids::ClipId(3), ids::ClipId(2)};
  plan = edit::lift_plan(abcd, bc);
  ASSERT_EQ(plan.lifts.size(), 2u);
  EXPECT_EQ(plan.lifts[0].id, ids::ClipId(3));
  EXPECT_EQ(plan.remaining, (std::vector<Span>{abc[0], {ids::ClipId(4), 100, 200, false}}));
}

TEST_F(Shuffle, Slots) {
  const ids::ClipId b = lay(t, "A[0,100) B[100,300)")[1];
  EXPECT_EQ(edit::shuffle_slots(s, t, {}), (std::vector<std::int64_t>{0, 100, 300}));
  const std::vector<ids::ClipId> moving{b};
  EXPECT_EQ(edit::shuffle_slots(s, t, moving), (std::vector<std::int64_t>{0, 100}));
  EXPECT_EQ(edit::shuffle_slot(s, t, 200, {}), 100);  // both 100 away: the earlier
  EXPECT_EQ(edit::shuffle_slot(s, t, 201, {}), 300);
  EXPECT_EQ(edit::shuffle_slot(s, t, -50, {}), 0);
  EXPECT_EQ(edit::shuffle_slot(s, t, 5000, {}), 300);
  EXPECT_EQ(edit::shuffle_slot(s, add_track(s), 5000, {}), 0);  // no slots
  // Never inside a crossfade: the overlap of C and D offers no slot.
  lay(t, "C[500,800) D[700,1000)");
  EXPECT_EQ(edit::shuffle_slots(s, t, {}), (std::vector<std::int64_t>{0, 100, 300, 500, 1000}));
}

TEST_F(Shuffle, MoveWithinATrack) {
  const auto abc = lay(t, "A[0,100) B[100,300) C[300,400)");
  const ids::ClipId a = abc[0];
  const ids::ClipId c = abc[2];
  const session::Session before = s;
  const std::vector<ids::ClipId> move_c{c};
  EXPECT_EQ(edit::shuffle_groups(s, move_c, {}), (std::vector<edit::Group>{{t, 300}}));
  EXPECT_EQ(edit::shuffle_clips(s, move_c, -250, {}), 1u);
  EXPECT_EQ(layout(s, t), "C[0,100) A[100,200) B[200,400)");

  s = before;
  const std::vector<ids::ClipId> move_a{a};
  EXPECT_EQ(edit::shuffle_clips(s, move_a, 1000, {}), 1u);
  EXPECT_EQ(layout(s, t), "B[0,200) C[200,300) A[300,400)");
}

TEST_F(Shuffle, MoveToAnotherTrackWithAutomation) {
  const ids::TrackId u = add_track(s);
  const auto abc = lay(t, "A[0,100) B[100,300) C[300,400)");
  const ids::ClipId b = abc[1];
  const ids::ClipId c = abc[2];
  set_volume_points(s, t, {{120, -1}, {350, -2}, {500, -3}});
  session::Session before = s;

  // B within its track: its point leaves with it; C closes up and its point with it.
  const std::vector<ids::ClipId> move_b{b};
  ASSERT_EQ(edit::shuffle_clips(s, move_b, 1000, {}), 1u);
  EXPECT_EQ(layout(s, t), "A[0,100) C[100,200) B[200,400)");
  EXPECT_EQ(volume_points(s, t), "150:-2 220:-1 500:-3");

  // C, the last clip, onto the empty track: it lands at 0 whatever the distance; the
  // point after it on its old track stays.
  s = before;
  const std::vector<ids::ClipId> move_c{c};
  const edit::TrackMap map{{t, u}};
  ASSERT_EQ(edit::shuffle_clips(s, move_c, 123456, map), 1u);
  EXPECT_EQ(layout(s, t), "A[0,100) B[100,300)");
  EXPECT_EQ(layout(s, u), "C[0,100)");
  EXPECT_EQ(volume_points(s, t), "120:-1 500:-3");
  EXPECT_EQ(volume_points(s, u), "50:-2");
}

TEST_F(Shuffle, RefusedAndLockedMoves) {
  const ids::TrackId u = add_track(s);
  const ids::ClipId l = lay(t, "A[0,100) *L[100,200)")[1];
  const ids::ClipId x = lay(u, "X[0,100)")[0];
  const std::vector<ids::ClipId> move_x{x};
  EXPECT_EQ(edit::shuffle_clips(s, move_x, 100, {{u, t}}).error(), EditError::no_room());

  const session::Session before = s;
  const std::vector<ids::ClipId> only_locked{l};
  EXPECT_EQ(edit::shuffle_clips(s, only_locked, 100, {}), 0u);
  EXPECT_EQ(s, before);
}

}  // namespace
}  // namespace zadoziv::edit_test

namespace zadoziv::edit_test {
namespace {

// The automation of a shuffle move against the steps taken one lift at a time, from the
// last lifted clip to the first, on random tracks with locked clips (fixed seeds).
TEST(ShuffleAutomation, MatchesLiftingOneClipAtATime) {
  using automation::AutomationPoint;
  int lifted = 0;
  for (std::uint32_t seed = 1; seed <= 200; ++seed) {
    std::mt19937 rng(seed);
    const auto pick = [&](std::int64_t lo, std::int64_t hi) {
      return std::uniform_int_distribution<std::int64_t>(lo, hi)(rng);
    };
    session::Session s = make_session();
    const ids::TrackId t = add_track(s);
    const ids::TrackId u = add_track(s);
    const ids::SourceId src = add_source(s, 1'000'000);
    std::vector<ids::ClipId> moving;
    std::int64_t at = pick(0, 500);
    for (int i = 0; i < 8; ++i) {
      clip::Clip c = audio(s, "c", at, pick(50, 400), src);
      c.time_locked = pick(0, 5) == 0;
      at += c.length + pick(-60, 200);  // gaps and overlaps
      at = std::max<std::int64_t>(at, 0);
      if (!c.time_locked && pick(0, 2) == 0) moving.push_back(c.id);
      add(s, t, std::move(c));
    }
    s.tracks[0].mut().active_mut()->sort();
    for (auto param : {automation::AutoParam::volume(), automation::AutoParam::pan(0)}) {
      auto& lane = s.tracks[0].mut().lane_mut(param);
      for (int i = 0; i < 40; ++i) lane.set_point(pick(0, at + 300), static_cast<float>(pick(-100, 0)) / 100.0f);
    }

    // One lift at a time.
    std::vector<automation::Points> want;
    for (const auto& lane : s.track(t)->automation) want.push_back(*lane.points);
    std::vector<std::vector<std::int64_t>> taken(want.size());  // positions from the clip's start
    const edit::LiftPlan plan = edit::lift_plan(edit::spans(s, t), moving);
    std::map<std::uint64_t, std::int64_t> start_of;
    for (const auto& c : clips(s, t)) start_of[c.id.value] = c.start;
    std::int64_t first = INT64_MAX;
    for (ids::ClipId id : moving) first = std::min(first, start_of[id.value]);
    for (const edit::Lift& l : plan.lifts) {
      const std::int64_t e = l.uncovered_start + l.size;
      for (std::size_t i = 0; i < want.size(); ++i) {
        auto& pts = want[i];
        for (const auto& q : pts)
          if (q.at >= l.uncovered_start && q.at < e)
            taken[i].push_back(start_of[l.id.value] - first + (q.at - l.start));
        std::erase_if(pts, [&](const AutomationPoint& q) { return q.at >= l.uncovered_start && q.at < e; });
        if (l.shift == 0) continue;
        std::erase_if(pts, [&](const AutomationPoint& q) { return q.at >= e + l.shift && q.at < e; });
        for (auto& q : pts)
          if (q.at >= e && q.at < l.limit) q.at += l.shift;
        std::stable_sort(pts.begin(), pts.end(), [](const auto& a, const auto& b) { return a.at < b.at; });
        pts.erase(std::unique(pts.begin(), pts.end(), [](const auto& a, const auto& b) { return a.at == b.at; }),
                  pts.end());
      }
      ++lifted;
    }

    // All at once, onto the empty track: the block lands at 0.
    ASSERT_TRUE(edit::shuffle_clips(s, moving, 777, {{t, u}})) << seed;
    for (std::size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(*s.track(t)->automation[i].points, want[i]) << "seed " << seed << " lane " << i;
      std::vector<std::int64_t> got;
      if (const auto* lane = s.track(u)->lane(s.track(t)->automation[i].param))
        for (const auto& q : *lane->points) got.push_back(q.at);
      std::sort(taken[i].begin(), taken[i].end());
      EXPECT_EQ(got, taken[i]) << "seed " << seed << " lane " << i;
    }
  }
  EXPECT_GT(lifted, 300);
}

}  // namespace
}  // namespace zadoziv::edit_test
