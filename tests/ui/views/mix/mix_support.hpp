#pragma once
// Helpers of the mix window tests: the edit tests' application fixture drawing the mix
// window's body (or any function) in headless frames, with the application's per-frame
// logic after each frame (so a released pointer ends a gesture's undo step as in the
// program), and lookups of the frame's widgets by id.

#include <functional>
#include <string_view>
#include <vector>

#include "../edit/edit_support.hpp"
#include "gui/context.hpp"
#include "ui/views/mix/content.hpp"

namespace zadoziv::test {

struct MixFrames {
  EditFixture f;
  gui::FrameOutput last;
  std::function<void(ui::View&, gui::Ui&)> body = [](ui::View& v, gui::Ui& ui) { mix_window::content(v, ui); };

  gui::FrameOutput frame(std::vector<gui::Event> events = {}) {
    last = f.frame_with(body, std::move(events));
    Frame logic;
    logic.time = f.time;
    logic.pointer_held = f.ctx.pointer_down(gui::PointerButton::Primary) ||
                         f.ctx.pointer_down(gui::PointerButton::Secondary);
    logic.wants_text = f.ctx.wants_keyboard_input();
    f.app.logic(logic);
    return last;
  }
  void click(gui::Vec2 p, gui::Modifiers m = {}, gui::PointerButton b = gui::PointerButton::Primary) {
    frame({move_to(p.x, p.y)});
    frame({press_at(p.x, p.y, m, b)});
    frame({release_at(p.x, p.y, m, b)});
    frame();
  }
  void double_click(gui::Vec2 p, gui::Modifiers m = {}) {
    frame({move_to(p.x, p.y)});
    frame({press_at(p.x, p.y, m)});
    frame({release_at(p.x, p.y, m)});
    frame({press_at(p.x, p.y, m)});
    frame({release_at(p.x, p.y, m)});
    frame();
  }
  void drag(gui::Vec2 from, gui::Vec2 to, gui::Modifiers m = {}, int steps = 4) {
    frame({move_to(from.x, from.y)});
    frame({press_at(from.x, from.y, m)});
    for (int i = 1; i <= steps; ++i) {
      const float t = static_cast<float>(i) / static_cast<float>(steps);
      frame({move_to(from.x + (to.x - from.x) * t, from.y + (to.y - from.y) * t)});
    }
    frame({release_at(to.x, to.y, m)});
    frame();
  }
  void type(std::string_view text) { frame({gui::event::Text{std::string(text)}}); }
  void key(gui::Key k, gui::Modifiers m = {}) {
    frame({gui::event::KeyEvent{k, true, false, m}});
    frame({gui::event::KeyEvent{k, false, false, {}}});  // the modifiers let go with the key
  }

  // The last frame's widget with this id; its rectangle.
  const gui::Response* widget(gui::Id id) const {
    for (const auto& [r, kind] : last.widgets)
      if (r.id == id) return &r;
    return nullptr;
  }
  gui::Rect rect(gui::Id id) const {
    const gui::Response* r = widget(id);
    return r ? r->rect : gui::Rect{};
  }
  std::size_t undo_steps() const { return f.app.engine.undo_history().size(); }
  const track::Track& track(ids::TrackId id) const { return *f.session().track(id); }
};

// The texts painted in a frame, in order.
inline std::vector<std::string> texts_of(const gui::FrameOutput& out) {
  std::vector<std::string> v;
  for (const auto& s : out.shapes)
    if (s.kind == gui::ShapeRecord::Kind::Text) v.push_back(s.text);
  return v;
}

}  // namespace zadoziv::test
