// The floating panels drawn in headless frames: plug-in windows pruned and kept apart, a
// parameter change as one undo step, the Transport sections, the About tab's memory.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "../mix/mix_support.hpp"
#include "dsp/plugins/eq.hpp"
#include "engine/engine.hpp"
#include "ui/ui_state.hpp"
#include "ui/views/menus/model.hpp"
#include "ui/views/shell/shell.hpp"
#include "ui/views/windows/panels.hpp"
#include "support/support.hpp"
#include "ui/window.hpp"

namespace zadoziv::test {
namespace {

// The floating windows drawn on their own, as the program draws them after the main view.
struct PanelFrames : MixFrames {
  gui::FrameOutput frame(std::vector<gui::Event> events = {}) {
    gui::RawInput input;
    input.events = std::move(events);
    input.time = f.time += 1.0 / 60;
    input.screen_rect = {{0, 0}, {1200, 900}};
    last = f.ctx.run(std::move(input), [&](gui::Context& c) {
      f.frame.gui = &c;
      ui::View v(f.app, f.frame);
      panels::floating(v, c);
    });
    Frame logic;
    logic.time = f.time;
    logic.pointer_held = f.ctx.pointer_down(gui::PointerButton::Primary);
    f.app.logic(logic);
    return last;
  }
  void drag(gui::Vec2 from, gui::Vec2 to, int steps = 6) {
    frame({move_to(from.x, from.y)});
    frame({press_at(from.x, from.y)});
    for (int i = 1; i <= steps; ++i) {
      const float k = static_cast<float>(i) / static_cast<float>(steps);
      frame({move_to(from.x + (to.x - from.x) * k, from.y + (to.y - from.y) * k)});
    }
    frame({release_at(to.x, to.y)});
    frame();
  }
  void click(gui::Vec2 at) {
    frame({move_to(at.x, at.y)});
    frame({press_at(at.x, at.y)});
    frame({release_at(at.x, at.y)});
    frame();
  }
  // The centre of the last frame's widget labelled `label`; none when there is none.
  std::optional<gui::Vec2> centre_of(std::string_view label) const {
    for (const auto& n : last.nodes)
      if (n.label == label)
        for (const auto& [r, kind] : last.widgets)
          if (r.id == n.id) return r.rect.center();
    return std::nullopt;
  }
  std::size_t sliders() {
    std::size_t n = 0;
    for (const auto& [r, kind] : last.widgets) n += kind == "slider";
    return n;
  }
};

TEST(PanelFrames, PluginWindowsPrunedAndKeptApart) {
  PanelFrames p;
  const auto a = p.f.add(track::TrackKind::Audio, "Same");
  const auto b = p.f.add(track::TrackKind::Audio, "Other");
  p.f.edit([&](session::Session& s) {
    p.f.track_mut(s, a).mixer.inserts[2] = mixer::Insert::make("eq_7band");
    p.f.track_mut(s, b).mixer.inserts[2] = mixer::Insert::make("eq_7band");
    p.f.track_mut(s, b).name = "Same";  // two windows with one title
  });
  p.f.app.state.plugin_windows = {{a.value, 2}, {b.value, 2}, {a.value, 5}, {999, 0}};
  p.frame();
  p.frame();
  const std::size_t per_window = dsp::plugins::eq::EQ7_PARAMS.size();
  std::size_t continuous = 0;
  for (const auto& pi : dsp::plugins::eq::EQ7_PARAMS) continuous += pi.choices.empty();
  EXPECT_EQ(p.sliders(), 2 * continuous) << per_window;
  // The empty slot and the missing track are gone in the first frame.
  EXPECT_EQ(p.f.app.state.plugin_windows, (std::vector<PluginWindow>{{a.value, 2}, {b.value, 2}}));
  // A deleted track takes its window with it.
  p.f.edit([&](session::Session& s) { s.tracks.erase(s.tracks.begin() + static_cast<std::ptrdiff_t>(*s.track_index(b))); });
  p.frame();
  EXPECT_EQ(p.f.app.state.plugin_windows, (std::vector<PluginWindow>{{a.value, 2}}));
}

TEST(PanelFrames, ParameterChangesReachTheSession) {
  PanelFrames p;
  const auto a = p.f.add(track::TrackKind::Audio, "A");
  p.f.edit([&](session::Session& s) { p.f.track_mut(s, a).mixer.inserts[0] = mixer::Insert::make("eq_1band"); });
  p.f.app.state.plugin_windows = {{a.value, 0}};
  p.frame();
  p.frame();
  p.frame();
  const gui::Id slider = gui::Id::make("ps").with_value(a.value).with_value(0).with("gain");
  const std::size_t before = p.f.app.engine.undo_history().size();
  // Values set through the slider's accessibility node reach the session through the
  // merged command under the slider's key.
  for (double v : {3.0, 6.0}) {
    p.f.ctx.inject_access_action(slider, {gui::AccessAction::Kind::SetValue, v});
    p.frame();
    p.frame();
    EXPECT_FLOAT_EQ(p.f.session().track(a)->mixer.inserts[0]->params.at("gain"), static_cast<float>(v));
    EXPECT_EQ(p.f.app.engine.undo_history().back().label, p.f.app.engine.undo_history().front().label);
  }
  EXPECT_GT(p.f.app.engine.undo_history().size(), before);
}

// The Presets menu lists the plug-in folder's presets only (not a temporary a cut-short
// save left, not a text file) and says why one cannot be loaded (a FIFO under a
// preset's name is refused at once, without waiting for a writer).
TEST(PanelFrames, PresetsMenuListsPresetsAndSaysWhyOneCannotLoad) {
  PanelFrames p;
  const auto root = testing::scratch_dir("panel_presets");
  std::filesystem::remove_all(root);
  const auto folder = root / "eq_7band";
  std::filesystem::create_directories(folder);
  testing::write_text(folder / "Warm.json", panels::preset_document("eq_7band", {{"input_gain", 2}}));
  testing::write_text(folder / ".Warm.json.tmp", "{");
  testing::write_text(folder / "notes.txt", "not a preset");
  ASSERT_EQ(::mkfifo((folder / "Pipe.json").c_str(), 0600), 0);
  p.f.app.presets_folder = root;
  const auto a = p.f.add(track::TrackKind::Audio, "A");
  p.f.edit([&](session::Session& s) { p.f.track_mut(s, a).mixer.inserts[0] = mixer::Insert::make("eq_7band"); });
  p.f.app.state.plugin_windows = {{a.value, 0}};
  for (int i = 0; i < 3; ++i) p.frame();
  const auto click = [&](std::string_view label) {
    const auto at = p.centre_of(label);
    ASSERT_TRUE(at) << label;
    p.click(*at);
  };
  click("Presets \u25be");
  for (const char* shown : {"<factory default>", "Pipe", "Warm"}) EXPECT_TRUE(p.centre_of(shown)) << shown;
  for (const char* hidden : {".Warm", ".Warm.json", "notes"}) EXPECT_FALSE(p.centre_of(hidden)) << hidden;
  click("Pipe");
  EXPECT_EQ(p.f.app.state.status, "Could not load the preset Pipe: not a regular file");
  EXPECT_EQ(p.f.session().track(a)->mixer.inserts[0]->preset, "<factory default>");
  click("Presets \u25be");
  click("Warm");
  EXPECT_EQ(p.f.session().track(a)->mixer.inserts[0]->preset, "Warm");
  EXPECT_FLOAT_EQ(p.f.session().track(a)->mixer.inserts[0]->params.at("input_gain"), 2.0f);
  // Save under the name the field offers: the file is written, the insert takes its name,
  // and the status line says so, frames later too.
  click("Presets \u25be");
  click("Save");
  for (int i = 0; i < 3; ++i) p.frame();
  const std::string saved = p.f.session().track(a)->mixer.inserts[0]->preset;
  EXPECT_NE(saved, "Warm");
  EXPECT_TRUE(std::filesystem::is_regular_file(folder / (saved + ".json"))) << saved;
  EXPECT_EQ(p.f.app.state.status, "Saved preset " + saved);
}

// A choice parameter's value beside its box shows whole: the box keeps to its column
// ("HPF Slope" reads "12 dB/oct" in the 7-band EQ, the synth's oscillators their waves),
// and a hosted instrument's note breaks into lines rather than running out of the window.
TEST(PanelFrames, ChoiceReadoutsShowWhole) {
  PanelFrames p;
  const auto a = p.f.add(track::TrackKind::Audio, "A");
  const auto b = p.f.add(track::TrackKind::Instrument, "B");
  p.f.edit([&](session::Session& s) {
    p.f.track_mut(s, a).mixer.inserts[0] = mixer::Insert::make("eq_7band");
    p.f.track_mut(s, b).instrument = mixer::Insert::make("subtractive_synth");
  });
  struct Case {
    std::uint64_t track, slot;
    std::string_view param, readout;
  };
  for (const Case& c : {Case{a.value, 0, "hpf_slope", "12 dB/oct"}, Case{b.value, panels::kInstrument, "osc1_wave", "Saw"},
                        Case{b.value, panels::kInstrument, "osc2_wave", "Saw"}}) {
    p.f.app.state.plugin_windows = {{c.track, c.slot}};
    for (int i = 0; i < 3; ++i) p.frame();
    const gui::Rect box = p.rect(gui::Id::make("pc").with_value(c.track).with_value(c.slot).with(c.param));
    ASSERT_TRUE(box.is_positive()) << c.param;
    const gui::ShapeRecord* value = nullptr;
    for (const auto& s : p.last.shapes)
      if (s.kind == gui::ShapeRecord::Kind::Text && s.text == c.readout && s.font_family == "monospace" &&
          std::abs(s.bounds.center().y - box.center().y) < box.height() / 2)
        value = &s;
    ASSERT_NE(value, nullptr) << c.param;
    EXPECT_GE(value->bounds.min.x, box.max.x) << c.param;  // not under the box
    EXPECT_LE(value->bounds.max.x, value->clip.max.x) << c.param;  // not cut by the window
  }
}

TEST(PanelFrames, TransportSectionsAndAboutTab) {
  PanelFrames p;
  p.f.app.state.show_transport = true;
  p.f.edit([](session::Session& s) { s.edit.flags = {"view.transport.expanded"}; });
  p.frame();
  p.frame();
  // All three sections: the counter, the expanded grid's values, the tempo and meter.
  const auto& s = p.f.session();
  EXPECT_NE(text_shape(p.last, s.format_position(s.edit.selection.start, s.edit.main_counter)), nullptr);
  bool tempo = false;
  for (const auto& sh : p.last.shapes) tempo |= sh.text == "\u2669 = 120.00   4/4";
  EXPECT_TRUE(tempo);

  p.f.app.state.show_transport = false;
  p.f.app.state.show_about = true;
  p.frame();
  EXPECT_EQ(*p.f.ctx.data<std::uint32_t>(gui::Id::make("about_tab")), 0u);
  p.f.ctx.insert_data<std::uint32_t>(gui::Id::make("about_tab"), 1);
  p.f.app.state.show_about = false;
  p.frame();
  p.f.app.state.show_about = true;
  p.frame();
  EXPECT_EQ(*p.f.ctx.data<std::uint32_t>(gui::Id::make("about_tab")), 1u);
}

TEST(PanelFrames, ArrangeBringsAMovedTransportBack) {
  PanelFrames p;
  // The shell's layers (the first one forgets window places) and the menus' UI commands.
  views::register_shell(p.f.app.windows);
  p.f.app.seams.run_ui_command = menus::run_ui_command;
  p.f.app.state.show_transport = true;
  auto frame = [&](std::vector<gui::Event> events = {}) {
    gui::RawInput input;
    input.events = std::move(events);
    input.time = p.f.time += 1.0 / 60;
    input.screen_rect = {{0, 0}, {1200, 900}};
    p.last = p.f.ctx.run(std::move(input), [&](gui::Context& c) {
      p.f.frame.gui = &c;
      ui::View v(p.f.app, p.f.frame);
      p.f.app.windows.run(ui::Layer::Shortcuts, v);
      panels::floating(v, c);
    });
  };
  frame();
  frame();
  const auto first = p.f.ctx.window_rect("Transport");
  ASSERT_TRUE(first);
  // Dragged by its title bar 200 points right and 150 up.
  const gui::Vec2 grip = first->min + gui::Vec2{30, 8};
  frame({move_to(grip.x, grip.y)});
  frame({press_at(grip.x, grip.y)});
  for (int i = 1; i <= 6; ++i) frame({move_to(grip.x + 200.0f * i / 6, grip.y - 150.0f * i / 6)});
  frame({release_at(grip.x + 200, grip.y - 150)});
  frame();
  const auto moved = p.f.ctx.window_rect("Transport");
  ASSERT_TRUE(moved);
  ASSERT_NEAR(moved->min.x, first->min.x + 200, 1);
  for (const char* id : {"window.arrange_cascade", "window.arrange_tile"}) {
    ASSERT_TRUE(p.f.app.run(id, json::Value::object())) << id;
    frame();
    frame();
    const auto back = p.f.ctx.window_rect("Transport");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->min, first->min) << id;
  }
}

}  // namespace
}  // namespace zadoziv::test
