// The edit window's rules over plain records: fades and their handles, the main area's
// geometry, rows, scroll bars, axis lock, following and blinking, the edit columns'
// cells, and the drive's decisions (fade edges and commits, trims, pencil points, the
// zoom tool, auto-scroll).

#include <gtest/gtest.h>

#include <cmath>

#include "model/session.hpp"
#include "ui/views/edit/cells.hpp"
#include "ui/views/edit/drive.hpp"
#include "ui/views/edit/edit_window.hpp"
#include "ui/views/edit/fades.hpp"
#include "ui/views/edit/main_rules.hpp"
#include "ui/gesture.hpp"

namespace zadoziv {
namespace {

using edit_window::Box4;
using clip::FadeShape;

// Shape comes first here and length last, so a case that doesn't care about length can leave it at
// 1000. The aggregate itself is ordered length, shape, curvature.
clip::Fade fade(FadeShape shape, float curvature, std::int64_t len = 1000) { return {len, shape, curvature}; }

// The handle stands at the middle of the fade, as high as the gain there. Over 100 points a gain
// of 0.125 puts it at 87.5 for the exponential shape, and 0.875 puts it at 12.5 for the
// logarithmic one.
TEST(Fades, HandleHeightsByShapeCurvatureAndMargin) {
  struct Case {
    FadeShape shape;
    float curvature;
    float content;  // points, from 0 down to `content`
    float want;     // handle y
  };
  const Case cases[] = {
      {FadeShape::Exponential, 0, 100, 100 - 12.5f},
      {FadeShape::Linear, 0, 100, 50},
      {FadeShape::Linear, 1, 100, 100 - 100 * (16 * 0.5f / (1 + 8 - 0.5f))},  // about 0.941 up
      {FadeShape::Logarithmic, 0, 100, 12.5f},
      {FadeShape::Linear, -1, 100, 100 - 100 * (0.0625f * 0.5f / (1 + 0.0625f * 0.5f - 0.5f))},
      {FadeShape::Exponential, 0, 4, 2},  // margin 2: the middle whatever the gain
      {FadeShape::Logarithmic, 1, 4, 2},
      {FadeShape::Exponential, 1, 0, 0},
  };
  for (const Case& c : cases) {
    // The fade runs from x 10 to 50, so x must be 30 for every shape. Only y depends on the gain
    // and on the height of the content.
    const gui::Vec2 h = edit_window::fade_handle_position(10, 50, 0, c.content, fade(c.shape, c.curvature));
    EXPECT_NEAR(h.y, c.want, 1e-4) << static_cast<int>(c.shape) << " " << c.curvature;
    EXPECT_FLOAT_EQ(h.x, 30);
  }
  // Pins the rounded figure quoted in the table: 8 / 8.5 is 0.9412. It tests the arithmetic of the
  // expectation and calls nothing of the edit window.
  EXPECT_NEAR(16 * 0.5 / (1 + 8 - 0.5), 0.941, 5e-4);
}

// The count follows the larger of width and height, in pixels, rounded up to an even number and
// kept within 64 to 4096. 100.2 points become 101 pixels, then 102.
TEST(Fades, PointCountsFollowThePhysicalExtent) {
  struct Case {
    float width, content, ppp;
    int want;
  };
  // The scale is held between 0.5 and 4: 100 points at 8 give 400, and 300 points at 0.25 give
  // 150. A NaN scale counts as 1, a NaN width leaves the minimum of 64, and a width of -100 counts
  // by its size.
  const Case cases[] = {
      {10, 20, 1, 64},        {100, 20, 1, 100},    {101, 20, 1, 102},   {100.2f, 0, 1, 102},
      {100, 20, 8, 400},      {100, 20, 0.25f, 64}, {300, 20, 0.25f, 150}, {5000, 20, 1, 4096},
      {20, 300, 2, 600},      {NAN, 20, 1, 64},     {100, 20, NAN, 100}, {-100, 20, 1, 100},
  };
  for (const Case& c : cases)
    EXPECT_EQ(edit_window::fade_point_count(0, c.width, c.content, c.ppp), c.want) << c.width << " " << c.ppp;
}

TEST(Fades, CurvesRunLeftToRightFromSilenceToFullLevel) {
  const gui::Rect r{{0, 10}, {100, 110}};
  // The 4 is a number of segments, so five points come back, both ends included. With y growing
  // downwards, the fade-in starts at the bottom edge, 110, and climbs 25 points a step to 10.
  const auto in = edit_window::fade_curve_points(4, 0, 100, r, fade(FadeShape::Linear, 0), true);
  const auto out = edit_window::fade_curve_points(4, 0, 100, r, fade(FadeShape::Linear, 0), false);
  ASSERT_EQ(in.size(), 5u);
  for (int i = 0; i <= 4; ++i) {
    EXPECT_FLOAT_EQ(in[i].x, 25.0f * i);
    EXPECT_FLOAT_EQ(in[i].y, 110 - 25.0f * i);
    EXPECT_FLOAT_EQ(out[i].y, 10 + 25.0f * i);
  }
  const auto eq = edit_window::fade_curve_points(2, 0, 100, r, fade(FadeShape::EqualPower, 0), true);
  // Halfway through an equal-power fade the gain is sin(45°), about 0.707, which puts the middle
  // point near y 39.3 where a linear fade would have 60.
  EXPECT_NEAR(eq[1].y, 110 - 100 * std::sin(M_PI / 4), 1e-4);
}

TEST(Fades, HandlesShowFromThirtyTwoPointsForTheSmartToolOnly) {
  const gui::Rect vc{{0, 0}, {500, 100}};
  struct Case {
    bool automation, smart;
    float width;
    gui::Vec2 handle;
    bool want;
  };
  // Each case breaks one condition: a fade 31 points wide, the automation view, another tool, and
  // a handle one point outside the visible rectangle to the left or below.
  const Case cases[] = {
      {false, true, 31, {15, 50}, false}, {false, true, 32, {16, 50}, true}, {true, true, 100, {50, 50}, false},
      {false, false, 100, {50, 50}, false}, {false, true, 100, {-1, 50}, false}, {false, true, 100, {50, 101}, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(edit_window::fade_handle_shown({c.automation, c.smart, 0, c.width, c.handle, vc}), c.want) << c.width;
  // The reach is 8 points on each axis, inclusive, and is not a circle: this pointer is 8 right
  // and 8 up, about 11.3 points away, and still counts.
  EXPECT_TRUE(edit_window::fade_handle_active({10, 10}, gui::Vec2{18, 2}, false));
  EXPECT_FALSE(edit_window::fade_handle_active({10, 10}, gui::Vec2{18.5f, 10}, false));
  // With the last argument set the handle stays active even when there is no pointer position.
  EXPECT_TRUE(edit_window::fade_handle_active({10, 10}, std::nullopt, true));
}

// The preview works on copies of the clip's fades: the side being dragged changes and the other is
// returned as it was. The clip covers 1000 to 3000, so a fade-in boundary at 2000 is 1000 samples
// long.
TEST(Fades, DraggedFadesPreviewTheRelease) {
  clip::Clip c;
  c.id = ids::ClipId(7);
  c.start = 1000;
  c.length = 2000;
  c.fade_out = fade(FadeShape::Logarithmic, 0.25f, 300);
  const Gesture g{Gesture::FadeLength{c.id, {}, 2000, true}};
  auto f = edit_window::dragged_fades(c, &g, false);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->in, (clip::Fade{1000, FadeShape::SCurve, 0}));  // half the clip, a new S-curve
  EXPECT_EQ(f->out, c.fade_out);
  // A boundary beyond the clip is pulled back so the fade keeps between 1 sample and the clip's
  // whole length. For a fade-out the length counts back from the end, so 5000 gives 1 and 0 gives
  // 2000.
  for (auto [boundary, in, want] : {std::tuple{0L, true, 1L}, {5000L, true, 2000L}, {5000L, false, 1L}, {0L, false, 2000L}}) {
    const Gesture gg{Gesture::FadeLength{c.id, {}, boundary, in}};
    const auto d = edit_window::dragged_fades(c, &gg, false);
    EXPECT_EQ((in ? d->in : d->out).len, want) << boundary << in;
  }
  const Gesture curve{Gesture::FadeCurve{c.id, 0, 0.5f, -0.5f, 1, false}};
  // Dragging the curve changes the curvature alone; the shape and the 300 samples stay those of
  // the clip's fade-out.
  EXPECT_EQ(edit_window::dragged_fades(c, &curve, false)->out, fade(FadeShape::Logarithmic, -0.5f, 300));
  EXPECT_FALSE(edit_window::dragged_fades(c, &curve, true));  // the automation view shows the clip's own
  const Gesture other{Gesture::FadeCurve{ids::ClipId(8), 0, 0.5f, -0.5f, 1, false}};
  // A gesture on clip 8 yields nothing for clip 7, so a caller can ask this for each clip with the
  // one current gesture.
  EXPECT_FALSE(edit_window::dragged_fades(c, &other, false));
}

// --- the main area

session::Session with_tracks(int n) {
  session::Session s = session::Session::make("S", 48000);
  for (int i = 0; i < n; ++i) (void)s.add_track(track::TrackKind::Audio, mixer::ChannelFormat{mixer::ChannelFormat::Kind::Mono}, std::nullopt);
  return s;
}

TEST(MainArea, SizesAndTheLanesRectangle) {
  session::EditState e;
  e.rulers = {"bars_beats", "tempo"};
  // The minimum is 200 by 100 plus the rulers, here two of 17 points. Further down the I/O column
  // adds 94 to the width, and a single ruler brings the height to 117.
  EXPECT_EQ(edit_window::main_area_minimum(e), (gui::Vec2{200, 134}));
  e.flags.insert("view.ruler.tempo_editor");
  EXPECT_FLOAT_EQ(edit_window::ruler_stack_height(e), 17 + 17 + 56);
  e.rulers = {"tempo_editor"};
  EXPECT_FLOAT_EQ(edit_window::ruler_stack_height(e), 56);  // no "tempo": the flag adds nothing
  e.rulers = {"markers"};
  e.flags = {"edit_view.io"};
  EXPECT_EQ(edit_window::main_area_minimum(e), (gui::Vec2{294, 117}));
  // The columns are worked out once and handed to timeline_rect, which takes its left edge from
  // them and not from the flags in the edit state.
  const auto cols = edit_window::edit_columns(e);
  EXPECT_EQ(edit_window::timeline_rect({{10, 20}, {1010, 720}}, e, cols), (Box4{10 + 136 + 94, 20 + 16 + 17 + 6, 998, 706}));
  // Without columns both the 94 points of width and the 16 points above the rulers go: the top is
  // 17 + 6 = 23. Right and bottom keep their margins of 12 and 14.
  EXPECT_EQ(edit_window::timeline_rect({{0, 0}, {1000, 700}}, e, {}), (Box4{136, 23, 988, 686}));
}

TEST(MainArea, ViewsBoxBesideTheMarkAndTheLabels) {
  using edit_window::RulerSlot;
  const gui::Vec2 size{52, 18};
  // Rows from y 3, 17 points each; labels right-aligned at 124 ("Bars|Beats" from 58).
  auto rows = [](std::vector<std::pair<float, bool>> labels) {
    std::vector<RulerSlot> v;
    float y = 3;
    // Each slot is top, height, left edge of the label and whether the row carries the mark; y
    // moves on after the push, so the rows touch without gaps.
    for (const auto& [left, mark] : labels) v.push_back({y, 17, left, mark}), y += 17;
    return v;
  };
  struct Case {
    const char* name;
    std::vector<RulerSlot> rows;
    gui::Vec2 at;
  };
  // A 52-point box fits left of labels from 60 on; "Bars|Beats" begins at 58.
  const Case cases[] = {
      {"the mark on the first row: the second", rows({{58, true}, {67, false}, {80, false}}), {6, 22}},
      {"no mark, room: the first row", rows({{67, false}, {80, false}}), {6, 5}},
      {"no room on the first row", rows({{58, false}, {67, false}}), {6, 22}},
      {"a long label under the first row: below it", rows({{67, false}, {58, true}, {80, false}}), {6, 39}},
      {"a long label next: further down", rows({{58, true}, {67, false}, {49, false}, {80, false}, {80, false}}), {6, 56}},
      {"no row with room: the first, right of the mark", rows({{58, true}, {80, false}, {49, false}}), {16, 5}},
      {"one row with the mark: right of it", rows({{58, true}}), {16, 5}},
      {"one row without the mark", rows({{58, false}}), {6, 5}},
      {"no rulers", {}, {6, 5}},
  };
  // The box sits 2 points below its row's top and is 18 high, so on the row at 3 it covers 5 to 23
  // and reaches into the row at 20. That is why the label of the following row must leave room
  // too.
  for (const Case& c : cases) {
    const gui::Rect r = edit_window::views_box(0, 0, c.rows, size);
    EXPECT_EQ(r.min, c.at) << c.name;
    EXPECT_EQ(r.size(), size) << c.name;
  }
}

// Only the closed outer folder and the last track get a row. The inner folder is open, yet it and
// its child vanish because an ancestor is closed.
TEST(MainArea, RowsSkipHiddenTracksAndClosedFolders) {
  session::Session s = with_tracks(5);
  auto& t = s.tracks;
  const auto id = [&](int i) { return t[i]->id; };
  t[0].mut().kind = track::TrackKind::Folder;
  t[1].mut().kind = track::TrackKind::Folder;
  t[1].mut().folder = id(0);
  t[2].mut().folder = id(1);       // inside an open folder inside a closed one
  t[0].mut().folder_open = false;
  t[3].mut().hidden = true;
  t[4].mut().height = track::TrackHeight::custom(500);
  edit_window::EditLayout l;
  // Scrolling by 10 moves the first row from the area's top at 100 up to 90; content_h below is
  // unaffected by it.
  l.scroll_y = 10;
  const float end = edit_window::layout_rows(s, 0, 900, 100, l);
  ASSERT_EQ(l.rows.size(), 2u);
  EXPECT_EQ(l.rows[0], (std::pair{id(0), Box4{0, 90, 900, 178}}));
  // The custom height of 500 is limited to 440, and one point separates the rows: the first ends
  // at 178, this one starts at 179 and ends at 619.
  EXPECT_EQ(l.rows[1], (std::pair{id(4), Box4{0, 179, 900, 619}}));
  EXPECT_FLOAT_EQ(l.content_h, 89 + 441);
  // The returned y includes the gap after the last row: 90 + 530 = 620.
  EXPECT_FLOAT_EQ(end, 620);
  // A chain of more than 64 folders counts as open past the 64th.
  session::Session deep = with_tracks(70);
  for (int i = 0; i < 69; ++i) deep.tracks[i].mut().kind = track::TrackKind::Folder;
  // Each track sits in the one before it, so track n has n folders above it and the closed track 0
  // is the outermost.
  for (int i = 1; i < 70; ++i) deep.tracks[i].mut().folder = deep.tracks[i - 1]->id;
  deep.tracks[0].mut().folder_open = false;
  EXPECT_FALSE(edit_window::track_shown(deep, *deep.tracks[64]));
  // Track 64 meets the closed folder as its 64th ancestor and is hidden. For track 69 the 64th is
  // track 5, so the walk ends before it reaches track 0. The limit also ends the walk if folders
  // ever form a loop.
  EXPECT_TRUE(edit_window::track_shown(deep, *deep.tracks[69]));
  // Playlists view: 46 points a further playlist.
  track::Track pl = *s.tracks[2];
  pl.view = "playlists";
  pl.playlists.resize(3);
  EXPECT_FLOAT_EQ(edit_window::row_height(pl), 88 + 92);
}

TEST(MainArea, TargetRowsScrollBarsAndTheEmptyArea) {
  const std::vector<std::pair<ids::TrackId, Box4>> rows{{ids::TrackId(1), {0, 0, 10, 10}}, {ids::TrackId(2), {0, 20, 10, 30}}};
  EXPECT_EQ(edit_window::target_row(rows, 15), 0u);  // between two rows: the upper
  EXPECT_EQ(edit_window::target_row(rows, 16), 1u);
  // Below the last row the last one is still the target, so a drop far down lands somewhere. Only
  // an empty list has no target.
  EXPECT_EQ(edit_window::target_row(rows, 500), 1u);
  EXPECT_FALSE(edit_window::target_row({}, 5));
  const Box4 t{100, 50, 1100, 650};
  EXPECT_FALSE(edit_window::empty_area_active(646, t));  // exactly 4 points
  EXPECT_TRUE(edit_window::empty_area_active(645.5f, t));
  EXPECT_TRUE(edit_window::empty_area_active(-100, t));
  // The thumb: never narrower than 24 points nor 2 % of the track.
  auto h = edit_window::hscroll(t, 664, 1, 0, 10'000'000, 48000);
  EXPECT_FLOAT_EQ(h.thumb.width(), 24);
  h = edit_window::hscroll(t, 664, 1, 0, 100'000, 48000);  // 2 % of 1000 points is 20: 24 wins
  EXPECT_FLOAT_EQ(h.thumb.width(), 24);
  h = edit_window::hscroll({0, 0, 2000, 100}, 114, 1, 0, 100'000'000, 48000);
  EXPECT_FLOAT_EQ(h.thumb.width(), 40);  // 2 % of 2000
  // The thumb is 8 points thick and placed from the second argument: 114 - 11 = 103 to 114 - 3 =
  // 111.
  EXPECT_EQ(h.thumb.min.y, 103);
  EXPECT_EQ(h.thumb.max.y, 111);
  // An empty session: 30 seconds, or the view when it reaches further.
  EXPECT_DOUBLE_EQ(edit_window::hscroll(t, 664, 1, 0, 0, 48000).extent, 1'440'000);
  // The view is 1000 points wide at 2000 samples a point, so it shows 2,000,000 samples, more than
  // the 1,440,000 of 30 seconds.
  EXPECT_DOUBLE_EQ(edit_window::hscroll(t, 664, 2000, 0, 0, 48000).extent, 2'000'000);
  // Content exactly as high as the view needs no thumb.
  EXPECT_FALSE(edit_window::vscroll_thumb(t, 1112, 0, 600));
  const auto v = edit_window::vscroll_thumb(t, 1112, 300, 6000);
  ASSERT_TRUE(v);
  // The view shows a tenth of the content, so the thumb is 60 of 600 points high. Scrolled by 300
  // of 6000 it starts 30 points down, at 80.
  EXPECT_EQ(*v, (gui::Rect{{1102, 80}, {1110, 140}}));
  // Scrolling may go 40 points past the end of the content: 6000 - 600 + 40.
  EXPECT_FLOAT_EQ(edit_window::max_scroll_y(6000, 600), 5440);
  EXPECT_FLOAT_EQ(edit_window::max_scroll_y(100, 600), 0);
}

TEST(MainArea, AxisLockFollowAndBlink) {
  using A = std::array<float, 2>;
  A acc = edit_window::axis_accumulate({}, {3, 4}, true);
  EXPECT_EQ(acc, (A{3, 4}));
  EXPECT_FALSE(edit_window::pans_horizontally(acc));  // diagonal: vertical first
  acc = edit_window::axis_accumulate(acc, {4, 1}, true);
  EXPECT_EQ(acc, (A{7, 5}));
  EXPECT_TRUE(edit_window::pans_horizontally(acc));
  // The sums already exceed 6 points, so a strong vertical move no longer changes them and the
  // gesture keeps its direction to the end.
  EXPECT_EQ(edit_window::axis_accumulate(acc, {0, 9}, true), acc);  // locked past 6
  // With the last argument false the old sums are dropped and counting starts afresh from this
  // move.
  EXPECT_EQ(edit_window::axis_accumulate(acc, {1, 0}, false), (A{1, 0}));
  EXPECT_FALSE(edit_window::pans_horizontally({2, 2}));  // a tie scrolls vertically

  // One layout is carried through the calls below and remembers the last scroll target and the
  // hold, so each expectation depends on the calls before it and their order matters.
  edit_window::EditLayout l;
  l.timeline = {100, 0, 1100, 500};
  EXPECT_FALSE(edit_window::follow_step(l, 500, 0, 1000, "page"));  // inside
  EXPECT_TRUE(edit_window::follow_step(l, 1200, 0, 60000, "page"));  // ran off the right edge
  EXPECT_EQ(l.last_follow_to, 60000);
  // The scroll position now equals last_follow_to, which is how the step tells its own scroll from
  // one made by hand.
  EXPECT_FALSE(edit_window::follow_step(l, 400, 60000, 61000, "page"));  // the scroll landed
  // A manual scroll while playing holds following until the playhead is back inside.
  EXPECT_FALSE(edit_window::follow_step(l, 1300, 90000, 70000, "page"));
  // The scroll is at 90000 while the last target was 60000, so it counts as manual. Without the
  // hold the view would jump back to the playhead at once.
  EXPECT_TRUE(l.follow_hold);
  EXPECT_FALSE(edit_window::follow_step(l, 1300, 90000, 71000, "page"));
  // The playhead at x 600 is inside again. This step scrolls nothing but lifts the hold, so the
  // next run off the right edge pages once more.
  EXPECT_FALSE(edit_window::follow_step(l, 600, 90000, 100000, "page"));
  EXPECT_TRUE(edit_window::follow_step(l, 1200, 90000, 150000, "page"));
  // A fresh layout has no hold left over from above, so the refusal below comes from the mode
  // "none".
  edit_window::EditLayout n;
  n.timeline = l.timeline;
  EXPECT_FALSE(edit_window::follow_step(n, 1200, 0, 60000, "none"));

  EXPECT_TRUE(edit_window::blink_on(0));
  EXPECT_TRUE(edit_window::blink_on(0.49));
  EXPECT_FALSE(edit_window::blink_on(0.5));
  EXPECT_TRUE(edit_window::blink_on(1.2));
  // The time left until the state flips, at each half second: 0.1 flips at 0.5, and 0.75 at 1.0.
  EXPECT_NEAR(edit_window::blink_next(0.1), 0.4, 1e-12);
  EXPECT_NEAR(edit_window::blink_next(0.75), 0.25, 1e-12);
}

// --- cells

TEST(Cells, SlotRowsAndRoutingPartsByRowHeight) {
  // The first slot row needs 16 points and each further one 18: 34 gives two, 52 three, and 400
  // gives 1 + 384 / 18, cut to 22.
  for (auto [h, n] : {std::pair{15.0f, 0u}, {16.0f, 1u}, {33.0f, 1u}, {34.0f, 2u}, {52.0f, 3u}, {88.0f, 5u}, {400.0f, 22u}})
    EXPECT_EQ(edit_window::slot_rows(h), n) << h;
  using P = edit_window::IoParts;
  EXPECT_EQ(edit_window::io_parts(19), (P{false, false, false}));
  EXPECT_EQ(edit_window::io_parts(20), (P{true, false, false}));
  EXPECT_EQ(edit_window::io_parts(39), (P{true, true, false}));
  EXPECT_EQ(edit_window::io_parts(76), (P{true, true, true}));
  const auto one = edit_window::slot_boxes(100, 75, 10, 1), two = edit_window::slot_boxes(100, 75, 10, 2);
  ASSERT_EQ(one.slots.size(), 5u);
  EXPECT_TRUE(one.placeholders.empty());
  // In a single row the five slots are squares side by side, 10 wide and 14 apart: 104 + 4 x 14 =
  // 160.
  EXPECT_EQ(one.slots[4], (gui::Rect{{160, 11}, {170, 26}}));
  ASSERT_EQ(two.placeholders.size(), 5u);
  EXPECT_EQ(two.placeholders[0], (gui::Rect{{104, 29}, {114, 44}}));
  const auto listed = edit_window::slot_boxes(100, 75, 10, 9);
  ASSERT_EQ(listed.slots.size(), 5u);
  // With many rows the slots become a list, one to a row and 67 points wide. The third is two
  // steps of 18 below 11, at 47, and nine rows still give five slots.
  EXPECT_EQ(listed.slots[2], (gui::Rect{{104, 47}, {171, 62}}));
  EXPECT_TRUE(edit_window::slot_boxes(100, 75, 10, 0).slots.empty());
}

TEST(Cells, ReadoutTexts) {
  // The floor is tested before rounding: -143.9 already reads as "-inf", and -143.8 is the first
  // level shown as a number.
  for (auto [db, want] : {std::pair{-144.0f, "-inf"}, {-143.9f, "-inf"}, {-143.8f, "-143.8"}, {-3.0f, "-3.0"}, {6.04f, "6.0"}})
    EXPECT_EQ(edit_window::volume_text(db), want) << db;
  // The arrow stands on the side of the pan, and a value that rounds to 0 loses it. An absent pan
  // reads "-", distinct from a centred one.
  for (auto [pan, want] : {std::pair{std::optional(-0.004f), "0"}, {std::optional(-0.37f), "<37"}, {std::optional(0.5f), "50>"},
                           {std::optional<float>(), "-"}, {std::optional(1.0f), "100>"}})
    EXPECT_EQ(edit_window::pan_text(pan), want);
}

// --- the drive's decisions

TEST(Drive, FadeEdgesAndCommits) {
  clip::Clip c;
  c.start = 1000;
  c.length = 100;
  struct Case {
    std::int64_t p;
    bool in;
    std::int64_t boundary, length;
  };
  // The clip covers 1000 to 1100. A fade-in's boundary is kept within 1001 to 1100 and a
  // fade-out's within 1000 to 1099, so neither gets shorter than one sample. The length is
  // measured from the fade's own end: 1100 - 1030 = 70.
  const Case cases[] = {{900, true, 1001, 1}, {1000, true, 1001, 1}, {1050, true, 1050, 50}, {2000, true, 1100, 100},
                        {2000, false, 1099, 1}, {1099, false, 1099, 1}, {1030, false, 1030, 70}, {0, false, 1000, 100}};
  for (const Case& k : cases) {
    EXPECT_EQ(edit_window::fade_boundary(&c, k.p, k.in), k.boundary) << k.p << k.in;
    const auto f = edit_window::fade_commit(&c, k.p, k.in);
    ASSERT_TRUE(f);
    EXPECT_EQ(*f, (edit_window::FadeCommit{k.length, "S-Curve", 0})) << k.p << k.in;
  }
  c.fade_in = {20, FadeShape::Exponential, 0.3f};
  EXPECT_EQ(*edit_window::fade_commit(&c, 1040, true), (edit_window::FadeCommit{40, "Exponential", 0.3f}));
  // Shape and curvature are looked up per side, so the exponential fade-in has no effect on a new
  // fade-out.
  EXPECT_EQ(edit_window::fade_commit(&c, 1040, false)->shape, "S-Curve");
  c.length = 0;
  // An empty clip has no room for even a one-sample fade, so there is no boundary, just as for a
  // null clip.
  EXPECT_FALSE(edit_window::fade_boundary(&c, 5, true));
  EXPECT_FALSE(edit_window::fade_boundary(nullptr, 5, true));
}

TEST(Drive, TrimSnappingPencilPointsZoomToolAndAutoScroll) {
  using M = session::EditMode;
  // The grid modes snap unless the command key is held, and the other modes snap only while it is
  // held.
  for (auto [cmd, mode, want] : {std::tuple{false, M::Grid, true}, {true, M::Grid, false}, {false, M::GridRelative, true},
                                 {true, M::Slip, true}, {false, M::Slip, false}, {true, M::Shuffle, true}, {false, M::Spot, false}})
    EXPECT_EQ(edit_window::trim_snaps(cmd, mode), want);

  std::vector<std::pair<std::int64_t, float>> pts;
  // Lane from 100 to 188 (88 points): the value's fraction from 4 points above the bottom.
  auto p = edit_window::automation_point(pts, 1000, 184, 100, 100, 88, -60, 12);
  ASSERT_TRUE(p);
  EXPECT_FLOAT_EQ(p->second, -60);
  // The function only proposes a point. The test must add it itself, since the next one is
  // measured from the last point in the list.
  pts.push_back(*p);
  EXPECT_FALSE(edit_window::automation_point(pts, 1300, 104, 100, 100, 88, -60, 12));  // exactly 3 points
  // At 100 samples a point, 1301 is 3.01 points from the previous one and passes. Height 104 is 80
  // points above the zero line at 184, the full range, so the value is 12.
  p = edit_window::automation_point(pts, 1301, 104, 100, 100, 88, -60, 12);
  ASSERT_TRUE(p);
  EXPECT_FLOAT_EQ(p->second, 12);
  EXPECT_FLOAT_EQ(edit_window::automation_point({}, 0, 144, 1, 100, 88, -1, 1)->second, 0);
  // A pointer above the lane is held at the top value instead of running past it.
  EXPECT_FLOAT_EQ(edit_window::automation_point({}, 0, 0, 1, 100, 88, 0, 1)->second, 1);

  const Box4 t{100, 0, 1100, 500};
  EXPECT_FALSE(edit_window::zoom_rect(300, 300.2f, t, 1, 0));  // less than a sample
  // Dragged right to left, with the same result as the other way. The 100 points cover 1000
  // samples, spread over 1000 points of timeline: 1 sample a point. The scroll is 5000 + 200 x 10.
  const auto z = edit_window::zoom_rect(400, 300, t, 10, 5000);
  ASSERT_TRUE(z);
  EXPECT_DOUBLE_EQ(z->first, 1.0);
  EXPECT_EQ(z->second, 7000);
  // One sample over 1000 points would be 0.001 samples a point; the zoom stops at 0.25.
  EXPECT_DOUBLE_EQ(edit_window::zoom_rect(300, 301, t, 1, 0)->first, 0.25);

  const auto a = edit_window::auto_scroll({1200, 250}, t, 0.25f, 40, 2000);
  const auto b = edit_window::auto_scroll({1200, 250}, t, 0.1f, 40, 2000);
  EXPECT_TRUE(a.active);
  // A frame's time counts for at most 0.1 s, so a slow frame of 0.25 s doesn't make the view leap.
  // The speed is 12 points a second for each point past the edge: 100 x 12 x 0.1 = 120.
  EXPECT_DOUBLE_EQ(a.by_px, b.by_px);
  EXPECT_NEAR(a.by_px, 100 * 1.2, 1e-4);
  const auto c = edit_window::auto_scroll({500, 520}, t, 0.05f, 40, 2000);
  EXPECT_DOUBLE_EQ(c.by_px, 0);
  EXPECT_FLOAT_EQ(c.scroll_y, 40 + 20 * 0.6f);
  // The move would be -120 from a scroll of 40, and it stops at 0.
  EXPECT_FLOAT_EQ(edit_window::auto_scroll({500, -100}, t, 0.1f, 40, 2000).scroll_y, 0);
  EXPECT_FALSE(edit_window::auto_scroll({500, 250}, t, 0.1f, 40, 2000).active);
}

TEST(Rows, TheLoopRecordTakeAndPunch) {
  // Loop record over a 10 s selection with 25 s recorded: the current pass is the first
  // 5 s of the selection.
  const std::uint64_t pairs = 25 * 48000 / 128;
  // Each pair stands for 128 input samples, so 9375 pairs are 1,200,000. Two passes of 480,000 are
  // complete and 240,000 belong to the third.
  auto take = edit_window::live_take(pairs, 48000, 48000, 480000, 960000, true, 0, std::nullopt);
  EXPECT_EQ(take.start, 480000);
  EXPECT_EQ(take.end, 480000 + 240000);
  // The origin is where the first recorded sample would lie if the take ran on unbroken. Two
  // passes back from the selection's start is negative, which is valid here.
  EXPECT_EQ(take.origin, 480000 - 960000);
  // Recording started over a selection without loop record: never past the punch range.
  take = edit_window::live_take(pairs, 48000, 48000, 480000, 960000, false, 480000, std::pair{480000L, 960000L});
  EXPECT_EQ(take.start, 480000);
  EXPECT_EQ(take.end, 960000);
  // A take at another input rate is measured in session samples.
  take = edit_window::live_take(375, 48000, 96000, 0, 0, false, 1000, std::nullopt);
  // 375 pairs are 48,000 samples at 96 kHz, half a second, which is 24,000 at the session's 48
  // kHz.
  EXPECT_EQ(take.end - take.start, 24000);
}

// The nearest tempo change. At 48 kHz, 120 bpm is 25 samples a tick and 60 bpm 50: the
// change at tick 960 lands on sample 24000 and the one at 1920 on 24000 + 960 x 50 = 72000,
// x 340 and 820 at 100 samples a point from x 100. At 44.1 kHz and 120 bpm a tick is
// 22.96875 samples: tick 16 is 367.5, rounded away from zero to 368.
TEST(EditWindowRules, NearestTempoChange) {
  using tempo::TempoEvent;
  using edit_window::TempoHit;
  // The bound is exclusive, so the largest value lets every distance in these cases through.
  constexpr std::int64_t kAny = INT64_MAX;
  const std::vector<TempoEvent> three{{0, 120}, {960, 60}, {1920, 240}};
  struct Case {
    std::vector<TempoEvent> tempos;
    std::uint32_t rate;
    double spp;
    std::int64_t scroll;
    float pointer;
    std::int64_t bound;
    std::optional<TempoHit> want;
  };
  // A hit is the event's index in the list and its distance in tenths of a point: from 580 to the
  // change at 340 is 240 points, so 2400. The bound is in the same unit.
  const Case cases[] = {
      {three, 48000, 100, 0, 340, kAny, TempoHit{1, 0}},
      {three, 48000, 100, 0, 580, kAny, TempoHit{1, 2400}},     // equally near: the earlier
      {three, 48000, 100, 0, 581, kAny, TempoHit{2, 2390}},
      {three, 48000, 100, 0, 580, 2400, std::nullopt},          // strictly below the bound
      {three, 48000, 100, 0, 580, 2401, TempoHit{1, 2400}},
      {three, 48000, 100, 0, 0, kAny, TempoHit{1, 3400}},       // the change at tick 0 is never one
      {three, 48000, 100, 24000, 100.05f, kAny, TempoHit{1, 0}},  // scrolled: 0.5 point away, truncated
      {{{960, 60}}, 48000, 100, 0, 580, kAny, TempoHit{0, 0}},  // the first tempo from tick 0
      {{{0, 120}}, 48000, 100, 0, 100, kAny, std::nullopt},
      {{}, 48000, 100, 0, 100, kAny, std::nullopt},
      {{{0, 120}, {16, 90}}, 44100, 1, 0, 468, kAny, TempoHit{1, 0}},
      {{{0, 120}, {16, 90}}, 44100, 1, 0, 467.5f, kAny, TempoHit{1, 5}},
      {three, 48000, 0, 0, 100 + 2400000, kAny, TempoHit{1, 0}},  // zoom below 0.01 counts as 0.01
  };
  for (const Case& c : cases) {
    EXPECT_EQ(edit_window::nearest_tempo_change(c.tempos, c.rate, c.spp, c.scroll, 100, c.pointer, c.bound), c.want)
        << c.pointer << " " << c.tempos.size();
  }
}

}  // namespace
}  // namespace zadoziv
