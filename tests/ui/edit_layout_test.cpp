// The edit window's layout record: its JSON keys in order, nulls, and the read back.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/json_round_trip.hpp"
#include "ui/edit_layout.hpp"

namespace zadoziv::test {
namespace {

// Fills a layout whose floats have exact binary values, compares its compact text with a literal
// and reads that text back. It then sets the three fields left at their defaults and round-trips
// again, so the null and the filled forms are both covered. Input with missing parts closes the
// test.
TEST(EditLayout, KeysInOrderAndReadBackEqual) {
  edit_window::EditLayout l;
  l.timeline = {336, 120.5f, 1200, 700};
  // Track 7 stands before track 3, and the text must keep that order; sorting by id would fail
  // here.
  l.rows = {{ids::TrackId{7}, {0, 120.5f, 1200, 208.5f}}, {ids::TrackId{3}, {0, -40, 1200, -16}}};
  l.scroll_y = 12.25f;
  l.content_h = 1234;
  l.last_scroll = -96000;
  const std::string text = json::to_text(l, {.pretty = false});
  EXPECT_EQ(text,
            R"({"timeline":[336.0,120.5,1200.0,700.0],"rows":[[7,[0.0,120.5,1200.0,208.5]],[3,[0.0,-40.0,1200.0,-16.0]]],)"
            R"("scroll_y":12.25,"content_h":1234.0,"zoom_back":null,"follow_hold":false,"last_scroll":-96000,)"
            R"("last_follow_to":null})");
  EXPECT_EQ(json::from_text<edit_window::EditLayout>(text), l);
  l.zoom_back = 80;
  l.follow_hold = true;
  l.last_follow_to = 480000;
  testing::expect_byte_identical_round_trip(l);
  EXPECT_EQ(json::from_text<edit_window::EditLayout>(json::to_text(l)), l);
  // Every key is required; a row is a pair.
  EXPECT_EQ(testing::read_error<edit_window::EditLayout>(R"({"timeline":[0,0,0,0]})"), "missing field `rows`");
  // All keys are present, so only the row `[1]`, an id without its rectangle, can cause the
  // refusal.
  EXPECT_FALSE(json::from_text<edit_window::EditLayout>(
      R"({"timeline":[0,0,0,0],"rows":[[1]],"scroll_y":0,"content_h":0,"zoom_back":null,"follow_hold":false,"last_scroll":0,"last_follow_to":null})"));
}

}  // namespace
}  // namespace zadoziv::test
