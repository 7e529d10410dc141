#pragma once
// The harness of the dock surface tests: a headless GUI that draws one dock area of
// string panels into a fixed rectangle each frame, keeps each frame's output, and can
// apply the returned actions to its layout the way the application does.

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "docking_support.hpp"
#include "gui/app.hpp"
#include "gui_support.hpp"
#include "surface/dock_area.hpp"

namespace zadoziv::docking::test {

using gui::Id;
using gui::Rect;
using gui::Vec2;
using gui::test::key;
using gui::test::move;
using gui::test::press;
using gui::test::release;
using surface::SizeLimits;
using Out = surface::DockOutput<P>;
using Strings = std::vector<std::string>;

inline Rect rect(float x0, float y0, float x1, float y1) { return {{x0, y0}, {x1, y1}}; }

inline constexpr float kInf = std::numeric_limits<float>::infinity();
inline constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Records each body's rectangle per frame.
struct RecordingContent : surface::DockContent<P> {
  std::map<P, Rect> bodies;
  void body(gui::Ui& ui, const P& panel) override { bodies[panel] = ui.max_rect(); }
};

struct Harness {
  L layout;
  std::function<model::Permissions(const P&)> permissions = [](const P&) { return model::Permissions{}; };
  std::function<SizeLimits(const P&)> limits = [](const P&) { return SizeLimits{}; };
  std::function<std::string(const P&)> title = [](const P& p) { return p; };
  surface::DockArea<P> area{Id::make("dock"), {}, std::nullopt};
  Rect where = rect(10, 10, 990, 690);
  bool apply = true;                                   // apply each frame's actions to the layout
  std::function<void(gui::Context&, gui::Ui&)> extra;  // drawn after the dock area
  RecordingContent content;
  surface::DockContent<P>* other_content = nullptr;  // drawn instead of `content` when set
  surface::DockStyle style;
  bool custom_style = false;

  Out out;                           // the last frame's
  std::vector<A> all;                // every action returned, in order
  gui::FrameOutput frame;            // the last frame's output
  std::vector<std::string> refused;  // texts of actions the layout refused

  gui::Headless gui{gui::test::make_app([this](gui::Context& c) { draw(c); }), {1000, 700}};

  void draw(gui::Context& c) {
    c.central_panel([&](gui::Ui& ui) {
      ui.child(Id::make("host"), where, [&](gui::Ui& host) {
        if (!custom_style) style = surface::DockStyle::from_ui(host);
        content.bodies.clear();
        out = area.show_with_limits(host, layout, style, title, permissions, limits,
                                    other_content ? *other_content : content);
      });
      if (extra) extra(c, ui);
    });
    for (const A& a : out.actions) {
      all.push_back(a);
      if (!apply) continue;
      if (!layout.apply_with_permissions(a, permissions)) refused.push_back(text(a));
    }
  }

  const gui::FrameOutput& step(std::vector<gui::Event> events = {}) {
    frame = gui.step(std::move(events));
    return frame;
  }
  gui::Context& ctx() { return gui.ctx(); }
  // The first frames: the tab font is baked after the frame that first asks for it, and
  // tab widths follow from it.
  void start() {
    step();
    step();
  }

  // The actions of the last frame as JSON texts.
  std::vector<std::string> texts() const {
    std::vector<std::string> v;
    for (const A& a : out.actions) v.push_back(text(a));
    return v;
  }

  Id id(std::string_view what, const P& panel) const { return surface::panel_widget_id(area.id, what, panel); }
  const gui::Response* widget(Id wid) const { return gui::test::find_widget(frame, wid); }
  Rect tab_rect(const P& panel) const {
    const gui::Response* r = widget(id("tab", panel));
    EXPECT_NE(r, nullptr) << "no tab of " << panel;
    return r ? r->rect : Rect{};
  }

  // Over `from`, pressed there, then moved to `to` with the button held: three frames.
  void press_and_move(Vec2 from, Vec2 to) {
    step({gui::test::move(from.x, from.y)});
    step({gui::test::press(from.x, from.y)});
    step({gui::test::move(to.x, to.y)});
  }
  // Press at `from` and move past the drag threshold (8 points right and down).
  void begin_drag(Vec2 from) { press_and_move(from, from + Vec2{8, 8}); }
  // A drag from `from` to `to`, released there; the actions of the release frame.
  std::vector<std::string> drag(Vec2 from, Vec2 to) {
    begin_drag(from);
    step({gui::test::move(to.x, to.y)});
    step({gui::test::release(to.x, to.y)});
    return texts();
  }
  std::vector<std::string> click(Vec2 at, gui::PointerButton b = gui::PointerButton::Primary) {
    step({gui::test::move(at.x, at.y)});
    step({gui::test::press(at.x, at.y, b)});
    step({gui::test::release(at.x, at.y, b)});
    return texts();
  }
};

inline model::Permissions none(const P&) { return {false, false, false, false}; }

}  // namespace zadoziv::docking::test
