// The sound the edit commands keep, by offline renders of a track's clips compared
// sample for sample: a separation healed again, a cut pasted back where it was, and a
// duplicated range.

#include "edit_fixture.hpp"
#include "mix/clip_chain.hpp"

#include <gtest/gtest.h>

namespace zadoziv::edit_sound_test {
namespace {

using edit_test::make_engine;
using edit_test::run;
using edit_test::track_id;
using edit_test::Value;

mix::Channels render(const Engine& e, std::int64_t start, std::int64_t end) {
  return mix::render_clips(e.session(), track_id(e.session(), "A1"), start, end);
}

// The first index where the two renders differ, or -1.
std::int64_t first_difference(const mix::Channels& a, const mix::Channels& b) {
  if (a.size() != b.size()) return 0;
  for (std::size_t c = 0; c < a.size(); ++c) {
    if (a[c].size() != b[c].size()) return 0;
    for (std::size_t i = 0; i < a[c].size(); ++i)
      if (a[c][i] != b[c][i]) return static_cast<std::int64_t>(i);
  }
  return -1;
}

TEST(EditSound, SeparateThenHealRendersAsBefore) {
  Engine e = make_engine();
  const mix::Channels before = render(e, 0, 200000);
  const Value a1 = Value::array({track_id(e.session(), "A1").value});
  EXPECT_EQ(run(e, "edit.separate", Value{{"tracks", a1}, {"start", 30000}, {"end", 170000}})["separated"], 2);
  EXPECT_EQ(first_difference(render(e, 0, 200000), before), -1);
  EXPECT_EQ(run(e, "edit.heal", Value{{"tracks", a1}, {"start", 0}, {"end", 200000}})["healed"], 3);  // a1 and a2 join too
  EXPECT_EQ(first_difference(render(e, 0, 200000), before), -1);
}

TEST(EditSound, CutPastedBackInSlipRendersAsBefore) {
  Engine e = make_engine();
  const mix::Channels before = render(e, 0, 200000);
  const Value a1 = Value::array({track_id(e.session(), "A1").value});
  run(e, "edit.cut", Value{{"tracks", a1}, {"start", 24000}, {"end", 72000}});
  EXPECT_NE(first_difference(render(e, 0, 200000), before), -1);
  run(e, "edit.paste", Value{{"tracks", a1}, {"at", 24000}});
  EXPECT_EQ(first_difference(render(e, 0, 200000), before), -1);
}

TEST(EditSound, DuplicatedRangeRendersTwice) {
  Engine e = make_engine();
  const Value a1 = Value::array({track_id(e.session(), "A1").value});
  const mix::Channels range = render(e, 10000, 40000);
  run(e, "edit.duplicate", Value{{"tracks", a1}, {"start", 10000}, {"end", 40000}});
  EXPECT_EQ(first_difference(render(e, 10000, 40000), range), -1);
  EXPECT_EQ(first_difference(render(e, 40000, 70000), range), -1);
}

}  // namespace
}  // namespace zadoziv::edit_sound_test
