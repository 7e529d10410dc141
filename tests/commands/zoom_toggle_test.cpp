// The zoom toggle through Engine::execute: the close-up and the way back, and a session
// saved during a close-up.

#include "setup_fixture.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace zadoziv::setup_test {
namespace {

using track::TrackHeight;

// "A", "B", "C" and "D" (D hidden), all selected.
session::Session four_tracks() {
  session::Session s = session_with();
  (void)s.add_track(track::TrackKind::Audio, mixer::ChannelFormat::Kind::Mono, "C");
  const auto d = *s.add_track(track::TrackKind::Audio, mixer::ChannelFormat::Kind::Mono, "D");
  s.tracks[*s.track_index(d)].mut().hidden = true;
  s.tracks[0].mut().height = TrackHeight::Kind::Large;
  s.tracks[1].mut().height = TrackHeight::custom(70);
  // D is selected although it is hidden, so the tests can tell the selected tracks from those that
  // share the height.
  for (const auto& t : s.tracks) s.edit.selected_tracks.push_back(t->id);
  // The range is 1,200,000 samples long, so a view 1200 px wide works out at 1000 samples per
  // pixel.
  s.edit.selection = {48'000, 1'248'000};
  s.edit.zoom.samples_per_px = 333.5;
  s.edit.zoom.scroll = 777;
  return s;
}

std::vector<TrackHeight> heights(const Engine& e) {
  std::vector<TrackHeight> out;
  for (const auto& t : e.session().tracks) out.push_back(t->height);
  return out;
}

TEST(ZoomToggle, CloseUpAndBack) {
  Engine e = engine_for(four_tracks());
  const auto before = heights(e);
  const auto rev = e.revision();
  EXPECT_EQ(ok(e, "view.zoom_toggle", Value{{"width_px", 1200}, {"height_px", 600}}), (Value{{"on", true}}));
  EXPECT_EQ(e.revision(), rev + 1);
  // Three visible tracks share 600 px: 600 / 3 = 200, less 1 gives 199. D is hidden, so it takes
  // no share and keeps its height.
  const auto fit = TrackHeight::fit(199);
  EXPECT_EQ(heights(e), (std::vector<TrackHeight>{fit, fit, fit, before[3]}));
  EXPECT_EQ(e.session().edit.zoom.samples_per_px, 1000.0);
  EXPECT_EQ(e.session().edit.zoom.scroll, 48'000);
  const auto& stored = *e.session().edit.zoom_toggle;
  EXPECT_EQ(stored.samples_per_px, 333.5);
  EXPECT_EQ(stored.scroll, 777);
  // D did not change, so no height is stored for it. Entry 1 holds B's custom 70.
  ASSERT_EQ(stored.heights.size(), 3u);
  EXPECT_EQ(stored.heights[1].second, TrackHeight::custom(70));

  // Changes in between are overwritten; a deleted track is skipped, a new one kept.
  ok(e, "view.zoom_in");
  session::Session changed = e.session();
  // Removes B, so A, C, D and the new E end up at indices 0 to 3.
  changed.tracks.erase(changed.tracks.begin() + 1);
  (void)changed.add_track(track::TrackKind::Audio, mixer::ChannelFormat::Kind::Mono, "E");
  e.replace_session(changed);
  // No size is passed: the way back takes its values from the stored view.
  EXPECT_EQ(ok(e, "view.zoom_toggle"), (Value{{"on", false}}));
  EXPECT_EQ(e.session().edit.zoom.samples_per_px, 333.5);
  EXPECT_EQ(e.session().edit.zoom.scroll, 777);
  EXPECT_FALSE(e.session().edit.zoom_toggle);
  const auto after = heights(e);
  EXPECT_EQ(after[0], TrackHeight::Kind::Large);
  EXPECT_EQ(after[1], TrackHeight::Kind::Medium);  // "C"
  EXPECT_EQ(after[3], TrackHeight::Kind::Medium);  // "E", made during the close-up
  EXPECT_TRUE(e.undo_history().empty());
}

TEST(ZoomToggle, SharesAndBounds) {
  struct Case {
    std::size_t selected;
    Value height;
    std::uint16_t want;
  };
  // The share is height / selected tracks - 1, held between 16 and 65,535: 10,000 gives 9999,
  // while 10 would give 9 and becomes 16. Text in place of a number counts as 600, so two tracks
  // get 600 / 2 - 1 = 299.
  const Case cases[] = {{1, Value(10'000), 9999}, {1, Value(10), 16}, {1, Value(1e9), 65'535},
                        {2, Value("tall"), 299}, {3, Value(-50), 16}};
  for (const auto& c : cases) {
    session::Session s = four_tracks();
    // Keeps the first entries, so A is selected in each case and the hidden D in none.
    s.edit.selected_tracks.resize(c.selected);
    Engine e = engine_for(std::move(s));
    ok(e, "view.zoom_toggle", Value{{"height_px", c.height}});
    EXPECT_EQ(e.session().tracks[0]->height, TrackHeight::fit(c.want)) << c.height.dump();
  }
}

TEST(ZoomToggle, NoSelectedTrackAndEmptySelection) {
  session::Session s = four_tracks();
  s.edit.selected_tracks.clear();
  s.edit.selection = {500, 500};
  Engine e = engine_for(std::move(s));
  const auto before = heights(e);
  EXPECT_EQ(ok(e, "view.zoom_toggle", Value("junk")), (Value{{"on", true}}));
  EXPECT_EQ(heights(e), before);
  // The close-up is marked by the stored view being present, not by its having heights, so the
  // next toggle still goes back.
  EXPECT_TRUE(e.session().edit.zoom_toggle->heights.empty());
  EXPECT_EQ(e.session().edit.zoom.samples_per_px, 333.5);
  EXPECT_EQ(e.session().edit.zoom.scroll, 777);
  EXPECT_EQ(ok(e, "view.zoom_toggle"), (Value{{"on", false}}));
  EXPECT_EQ(e.session().edit.zoom.samples_per_px, 333.5);
}

TEST(ZoomToggle, ASessionSavedInACloseUpReopensInIt) {
  Engine e = engine_for(four_tracks());
  // Taken before the toggle, so the last check compares the whole session. It also shows that
  // going back removes the stored view from the JSON.
  const std::string view_json = e.session().to_json();
  ok(e, "view.zoom_toggle");
  auto reopened = session::Session::from_json(e.session().to_json());
  ASSERT_TRUE(reopened) << reopened.error().to_string();
  Engine again = engine_for(std::move(*reopened));
  EXPECT_TRUE(again.session().edit.zoom_toggle);
  EXPECT_EQ(again.session().edit.zoom, e.session().edit.zoom);
  EXPECT_EQ(ok(again, "view.zoom_toggle"), (Value{{"on", false}}));
  EXPECT_EQ(again.session().to_json(), view_json);
}

}  // namespace
}  // namespace zadoziv::setup_test
