// What lies under a lane point for each tool: the Smart tool's zones, fade handles and
// corners, fade curve handles, the name bar, extreme zoom, the gain badge's thresholds,
// the cursors, and that none of it allocates.

#include <gtest/gtest.h>

#include "lanes_support.hpp"
#include "support/alloc_counter.hpp"
#include "ui/views/edit/gain_overlay.hpp"
#include "ui/views/edit/insertion.hpp"

namespace zadoziv::test {
namespace {

using edit_window::LaneHit;
using Fade = LaneHit::Fade;
using session::Tool;

struct Probe {
  LaneHit hit;
  bool badge = false;
};

Probe probe(LaneFixture& f, gui::Vec2 at, gui::Rect lane = kLane) {
  const auto& s = f.session();
  const track::Track& t = *s.track(f.track);
  const auto g = edit_window::lane_geometry(s, t, lane, 100);
  return {edit_window::hit_test(s, t, g, at), edit_window::gain_badge_at(s, t, g, at) != nullptr};
}

// One clip from sample 10000 to 60000 (x 200 to 700), the Smart tool, the name bar on: the
// lane's middle is y 90, its top 28 % ends at y 72.4.
TEST(LaneHits, SmartToolZones) {
  LaneFixture f;
  const ids::ClipId a = f.clip(10000, 50000);
  struct Case {
    gui::Vec2 at;
    Tool tool;
    Fade fade;
    bool clip;
  };
  const Case cases[] = {
      {{205, 85}, Tool::Trim, Fade::None, true},        // 5 points from the start, upper half
      {{206, 85}, Tool::Selector, Fade::None, true},    // 6 points: a range selection
      {{695, 85}, Tool::Trim, Fade::None, true},        // 5 points from the end
      {{300, 89.9f}, Tool::Selector, Fade::None, true}, // just above the middle
      {{300, 90}, Tool::Grabber, Fade::None, true},     // the middle and below grab
      {{210, 72}, Tool::Selector, Fade::InCorner, true},  // top 28 %, within 14 after the start
      {{213.9f, 60}, Tool::Selector, Fade::InCorner, true},
      {{214, 60}, Tool::Selector, Fade::None, true},      // 14 points: no corner
      {{210, 73}, Tool::Selector, Fade::None, true},      // below the top 28 %
      {{690, 60}, Tool::Selector, Fade::OutCorner, true},
      {{203, 60}, Tool::Trim, Fade::InCorner, true},      // a trim zone inside the corner
      {{150, 100}, Tool::Selector, Fade::None, false},    // no clip: the Selector
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.at.x << "," << c.at.y);
    const LaneHit h = probe(f, c.at).hit;
    EXPECT_EQ(h.tool, c.tool);
    EXPECT_EQ(h.fade, c.fade);
    EXPECT_EQ(h.clip != nullptr, c.clip);
    if (h.clip) {
      EXPECT_EQ(h.clip->id, a);
    }
    EXPECT_FALSE(h.curve);
  }
  // Other tools are their own effective tool and see no fades or zones.
  for (Tool t : {Tool::Zoom, Tool::Trim, Tool::Selector, Tool::Grabber, Tool::Scrubber, Tool::Pencil}) {
    f.edit([&](session::Session& s) { s.edit.tool = t; });
    const LaneHit h = probe(f, {205, 60}).hit;
    EXPECT_EQ(h.tool, t);
    EXPECT_EQ(h.fade, Fade::None);
    EXPECT_NE(h.clip, nullptr);
  }
}

// Fade handles at the body's top (below the 13-point name bar on lanes of 40 points with
// "view.clip.name"), within 8 points; abutting clips; curve handles from 32 points wide.
TEST(LaneHits, FadeHandlesAndCurveHandles) {
  LaneFixture f;
  // Left clip 200..400 with a 5-point fade-out; right clip 400..600 with a fade-in of 50
  // points (handle at x 450) and an equal-power fade-out of 32 points (curve handle).
  const ids::ClipId left = f.clip(10000, 20000, {}, [](clip::Clip& c) { c.fade_out.len = 500; });
  const ids::ClipId right = f.clip(30000, 20000, {}, [](clip::Clip& c) {
    c.fade_in.len = 5000;
    c.fade_out.len = 3200;
  });
  struct Case {
    gui::Vec2 at;
    Fade fade;
    ids::ClipId clip;
    std::optional<bool> curve;
  };
  // Curve handle of the right clip's fade-out: x (568 + 600) / 2 = 584; the body from y 64
  // to 129 (h 65), the equal-power midpoint gain 0.7071: y = 129 - 0.7071 * 65 = 83.04.
  const Case cases[] = {
      {{450, 64}, Fade::InHandle, right, {}},
      {{458, 72}, Fade::InHandle, right, {}},   // 8 points both ways still reach
      {{458.5f, 64}, Fade::None, right, {}},
      {{402, 70}, Fade::OutHandle, left, {}},   // over the right clip: the left clip's fade-out
      {{390, 64}, Fade::OutHandle, left, {}},   // over the left clip itself
      {{584, 83}, Fade::None, right, false},     // the fade-out's curve handle
      {{584, 91}, Fade::None, right, false},     // 8 points below it (y 83.04)
      {{584, 91.1f}, Fade::None, right, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.at.x << "," << c.at.y);
    const LaneHit h = probe(f, c.at).hit;
    EXPECT_EQ(h.fade, c.fade);
    ASSERT_NE(h.clip, nullptr);
    EXPECT_EQ(h.clip->id, c.clip);
    EXPECT_EQ(h.curve, c.curve);
  }
  // A fade 31 points wide has no curve handle; a fade-in's handle comes first.
  f.edit([](session::Session& s) { s.tracks.back().mut().playlists[0].clips[1].fade_out.len = 3100; });
  EXPECT_FALSE(probe(f, {584.5f, 83}).hit.curve);
  f.edit([](session::Session& s) { s.tracks.back().mut().playlists[0].clips[1].fade_in.len = 3200; });
  EXPECT_EQ(probe(f, {416, 83}).hit.curve, std::optional<bool>(true));
  // Without the name bar (flag off, or a lane under 40 points) the handles sit at the
  // lane's top + 1.
  f.edit([](session::Session& s) { s.edit.flags.erase("view.clip.name"); });
  EXPECT_EQ(probe(f, {432, 51}).hit.fade, Fade::InHandle);
  EXPECT_EQ(probe(f, {432, 64}).hit.fade, Fade::None);
  f.edit([](session::Session& s) { s.edit.flags.insert("view.clip.name"); });
  EXPECT_EQ(probe(f, {432, 51}, {{100, 50}, {900, 89.9f}}).hit.fade, Fade::InHandle);
  EXPECT_EQ(probe(f, {432, 64}, {{100, 50}, {900, 90}}).hit.fade, Fade::InHandle);
}

// Below 0.01 samples per point the x of a sample is computed at 0.01.
TEST(LaneHits, ExtremeZoomFloor) {
  LaneFixture f;
  f.edit([](session::Session& s) { s.edit.zoom.samples_per_px = 0.001; });
  f.clip(0, 3);  // x 100 to 400 at the floor
  EXPECT_EQ(probe(f, {398, 85}).hit.tool, Tool::Trim);
  EXPECT_EQ(probe(f, {300, 85}).hit.tool, Tool::Selector);
  EXPECT_FLOAT_EQ(edit_window::x_of(3, 100, 0.001, 0), 400);
  EXPECT_FLOAT_EQ(edit_window::x_of(3, 100, -5, 0), 400);
  EXPECT_EQ(edit_window::sample_at(400, 100, 0.001, 0), 0);  // the sample under x keeps the zoom
  EXPECT_EQ(edit_window::sample_at(100.5, 100, 1, 0), 1);   // half away from zero
  EXPECT_EQ(edit_window::sample_at(50, 100, 1, 10), 0);     // raised to 0
  EXPECT_EQ(edit_window::sample_at(1e30, 100, 1, 5), INT64_MAX);
  EXPECT_EQ(edit_window::sample_at(std::nan(""), 100, 1, 7), 7);
}

// The badge: an audio clip 48 points wide in view, a lane 30 points high, a gain beyond
// 0.01 dB (or the gain-info view); its area x +4..+13 from the visible left, y -16..-3
// from the bottom.
TEST(LaneHits, GainBadgeThresholds) {
  struct Case {
    float gain;
    bool info;
    std::int64_t length;   // samples (100 per point)
    float lane_bottom;
    gui::Vec2 at;
    bool badge;
  };
  const Case cases[] = {
      {0.005f, false, 10000, 130, {205, 120}, false},
      {0.02f, false, 10000, 130, {205, 120}, true},
      {-0.02f, false, 10000, 130, {205, 120}, true},
      {0.005f, true, 10000, 130, {205, 120}, true},
      {0.0f, true, 10000, 130, {205, 120}, true},
      {3.0f, false, 4700, 130, {205, 120}, false},  // 47 points wide
      {3.0f, false, 4800, 130, {205, 120}, true},
      {3.0f, false, 10000, 79.9f, {205, 70}, false},  // a lane of 29.9 points
      {3.0f, false, 10000, 80, {205, 70}, true},
      {3.0f, false, 10000, 130, {204, 114}, true},  // the corners of the area
      {3.0f, false, 10000, 130, {213, 127}, true},
      {3.0f, false, 10000, 130, {203.9f, 120}, false},
      {3.0f, false, 10000, 130, {213.1f, 120}, false},
      {3.0f, false, 10000, 130, {205, 113.9f}, false},
      {3.0f, false, 10000, 130, {205, 127.1f}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.gain << " info " << c.info << " length " << c.length << " at " << c.at.x
                                    << "," << c.at.y);
    LaneFixture f;
    f.clip(10000, c.length, {}, [&](clip::Clip& cl) { cl.gain_db = c.gain; });
    if (c.info) f.edit([](session::Session& s) { s.edit.flags.insert("view.clip.gain_info"); });
    EXPECT_EQ(probe(f, c.at, {{100, 50}, {900, c.lane_bottom}}).badge, c.badge);
  }
  // A clip starting left of the view: the badge follows the visible left edge; MIDI
  // clips and automation lanes have none.
  LaneFixture f;
  f.clip(0, 50000, {}, [](clip::Clip& c) { c.gain_db = 6; });
  f.edit([](session::Session& s) { s.edit.zoom.scroll = 20000; });
  EXPECT_TRUE(probe(f, {105, 120}).badge);
  f.edit([&](session::Session& s) { s.tracks[*s.track_index(f.track)].mut().view = "volume"; });
  EXPECT_FALSE(probe(f, {105, 120}).badge);
  const ids::TrackId midi = f.add(track::TrackKind::Midi, "MIDI 1");
  f.clip(0, 50000, midi, [](clip::Clip& c) { c.gain_db = 6; });
  f.track = midi;
  EXPECT_FALSE(probe(f, {105, 120}).badge);
}

TEST(LaneHits, CursorsByToolAndHit) {
  using C = gui::CursorIcon;
  struct Case {
    Tool tool;
    Fade fade;
    std::optional<bool> curve;
    bool badge;
    C cursor;
  };
  const Case cases[] = {
      {Tool::Zoom, Fade::None, {}, false, C::ZoomIn},
      {Tool::Trim, Fade::None, {}, false, C::ResizeHorizontal},
      {Tool::Selector, Fade::None, {}, false, C::Text},
      {Tool::Grabber, Fade::None, {}, false, C::Grab},
      {Tool::Scrubber, Fade::None, {}, false, C::Default},
      {Tool::Pencil, Fade::None, {}, false, C::Crosshair},
      {Tool::Selector, Fade::InCorner, {}, false, C::ResizeNwSe},
      {Tool::Trim, Fade::OutHandle, {}, false, C::ResizeNwSe},
      {Tool::Grabber, Fade::None, true, false, C::ResizeVertical},
      {Tool::Grabber, Fade::None, {}, true, C::ResizeVertical},
  };
  for (const Case& c : cases) {
    LaneHit h;
    h.tool = c.tool;
    h.fade = c.fade;
    h.curve = c.curve;
    EXPECT_EQ(edit_window::lane_cursor(h, c.badge), c.cursor) << static_cast<int>(c.tool);
  }
  // And in a frame: hovering a clip's lower half with the Smart tool shows the open hand,
  // the badge the vertical resize.
  LaneFixture f;
  f.clip(10000, 50000, {}, [](clip::Clip& c) { c.gain_db = -6; });
  EXPECT_EQ(f.frame({LaneFixture::move(300, 110)}).cursor, C::Grab);
  EXPECT_EQ(f.frame({LaneFixture::move(205, 120)}).cursor, C::ResizeVertical);
  EXPECT_EQ(f.frame({LaneFixture::move(300, 60)}).cursor, C::Text);
}

TEST(LaneHits, HitTestsAllocateNothing) {
  LaneFixture f;
  for (int i = 0; i < 200; ++i)
    f.clip(i * 1000, 900, {}, [](clip::Clip& c) {
      c.fade_in.len = 300;
      c.fade_out.len = 300;
      c.gain_db = 1;
    });
  const auto snap = f.app.engine.snapshot();
  const track::Track& t = *snap->track(f.track);
  const auto g = edit_window::lane_geometry(*snap, t, kLane, 100);
  testing::AllocScope scope;
  std::size_t found = 0;
  for (float x = 100; x < 900; x += 3.5f)
    for (float y : {52.0f, 64.0f, 80.0f, 120.0f}) {
      found += edit_window::hit_test(*snap, t, g, {x, y}).clip != nullptr;
      found += edit_window::gain_badge_at(*snap, t, g, {x, y}) != nullptr;
      found += edit_window::clip_under(t, g.sample(x)) != nullptr;
    }
  EXPECT_EQ(scope.count(), 0u);
  EXPECT_GT(found, 0u);
}

}  // namespace
}  // namespace zadoziv::test
