// The clip-gain fader: its law, a drag on the badge (reaching the top, fine mode without
// a jump, tiny moves sending nothing, one undo step, the selection), the overlay kept
// inside the window and drawn as its parts.

#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "lanes_support.hpp"
#include "ui/gesture.hpp"
#include "ui/views/edit/gain_overlay.hpp"

namespace zadoziv::test {
namespace {

// The law against a python3 transcription of it.
TEST(ClipGain, FaderLaw) {
  const std::pair<float, double> to_position[] = {
      {-200, 0.0}, {-144, 0.0}, {-90, 0.09250986876314085}, {-60, 0.1582797986418159}, {-36, 0.25}, {-12, 0.5},
      {0, 0.625},  {6, 0.6875}, {36, 1.0},                  {50, 1.0},                 {NAN, 0.0}};
  for (auto [db, p] : to_position) EXPECT_NEAR(edit_window::gain_position(db), p, 1e-6) << db;
  const std::pair<float, double> to_gain[] = {
      {0, -144.0},  {0.05f, -113.27850930239275}, {0.1f, -86.19386416684813}, {0.2f, -45.65981366279909},
      {0.25f, -36}, {0.5f, -12},                  {0.625f, 0},                 {0.9f, 26.4}, {1, 36}, {NAN, -144}};
  for (auto [p, db] : to_gain) EXPECT_NEAR(edit_window::position_gain(p), db, 1e-4) << p;
  EXPECT_EQ(edit_window::gain_readout(1), "+36.0");
  EXPECT_EQ(edit_window::gain_readout(0.5f), "-12.0");
  EXPECT_EQ(edit_window::gain_readout(0.625f), "+0.0");
}

struct GainDrag {
  LaneFixture f;
  ids::ClipId clip;
  explicit GainDrag(float db) {
    clip = f.clip(10000, 50000, {}, [&](clip::Clip& c) { c.gain_db = db; });
  }
  float gain() const { return f.session().find_clip(clip)->clip->gain_db; }
  const Gesture::ClipGain& g() const { return *f.app.gesture->get<Gesture::ClipGain>(); }
  gui::FrameOutput to(float y, gui::Modifiers m = {}) {
    if (m != f.ctx.modifiers()) f.frame({LaneFixture::keys(m)});
    return f.frame({LaneFixture::move(205, y)});
  }
};

TEST(ClipGain, DragReachesTheTopAndFineModeDoesNotJump) {
  GainDrag d(-36);  // position 0.25
  const std::size_t undo = d.f.app.engine.undo_history().size();
  d.f.drag_start(205, 120, 205, 115);
  ASSERT_TRUE(d.f.app.gesture);
  EXPECT_EQ(d.g().clip, d.clip);
  EXPECT_FLOAT_EQ(d.g().anchor_y, 120);
  EXPECT_FLOAT_EQ(d.g().anchor_position, 0.25f);
  EXPECT_FLOAT_EQ(d.g().position, 0.275f);  // the start frame already follows the pointer
  d.to(100);
  EXPECT_FLOAT_EQ(d.g().position, 0.35f);
  // Ctrl (or Cmd): a tenth of the speed from where it is, without a jump.
  d.to(100, {.ctrl = true, .command = true});
  EXPECT_FLOAT_EQ(d.g().position, 0.35f);
  EXPECT_TRUE(d.g().fine);
  d.to(60, {.ctrl = true, .command = true});
  EXPECT_NEAR(d.g().position, 0.37f, 1e-6);
  // Released: full speed again from there.
  d.to(60);
  EXPECT_NEAR(d.g().position, 0.37f, 1e-6);
  d.to(20);
  EXPECT_NEAR(d.g().position, 0.57f, 1e-6);
  EXPECT_NEAR(d.gain(), edit_window::position_gain(0.57f), 1e-4);
  // Moves that change the gain by 0.001 dB or less send nothing.
  auto revision = d.f.app.engine.revision();
  d.to(20.001f);
  EXPECT_EQ(d.f.app.engine.revision(), revision);
  d.to(21);
  EXPECT_NE(d.f.app.engine.revision(), revision);
  // 200 points above the last anchor and beyond: the top, +36 dB.
  d.to(-180);
  d.to(-400);
  EXPECT_FLOAT_EQ(d.g().position, 1);
  EXPECT_FLOAT_EQ(d.gain(), 36);
  // The whole drag is one undo step.
  EXPECT_EQ(d.f.app.engine.undo_history().size(), undo + 1);
  // The gain commands go to the engine, not through the command entry.
  for (const auto& s : d.f.take_sent()) EXPECT_EQ(s.find("clip.gain"), std::string::npos) << s;
}

TEST(ClipGain, SelectionOnlyWhenNothingIsSelected) {
  {
    GainDrag d(-6);
    d.f.drag_start(205, 120, 205, 110);
    EXPECT_EQ(d.f.session().edit.selected_clips, std::vector{d.clip});
  }
  GainDrag d(-6);
  const ids::ClipId other = d.f.clip(70000, 10000);
  d.f.edit([&](session::Session& s) { s.edit.selected_clips = {other}; });
  d.f.drag_start(205, 120, 205, 110);
  d.to(90);
  EXPECT_EQ(d.f.session().edit.selected_clips, std::vector{other});
  EXPECT_FLOAT_EQ(d.f.session().find_clip(other)->clip->gain_db, 0);
  EXPECT_NE(d.gain(), -6);
}

// The overlay: pushed down so that its panel (230 points above the slot's bottom) stays
// inside the window, and its slot's centre 26 points from the left edge at least.
TEST(ClipGain, OverlayStaysInsideAndIsDrawn) {
  struct Case {
    float timeline_x;
    float press_x;
    float db;
    gui::Vec2 overlay;
  };
  // Window 1000 x 700. A press at y 120: the knob under the pointer would put the slot's
  // bottom at 120 + 200 p, raised to 230 at least and 690 at most.
  const Case cases[] = {
      {100, 205, -36, {205, 230}},         // 120 + 50 = 170: pushed down to 230
      {100, 205, 36, {205, 320}},          // 120 + 200: under the pointer
      {10, 15, -12, {26, 230}},            // near the left edge: x 26
  };
  for (const Case& c : cases) {
    LaneFixture f;
    f.timeline_x = c.timeline_x;
    f.lane = {{c.timeline_x, 50}, {900, 130}};
    f.clip(c.timeline_x == 10 ? 0 : 10000, 50000, {}, [&](clip::Clip& cl) { cl.gain_db = c.db; });
    const auto out = f.drag_start(c.press_x, 120, c.press_x, 115);
    const auto& g = *f.app.gesture->get<Gesture::ClipGain>();
    EXPECT_FLOAT_EQ(g.overlay_x, c.overlay.x);
    EXPECT_FLOAT_EQ(g.overlay_y, c.overlay.y);
    EXPECT_EQ(out.cursor, gui::CursorIcon::ResizeVertical);
    // The parts, around (X, Y).
    const float X = g.overlay_x, Y = g.overlay_y;
    const auto has = [&](gui::ShapeRecord::Kind kind, gui::Rect bounds, gui::Color32 fill) {
      return std::ranges::any_of(out.shapes, [&](const gui::ShapeRecord& s) {
        return s.kind == kind && std::fabs(s.bounds.min.x - bounds.min.x) < 0.01f &&
               std::fabs(s.bounds.min.y - bounds.min.y) < 0.01f && std::fabs(s.bounds.max.x - bounds.max.x) < 0.01f &&
               std::fabs(s.bounds.max.y - bounds.max.y) < 0.01f && s.fill == fill;
      });
    };
    using K = gui::ShapeRecord::Kind;
    EXPECT_TRUE(has(K::Rect, {{X - 24, Y - 226}, {X + 24, Y + 8}}, gui::Color32::rgb(38, 38, 40)));
    EXPECT_TRUE(has(K::Rect, {{X - 2, Y - 200}, {X + 2, Y}}, gui::Color32::rgb(12, 12, 12)));
    const float ky = Y - 200 * g.position;
    EXPECT_TRUE(has(K::Rect, {{X - 11, ky - 4.5f}, {X + 11, ky + 4.5f}}, gui::Color32::rgb(210, 210, 210)));
    const auto readout = std::ranges::find_if(out.shapes, [](const gui::ShapeRecord& s) { return s.kind == K::Text; });
    ASSERT_NE(readout, out.shapes.end());
    EXPECT_EQ(readout->text, edit_window::gain_readout(g.position));
    EXPECT_FLOAT_EQ(readout->font_size, 10.5f);
    EXPECT_FLOAT_EQ(readout->bounds.center().x, X);
  }
}

// A clip that vanishes during the drag: nothing is sent, the overlay stays.
TEST(ClipGain, VanishedClip) {
  GainDrag d(-6);
  d.f.drag_start(205, 120, 205, 110);
  d.f.edit([](session::Session& s) { s.tracks.back().mut().playlists[0].clips.clear(); });
  const auto revision = d.f.app.engine.revision();
  const auto out = d.to(60);
  EXPECT_EQ(d.f.app.engine.revision(), revision);
  EXPECT_TRUE(std::ranges::any_of(out.shapes, [](const gui::ShapeRecord& s) {
    return s.kind == gui::ShapeRecord::Kind::Rect && s.fill == gui::Color32::rgb(38, 38, 40);
  }));
}

}  // namespace
}  // namespace zadoziv::test
