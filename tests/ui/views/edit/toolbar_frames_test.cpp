// The edit toolbar drawn in headless frames: where its groups stand, what its keys send
// with the modifiers held, the Smart Tool bar's fringe, the record hint, and the tempo
// field's one undo step per drag and per typing.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "../mix/mix_support.hpp"
#include "engine/engine.hpp"
#include "ui/records.hpp"
#include "ui/views/edit/toolbar.hpp"

namespace zadoziv::test {
namespace {

// The mix tests' frames and gestures on a screen wide enough for the whole row.
struct ToolbarFrames : MixFrames {
  float width = 1700;
  ToolbarFrames() {
    body = [this](ui::View& v, gui::Ui& ui) {
      ui.place(gui::Rect{{0, 0}, {width, toolbar::kStripHeight}}, [&](gui::Ui& strip) { toolbar::show(v, strip); });
    };
  }
  gui::FrameOutput frame(std::vector<gui::Event> events = {}) {
    gui::RawInput input;
    input.events = std::move(events);
    input.time = f.time += 1.0 / 60;
    input.screen_rect = {{0, 0}, {width, 300}};
    last = f.ctx.run(std::move(input), [&](gui::Context& c) {
      f.frame.gui = &c;
      c.central_panel([&](gui::Ui& ui) {
        ui::View v(f.app, f.frame);
        body(v, ui);
      });
    });
    Frame logic;
    logic.time = f.time;
    logic.pointer_held = f.ctx.pointer_down(gui::PointerButton::Primary);
    logic.wants_text = f.ctx.wants_keyboard_input();
    f.app.logic(logic);
    return last;
  }
  void click(gui::Vec2 p, gui::Modifiers m = {}) {
    frame({move_to(p.x, p.y)});
    frame({press_at(p.x, p.y, m)});
    frame({release_at(p.x, p.y, m)});
    frame();
  }
  void drag(gui::Vec2 from, gui::Vec2 to, int steps = 4) {
    frame({move_to(from.x, from.y)});
    frame({press_at(from.x, from.y)});
    for (int i = 1; i <= steps; ++i) {
      const float k = static_cast<float>(i) / static_cast<float>(steps);
      frame({move_to(from.x + (to.x - from.x) * k, from.y + (to.y - from.y) * k)});
    }
    frame({release_at(to.x, to.y)});
    frame();
  }
  // A group's box: the rectangle of that size painted with the box outline.
  gui::Rect box(float w, float h) {
    for (const auto& s : shapes_of(last, gui::ShapeRecord::Kind::Rect))
      if (std::abs(s.bounds.width() - w) < 0.01f && std::abs(s.bounds.height() - h) < 0.01f && s.stroke.width == 1) return s.bounds;
    ADD_FAILURE() << "no box " << w << "x" << h;
    return {};
  }
  gui::Vec2 text_at(std::string_view t) {
    const gui::ShapeRecord* s = text_shape(last, t);
    EXPECT_TRUE(s) << t;
    return s ? s->bounds.center() : gui::Vec2{};
  }
};

TEST(ToolbarFrames, GroupsInOneRow) {
  ToolbarFrames t;
  t.frame();
  t.frame();
  const float sizes[][2] = {{128, 52}, {306, 52}, {318, 64}, {170, 64}, {176, 64}, {150, 64}};
  float x = t.box(128, 52).min.x;
  for (const auto& [w, h] : sizes) {
    const gui::Rect r = t.box(w, h);
    EXPECT_FLOAT_EQ(r.min.x, x) << w;  // 8 points apart
    EXPECT_FLOAT_EQ(r.min.y, 4) << w;  // all share their top edge
    x = r.max.x + 8;
  }
  // The edit modes first, 8 points after the strip's left edge.
  const gui::Rect zoom = t.box(128, 52);
  EXPECT_GT(zoom.min.x, 8 + 2 * 40);
}

TEST(ToolbarFrames, ModeKeysSendWithTheirModifiers) {
  ToolbarFrames t;
  t.f.edit([](session::Session& s) { s.edit.edit_mode = session::EditMode::Slip; });
  t.frame();
  t.f.take_sent();
  gui::Modifiers shift;
  shift.shift = true;
  gui::Modifiers cmd;
  cmd.command = true;
  t.click(t.text_at("SPOT"), cmd);
  t.click(t.text_at("GRID"), shift);
  t.click(t.text_at("SHUFFLE"), cmd);
  EXPECT_TRUE(t.f.session().edit.flag("edit.snap_to_grid"));
  EXPECT_EQ(t.f.take_sent(), (std::vector<std::string>{R"(edit.mode {"mode":"spot","snap_to_grid":false})",
                                                       R"(edit.snap_to_grid {})", R"(edit.shuffle_lock {})"}));
  // The lock shows the icon in place of the label; snap to grid outlines the Grid key.
  t.frame();
  EXPECT_EQ(text_shape(t.last, "SHUFFLE"), nullptr);
  bool outline = false;
  for (const auto& s : shapes_of(t.last, gui::ShapeRecord::Kind::Rect))
    if (s.stroke.width == 1.5f) outline = true;
  EXPECT_TRUE(outline);
}

TEST(ToolbarFrames, SmartBarFringeAndTools) {
  ToolbarFrames t;
  t.frame();
  const gui::Rect tools = t.box(306, 52);
  t.f.take_sent();
  // 2 points above the painted bar, still the bar; so are the 2 points below it, over
  // the Selector key's top edge.
  t.click({tools.min.x + 5 + 120, tools.min.y - 0.5f});
  t.click({tools.min.x + 5 + 120, tools.min.y + 6.5f});
  // The Trim key: second in row 1.
  t.click({tools.min.x + 5 + 76 + 18, tools.min.y + 5 + 13});
  EXPECT_EQ(t.f.take_sent(), (std::vector<std::string>{R"(edit.tool {"tool":"smart"})", R"(edit.tool {"tool":"smart"})",
                                                       R"(edit.tool {"tool":"trim"})"}));
}

TEST(ToolbarFrames, LongReadoutsStayClearOfTheirNeighbours) {
  // The Timecode counter within the counters box; a triplet grid and a dotted nudge value
  // right of the Grid key and of the "Nudge" caption. Every text shows whole.
  ToolbarFrames t;
  t.f.edit([](session::Session& s) {
    s.edit.main_counter = format::TimeFormat::Timecode;
    s.edit.grid = grid::GridValue::note(grid::NoteValue::Sixteenth, false, true);
    s.edit.nudge = grid::GridValue::note(grid::NoteValue::Quarter, true, false);
  });
  t.frame();
  t.frame();
  const gui::Rect counters = t.box(318, 64), grid = t.box(170, 64);
  const session::Session s = t.f.session();
  const gui::ShapeRecord* main = text_shape(t.last, s.format_position(0, format::TimeFormat::Timecode));
  ASSERT_TRUE(main);
  EXPECT_GE(main->bounds.min.x, counters.min.x + 6);
  EXPECT_NEAR(main->bounds.max.x, counters.min.x + 162, 0.5f);
  const gui::ShapeRecord* key = text_shape(t.last, "Grid");
  const gui::ShapeRecord* caption = text_shape(t.last, "Nudge");
  ASSERT_TRUE(key && caption);
  for (const grid::GridValue& v : {s.edit.grid, s.edit.nudge}) {
    const gui::ShapeRecord* value = text_shape(t.last, v.label());
    ASSERT_TRUE(value) << v.label();
    EXPECT_GE(value->bounds.min.x, grid.min.x + 60) << v.label();
    EXPECT_GT(value->bounds.min.x, std::max(key->bounds.max.x, caption->bounds.max.x)) << v.label();
    EXPECT_GE(value->font_size, 9) << v.label();
  }
  // Short values keep their size.
  t.f.edit([](session::Session& e) { e.edit.grid = grid::GridValue::note(grid::NoteValue::Quarter, false, false); });
  t.frame();
  const gui::ShapeRecord* quarter = text_shape(t.last, "1/4 note");
  ASSERT_TRUE(quarter);
  EXPECT_EQ(quarter->font_size, 11);
}

TEST(ToolbarFrames, RecordHintShowsFourSeconds) {
  ToolbarFrames t;
  t.f.add(track::TrackKind::Audio, "A");
  t.f.app.record_hint = std::pair<double, std::string>{10.0, "No track is record-enabled: click the R button on the track to record."};
  auto hint_shown = [&](double now) {
    t.f.frame.time = now;
    t.frame();
    t.f.frame.time = now;
    t.frame();
    for (const auto& n : t.last.nodes)
      if (n.label.starts_with("No track is record-enabled")) return true;
    return false;
  };
  EXPECT_TRUE(hint_shown(13.9));
  EXPECT_FALSE(hint_shown(14.0));
  // Arming the track hides it at once.
  t.f.edit([&](session::Session& s) { s.tracks[0].mut().mixer.record_arm = true; });
  EXPECT_FALSE(hint_shown(11.0));
}

TEST(ToolbarFrames, TempoDragIsOneUndoStep) {
  ToolbarFrames t;
  t.frame();
  const gui::Rect tempo = t.box(150, 64);
  const gui::Vec2 field{tempo.max.x - 20, tempo.min.y + 48};
  const std::size_t before = t.f.app.engine.undo_history().size();
  t.drag(field, field + gui::Vec2{10, 0});
  EXPECT_EQ(t.f.app.engine.undo_history().size(), before + 1);
  const double after_first = t.f.session().tempo.bpm_at(0);
  EXPECT_GT(after_first, 120.0);
  EXPECT_LE(after_first, 121.0 + 1e-9);
  t.drag(field, field + gui::Vec2{0, 10});  // down lowers it
  EXPECT_EQ(t.f.app.engine.undo_history().size(), before + 2);
  EXPECT_LT(t.f.session().tempo.bpm_at(0), after_first);
  EXPECT_FALSE(t.f.app.engine.last_merge_key());
}

// Typing into the field: a click without moving opens it, each value that parses is sent
// (clamped), and Return, Escape or a click elsewhere closes the one undo step of the typing.
TEST(ToolbarFrames, TempoTypingIsOneUndoStep) {
  struct Case {
    const char* typed;
    gui::Key close;  // Escape puts back the tempo it started with
    double tempo;
  };
  const Case cases[] = {{"133.25", gui::Key::Enter, 133.25}, {"2000", gui::Key::Enter, 1000.0},
                        {"1", gui::Key::Enter, 5.0}, {"90", gui::Key::Escape, 120.0}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.typed);
    ToolbarFrames t;
    t.frame();
    const gui::Rect tempo = t.box(150, 64);
    const gui::Vec2 field{tempo.max.x - 20, tempo.min.y + 48};
    const std::size_t before = t.f.app.engine.undo_history().size();
    t.click(field);
    for (int i = 0; i < 4; ++i) t.frame();
    EXPECT_TRUE(t.f.ctx.wants_keyboard_input());
    t.frame({gui::event::Text{k.typed}});
    t.frame();
    EXPECT_NEAR(t.f.session().tempo.bpm_at(0), std::clamp(std::strtod(k.typed, nullptr), 5.0, 1000.0), 1e-9)
        << "taken while typing";
    EXPECT_EQ(t.f.app.engine.last_merge_key(), std::optional<std::string>(toolbar::kTempoMergeKey));
    t.frame({gui::event::KeyEvent{k.close, true, false, {}}});
    t.frame({gui::event::KeyEvent{k.close, false, false, {}}});
    t.frame();
    EXPECT_NEAR(t.f.session().tempo.bpm_at(0), k.tempo, 1e-9);
    EXPECT_EQ(t.f.app.engine.undo_history().size(), before + 1);
    EXPECT_FALSE(t.f.app.engine.last_merge_key());
    EXPECT_FALSE(t.f.ctx.wants_keyboard_input());
  }
}

}  // namespace
}  // namespace zadoziv::test
