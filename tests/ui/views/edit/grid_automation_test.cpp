// Grid lines (overlays from the greys, thresholds, caps, order) and automation lanes
// (ids, ranges, the drawing of curves, points and labels).

#include <gtest/gtest.h>

#include <cmath>

#include "dsp/plugins/builtins.hpp"
#include "lanes_support.hpp"
#include "ui/look/theme.hpp"
#include "ui/views/edit/automation.hpp"
#include "ui/views/edit/grid_lines.hpp"

namespace zadoziv::test {
namespace {

using K = gui::ShapeRecord::Kind;

std::vector<gui::ShapeRecord> shapes(LaneFixture& f, const std::function<void(const gui::Painter&)>& draw) {
  gui::RawInput in;
  in.screen_rect = {{0, 0}, {1000, 700}};
  return f.ctx.run(std::move(in), [&](gui::Context& c) { c.central_panel([&](gui::Ui& ui) { draw(ui.painter()); }); })
      .shapes;
}

TEST(GridLines, OverlaysFromTheGreys) {
  EXPECT_EQ(edit_window::bar_line_color(true), gui::Color32::premultiplied(0, 0, 0, 55));
  EXPECT_EQ(edit_window::bar_line_color(false), gui::Color32::premultiplied(36, 36, 36, 36));
  EXPECT_EQ(edit_window::grid_line_color(true), gui::Color32::premultiplied(0, 0, 0, 25));
  EXPECT_EQ(edit_window::grid_line_color(false), gui::Color32::premultiplied(19, 19, 19, 19));
  // Over its reference each overlay gives the target's mean grey (within rounding).
  const auto over = [](gui::Color32 top, gui::Color32 ref) {
    return top.r + ref.r * (255 - top.a) / 255.0;
  };
  EXPECT_NEAR(over(edit_window::bar_line_color(true), gui::Color32::rgb(0xD2, 0xD4, 0xD8)) + 2,
              (0xA2 + 0xA6 + 0xAC) / 3.0 + 2, 2.5);
  EXPECT_EQ(edit_window::grey_overlay(gui::Color32::rgb(9, 9, 9), gui::Color32::rgb(0, 0, 0)),
            gui::Color32::premultiplied(9, 9, 9, 9));
  EXPECT_EQ(edit_window::grey_overlay(gui::Color32::rgb(0, 0, 0), gui::Color32::rgb(0, 0, 0)),
            gui::Color32::premultiplied(0, 0, 0, 0));
}

// Lines by zoom: a bar is 96000 samples, the grid 6000 (1/16) or a count of samples.
TEST(GridLines, ThresholdsCapsAndPlaces) {
  struct Case {
    double spp;
    bool grid_lines;
    std::optional<std::int64_t> grid_samples;
    float x1;
    std::size_t bars, grids;
  };
  const Case cases[] = {
      {16000, true, {}, 900, 0, 0},           // a bar spans 6 points: none at all
      {15999, true, {}, 900, 134, 0},         // just over: every bar in view; the grid hidden
      {100, true, 700, 900, 1, 0},            // a grid step of 7 points: hidden
      {100, true, 701, 900, 1, 115},          // 7.01 points: shown
      {100, false, 701, 900, 1, 0},           // grid lines off: bars only
      {857.142857, true, {}, 900, 8, 115},    // 1/16 just over 7 points
      {96000.0 / 7 - 1, true, {}, 20100, 600, 0},  // more bars than the cap: the first 600
      {1, true, 8, 20100, 1, 2000},           // more grid lines than the cap
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.spp << " grid " << c.grid_lines);
    LaneFixture f;
    f.edit([&](session::Session& s) {
      s.edit.zoom.samples_per_px = c.spp;
      s.edit.grid_lines = c.grid_lines;
      if (c.grid_samples) s.edit.grid = grid::GridValue::samples(*c.grid_samples);
    });
    theme::LIGHT_THEME = false;
    const auto out = shapes(f, [&](const gui::Painter& p) { edit_window::grid_lines(p, f.session(), 100, c.x1, 50, 130); });
    std::size_t bars = 0, grids = 0;
    bool bars_first = true;
    for (const auto& s : out) {
      ASSERT_EQ(s.kind, K::Rect);  // a line 1 point wide
      EXPECT_EQ(s.bounds.min.y, 50);
      EXPECT_EQ(s.bounds.max.y, 130);
      EXPECT_FLOAT_EQ(s.bounds.width(), 1);
      const double x = s.bounds.center().x;
      if (s.fill == edit_window::bar_line_color(false)) {
        bars_first = bars_first && grids == 0;
        // x = x0 + line / spp, the lines in order from the range start.
        EXPECT_NEAR(x, 100 + static_cast<double>(bars) * 96000 / c.spp, 0.01);
        ++bars;
      } else {
        EXPECT_EQ(s.fill, edit_window::grid_line_color(false));
        ++grids;
      }
    }
    EXPECT_EQ(bars, c.bars);
    EXPECT_EQ(grids, c.grids);
    EXPECT_TRUE(bars_first);
  }
}

TEST(Automation, IdsAndRanges) {
  using automation::AutoParam;
  const std::pair<AutoParam, std::string> ids[] = {
      {AutoParam::volume(), "volume"},          {AutoParam::pan(0), "pan"},
      {AutoParam::pan(1), "pan2"},              {AutoParam::pan(3), "pan2"},
      {AutoParam::mute(), "mute"},              {AutoParam::send_level(0), "send_a_level"},
      {AutoParam::send_pan(1), "send_b_pan"},   {AutoParam::send_mute(2), "send_c_mute"},
      {AutoParam::plugin(0, "cutoff"), "plugin:a:cutoff"}, {AutoParam::send_level(25), "send_z_level"},
      {AutoParam::send_level(26), "send_26_level"},  // past "z": its number, which reads back
      {*AutoParam::parse("pan1"), "pan"},
  };
  for (const auto& [p, id] : ids) {
    EXPECT_EQ(edit_window::automation_id(p), id);
    EXPECT_EQ(AutoParam::parse(id), id == "pan2" ? std::optional(AutoParam::pan(1)) : std::optional(p)) << id;
  }
  // Plug-in ranges: a built-in's own parameter; (0, 1) otherwise.
  const dsp::PluginInfo& info = *dsp::plugins::builtins()[0].info;
  ASSERT_FALSE(info.params.empty());
  const dsp::ParamInfo& param = info.params.back();
  std::vector<std::optional<mixer::Insert>> inserts(3);
  inserts[0] = mixer::Insert::make(info.id);
  inserts[1] = mixer::Insert::make("clap:com.example.hosted");
  using Range = std::pair<float, float>;
  EXPECT_EQ(edit_window::plugin_range(inserts, AutoParam::plugin(0, param.id)), Range(param.min, param.max));
  EXPECT_NE(Range(param.min, param.max), Range(0, 1));
  EXPECT_EQ(edit_window::plugin_range(inserts, AutoParam::plugin(0, "no such parameter")), Range(0, 1));
  EXPECT_EQ(edit_window::plugin_range(inserts, AutoParam::plugin(1, param.id)), Range(0, 1));  // hosted
  EXPECT_EQ(edit_window::plugin_range(inserts, AutoParam::plugin(2, param.id)), Range(0, 1));  // empty
  EXPECT_EQ(edit_window::plugin_range(inserts, AutoParam::plugin(9, param.id)), Range(0, 1));  // missing
  EXPECT_EQ(edit_window::plugin_range(inserts, AutoParam::volume()), Range(0, 1));
}

// A lane of 80 points, x 100 to 900, 100 samples per point: a volume value v is drawn at
// y 66 - v (-60 dB at 126, +12 at 54).
struct Drawn {
  std::vector<gui::Vec2> curve;
  std::vector<gui::Vec2> circles;
  std::optional<gui::ShapeRecord> label;
};
Drawn draw(LaneFixture& f, const automation::AutoParam& param, const std::vector<automation::AutomationPoint>& points,
           std::int64_t scroll = 0, bool light = false) {
  if (!points.empty()) f.track_mut(f.track).lane_mut(param).points = points;
  theme::LIGHT_THEME = light;
  const auto out = shapes(f, [&](const gui::Painter& p) {
    edit_window::draw_automation(p, scroll, *f.session().track(f.track), param, kLane, 100, 100);
  });
  theme::LIGHT_THEME = false;
  Drawn d;
  const auto colors = edit_window::automation_colors(light);
  for (const auto& s : out) {
    if (s.kind == K::Path || s.kind == K::Line) {
      EXPECT_EQ(s.stroke, (gui::Stroke{1.5f, colors.curve}));
      d.curve = s.points;
    }
    if (s.kind == K::Circle) {
      EXPECT_EQ(s.radius, 3);
      EXPECT_EQ(s.fill, colors.point);
      EXPECT_EQ(s.stroke, (gui::Stroke{1.5f, colors.curve}));
      d.circles.push_back(s.points.front());
    }
    if (s.kind == K::Text) {
      EXPECT_EQ(s.fill, colors.label);
      d.label = s;
    }
  }
  return d;
}

void expect_points(const std::vector<gui::Vec2>& got, const std::vector<gui::Vec2>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_NEAR(got[i].x, want[i].x, 1e-3) << i;
    EXPECT_NEAR(got[i].y, want[i].y, 1e-3) << i;
  }
}

TEST(Automation, Drawing) {
  using automation::AutoParam;
  using P = std::vector<gui::Vec2>;
  struct Case {
    const char* name;
    AutoParam param;
    std::vector<automation::AutomationPoint> points;
    std::int64_t scroll;
    P curve, circles;
  };
  const Case cases[] = {
      // No lane: flat at the fader's volume (-24 dB).
      {"no lane", AutoParam::volume(), {}, 0, {{100, 90}, {900, 90}}, {}},
      // The only point left of the view: flat at its value, no circle.
      {"left of view", AutoParam::volume(), {{10000, -12}}, 50000, {{100, 78}, {900, 78}}, {}},
      // A point on the left edge: a circle, but no vertex of its own.
      {"on the edge", AutoParam::volume(), {{0, 12}, {40000, 0}}, 0, {{100, 54}, {500, 66}, {900, 66}},
       {{100, 54}, {500, 66}}},
      // Out-of-range values clamp to the lines; the right edge interpolates toward the
      // point past it (-60 + 72 * 40000 / 55000 dB at 80000); that point gets no circle.
      {"clamped", AutoParam::volume(), {{0, -90}, {20000, 30}, {40000, -60}, {95000, 12}}, 0,
       {{100, 126}, {300, 54}, {500, 126}, {900, 66 - (-60 + 72.0f * 40000 / 55000)}},
       {{100, 126}, {300, 54}, {500, 126}}},
      // A mute lane: sloped segments between its points, steps at the edges.
      {"mute", AutoParam::mute(), {{20000, 0}, {60000, 1}}, 30000, {{100, 126}, {400, 54}, {900, 54}}, {{400, 54}}},
      {"volume between", AutoParam::volume(), {{20000, -60}, {60000, 12}}, 30000,
       {{100, 108}, {400, 54}, {900, 54}}, {{400, 54}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LaneFixture f;
    f.track_mut(f.track).mixer.volume_db = -24;
    const Drawn d = draw(f, c.param, c.points, c.scroll);
    expect_points(d.curve, c.curve);
    expect_points(d.circles, c.circles);
    ASSERT_TRUE(d.label);
    EXPECT_EQ(d.label->text, c.param.label());
    EXPECT_EQ(d.label->font_size, 10);
    EXPECT_NEAR(d.label->bounds.min.x, 106, 1e-3);
    EXPECT_NEAR(d.label->bounds.center().y, 59, 0.5);
  }
  // The light look's colours; a long lane draws only what is in view.
  LaneFixture f;
  std::vector<automation::AutomationPoint> many;
  for (std::int64_t i = 0; i < 100000; ++i) many.push_back({i * 10, static_cast<float>(i % 7) - 30});
  const Drawn d = draw(f, AutoParam::volume(), many, 200000, true);
  EXPECT_EQ(d.curve.size(), 8000u - 1 + 2);  // the points at x 100 to 900, both exclusive
  EXPECT_EQ(d.circles.size(), 8000u + 2 * 40 - 1);  // within 4 points of the lane
}

}  // namespace
}  // namespace zadoziv::test
