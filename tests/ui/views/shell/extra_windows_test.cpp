// The Renderer and Appearance windows: the window commands, the layout the Renderer shows
// and where it draws loudspeakers and objects (against a python3 transcription of the
// rules), its texts, the scale and motion handed to the toolkit, and the timed refresh of
// the window configuration.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <set>

#include "shell_support.hpp"
#include "support/support.hpp"
#include "ui/views/shell/extra_windows.hpp"
#include "ui/views/menus/model.hpp"

namespace zadoziv::test {
namespace {

using mixer::ChannelFormat;
using K = ChannelFormat::Kind;

TEST(ExtraWindows, WindowCommandsSetOrToggle) {
  struct Case {
    std::string params;
    bool before, after;
  };
  Shell s;
  for (const auto& [id, flag] : {std::pair{"window.renderer", &s.app.renderer_window},
                                 std::pair{"window.ui_customization", &s.app.ui_customization_window},
                                 std::pair{"window.config_auto_update", &s.app.config_auto_update}}) {
    for (const Case& c : {Case{"{}", false, true}, Case{"{}", true, false}, Case{R"({"value": false})", true, false},
                          Case{R"({"value": true})", true, true}, Case{R"({"value": 1})", false, true},
                          Case{R"({"value": null})", true, false}}) {
      *flag = c.before;
      auto r = menus::run_ui_command(s.app, id, J(c.params));
      ASSERT_TRUE(r && *r) << id;
      EXPECT_EQ(**r, J(fmt::format(R"({{"value": {}}})", c.after))) << id << " " << c.params;
      EXPECT_EQ(*flag, c.after);
    }
  }
}

TEST(ExtraWindows, ShownFormatAndTexts) {
  struct Case {
    ChannelFormat in;
    std::string label;
    std::size_t speakers;
  };
  for (const Case& c : {Case{K::Mono, "Main output: Stereo", 2}, Case{K::Stereo, "Main output: Stereo", 2},
                        Case{K::Surround51, "Main output: 5.1", 6}, Case{K::Atmos916, "Main output: 9.1.6", 16},
                        Case{ChannelFormat::ambisonics(0), "Main output: 1st Order Ambisonics", 0},
                        Case{ChannelFormat::ambisonics(3), "Main output: 3rd Order Ambisonics", 0},
                        Case{ChannelFormat::ambisonics(4), "Main output: Stereo", 2}}) {
    const ChannelFormat shown = extra_windows::shown_format(c.in);
    EXPECT_EQ(extra_windows::main_output_text(shown), c.label);
    EXPECT_EQ(extra_windows::speaker_dots(shown, {0, 0}, 100, {}).size(), c.speakers) << c.label;
  }
  EXPECT_EQ(extra_windows::objects_text(0),
            "No object tracks. Use the Object view in the Mix window to route tracks as objects.");
  EXPECT_EQ(extra_windows::objects_text(2), "2 object track(s)");
  EXPECT_EQ(extra_windows::scale_text(1.0f), "100 %");
  EXPECT_EQ(extra_windows::scale_text(0.75f), "75 %");
  EXPECT_EQ(extra_windows::scale_text(1.45f), "145 %");
  EXPECT_EQ(extra_windows::speaker_name(mixer::Speaker::Lfe), "Lfe");
}

// Every layout's loudspeakers at two levels, and objects at the edges, against a python3
// transcription of the drawing rules.
TEST(ExtraWindows, RendererGeometryMatchesItsRules) {
  std::string lines;
  const std::vector<float> levels = {0.0f, 0.5f, 1.0f, 2.0f, -1.0f, 0.25f, 0.75f, 0.1f, 0.9f, 0.33f, 0.66f, 1.0f, 0, 0.5f, 1, 0.2f};
  std::set<std::string> seen;
  for (const ChannelFormat f : mixer::kAllChannelFormats) {
    const ChannelFormat shown = extra_windows::shown_format(f);
    if (!seen.insert(shown.label()).second) continue;
    for (const auto& lv : {std::vector<float>{}, levels}) {
      for (const auto& d : extra_windows::speaker_dots(shown, {190, 200}, 144, lv))
        lines += fmt::format("S {} {} {:.9g} {:.9g} {:.9g} {} {} {}\n", shown.label(), lv.empty() ? 0 : 1, d.center.x,
                             d.center.y, d.radius, d.fill.r, d.fill.g, d.fill.b);
    }
  }
  for (float x : {-2.0f, -1.0f, 0.0f, 0.3f, 1.0f, 5.0f})
    for (float z : {-1.0f, 0.0f, 0.5f, 1.0f, 3.0f}) {
      const auto d = extra_windows::object_dot({"o", x, -x, z}, {190, 200}, 144);
      lines += fmt::format("O {:.9g} {:.9g} {:.9g} {:.9g} {:.9g} {:.9g}\n", x, z, d.center.x, d.center.y, d.radius, 0.0);
    }
  const auto dir = testing::scratch_dir("renderer_oracle");
  testing::write_text(dir / "dots.txt", lines);
  const std::string script = R"(
import math, sys
AZ = dict(L=-30, R=30, C=0, Ls=-110, Rs=110, Lc=-15, Rc=15, Cs=180, Lss=-90, Rss=90, Lrs=-150, Rrs=150, Lw=-60, Rw=60,
          Ltf=-45, Rtf=45, Ltm=-90, Rtm=90, Ltr=-135, Rtr=135)
HEIGHT = {"Ltf", "Rtf", "Ltm", "Rtm", "Ltr", "Rtr"}
T = """Stereo L R|LCR L R C|Quad L R Ls Rs|LCRS L R C Cs|5.0 L R C Ls Rs|5.1 L R C Lfe Ls Rs|6.0 L R C Ls Rs Cs|6.1 L R C Lfe Ls Rs Cs|7.0 SDDS L R C Ls Rs Lc Rc|7.1 SDDS L R C Lfe Ls Rs Lc Rc|7.0 L R C Lrs Rrs Lss Rss|7.1 L R C Lfe Lrs Rrs Lss Rss|7.0.2 L R C Lrs Rrs Lss Rss Ltm Rtm|7.1.2 L R C Lfe Lrs Rrs Lss Rss Ltm Rtm|5.0.2 L R C Ls Rs Ltm Rtm|5.1.2 L R C Lfe Ls Rs Ltm Rtm|5.0.4 L R C Ls Rs Ltf Rtf Ltr Rtr|5.1.4 L R C Lfe Ls Rs Ltf Rtf Ltr Rtr|7.0.4 L R C Lrs Rrs Lss Rss Ltf Rtf Ltr Rtr|7.1.4 L R C Lfe Lrs Rrs Lss Rss Ltf Rtf Ltr Rtr|7.0.6 L R C Lrs Rrs Lss Rss Ltf Rtf Ltr Rtr Ltm Rtm|7.1.6 L R C Lfe Lrs Rrs Lss Rss Ltf Rtf Ltr Rtr Ltm Rtm|9.0.4 L R C Lrs Rrs Lw Rw Lss Rss Ltf Rtf Ltr Rtr|9.1.4 L R C Lfe Lrs Rrs Lw Rw Lss Rss Ltf Rtf Ltr Rtr|9.0.6 L R C Lrs Rrs Lw Rw Lss Rss Ltf Rtf Ltr Rtr Ltm Rtm|9.1.6 L R C Lfe Lrs Rrs Lw Rw Lss Rss Ltf Rtf Ltr Rtr Ltm Rtm"""
FORMATS = {}
for row in T.split("|"):
    words = row.split()
    n = 2 if words[1] == "SDDS" else 1
    FORMATS[" ".join(words[:n])] = words[n:]
LEVELS = [0.0, 0.5, 1.0, 2.0, -1.0, 0.25, 0.75, 0.1, 0.9, 0.33, 0.66, 1.0, 0, 0.5, 1, 0.2]
cx, cy, r = 190.0, 200.0, 144.0
got = [l.split() for l in open(sys.argv[1])]
n = 0
by_label = {}
for g in got:
    if g[0] != "S":
        continue
    label = g[1] + (" SDDS" if g[2] == "SDDS" else "")
    rest = g[3:] if g[2] == "SDDS" else g[2:]
    by_label.setdefault((label, rest[0]), []).append([float(x) for x in rest[1:]])
for (label, lit), dots in by_label.items():
    speakers = FORMATS[label]
    assert len(dots) == len(speakers), (label, len(dots))
    for i, (s, d) in enumerate(zip(speakers, dots)):
        v = min(max(LEVELS[i], 0.0), 1.0) if lit == "1" and i < len(LEVELS) else 0.0
        if s == "Lfe":
            x, y = cx, cy + 0.2 * r
        else:
            a = math.radians(AZ[s]); rad = 0.55 * r if s in HEIGHT else r
            x, y = cx + math.sin(a) * rad, cy - math.cos(a) * rad
        exp = [x, y, 9 + 6 * v, 40 + math.floor(60 * v), 90 + math.floor(140 * v), 70 + math.floor(40 * v)]
        assert all(abs(p - q) < 1e-3 for p, q in zip(d, exp)), (label, s, d, exp)
        n += 1
for g in got:
    if g[0] != "O":
        continue
    x, z, px, py, rad = (float(v) for v in g[1:6])
    cl = lambda v, lo, hi: min(max(v, lo), hi)
    exp = [cx + cl(x, -1, 1) * r, cy - cl(-x, -1, 1) * r, 5 + 3 * cl(z, 0, 1)]
    assert all(abs(p - q) < 1e-3 for p, q in zip([px, py, rad], exp)), (g, exp)
    n += 1
print(n, "dots checked")
)";
  testing::write_text(dir / "oracle.py", script);
  const auto r = testing::run("python3 " + testing::shell_quote((dir / "oracle.py").string()) + " " +
                              testing::shell_quote((dir / "dots.txt").string()));
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(r.out.ends_with("dots checked\n")) << r.out;
  // 5.1 without levels: six grey-green discs of radius 9, Lfe just below the centre.
  const auto dots = extra_windows::speaker_dots(K::Surround51, {100, 100}, 50, {});
  for (const auto& d : dots) {
    EXPECT_EQ(d.radius, 9);
    EXPECT_EQ(d.fill, gui::Color32::rgb(40, 90, 70));
  }
  EXPECT_EQ(dots[3].name, "Lfe");
  EXPECT_EQ(dots[3].center, (gui::Vec2{100, 110}));
  // An object without a surround panner at the front edge of the outer ring.
  EXPECT_EQ(extra_windows::object_dot({"o"}, {100, 100}, 50).center, (gui::Vec2{100, 50}));
}

TEST(ExtraWindows, ScaleAndMotionReachTheToolkitOnRelease) {
  using A = extra_windows::Apply;
  constexpr float kAnim = 1.0f / 12.0f;
  struct Case {
    float scale;
    bool reduce;
    std::optional<float> applied;
    std::optional<bool> applied_motion;
    bool down;
    A want;
  };
  const Case cases[] = {
      {1.0f, false, {}, {}, false, {std::nullopt, kAnim, true}},   // first frame at 100 %: the animation only
      {1.0f, true, {}, {}, false, {std::nullopt, 0.0f, true}},
      {1.0f, false, {}, {}, true, {}},                             // a button down: wait
      {1.25f, false, {}, {}, false, {1.25f, kAnim, true}},
      {1.5f, false, 1.0f, false, true, {}},                        // dragging the slider: not yet
      {1.5f, false, 1.0f, false, false, {1.5f, kAnim, true}},      // released
      {1.5f, false, 1.5f, false, false, {}},                       // nothing new
      {1.5f, true, 1.5f, false, false, {1.5f, 0.0f, true}},
      {9.0f, false, {}, {}, false, {1.5f, kAnim, true}},           // clamped
      {0.1f, false, 0.75f, false, false, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(extra_windows::apply_step(c.scale, c.reduce, c.applied, c.applied_motion, c.down), c.want)
        << c.scale << " " << c.reduce << " " << c.down;
  }
  // In a frame: the zoom factor and the style's animation time.
  Shell s;
  s.app.ui_scale = 1.25f;
  s.app.reduce_motion = true;
  s.frame([&](gui::Ui&) {});
  gui::RawInput in;
  in.screen_rect = {{0, 0}, {800, 600}};
  s.ctx.run(in, [&](gui::Context& c) { extra_windows::show(s.app, c); });
  EXPECT_EQ(s.ctx.zoom_factor(), 1.25f);
  EXPECT_EQ(s.ctx.style().animation_time, 0.0f);
  EXPECT_EQ(s.app.applied_scale, 1.25f);
}

TEST(ExtraWindows, AppearanceBoxesTakeADragAcross) {
  // Pressed on the unticked "Reduce motion" and dragged across "Auto-update
  // configuration": both end ticked; a drag back from it unticks both.
  Shell s;
  s.app.ui_customization_window = true;
  gui::FrameOutput last;
  auto frame = [&](std::vector<gui::Event> events = {}) {
    gui::RawInput in;
    in.time = s.time += 1.0 / 60;
    in.screen_rect = {{0, 0}, {800, 600}};
    in.events = std::move(events);
    last = s.ctx.run(in, [&](gui::Context& c) { extra_windows::show(s.app, c); });
  };
  frame();
  frame();
  std::vector<gui::Rect> boxes;
  for (const auto& [r, kind] : last.widgets)
    if (kind == "checkbox") boxes.push_back(r.rect);
  ASSERT_EQ(boxes.size(), 2u);
  auto drag = [&](gui::Vec2 from, gui::Vec2 to) {
    frame({gui::event::PointerMoved{from}});
    frame({gui::event::PointerButtonEvent{from, gui::PointerButton::Primary, true, {}}});
    for (int i = 1; i <= 4; ++i) frame({gui::event::PointerMoved{from + (to - from) * (static_cast<float>(i) / 4)}});
    frame({gui::event::PointerButtonEvent{to, gui::PointerButton::Primary, false, {}}});
    frame();
  };
  const gui::Vec2 first = boxes[0].center(), second = boxes[1].center();
  drag(first, second);
  EXPECT_TRUE(s.app.reduce_motion);
  EXPECT_TRUE(s.app.config_auto_update);
  drag(second, first);
  EXPECT_FALSE(s.app.reduce_motion);
  EXPECT_FALSE(s.app.config_auto_update);
  // One click toggles once; hovering after the release changes nothing.
  frame({gui::event::PointerMoved{first}});
  frame({gui::event::PointerButtonEvent{first, gui::PointerButton::Primary, true, {}}});
  frame({gui::event::PointerButtonEvent{first, gui::PointerButton::Primary, false, {}}});
  frame({gui::event::PointerMoved{second}});
  frame();
  EXPECT_TRUE(s.app.reduce_motion);
  EXPECT_FALSE(s.app.config_auto_update);
}

TEST(ExtraWindows, AutoUpdateRefreshesTheConfigurationEveryTwoSeconds) {
  Shell s;
  int runs = 0;
  s.app.seams.run_ui_command = [&](SoundApp&, std::string_view id,
                                   const json::Value& p) -> std::optional<std::expected<json::Value, std::string>> {
    if (id != "window.config_update") return std::nullopt;
    EXPECT_EQ(p, J("{}"));
    ++runs;
    return std::unexpected("dropped");
  };
  auto at = [&](double t) {
    gui::RawInput in;
    in.time = t;
    in.screen_rect = {{0, 0}, {800, 600}};
    s.ctx.run(in, [&](gui::Context& c) { extra_windows::show(s.app, c); });
  };
  s.app.config_auto_update = true;
  at(5);  // no configuration: nothing
  EXPECT_EQ(runs, 0);
  s.app.state.configurations.push_back({"Configuration 1", std::make_shared<const json::Value>(json::Value::object())});
  for (double t = 5; t <= 15; t += 0.25) at(t);
  EXPECT_EQ(runs, 6);  // at 5, 7, 9, 11, 13 and 15
  EXPECT_EQ(s.app.state.status, "");
}


// Sixty seconds of the timed refresh through the menus' runner: the settings keep their size
// (a snapshot does not nest the ones before it).
TEST(ExtraWindows, AutoUpdateForAMinuteKeepsTheSettingsSize) {
  Shell s;
  s.app.seams.run_ui_command = menus::run_ui_command;
  ASSERT_TRUE(s.app.run("window.config_new", J("{}")));
  s.app.config_auto_update = true;
  std::vector<std::size_t> sizes;
  for (double t = 0; t <= 60; t += 0.5) {
    gui::RawInput in;
    in.time = t;
    in.screen_rect = {{0, 0}, {800, 600}};
    s.ctx.run(in, [&](gui::Context& c) { extra_windows::show(s.app, c); });
    sizes.push_back(json::to_text(s.app.state.for_file()).size());
  }
  ASSERT_EQ(s.app.state.configurations.size(), 1u);
  // From the first refresh on, every refresh writes a snapshot of the same size.
  EXPECT_TRUE(std::all_of(sizes.begin() + 4, sizes.end(), [&](std::size_t n) { return n == sizes[4]; }))
      << sizes[4] << " then " << sizes.back();
}

}  // namespace
}  // namespace zadoziv::test
