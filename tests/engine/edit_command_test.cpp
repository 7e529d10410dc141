// The editing operations run as commands: refusals fail the command and the engine gives
// back the session as it was; a successful edit copies only the tracks it changes.
#include "edit_fixture.hpp"

#include "commands/handler_util.hpp"
#include "engine/engine.hpp"

#include <fmt/core.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace zadoziv::edit_test {
namespace {

using json::Value;

struct Commands : EditTest {
  ids::TrackId u = add_track(s);
  ids::TrackId v = add_track(s);

  // Runs the command and expects a refusal with `text` that leaves the session as it was.
  void expect_refused(Engine& e, std::string_view id, const Value& params, std::string_view text) {
    const SessionPtr before = e.snapshot();
    const std::size_t undo = e.undo_history().size();
    auto r = e.execute(id, params);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), fmt::format("bad parameters for `{}`: {}", id, text));
    EXPECT_EQ(e.snapshot(), before);  // the very same snapshot
    EXPECT_EQ(e.undo_history().size(), undo);
  }
};

TEST_F(Commands, RefusalsRestoreTheSession) {
  lay(t, "A[0,1100) B[1000,2000)");
  lay(u, "K[0,100) *L[100,200)");
  const ids::ClipId x = lay(v, "X[500,600)")[0];
  Engine e(s, edit_rows());

  expect_refused(e, "test.paste", Value{{"track", t.value}, {"from", 0}, {"to", 50}, {"at", 1050}, {"shuffle", true}},
                 "can't make room inside a crossfade");
  // The shuffle move lifts X off its track before the drop finds no room before L: the
  // engine puts X back.
  expect_refused(e, "test.shuffle_move", Value{{"clips", {x.value}}, {"to", u.value}, {"distance", -400}},
                 "not enough room before a locked clip");
  EXPECT_EQ(layout(e.session(), v), "X[500,600)");

  session::Session full = s;
  full.next_id = ids::kExhausted;
  Engine f(full, edit_rows());
  expect_refused(f, "test.separate", Value{{"track", t.value}, {"at", 500}},
                 "no unused identifier is left in this session");
  expect_refused(f, "test.paste", Value{{"track", t.value}, {"from", 0}, {"to", 50}, {"at", 5000}, {"shuffle", false}},
                 "no unused identifier is left in this session");
}

TEST_F(Commands, AnEditCopiesOnlyTheTracksItChanges) {
  lay(t, "A[0,1000)");
  lay(u, "B[0,1000)");
  set_volume_points(s, u, {{0, -1}, {5000, -2}});
  Engine e(s, edit_rows());
  const SessionPtr before = e.snapshot();
  ASSERT_TRUE(
      e.execute("test.paste", Value{{"track", t.value}, {"from", 0}, {"to", 500}, {"at", 2000}, {"shuffle", true}}));
  EXPECT_EQ(layout(e.session(), t), "A[0,1000) A[2000,2500)");
  EXPECT_EQ(e.undo_history().size(), 1u);
  EXPECT_FALSE(e.session().tracks[0].shares_with(before->tracks[0]));
  EXPECT_TRUE(e.session().tracks[1].shares_with(before->tracks[1]));
  EXPECT_TRUE(e.session().tracks[2].shares_with(before->tracks[2]));
  EXPECT_TRUE(e.session().sources.shares_with(before->sources));
}

TEST_F(Commands, ReplaceClip) {
  const ids::ClipId a = lay(t, "A[0,1000) B[2000,3000)")[0];
  Engine e(s, edit_rows());
  ASSERT_TRUE(e.execute("test.replace_clip", Value{{"track", t.value}, {"clip", a.value}, {"start", 2500}}));
  EXPECT_EQ(layout(e.session(), t), "B[2000,2500) A[2500,3500)");

  // A clip id not on the track: the clip is only placed.
  session::Session x = s;
  clip::Clip c = audio(x, "N", 500, 100, src);
  ASSERT_TRUE(cmd::handler_util::replace_clip(x, t, ids::ClipId(424242), c));
  EXPECT_EQ(layout(x, t), "A[0,500) N[500,600) A[600,1000) B[2000,3000)");
  // An unknown track: nothing happens.
  session::Session y = s;
  ASSERT_TRUE(cmd::handler_util::replace_clip(y, ids::TrackId(999999), a, c));
  EXPECT_EQ(y, s);
}

}  // namespace
}  // namespace zadoziv::edit_test
