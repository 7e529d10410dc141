// Random pointer and key scripts over random valid layouts with random permissions and
// size limits: every frame's actions, applied in order, keep the layout valid (a refused
// one leaves it unchanged); no widget id repeats within a frame; no drag record outlives
// cancel_drag or the release of the button.

#include <gtest/gtest.h>

#include <deque>
#include <set>

#include "docking_random.hpp"
#include "surface_support.hpp"

namespace zadoziv::docking::test {
namespace {

struct Script {
  Random& r;
  Harness& h;

  Vec2 somewhere() {
    // Mostly inside a widget of the last frame, so that something happens.
    const auto& w = h.frame.widgets;
    if (!w.empty() && r.chance(0.7)) {
      const Rect rc = w[static_cast<std::size_t>(r.below(static_cast<int>(w.size())))].first.rect;
      if (rc.is_positive() && rc.width() < 5000 && rc.height() < 5000)
        return {r.number(rc.min.x, rc.max.x), r.number(rc.min.y, rc.max.y)};
    }
    return {r.number(-20, 1020), r.number(-20, 720)};
  }

  std::deque<std::vector<gui::Event>> gesture;  // a press, moves and a release over frames

  std::vector<gui::Event> events() {
    if (!gesture.empty()) {
      auto e = std::move(gesture.front());
      gesture.pop_front();
      return e;
    }
    if (r.chance(0.1)) {
      // A click on a widget: press and release at one place, the primary or the secondary
      // button (a click, not a press held, is what opens menus and chooses their entries).
      const Vec2 at = somewhere();
      const auto b = r.chance(0.7) ? gui::PointerButton::Primary : gui::PointerButton::Secondary;
      gesture.push_back({gui::test::move(at.x, at.y)});
      gesture.push_back({gui::test::press(at.x, at.y, b)});
      gesture.push_back({gui::test::release(at.x, at.y, b)});
      return events();
    }
    if (r.chance(0.25)) {
      // A drag from a widget to anywhere, one step per frame.
      const Vec2 from = somewhere(), to = somewhere();
      gesture.push_back({gui::test::move(from.x, from.y)});
      gesture.push_back({gui::test::press(from.x, from.y)});
      const int steps = 1 + r.below(3);
      for (int i = 1; i <= steps; ++i) {
        const float t = static_cast<float>(i) / static_cast<float>(steps);
        const Vec2 p = from + (to - from) * t + Vec2{6, 6};
        gesture.push_back({gui::test::move(p.x, p.y)});
      }
      if (r.chance(0.9)) gesture.push_back({gui::test::release(to.x + 6, to.y + 6)});
      return events();
    }
    std::vector<gui::Event> e;
    const int n = r.below(4);
    for (int i = 0; i < n; ++i) {
      const Vec2 p = somewhere();
      switch (r.below(12)) {
        case 0:
        case 1:
        case 2: e.push_back(gui::test::move(p.x, p.y)); break;
        case 3: e.push_back(gui::test::press(p.x, p.y)); break;
        case 4:
        case 5: e.push_back(gui::test::release(p.x, p.y)); break;
        case 6: e.push_back(gui::test::press(p.x, p.y, gui::PointerButton::Secondary)); break;
        case 7: e.push_back(gui::test::release(p.x, p.y, gui::PointerButton::Secondary)); break;
        case 8: {
          static constexpr gui::Key keys[] = {gui::Key::ArrowLeft, gui::Key::ArrowRight, gui::Key::ArrowUp,
                                              gui::Key::ArrowDown, gui::Key::Escape,     gui::Key::Enter,
                                              gui::Key::Space,     gui::Key::Tab};
          const gui::Key k = keys[r.below(8)];
          e.push_back(gui::test::key(k, true));
          e.push_back(gui::test::key(k, false));
          break;
        }
        case 9: e.push_back(gui::event::WindowFocused{r.chance(0.5)}); break;
        case 10: e.push_back(gui::event::PointerGone{}); break;
        default: {
          // An accessibility request to one of the area's draggable widgets.
          const auto* owned = h.ctx().data<surface::OwnedInteractions>(surface::owned_key(h.area.id));
          if (owned && !owned->ids.empty()) {
            const Id target = owned->ids[static_cast<std::size_t>(r.below(static_cast<int>(owned->ids.size())))];
            const auto kind = static_cast<gui::AccessAction::Kind>(r.below(3));
            h.ctx().inject_access_action(target, {kind, r.wild(-500, 1500)});
          }
        }
      }
    }
    return e;
  }
};

TEST(DockRandom, ScriptsKeepLayoutsValid) {
  Random r(20261214);
  int frames = 0, actions = 0, refused = 0;
  std::map<std::string, int> kinds;
  for (int round = 0; round < 60; ++round) {
    Harness h;
    h.layout = r.layout();
    std::map<P, model::Permissions> perms;
    std::map<P, SizeLimits> lims;
    for (int i = 0; i < kPool; ++i) {
      const P p = numbered("p", i);
      perms[p] = r.chance(0.2) ? model::Permissions{false, false, false, false}
                               : model::Permissions{r.chance(0.8), r.chance(0.8), r.chance(0.8), r.chance(0.8)};
      lims[p] =
          r.chance(0.5) ? SizeLimits{} : SizeLimits{r.wild(0, 400), r.wild(0, 300), r.wild(0, 900), r.wild(0, 900)};
    }
    h.permissions = [perms](const P& p) { return perms.at(p); };
    h.limits = [lims](const P& p) { return lims.at(p); };
    h.apply = false;  // applied below, one by one
    if (r.chance(0.3))
      h.area.blocking = {rect(r.number(0, 800), r.number(0, 500), r.number(800, 1000), r.number(500, 700))};
    Script script{r, h};
    h.step();
    for (int f = 0; f < 60; ++f, ++frames) {
      if (r.chance(0.1)) {
        const auto present = h.layout.panels();
        if (!present.empty())
          h.area.focus = *present[static_cast<std::size_t>(r.below(static_cast<int>(present.size())))];
      } else {
        h.area.focus.reset();
      }
      h.step(script.events());
      SCOPED_TRACE("round " + std::to_string(round) + " frame " + std::to_string(f) + ": " + text(h.layout));
      ASSERT_FALSE(h.out.error);

      std::set<std::uint64_t> ids;
      for (const auto& [resp, kind] : h.frame.widgets) EXPECT_TRUE(ids.insert(resp.id.value()).second) << kind;

      for (const A& a : h.out.actions) {
        ++actions;
        ++kinds[std::string(model::detail::kActionVariants[a.value.index()])];
        const L before = h.layout;
        if (h.layout.apply_with_permissions(a, h.permissions)) {
          EXPECT_TRUE(h.layout.validate()) << text(a);
        } else {
          ++refused;
          EXPECT_EQ(h.layout, before) << text(a);
        }
      }

      gui::Context& ctx = h.ctx();
      if (!ctx.pointer_down(gui::PointerButton::Primary)) {
        EXPECT_FALSE(ctx.data<surface::Drag>(surface::drag_key(h.area.id)));
        EXPECT_FALSE(ctx.data<surface::GroupDrag>(surface::group_drag_key(h.area.id)));
      }
      if (r.chance(0.05)) {
        const auto* owned = ctx.data<surface::OwnedInteractions>(surface::owned_key(h.area.id));
        const std::vector<Id> mine = owned ? owned->ids : std::vector<Id>{};
        surface::cancel_drag(ctx, h.area.id);
        EXPECT_FALSE(ctx.data<surface::Drag>(surface::drag_key(h.area.id)));
        EXPECT_FALSE(ctx.data<surface::GroupDrag>(surface::group_drag_key(h.area.id)));
        if (const auto d = ctx.dragged_id()) {
          EXPECT_EQ(std::find(mine.begin(), mine.end(), *d), mine.end());
        }
      }
    }
  }
  RecordProperty("frames", frames);
  RecordProperty("actions", actions);
  std::printf("%d frames, %d actions, %d refused by the layout:", frames, actions, refused);
  for (const auto& [k, n] : kinds) std::printf(" %s %d", k.c_str(), n);
  std::printf("\n");
  EXPECT_GT(actions, 100);
  EXPECT_GE(kinds.size(), 7u);  // most kinds of action come up
}

}  // namespace
}  // namespace zadoziv::docking::test
