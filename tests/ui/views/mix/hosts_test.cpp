// The insert menu's search over the host tests' CLAP and VST 3 plug-ins (on CLAP_PATH and
// VST3_PATH in a scratch tree): the scan buttons before and after each scan, the rows of
// built-ins and hosted plug-ins, and a pick's command.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "clap-host/registry.hpp"
#include "hosting/scanner.hpp"
#include "mix_support.hpp"
#include "support/support.hpp"
#include "ui/views/mix/plugin_menus.hpp"
#include "vst3-host/registry.hpp"

namespace zadoziv::test {
namespace {

namespace fs = std::filesystem;

class MixHosts : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    hosting::set_scanner_settings({ZT_SCANNER, std::chrono::milliseconds(20000), 16u * 1024 * 1024});
    const fs::path root = testing::scratch_dir("mix-hosts");
    fs::create_directories(root / "home");
    fs::create_directories(root / "clap");
    fs::create_directories(root / "vst3");
    fs::copy_file(ZT_CLAP_MODULE, root / "clap" / "zt.clap", fs::copy_options::overwrite_existing);
    fs::copy(ZT_VST3_BUNDLE, root / "vst3" / "zv-main.vst3", fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    ::setenv("HOME", (root / "home").c_str(), 1);
    ::setenv("CLAP_PATH", (root / "clap").c_str(), 1);
    ::setenv("VST3_PATH", (root / "vst3").c_str(), 1);
  }
};

TEST_F(MixHosts, SearchScanButtonsRowsAndPick) {
  MixFrames m;
  const ids::TrackId t = m.f.add(track::TrackKind::Audio, "Vox");
  m.body = [&](ui::View& v, gui::Ui& ui) { mix_window::plugin_menu(v, ui, t.value, 3, false); };
  const gui::Id search = gui::Id::make("plugin-search").with("track", t.value).with_value(3);
  auto rows = [&] {
    std::vector<std::string> out;
    for (const auto& n : m.last.nodes)
      for (std::size_t i = 0; i < 64; ++i)
        if (n.id == search.with("row", i)) out.push_back(n.label);
    return out;
  };
  auto button = [&](std::string_view text) { return m.widget(gui::Id::make("central").with(text)); };
  m.frame();
  m.frame();
  // An empty query: the category submenus and the format submenus, no scan yet.
  EXPECT_NE(m.widget(gui::Id::make("central").with("Eq")), nullptr);
  EXPECT_NE(m.widget(gui::Id::make("central").with("CLAP")), nullptr);
  EXPECT_FALSE(clap_host::registry::cached());
  m.type("zt");
  m.frame();
  EXPECT_TRUE(rows().empty());
  EXPECT_NE(m.widget(gui::Id::make("central").with("No matches")), nullptr);
  ASSERT_NE(button("Scan CLAP"), nullptr);
  ASSERT_NE(button("Scan VST3"), nullptr);
  EXPECT_EQ(m.widget(gui::Id::make("central").with("Eq")), nullptr);  // no submenus while searching

  m.click(button("Scan CLAP")->rect.center());
  m.frame();
  ASSERT_TRUE(clap_host::registry::cached());
  EXPECT_EQ(button("Scan CLAP"), nullptr);
  EXPECT_NE(button("Scan VST3"), nullptr);
  const auto after_clap = rows();
  ASSERT_FALSE(after_clap.empty());
  for (const auto& r : after_clap) EXPECT_TRUE(r.ends_with("(CLAP)")) << r;
  m.click(button("Scan VST3")->rect.center());
  m.frame();
  EXPECT_EQ(button("Scan VST3"), nullptr);
  // The rows are the rules' rows over the remembered lists: effects only, by name, then
  // format; "{name} — {vendor} ({label})".
  mix_window::MenuSearch s;
  s.query = "zt";
  std::vector<std::string> want;
  for (const auto& r : mix_window::search_rows(s, false, mix_window::remembered_lists(false))) want.push_back(r.text);
  // Only the rows in view are laid out.
  const auto shown = rows();
  ASSERT_LE(shown.size(), want.size());
  EXPECT_TRUE(std::equal(shown.begin(), shown.end(), want.begin()));
  EXPECT_GT(want.size(), after_clap.size());
  const auto clap = clap_host::registry::cached();
  for (const auto& c : *clap)
    if (!c.is_instrument && (s.matches(c.name) || s.matches(c.vendor))) {
      EXPECT_NE(std::ranges::find(want, c.vendor.empty() ? fmt::format("{} (CLAP)", c.name)
                                                         : fmt::format("{} \u2014 {} (CLAP)", c.name, c.vendor)),
                want.end())
          << c.name;
    }
  EXPECT_TRUE(std::ranges::none_of(want, [](const std::string& r) { return r.starts_with("ZT Synth"); }));

  // "eq": the built-ins first. (The scan buttons took the keyboard: a click puts it back
  // into the field.)
  auto retype = [&](std::string_view text) {
    m.f.time += 1;
    m.click(m.rect(search.with("field")).center());
    m.key(gui::Key::A, {.ctrl = true, .command = true});
    m.type(text);
  };
  retype("eq");
  const auto eq = rows();
  ASSERT_GE(eq.size(), 2u);
  EXPECT_EQ(eq[0], "EQ 1-Band");
  EXPECT_EQ(eq[1], "EQ 7-Band");
  // A pick by Return sends the insert command with the hosted identifier.
  retype("zt gain");
  m.f.take_sent();
  m.key(gui::Key::Enter);
  EXPECT_EQ(m.f.take_sent(), std::vector<std::string>{fmt::format(
                                 R"(mix.insert {{"track":{},"slot":3,"plugin":"clap:zt.gain"}})", t.value)});
  ASSERT_TRUE(m.track(t).mixer.inserts[3]);
  EXPECT_EQ(m.track(t).mixer.inserts[3]->plugin, "clap:zt.gain");
}

// In the slot's popup, hosted rows show whole up to their format label: the list tells the
// popup how wide its widest row is.
TEST_F(MixHosts, HostedRowsShowTheirFormatInThePopup) {
  (void)clap_host::registry::scan();
  (void)vst3_host::registry::scan();
  MixFrames m;
  const ids::TrackId t = m.f.add(track::TrackKind::Audio, "Vox");
  m.body = [&](ui::View& v, gui::Ui& ui) {
    const gui::Response open = ui.button("slot");
    ui.popup_below(gui::Id::make("slot-popup"), open, [&](gui::Ui& menu) { mix_window::plugin_menu(v, menu, t.value, 3, false); });
  };
  m.frame();
  m.click(m.rect(gui::Id::make("central").with("slot")).center());
  m.frame();
  m.type("zt");
  for (int i = 0; i < 4; ++i) m.frame();
  // Each row, as wide as its list, holds its whole text ("… (CLAP)", "… (VST3)").
  const gui::Id search = gui::Id::make("plugin-search").with("track", t.value).with_value(3);
  std::size_t hosted = 0;
  for (const auto& n : m.last.nodes)
    for (std::size_t i = 0; i < 64; ++i)
      if (n.id == search.with("row", i) && (n.label.ends_with("(CLAP)") || n.label.ends_with("(VST3)"))) {
        ++hosted;
        EXPECT_LE(m.f.ctx.text_width(n.label, gui::FontId{}), m.rect(n.id).width()) << n.label;
      }
  EXPECT_GT(hosted, 1u);
}

}  // namespace
}  // namespace zadoziv::test
