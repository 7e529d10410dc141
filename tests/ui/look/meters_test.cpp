// The level widgets: the meter and fader laws against a python3 transcription, the
// fader's layout and gestures (as rules and in scripted headless frames), the meter's
// bands, ticks and peak line, the row of meters, the scale and the groove.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

#include "gui/app.hpp"
#include "gui_support.hpp"
#include "look_support.hpp"
#include "support/support.hpp"
#include "ui/look/meters.hpp"

namespace zadoziv::test {
namespace {

using gui::Color32;
using gui::Rect;
using K = gui::ShapeRecord::Kind;
// Non-finite inputs are part of the contract under test: the laws must map them to ordinary ends
// of their ranges, such as position 0 for NaN and 1 for infinity.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// ---------------------------------------------------------------------------
// Laws.

struct LawCase {
  // Selects the formula on the python3 side: "meter", "fader", "inverse" or "level". The same text
  // picks the tolerance when the answers are compared.
  std::string law;
  float in;
  // The C++ result. It is not written to the script's input; it is matched with the answer by
  // index alone.
  float got;
};

// Runs the oracle over the cases; its answers in order.
std::vector<double> oracle(const std::vector<LawCase>& cases) {
  const auto dir = testing::scratch_dir("levels_oracle");
  std::string input;
  // Nine significant digits identify a 32-bit float exactly, so python3 computes from the same
  // value as the C++ law and not from a rounded neighbour.
  for (const LawCase& c : cases) input += fmt::format("{} {:.9g}\n", c.law, c.in);
  testing::write_text(dir / "in.txt", input);
  const auto r = testing::run(fmt::format("python3 {}/levels_oracle.py < {}", ZADOZIV_LOOK_TEST_DIR,
                                          testing::shell_quote((dir / "in.txt").string())));
  // This function returns a value, so it cannot use ASSERT. A failed run is reported here, and the
  // caller's size check then stops the test.
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<double> out;
  std::istringstream lines(r.out);
  // One number per line. std::stod also reads "inf" and "nan", and throws on a line that does not
  // start with a number.
  for (std::string line; std::getline(lines, line);) out.push_back(std::stod(line));
  return out;
}

TEST(LevelLaws, AgreeWithThePythonTranscription) {
  ASSERT_TRUE(testing::have_tool("python3"));
  std::vector<float> dbs;
  for (int i = 0; i <= 25000; ++i) dbs.push_back(static_cast<float>((i - 20000) / 100.0));  // -200 .. +50
  // Values on and just beside the ends and joins of the laws, which the even steps of 0.01 dB
  // could pass over or hit from one side only.
  for (float x : {kNaN, kInf, -kInf, -144.0f, -143.99f, -80.0f, -79.999f, -24.0f, 12.0f, 12.001f}) dbs.push_back(x);
  std::vector<float> positions;
  for (int i = 0; i <= 10000; ++i) positions.push_back(static_cast<float>(i / 10000.0));
  for (float x : {kNaN, kInf, -kInf, -0.5f, 1.5f, 1e-30f, 1e-7f, 0.2499999f}) positions.push_back(x);
  std::vector<float> levels;
  // The levels come from the same dB list, so they inherit its extremes: minus infinity becomes 0,
  // while infinity and NaN stay as they are.
  for (float db : dbs) levels.push_back(std::pow(10.0f, db / 20));
  // SILENT_LEVEL and the next float above it stand on the two sides of the silence threshold, and
  // -1 is a level that has no logarithm.
  for (float x : {0.0f, widgets::SILENT_LEVEL, std::nextafter(widgets::SILENT_LEVEL, 1.0f), -1.0f, 1.0f}) levels.push_back(x);

  std::vector<LawCase> cases;
  for (float db : dbs) {
    cases.push_back({"meter", db, widgets::meter_fraction(db)});
    cases.push_back({"fader", db, widgets::fader_position(db)});
  }
  for (float p : positions) cases.push_back({"inverse", p, widgets::fader_db(p)});
  for (float x : levels) cases.push_back({"level", x, widgets::level_db(x)});
  const std::vector<double> want = oracle(cases);
  // The loop below pairs answers with cases by index, so a missing line must stop the test before
  // it reads past the end.
  ASSERT_EQ(want.size(), cases.size());
  int bad = 0;
  // Stops after ten mismatches, because a wrong law would otherwise report tens of thousands of
  // them.
  for (std::size_t i = 0; i < cases.size() && bad < 10; ++i) {
    const LawCase& c = cases[i];
    // Fractions to 1e-6; dB to 1e-4 (a float near 144 is good to about 1.5e-5).
    const double tol = c.law == "meter" || c.law == "fader" ? 1e-6 : 1e-4;
    // Infinity minus infinity is NaN and would fail any tolerance, so infinite answers are
    // compared for equality. A NaN on either side counts as a mismatch.
    const bool same = std::isinf(want[i]) ? c.got == want[i] : std::abs(c.got - want[i]) <= tol;
    if (!same) ++bad;
    EXPECT_TRUE(same) << c.law << "(" << c.in << ") = " << c.got << ", python3 says " << want[i];
  }
}

TEST(LevelLaws, MarkedPointsAndRoundTrip) {
  const std::pair<float, float> fader_points[] = {
      {-200, 0}, {-144, 0}, {-60, 0.137965f}, {-24, 0.25f}, {0, 0.75f}, {12, 1}, {40, 1}, {kInf, 1}, {kNaN, 0}};
  // The position is held within 0 to 1: 40 dB and infinity stop at the top, and NaN goes to the
  // bottom like silence.
  for (auto [db, p] : fader_points) EXPECT_NEAR(widgets::fader_position(db), p, 1e-6) << db;
  const std::pair<float, float> meter_points[] = {{-80, 0}, {-60, 0.05f}, {-40, 0.1f}, {-20, 0.3f}, {0, 1}, {6, 1}};
  for (auto [db, m] : meter_points) EXPECT_NEAR(widgets::meter_fraction(db), m, 1e-7) << db;
  // Position -> dB -> position.
  for (int i = 0; i <= 100000; ++i) {
    const float p = static_cast<float>(i / 100000.0);
    // ASSERT ends the test at the first bad position instead of printing up to 100001 failures.
    ASSERT_NEAR(widgets::fader_position(widgets::fader_db(p)), p, 1e-6) << p;
  }
  EXPECT_EQ(widgets::fader_db(0), widgets::SILENCE_DB);
  EXPECT_EQ(widgets::fader_db(1), 12.0f);
  // The threshold itself already counts as silence; a level has to be above it to get a dB value
  // of its own.
  EXPECT_EQ(widgets::level_db(widgets::SILENT_LEVEL), widgets::SILENCE_DB);
  EXPECT_EQ(widgets::level_db(kNaN), widgets::SILENCE_DB);
}

TEST(LevelColours, TickIsTheTextAtSeventyPercentAndDimBandsScaleEveryByte) {
  // The alpha is 70 percent of 255, 178.5, rounded up to 179. The colour bytes are premultiplied
  // and therefore scaled along with it.
  EXPECT_EQ(widgets::level_colors(true).scale_tick, Color32::premultiplied(48, 49, 53, 179));
  EXPECT_EQ(widgets::level_colors(false).scale_tick, Color32::premultiplied(105, 105, 106, 179));
  for (bool light : {false, true}) EXPECT_EQ(widgets::meter_dim_factor(widgets::level_colors(light).background), 0.18);
  // 200 / 255 is about 0.78, above the 0.5 limit, so the factor drops to 0.08; 127 / 255 is about
  // 0.498 and stays on the dark side.
  EXPECT_EQ(widgets::meter_dim_factor(Color32::rgb(200, 200, 200)), 0.08);
  EXPECT_EQ(widgets::meter_dim_factor(Color32::rgb(127, 127, 127)), 0.18);  // luminance 0.5 or less
}

// ---------------------------------------------------------------------------
// Fader layout and gestures.

TEST(FaderLayout, LabelsNeedTenPointsAndSkipWithinNine) {
  struct Case {
    Rect r;
    float cap_width;
    std::vector<std::string_view> labels;
  };
  // The marks from the top of the slot downwards. "12" and "6" are gains above 0 dB, while the
  // numbers after "0" stand for negative dB.
  const std::vector<std::string_view> all = {"12", "6", "0", "5", "10", "15", "20", "30", "40", "60"};
  const Case cases[] = {
      // 40 wide: cap 16, labels end at cx - 9, 11 points from the left edge.
      {{{0, 0}, {40, 240}}, 16, {"12", "6", "0", "5", "10", "15", "20", "30", "60"}},
      {{{0, 0}, {40, 140}}, 16, {"12", "6", "0", "5", "10", "15", "20", "30"}},
      {{{0, 0}, {40, 1040}}, 16, all},
      // 38 wide: 10 points exactly; 37: 9.5, no labels.
      {{{5, 0}, {43, 240}}, 16, {"12", "6", "0", "5", "10", "15", "20", "30", "60"}},
      {{{5, 0}, {42, 240}}, 16, {}},
      // Wider caps: 0.4 w up to 18.
      {{{0, 0}, {44, 240}}, 17.6f, {"12", "6", "0", "5", "10", "15", "20", "30", "60"}},
      {{{0, 0}, {80, 240}}, 18, {"12", "6", "0", "5", "10", "15", "20", "30", "60"}},
  };
  for (const Case& c : cases) {
    // The cap is 0.4 of the width, held between 16 and 18: 44 gives 17.6, 80 would give 32 and
    // stops at 18, and 38 would give 15.2 and is raised to 16.
    const widgets::FaderLayout f = widgets::fader_layout(c.r);
    EXPECT_FLOAT_EQ(f.cap_width, c.cap_width);
    std::vector<std::string_view> got;
    for (const auto& m : f.marks)
      if (m.labelled) got.push_back(m.label);
    // A crowded mark loses its label but stays in the list, so the labelled ones are picked out
    // first. On the 200-point slot "40" goes and "60" stays.
    EXPECT_EQ(got, c.labels) << c.r.width() << " x " << c.r.height();
    // Ticks at every mark; the slot 20 points inside both ends.
    EXPECT_FLOAT_EQ(f.top, c.r.min.y + 20);
    EXPECT_FLOAT_EQ(f.marks[0].y, f.top);
    // Mark 2 is 0 dB, which the fader law puts at 0.75 of the slot. Positions are measured from
    // the bottom while y grows downwards, hence the subtraction.
    EXPECT_FLOAT_EQ(f.marks[2].y, f.bottom - 0.75f * f.length);
  }
}

TEST(FaderGesture, Table) {
  using In = widgets::FaderInput;
  // Slot length in points. A drag turns the gain into a position, subtracts dy / len and converts
  // back: from 0 dB, 50 points down give 0.75 - 50 / 200 = 0.5.
  const float len = 200;
  struct Case {
    const char* name;
    float gain;
    In in;
    // Empty means the gesture returns no value at all, which differs from returning the old gain:
    // a drag frame without movement does return it.
    std::optional<float> want;
  };
  const Case cases[] = {
      {"nothing", -6, {}, std::nullopt},
      {"double click", -30, {.double_clicked = true}, 0.0f},
      {"Alt activation", -144, {.alt_activated = true}, 0.0f},
      {"still drag frame keeps the value", -6, {.dragged = true}, -6.0f},
      {"50 down from 0 dB: a quarter of the slot", 0, {.dragged = true, .dy = 50}, widgets::fader_db(0.5f)},
      {"fine: a tenth", 0, {.dragged = true, .dy = 50, .fine = true}, widgets::fader_db(0.725f)},
      {"past the bottom", 0, {.dragged = true, .dy = 1000}, -144.0f},
      {"past the top", -50, {.dragged = true, .dy = -1000}, 12.0f},
      {"at the top, further up", 12, {.dragged = true, .dy = -5}, 12.0f},
  };
  for (const Case& c : cases) {
    const auto got = widgets::fader_gesture(c.gain, len, c.in);
    // Checked first because a mismatch would make the comparison below dereference an empty
    // optional.
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.name;
    if (got) {
      // A tolerance is needed because a dragged gain goes to a position and back, which can change
      // its last digits.
      EXPECT_NEAR(*got, *c.want, 1e-4) << c.name;
    }
  }
}

// Faders 40 points tall or less have no slot length to divide by: drags divide by 1, stay
// finite and follow the pointer, and a frame without movement keeps the gain.
TEST(FaderGesture, ShortFadersStayFiniteAndFollowThePointer) {
  for (float h : {40.0f, 20.0f, 0.0f}) {
    const widgets::FaderLayout f = widgets::fader_layout({{0, 0}, {40, h}});
    // The length is left as computed, so it is 0 for a height of 40 and -20 for a height of 20.
    // Gestures must therefore take drag_length, which does not go below 1 here.
    EXPECT_FLOAT_EQ(f.length, h - 40);
    EXPECT_EQ(f.drag_length, 1.0f);
    for (float gain : {-144.0f, -30.0f, 0.0f, 12.0f}) {
      const auto still = widgets::fader_gesture(gain, f.drag_length, {.dragged = true, .dy = 0});
      EXPECT_NEAR(*still, gain, 1e-4) << h;
      // With a drag length of 1, a hundredth of a point moves the position by 0.01, for instance
      // from 0.75 to 0.74 at 0 dB.
      const float down = *widgets::fader_gesture(gain, f.drag_length, {.dragged = true, .dy = 0.01f});
      const float up = *widgets::fader_gesture(gain, f.drag_length, {.dragged = true, .dy = -0.01f});
      EXPECT_TRUE(std::isfinite(down) && std::isfinite(up));
      // At -144 dB the position is already 0, so a drag down has no lower value to reach. The
      // check at 12 dB skips the top for the same reason.
      if (gain > -144) {
        EXPECT_LT(down, gain) << h << " " << gain;
      }
      if (gain < 12) {
        EXPECT_GT(up, gain) << h << " " << gain;
      }
    }
  }
}

// A fader in a window of scripted frames; the caller keeps the gain it returns.
struct FaderRig {
  // The frame callback reads this on each run, so a test may replace it before its first frame.
  Rect rect{{100, 50}, {140, 290}};  // slot 200 points long, from y 70 to 270
  // Each returned value is stored here and passed in on the next frame, so the small moves of a
  // drag add up.
  float gain = 0;
  // One entry per run of the panel callback, empty when the fader gave no value. Tests count back
  // from the end to find the frames of a gesture.
  std::vector<std::optional<float>> returned;
  // The callback captures this, so the rig must stay where it was built. The member stands last so
  // that the fields the callback uses exist before it and outlive it.
  gui::Headless h{gui::test::make_app([this](gui::Context& c) {
    c.central_panel([&](gui::Ui& ui) {
      const auto v = widgets::fader(ui, rect, gui::Id::make("fader"), gain);
      returned.push_back(v);
      if (v) gain = *v;
    });
  })};
  gui::FrameOutput frame(std::vector<gui::Event> events = {}) { return h.step(std::move(events)); }
  // A press at (x, y), moves by (0, dy) each frame, and a release.
  void drag(float x, float y, std::initializer_list<float> dys, gui::Modifiers m = {}) {
    // The pointer arrives in a frame of its own, so the fader is already under it when the press
    // comes.
    frame({gui::test::move(x, y)});
    frame({gui::test::press(x, y, gui::PointerButton::Primary, m)});
    // y accumulates, so each entry of dys is a step from the previous frame and the release below
    // lands on the final position.
    for (float dy : dys) frame({gui::test::move(x, y += dy)});
    frame({gui::test::release(x, y, gui::PointerButton::Primary, m)});
    // Lets a second pass, so that a following press is not close enough to this one to be taken
    // for a double click, which would reset the gain to 0 dB.
    h.step({}, h.time() + 1);
  }
};

TEST(FaderFrames, DragsPinAtBothEndsAndReturnEveryFrame) {
  FaderRig rig;
  rig.frame();
  // The slot starts 20 points below the top edge and 0 dB lies a quarter of its length down: 50 +
  // 20 + 50 = 120.
  const float cap = rig.rect.min.y + 20 + 0.25f * 200;  // 0 dB
  rig.drag(120, cap, {10, 10, 0, 500});
  // The drag starts past the 4-point threshold; from then on every frame gives a value,
  // the still one included.
  std::vector<std::optional<float>> during(rig.returned.end() - 6, rig.returned.end() - 2);
  ASSERT_TRUE(during[0] && during[1] && during[2] && during[3]);
  // The full 10 points count, including those spent on crossing the threshold: 0.75 - 10 / 200 =
  // 0.70.
  EXPECT_NEAR(*during[0], widgets::fader_db(0.70f), 1e-4);
  EXPECT_NEAR(*during[1], widgets::fader_db(0.65f), 1e-4);
  // Exact equality: a still frame must hand back the same gain, or a held fader would creep.
  EXPECT_EQ(*during[2], *during[1]);
  EXPECT_EQ(*during[3], -144.0f);
  EXPECT_EQ(rig.gain, -144.0f);
  // The press at y 285 is below the slot's end at 270 but inside the rectangle. A drag is
  // relative, so it can start there; 10 points up give 0.05 and the long move runs into the top.
  rig.drag(120, 285, {-10, -1000});
  EXPECT_EQ(rig.gain, 12.0f);
  EXPECT_FALSE(rig.frame().widgets.empty());
  // With the button up, the fader returns nothing again and leaves the gain to the caller.
  EXPECT_FALSE(rig.returned.back());
}

TEST(FaderFrames, CtrlOrCmdMovesTenTimesLess) {
  // Two forms of the modifier must work: ctrl together with command, and mac_cmd alone.
  for (gui::Modifiers m : {gui::Modifiers{.ctrl = true, .command = true}, gui::Modifiers{.mac_cmd = true}}) {
    FaderRig plain, fine;
    plain.frame();
    fine.frame();
    plain.drag(120, 150, {20, 20});
    fine.drag(120, 150, {20, 20}, m);
    // 40 points on a 200-point slot are 0.2 of the travel; the fine drag makes 0.02 of the same
    // movement. The positions are compared because equal steps there are unequal in dB.
    EXPECT_NEAR(widgets::fader_position(plain.gain), 0.75f - 0.2f, 1e-5);
    EXPECT_NEAR(widgets::fader_position(fine.gain), 0.75f - 0.02f, 1e-5);
  }
}

TEST(FaderFrames, DoubleClickAltClickAndAltActivationGiveZero) {
  using gui::test::key;
  using gui::test::press;
  using gui::test::release;
  const gui::Modifiers alt{.alt = true};
  struct Case {
    const char* name;
    std::vector<gui::Event> events;
    // Empty means that the gain has to stay at the -20 dB set before the events.
    std::optional<float> want;
  };
  const Case cases[] = {
      {"double click", {press(120, 100), release(120, 100), press(120, 100), release(120, 100)}, 0.0f},
      {"one click", {press(120, 100), release(120, 100)}, std::nullopt},
      {"Alt-click", {press(120, 100, gui::PointerButton::Primary, alt), release(120, 100, gui::PointerButton::Primary, alt)},
       0.0f},
      {"secondary click", {press(120, 100, gui::PointerButton::Secondary), release(120, 100, gui::PointerButton::Secondary)},
       std::nullopt},
      // Focused by a click first.
      {"Alt+Enter", {press(120, 100), release(120, 100), key(gui::Key::Enter, true, alt)}, 0.0f},
      {"Alt+Space", {press(120, 100), release(120, 100), key(gui::Key::Space, true, alt)}, 0.0f},
      {"Enter alone", {press(120, 100), release(120, 100), key(gui::Key::Enter)}, std::nullopt},
  };
  for (const Case& c : cases) {
    FaderRig rig;
    // A start away from 0 dB makes the reset visible.
    rig.gain = -20;
    rig.frame({gui::test::move(120, 100)});
    // The whole sequence goes in as one frame, so presses and releases must be handled in order
    // within it. The settling frames afterwards let any late result reach the gain.
    rig.h.step(c.events);
    rig.h.settle();
    EXPECT_EQ(rig.gain, c.want.value_or(-20.0f)) << c.name;
  }
}

TEST(FaderFrames, ShortFadersDragWithThePointer) {
  for (float h : {40.0f, 20.0f}) {
    FaderRig rig;
    rig.rect = {{100, 100}, {140, 100 + h}};
    rig.gain = -10;
    rig.frame();
    const float y = 100 + h / 2;
    // 6 points are past the 4-point drag threshold. With a drag length of 1 they subtract 6 from
    // the position, which is then held at 0.
    rig.drag(120, y, {6, 0});
    EXPECT_EQ(rig.gain, -144.0f) << h;  // 6 points on a 1-point slot: the bottom
    // Set back so that the upward drag has to travel by itself; the callback reads the new gain on
    // the next frame.
    rig.gain = -10;
    rig.drag(120, y, {-5, 0});
    EXPECT_EQ(rig.gain, 12.0f) << h;
    for (const auto& v : rig.returned)
      if (v) {
        EXPECT_TRUE(std::isfinite(*v));
      }
  }
}

// The drawing: slot, ticks and labels where the layout puts them, the cap on the value.
TEST(FaderFrames, DrawsTheLayout) {
  for (bool light : {false, true}) {
    // Switches the global theme flag for one pass of the loop. The destructor puts it back to
    // dark, so later tests do not inherit the light look.
    LookScope look(light);
    FaderRig rig;
    rig.gain = -10;
    const gui::FrameOutput out = rig.frame();
    // Computed separately from the same rectangle, so the drawing is checked against the layout
    // rule and not against copied coordinates.
    const widgets::FaderLayout f = widgets::fader_layout(rig.rect);
    const widgets::LevelColors& c = widgets::level_colors(light);
    std::vector<std::string> labels;
    int ticks = 0;
    bool slot = false, value_line = false;
    for (const auto& s : out.shapes) {
      if (s.kind == K::Text) {
        labels.push_back(s.text);
        EXPECT_FLOAT_EQ(s.bounds.max.x, f.label_right);
        EXPECT_EQ(s.fill, c.scale_text);
      }
      // Ticks are recognised by colour, each 4 points wide and 1 tall. With the centre at x 120
      // they run from 112 to 116.
      if (s.kind == K::Rect && s.fill == c.scale_tick) {
        ++ticks;
        EXPECT_EQ(s.bounds, (Rect{{f.cx - 8, s.bounds.min.y}, {f.cx - 4, s.bounds.min.y + 1}}));
      }
      // Many shapes are recorded and one must match, so the flags gather over the loop and are
      // tested after it.
      slot |= s.kind == K::Rect && s.fill == c.fader_slot && s.bounds == Rect{{f.cx - 2, f.top}, {f.cx + 2, f.bottom}};
      value_line |= s.fill == Color32::rgb(30, 30, 30) && s.bounds.center().y == f.value_y(-10);
    }
    EXPECT_EQ(labels, (std::vector<std::string>{"12", "6", "0", "5", "10", "15", "20", "30", "60"}));
    // Ten ticks against nine labels: "40" is too close to "30" for text but keeps its tick.
    EXPECT_EQ(ticks, 10);
    EXPECT_TRUE(slot);
    EXPECT_TRUE(value_line);
  }
  // Less than 10 points left of the cap: ticks only.
  FaderRig narrow;
  // 37 points wide puts the label edge 18.5 - 9 = 9.5 points from the left, just under the 10
  // needed.
  narrow.rect = {{100, 50}, {137, 290}};
  int texts = 0, ticks = 0;
  for (const auto& s : narrow.frame().shapes) {
    texts += s.kind == K::Text;
    ticks += s.fill == widgets::level_colors(false).scale_tick;
  }
  EXPECT_EQ(texts, 0);
  EXPECT_EQ(ticks, 10);
}

// ---------------------------------------------------------------------------
// Meters.

float db_level(float db) { return std::pow(10.0f, db / 20); }

TEST(Meter, ZonesTicksAndPeak) {
  const Rect r{{10, 10}, {24, 215}};  // bar from y 15 to 214: 199 tall
  const widgets::LevelColors& c = widgets::level_colors(false);
  const float bottom = 214, height = 199;
  // The colours are premultiplied, so dimming scales the alpha byte along with the other three:
  // 255 * 0.18 = 45.9, stored as 46.
  const auto dim = [](Color32 x) { return x.multiply(0.18); };
  struct Case {
    const char* name;
    float level;
    std::vector<widgets::Band> bands;
  };
  // Zone borders as fractions of the bar: 0.58 is -12 dB and 0.895 is -3 dB, since the top 20 dB
  // take 0.7 of the height (1 - 0.7 * 12 / 20 = 0.58).
  const float g = bottom - 0.58f * height, y = bottom - 0.895f * height, top = 15;
  // The bands are inset by one point on each side of the background, hence x from 11 to 23 in a
  // meter from 10 to 24.
  const auto band = [&](float y0, float y1, Color32 col) { return widgets::Band{{{11, y0}, {23, y1}}, col}; };
  const Case cases[] = {
      {"0 dB lights all three",
       1.0f,
       {band(g, bottom, c.green), band(y, g, c.yellow), band(top, y, c.red)}},
      {"-20 dB: 0.3 of the bar",
       db_level(-20),
       {band(bottom - 0.3f * height, bottom, c.green), band(g, bottom - 0.3f * height, dim(c.green)), band(y, g, dim(c.yellow)),
        band(top, y, dim(c.red))}},
      {"-90 dB: nothing lit", db_level(-90), {band(g, bottom, dim(c.green)), band(y, g, dim(c.yellow)), band(top, y, dim(c.red))}},
      {"-6 dB: into yellow",
       db_level(-6),
       {band(g, bottom, c.green), band(bottom - widgets::meter_fraction(-6) * height, g, c.yellow),
        band(y, bottom - widgets::meter_fraction(-6) * height, dim(c.yellow)), band(top, y, dim(c.red))}},
      {"-3 dB: yellow full, red dim", db_level(-3), {band(g, bottom, c.green), band(y, g, c.yellow), band(top, y, dim(c.red))}},
  };
  for (const Case& k : cases) {
    const widgets::MeterLayout m = widgets::meter_layout(r, false, k.level, k.level, c);
    EXPECT_EQ(m.lamp, (widgets::Band{{{10, 10}, {24, 13}}, c.lamp_dark})) << k.name;
    EXPECT_EQ(m.background, (widgets::Band{{{10, 14}, {24, 215}}, c.background})) << k.name;
    // A zone gives one band when it is wholly lit or wholly dim and two when the level falls
    // inside it. At -20 dB green splits, which makes four bands. The count says how many entries
    // hold data.
    ASSERT_EQ(m.band_count, k.bands.size()) << k.name;
    for (std::size_t i = 0; i < m.band_count; ++i) {
      EXPECT_NEAR(m.bands[i].rect.min.y, k.bands[i].rect.min.y, 1e-4) << k.name << " " << i;
      EXPECT_NEAR(m.bands[i].rect.max.y, k.bands[i].rect.max.y, 1e-4) << k.name << " " << i;
      EXPECT_EQ(m.bands[i].color, k.bands[i].color) << k.name << " " << i;
    }
  }
  // The flag alone lights the lamp: the level is 0 here.
  EXPECT_EQ(widgets::meter_layout(r, true, 0, 0, c).lamp.color, c.red);
  // Over a light background the unlit part is dimmed to 0.08.
  widgets::LevelColors pale = c;
  pale.background = Color32::rgb(230, 230, 230);
  const widgets::MeterLayout over_pale = widgets::meter_layout(r, false, 0, 0, pale);
  ASSERT_EQ(over_pale.band_count, 3u);
  // The factor follows the background colour passed in and not the theme, so changing that one
  // field is enough.
  EXPECT_EQ(over_pale.bands[0].color, c.green.multiply(0.08));
  EXPECT_EQ(over_pale.bands[2].color, Color32::premultiplied(18, 4, 3, 20));
  EXPECT_EQ(dim(c.green), Color32::premultiplied(11, 36, 14, 46));

  // Peak lines: 2 points tall on the peak's fraction, in its zone's colour.
  const std::pair<float, std::optional<Color32>> peaks[] = {
      {-90, std::nullopt}, {-80, std::nullopt}, {-76.1f, std::nullopt}, {-75.9f, c.green}, {-30, c.green},
      {-7.8f, c.yellow}, {-1.5f, c.red}, {0, c.red}, {6, c.red}};
  for (auto [db, colour] : peaks) {
    // The level is 0 throughout, so the peak line depends on the peak alone. It appears from about
    // 0.01 of the bar: -76.1 dB gives 0.00975 and no line, -75.9 dB gives 0.01025 and a line.
    const widgets::MeterLayout m = widgets::meter_layout(r, false, 0, db_level(db), c);
    ASSERT_EQ(m.peak.has_value(), colour.has_value()) << db;
    if (!m.peak) continue;
    EXPECT_EQ(m.peak->color, *colour) << db;
    // The line is centred on the peak's height, so one point lies above it and one below. A peak
    // of 6 dB stays at the top because the fraction stops at 1.
    EXPECT_NEAR(m.peak->rect.center().y, bottom - widgets::meter_fraction(db) * height, 1e-4);
    EXPECT_FLOAT_EQ(m.peak->rect.height(), 2);
  }
}

TEST(Meter, TicksSnapToPixelsAndSkipWithinNine) {
  const widgets::LevelColors& c = widgets::level_colors(true);
  struct Case {
    Rect r;
    // Pixels per point. Ticks snap to whole pixels, not whole points: at 1.5, y 5.2 is pixel 7.8,
    // rounded to 8, which is 16 / 3 points.
    float ppp;
    std::vector<float> ticks;  // in order 0, -5, ... -60 dB, those drawn
  };
  // A bar 120 tall from y 5.2: 0 dB at 5.2, -5 at 26.2, -10 at 47.2, -15 at 68.2, -20 at
  // 89.2, -30 at 101.2, -40 at 113.2 and -60 at 119.2, within 9 of -40.
  const Rect tall{{0, 0.2f}, {10, 126.2f}};
  const Case cases[] = {
      {tall, 1, {5, 26, 47, 68, 89, 101, 113}},
      {tall, 2, {5, 26, 47, 68, 89, 101, 113}},
      {tall, 1.5f, {16.0f / 3, 26, 142.0f / 3, 68, 268.0f / 3, 304.0f / 3, 340.0f / 3}},
      // 40 tall: -5 at 10.95, within 9 of 0 dB; then -10 at 16.9, -15 at 22.85 (skipped),
      // -20 at 28.8; the rest within 9.
      {{{0, 0}, {10, 40}}, 1, {5, 17, 29}},
  };
  for (const Case& k : cases) {
    const widgets::MeterLayout m = widgets::meter_layout(k.r, false, 0, 0, c, k.ppp);
    // Entries past tick_count are not part of the result. The distance of 9 is measured from the
    // last tick drawn: in the 40-tall case -10 dB follows the skipped -5 dB closely but is 11.9
    // below 0 dB, so it stays.
    std::vector<float> got(m.ticks.begin(), m.ticks.begin() + static_cast<std::ptrdiff_t>(m.tick_count));
    ASSERT_EQ(got.size(), k.ticks.size()) << k.r.height() << " at " << k.ppp;
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], k.ticks[i], 1e-4) << k.r.height() << " at " << k.ppp;
  }
}

TEST(Meter, DrawsDimBandsOverTheBackgroundAndNoPeakAtSilence) {
  LookScope look(false);
  const gui::FrameOutput out =
      gui::Headless(gui::test::make_app([](gui::Context& ctx) {
        ctx.central_panel([](gui::Ui& ui) { widgets::meter(ui, {{10, 10}, {24, 215}}, false, 0, 0); });
      })).step();
  const widgets::LevelColors& c = widgets::level_colors(false);
  std::vector<Color32> fills;
  for (const auto& s : out.shapes) fills.push_back(s.fill);
  const Color32 tick = Color32::premultiplied(0, 0, 0, 90);
  // The order is the paint order, so the lamp and background come before the dim bands and the
  // ticks lie on top. This 199-point bar has room for eight ticks, as -60 dB is 9.95 below -40 dB.
  // A peak line would add one more fill.
  const std::vector<Color32> want = {c.lamp_dark,  c.background, c.green.multiply(0.18), c.yellow.multiply(0.18),
                                     c.red.multiply(0.18), tick,  tick, tick, tick, tick, tick, tick, tick};
  EXPECT_EQ(fills, want);
}

TEST(MultiMeter, CellsLabelsAndNothingForNoChannels) {
  const Rect r{{0, 0}, {60, 200}};
  for (std::size_t i = 0; i < 8; ++i) {
    const Rect cell = widgets::multi_meter_cell(r, 8, i);
    // Eight bars share 60 points less seven one-point gaps: 53 / 8 = 6.625, and with the gap each
    // bar starts 7.625 after the one before.
    EXPECT_FLOAT_EQ(cell.width(), 6.625f);
    EXPECT_FLOAT_EQ(cell.min.x, 7.625f * static_cast<float>(i));
    EXPECT_EQ(cell.min.y, 0);
    EXPECT_EQ(cell.max.y, 184);
  }
  // Too many bars for a point each: half-point gaps, and at least half a point wide.
  EXPECT_FLOAT_EQ(widgets::multi_meter_cell({{0, 0}, {24.8f, 50}}, 16, 15).max.x, 24.8f);
  // Nineteen half-point gaps leave 0.5 of the 10 points for twenty bars. The minimum width wins
  // over fitting, so such a row runs past its right edge.
  EXPECT_FLOAT_EQ(widgets::multi_meter_cell({{0, 0}, {10, 50}}, 20, 3).width(), 0.5f);
  // The anchor: half the label's height left of the centre, down to 14 below bottom - 14.
  EXPECT_EQ(widgets::multi_meter_label_anchor({{10, 0}, {20, 184}}, 200, {9, 8}), (gui::Vec2{11, 195}));
  // The text lies on its side, so its length runs along y: 186 + 9 = 195 for the short label,
  // while 186 + 30 is held at the bottom, 200.
  EXPECT_EQ(widgets::multi_meter_label_anchor({{10, 0}, {20, 184}}, 200, {30, 8}), (gui::Vec2{11, 200}));

  LookScope look(true);
  const std::vector<std::string> labels = {"L", "R", "C", "LFE", "Ls", "Rs", "", "Rrs"};
  const float levels[] = {1, 0.5f, 0.1f, 0, 0, 0, 0, 0};
  const auto frame = [&](std::span<const float> lv) {
    return gui::Headless(gui::test::make_app([&](gui::Context& ctx) {
             ctx.central_panel([&](gui::Ui& ui) { widgets::multi_meter(ui, {{100, 50}, {160, 250}}, lv, labels, false); });
           })).step().shapes;
  };
  // The panel may draw shapes of its own, so a row without channels is compared with an empty
  // panel and not with an empty list.
  const auto bare = gui::Headless(gui::test::make_app([](gui::Context& ctx) { ctx.central_panel([](gui::Ui&) {}); }))
                        .step()
                        .shapes;
  EXPECT_EQ(frame({}), bare);
  std::vector<gui::ShapeRecord> texts;
  for (const auto& s : frame(levels))
    if (s.kind == K::Text) texts.push_back(s);
  ASSERT_EQ(texts.size(), 7u);  // the empty label draws nothing
  for (const auto& t : texts) {
    // The index is looked up by text because the empty label leaves a hole: "Rrs" is the seventh
    // text but belongs to bar 7, counted from 0.
    const std::size_t i = static_cast<std::size_t>(std::find(labels.begin(), labels.end(), t.text) - labels.begin());
    const Rect cell = widgets::multi_meter_cell({{100, 50}, {160, 250}}, 8, i);
    EXPECT_EQ(t.bounds.min, widgets::multi_meter_label_anchor(cell, 250, t.bounds.size())) << t.text;
    EXPECT_EQ(t.fill, widgets::level_colors(true).scale_text);
  }
}

// Bars too narrow for labels on their side (12 and 16 bars in a strip's meter area) get
// upright labels in staggered tiers: every bar labelled, under its bar, inside the row, no
// two labels touching, and the bars ending above the tiers.
TEST(MultiMeter, NarrowBarsGetStaggeredUprightLabels) {
  std::vector<std::string> twelve = {"L", "R", "C", "LFE", "Ls", "Rs", "Lrs", "Rrs", "Ltf", "Rtf", "Ltr", "Rtr"};
  std::vector<std::string> sixteen = {"W", "Y", "Z", "X"};
  for (int i = 5; i <= 16; ++i) sixteen.push_back(std::to_string(i));
  struct Case {
    const std::vector<std::string>* labels;
    float width;  // the strip's meter area: 43.5 on a normal strip, 24.8 on a narrow one
  };
  for (const Case& c : {Case{&twelve, 43.5f}, Case{&sixteen, 43.5f}, Case{&twelve, 24.8f}, Case{&sixteen, 24.8f}}) {
    const Rect area{{100, 50}, {100 + c.width, 300}};
    // One level per label, so that the row has as many bars as names.
    const std::vector<float> quiet(c.labels->size(), 0.5f);
    const auto shapes = gui::Headless(gui::test::make_app([&](gui::Context& ctx) {
                          ctx.central_panel([&](gui::Ui& ui) { widgets::multi_meter(ui, area, quiet, *c.labels, false); });
                        })).step().shapes;
    std::vector<gui::ShapeRecord> texts;
    // Collects the lowest edge of the rectangles that start inside the row, to show that the bars
    // end above the highest tier of text.
    float bars_bottom = 0;
    for (const auto& s : shapes) {
      if (s.kind == K::Text) texts.push_back(s);
      else if (s.kind == K::Rect && s.bounds.min.x >= area.min.x) bars_bottom = std::max(bars_bottom, s.bounds.max.y);
    }
    // Text i is taken as the label of bar i below, so a missing label has to stop the test here.
    ASSERT_EQ(texts.size(), c.labels->size()) << c.width;
    for (std::size_t i = 0; i < texts.size(); ++i) {
      const Rect t = texts[i].bounds;
      EXPECT_EQ(texts[i].text, (*c.labels)[i]);
      EXPECT_GE(t.min.x, area.min.x - 0.01f) << t.min.x;
      EXPECT_LE(t.max.x, area.max.x + 0.01f);
      EXPECT_LE(t.max.y, area.max.y + 0.01f);
      EXPECT_GE(t.min.y, bars_bottom) << texts[i].text;
      // Upright, and as near its bar as the row's ends allow.
      const Rect bar = widgets::multi_meter_cell(area, texts.size(), i, 0);
      // A label wider than its bar may be pushed inwards at the row's ends, by half its own width
      // at the most, or 1 point for very narrow text.
      EXPECT_LE(std::abs(t.center().x - bar.center().x), std::max(t.width() / 2, 1.0f)) << texts[i].text;
      // Labels in different tiers may share x and labels in one tier share y, so each pair is
      // tested as rectangles. Edges that meet without overlapping pass.
      for (std::size_t j = 0; j < i; ++j) EXPECT_FALSE(t.intersect(texts[j].bounds).is_positive()) << texts[i].text << " " << texts[j].text;
    }
  }
  // The rule alone: two tiers for labels wider than the bars' pitch but narrower than two.
  const float widths[] = {6, 6, 6, 6};
  // With one-point gaps the bars are (23 - 3) / 4 = 5 wide and 6 apart, so 6-point labels would
  // touch in one tier; two tiers put neighbours in a tier 12 apart. Centred, the first label would
  // start at -0.5 and the last at 17.5, and both are moved inside.
  const widgets::StaggeredLabels two = widgets::stagger_labels({{0, 0}, {23, 100}}, widths, 1);
  EXPECT_EQ(two.tiers, 2u);
  EXPECT_EQ(two.left.front(), 0);      // kept inside the row
  EXPECT_EQ(two.left.back(), 23 - 6);
  const float none[] = {0, 0, 0};
  // Labels without width cannot collide, and the result is still one tier, not zero.
  EXPECT_EQ(widgets::stagger_labels({{0, 0}, {6, 100}}, none, 1).tiers, 1u);
}

TEST(MeterScale, MarksLabelsAndTicks) {
  std::array<widgets::ScaleMark, widgets::kScaleMarks> marks;
  // The caller supplies the array and the return value says how many entries were filled. The bar
  // is 120 tall from y 5, so -60 dB at 119 is dropped, being within 9 of -40 dB at 113.
  const std::size_t n = widgets::meter_scale_marks({{0, 0}, {10, 126}}, marks);
  std::vector<std::string_view> labels;
  for (std::size_t i = 0; i < n; ++i) labels.push_back(marks[i].label);
  EXPECT_EQ(labels, (std::vector<std::string_view>{"0", "5", "10", "15", "20", "30", "40"}));
  EXPECT_FLOAT_EQ(marks[1].y, 26);
  EXPECT_FLOAT_EQ(marks[6].y, 113);
  LookScope look(false);
  const auto shapes = painted([](const gui::Painter& p) { widgets::meter_scale(p, {{0, 0}, {10, 126}}, 50); });
  // Seven marks with a label and a tick each, recorded in turn: even entries are text and odd ones
  // are ticks.
  ASSERT_EQ(shapes.size(), 14u);
  EXPECT_EQ(shapes[0].text, "0");
  // Positions count back from the right edge of 50: the tick takes the last 2 points, and the text
  // ends 1 point before it.
  EXPECT_FLOAT_EQ(shapes[0].bounds.max.x, 47);
  EXPECT_FLOAT_EQ(shapes[0].bounds.center().y, 5);
  EXPECT_EQ(shapes[1].bounds, (Rect{{48, 4.5f}, {50, 5.5f}}));
  EXPECT_EQ(shapes[1].fill, widgets::level_colors(false).scale_tick);
}

TEST(Groove, ShadowAndHighlightPerByte) {
  const std::pair<Color32, widgets::GrooveColors> cases[] = {
      {Color32::rgb(200, 100, 50), {Color32::rgb(116, 58, 29), Color32::rgb(207, 119, 75)}},
      {Color32::transparent(), {Color32::premultiplied(0, 0, 0, 107), Color32::premultiplied(31, 31, 31, 31)}},
      {Color32::premultiplied(40, 40, 40, 100), {Color32::premultiplied(23, 23, 23, 165), Color32::premultiplied(66, 66, 66, 119)}},
  };
  // The values fit black at alpha 107 and white at alpha 31 laid over the input. Over 200 the
  // shadow is 200 * 148 / 255 = 116 and the highlight is 31 + 200 * 224 / 255 = 207. Over a
  // transparent input just the overlay remains.
  for (const auto& [in, want] : cases) EXPECT_EQ(widgets::groove_colors(in), want);
  const auto shapes = painted([](const gui::Painter& p) { widgets::groove(p, 10, 40, Color32::rgb(200, 100, 50), 20.5f); });
  ASSERT_EQ(shapes.size(), 2u);
  // The shadow is one point wide and centred on x 20.5, so it fills 20 to 21, and the highlight
  // follows directly on its right.
  EXPECT_EQ(shapes[0].bounds, (Rect{{20, 10}, {21, 40}}));
  EXPECT_EQ(shapes[1].bounds, (Rect{{21, 10}, {22, 40}}));
}

}  // namespace
}  // namespace zadoziv::test
