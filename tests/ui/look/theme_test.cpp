// The theme: parsing a mode, installing a look, the look chosen each frame, and the
// clip and track-row colours against a python3 transcription of their rules.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "commands/table.hpp"
#include "gui/app.hpp"
#include "look_support.hpp"
#include "support/support.hpp"
#include "ui/app.hpp"
#include "ui/window.hpp"
#include "ui/look/theme.hpp"

namespace zadoziv::test {
namespace {

using gui::Color32;

// Checks the theme from the text of a setting to the colours on screen: parsing, installation into
// a GUI context, the decision made each frame, and the colour rules. The look in force is shared
// through the global theme::LIGHT_THEME, which apply() sets, so tests that install a look put it
// back to dark when they end. The frame test drives a real SoundApp through its Theme step and
// counts installs. The colour rules are checked first on fixed examples, then on a grid whose
// results a python3 script recomputes.
TEST(Theme, ParseTrimsAndIgnoresCaseOnlyForTheThreeNames) {
  const std::pair<std::string_view, std::optional<theme::ThemeMode>> cases[] = {
      {" LIGHT ", theme::ThemeMode::Light}, {"\tdark\n", theme::ThemeMode::Dark}, {"System", theme::ThemeMode::System},
      {"Dark mode", std::nullopt},          {"auto", std::nullopt},               {"", std::nullopt},
      {"lightt", std::nullopt},             {"l ight", std::nullopt},             {"\xC4\xB1light", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(theme::parse(text), want) << text;
  EXPECT_EQ(theme::label(theme::ThemeMode::System), "System");
  EXPECT_EQ(theme::name(theme::ThemeMode::Dark), "dark");
  // The settings reader stays exact: "Light" is not a variant name.
  EXPECT_FALSE(json::from_text<UiState>(R"({"theme": "Light"})"));
  EXPECT_EQ(json::from_text<UiState>(R"({"theme": "light"})")->theme, theme::ThemeMode::Light);
}

TEST(Theme, ApplyInstallsTheLookInBothSlots) {
  for (bool light : {false, true}) {
    gui::Context ctx({.headless = true});
    // Starts from a preference other than System, so the check further down shows that apply()
    // changes it.
    ctx.set_theme_preference(gui::ThemePreference::Dark);
    theme::apply(ctx, light);
    EXPECT_EQ(theme::LIGHT_THEME, light);
    const theme::Palette& p = theme::palette(light);
    const gui::Visuals& v = ctx.visuals_of(gui::Theme::Dark);
    // Both slots hold the same look, so it is shown whichever slot the System preference leads to.
    EXPECT_EQ(v, ctx.visuals_of(gui::Theme::Light));
    EXPECT_EQ(v.dark_mode, !light);  // started from the toolkit's own look of that kind
    EXPECT_EQ(ctx.theme_preference(), gui::ThemePreference::System);
    EXPECT_EQ(v.panel_fill, p[5]);
    EXPECT_EQ(v.window_fill, p[6]);
    EXPECT_EQ(v.faint_bg_color, p[6]);
    EXPECT_EQ(v.extreme_bg_color, p[57]);
    EXPECT_EQ(v.selection_bg, p[19]);
    EXPECT_EQ(v.inactive.bg_fill, p[24]);
    EXPECT_EQ(v.inactive.weak_bg_fill, p[24]);
    EXPECT_EQ(v.hovered.weak_bg_fill, p[25]);
    EXPECT_EQ(v.noninteractive.fg_stroke.color, p[12]);
    EXPECT_EQ(v.inactive.fg_stroke.color, p[12]);
    EXPECT_EQ(v.window_rounding, gui::Rounding::same(6));
    EXPECT_EQ(v.menu_rounding, gui::Rounding::same(4));
    EXPECT_EQ(ctx.style().spacing.item_spacing, (gui::Vec2{6, 4}));
    EXPECT_EQ(ctx.style().spacing.button_padding, (gui::Vec2{6, 2}));
    EXPECT_FLOAT_EQ(ctx.style().tooltip_delay, 0.4f);
  }
  // The global outlives the test, and later tests expect the dark look.
  theme::LIGHT_THEME = false;
}

// The application object with the look installed through its theme step, counting the
// installs, stepped by a headless GUI whose system appearance the test sets.
struct Looks {
  // Counts installs made through the Theme step; direct calls to theme::apply() are not included.
  int applied = 0;
  // Points to the object owned by the app inside h and is valid as long as h is. It is filled in
  // while h is being constructed, so it must be declared before h: declared after it, the nullptr
  // initialiser would wipe out the stored pointer.
  SoundApp* sound = nullptr;
  gui::Headless h{[this](gui::Context& ctx) {
    // Connects the GUI's frame to SoundApp: logic() passes on the system appearance and runs its
    // frame, and nothing is drawn.
    struct A : gui::App {
      std::unique_ptr<SoundApp> s;
      void logic(gui::Context& c) override {
        Frame f;
        // With no appearance reported, the Frame keeps its default.
        if (auto t = c.system_theme()) f.light_appearance = *t == gui::Theme::Light;
        s->logic(f);
      }
      void ui(gui::Context&) override {}
    };
    auto a = std::make_unique<A>();
    a->s = std::make_unique<SoundApp>(Engine(session::Session{}, cmd::command_specs()), nullptr);
    // The handler keeps a reference to the context, which has to live as long as the application
    // object.
    a->s->windows.add(ui::Step::Theme, [this, &ctx](ui::View& v) {
      ++applied;
      theme::apply(ctx, v.light());
    });
    // Taken before ownership passes to the GUI; moving the unique_ptr does not move the object
    // itself.
    sound = a->s.get();
    return a;
  }};
  ~Looks() { theme::LIGHT_THEME = false; }
};

TEST(Theme, EachFrameInstallsALookOnlyWhenItChanges) {
  Looks t;
  t.sound->state.theme = theme::ThemeMode::System;
  t.h.step();  // no appearance reported: dark
  EXPECT_EQ(t.applied, 1);
  EXPECT_FALSE(theme::LIGHT_THEME);
  for (int i = 0; i < 5; ++i) t.h.step();
  EXPECT_EQ(t.applied, 1);
  t.h.ctx().set_system_theme(gui::Theme::Light);
  t.h.step();
  EXPECT_EQ(t.applied, 2);
  EXPECT_TRUE(theme::LIGHT_THEME);
  t.sound->state.theme = theme::ThemeMode::Dark;
  // The dark look needs a frame of its own here. Without it the mode would go straight to Light,
  // which is already installed, and nothing would be counted.
  t.h.step();
  t.sound->state.theme = theme::ThemeMode::Light;
  for (int i = 0; i < 5; ++i) t.h.step();
  EXPECT_EQ(t.applied, 4);  // dark once, light once
  EXPECT_TRUE(theme::LIGHT_THEME);
  EXPECT_EQ(t.h.ctx().style().visuals.panel_fill, theme::palette(true)[5]);
  // Someone else installed the other look: the next frame puts this one back.
  theme::apply(t.h.ctx(), false);
  t.h.step();
  t.h.step();
  // The first of the two frames restores the light look and the second finds nothing to do, so the
  // count rises by one.
  EXPECT_EQ(t.applied, 5);
  EXPECT_TRUE(theme::LIGHT_THEME);
}

TEST(Theme, ClipColoursAndTrackBackgroundsMatchTheirRules) {
  // The Part's own examples first.
  {
    LookScope dark(false);
    const theme::ClipColors c = theme::clip_colors(Color32::rgb(200, 100, 0), false);
    // The body is the colour × 0.34: 200 gives 68 and 100 gives 34.
    EXPECT_EQ(c.body, Color32::rgb(68, 34, 0));
    EXPECT_EQ(c.name_bar, Color32::rgb(180, 90, 0));
    // A step of 35 % toward white: 200 × 0.65 + 89.25 = 219.25, and a byte of 0 gives 89.
    EXPECT_EQ(c.waveform, Color32::rgb(219, 154, 89));
    EXPECT_EQ(theme::track_backgrounds(Color32::rgb(255, 0, 0), false, 1).header, Color32::rgb(160, 20, 20));
    EXPECT_EQ(theme::track_backgrounds(Color32::rgb(255, 0, 0), true, 0).header, theme::palette(false)[69]);
  }
  // A grid of colours (alpha ignored) and tints, in both looks and selections.
  std::string lines;
  const std::uint8_t levels[] = {0, 1, 10, 50, 99, 127, 128, 200, 235, 254, 255};
  // The tints reach beyond 0..1 on both sides and include one barely above 0, so limits are tested
  // as well as blends.
  const float tints[] = {-1.0f, 0.0f, 1e-6f, 0.1f, 0.3f, 0.5f, 0.77f, 1.0f, 2.5f};
  auto text = [](Color32 c) { return fmt::format("{},{},{}", c.r, c.g, c.b); };
  for (bool light : {false, true}) {
    LookScope look(light);
    for (bool sel : {false, true})
      for (std::uint8_t r : levels)
        for (std::uint8_t g : {std::uint8_t{0}, std::uint8_t{90}, std::uint8_t{255}})
          for (std::uint8_t b : {std::uint8_t{3}, std::uint8_t{128}})
            for (float t : tints) {
              // The alpha varies with red, yet every resulting colour must be opaque, which shows
              // that the input's alpha is not carried over.
              const Color32 c = Color32::premultiplied(r, g, b, static_cast<std::uint8_t>(r / 2));
              const theme::ClipColors cc = theme::clip_colors(c, sel);
              const theme::TrackBackgrounds tb = theme::track_backgrounds(c, sel, t);
              for (Color32 x : {cc.body, cc.name_bar, cc.waveform, tb.header, tb.lane}) EXPECT_EQ(x.a, 255);
              // Nine significant digits are enough to restore a float exactly, so the script
              // computes from the same tint.
              lines += fmt::format("{} {} {} {} {} {:.9g} | {} {} {} | {} {}\n", light ? "light" : "dark", sel ? 1 : 0, r,
                                   g, b, t, text(cc.body), text(cc.name_bar), text(cc.waveform), text(tb.header),
                                   text(tb.lane));
            }
  }
  const auto dir = zadoziv::testing::scratch_dir("theme_oracle");
  zadoziv::testing::write_text(dir / "colours.txt", lines);
  // Needs python3 on the path. Quoting keeps a directory with spaces in one argument.
  const auto r = zadoziv::testing::run("python3 " + zadoziv::testing::shell_quote(std::string(ZADOZIV_LOOK_TEST_DIR) + "/theme_oracle.py") +
                                       " " + zadoziv::testing::shell_quote((dir / "colours.txt").string()));
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  // The count is 2 looks × 2 selections × 11 reds × 3 greens × 2 blues × 9 tints = 2376. It must
  // be changed along with the grid, and it catches a script that stopped early.
  EXPECT_EQ(r.out, "2376 lines checked\n") << r.out;
}

TEST(Theme, ColourArithmeticRoundsOncePerByte) {
  const Color32 c = Color32::premultiplied(30, 100, 0, 200);
  EXPECT_EQ(c.mul_add(0.94, 15.3), Color32::premultiplied(44, 109, 15, 203));  // 43.5 rounds up
  EXPECT_EQ(c.multiply(0.18), Color32::premultiplied(5, 18, 0, 36));
  // Alpha keeps its 200 here, whereas multiply() above scales it too.
  EXPECT_EQ(c.multiply_rgb(0.9), Color32::premultiplied(27, 90, 0, 200));
  EXPECT_EQ(c.add(300), Color32::premultiplied(255, 255, 255, 255));
  // The amount applies to alpha as well, and each byte stops at 0: 30 - 40 gives 0, 200 - 40 gives
  // 160.
  EXPECT_EQ(c.add(-40), Color32::premultiplied(0, 60, 0, 160));
  // Halves round up in all four bytes, alpha included: 142.5 gives 143 and 227.5 gives 228.
  EXPECT_EQ(c.mix(Color32::rgb(255, 255, 255), 0.5), Color32::premultiplied(143, 178, 128, 228));
  EXPECT_EQ(gui::round_byte(127.5), 128);
  // clamp_byte cuts off the fraction where round_byte rounds; both hold the result to 0..255.
  EXPECT_EQ(gui::clamp_byte(127.99), 127);
  EXPECT_EQ(gui::round_byte(-3), 0);
  EXPECT_EQ(gui::clamp_byte(1e9), 255);
}

}  // namespace
}  // namespace zadoziv::test
