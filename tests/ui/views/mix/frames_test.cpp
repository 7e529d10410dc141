// The mix window in headless frames over a real session and command table: strips and
// their culling, the empty area, the readouts' states, the search field, a plug-in menu
// pick, slot widths, one undo step per gesture of every continuous control, the
// multichannel meter holds, and a file dropped on an instrument slot.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "mix_support.hpp"
#include "support/support.hpp"
#include "ui/look/meters.hpp"
#include "ui/look/theme.hpp"
#include "ui/views/mix/readout.hpp"
#include "ui/views/mix/sampler.hpp"
#include "ui/views/mix/search.hpp"
#include "ui/views/mix/sends.hpp"
#include "ui/views/mix/slots.hpp"
#include "ui/views/mix/strip.hpp"
#include "ui/views/windows/panels.hpp"

namespace zadoziv::test {
namespace {

using K = track::TrackKind;
using F = mixer::ChannelFormat::Kind;

bool has_text(const gui::FrameOutput& out, std::string_view t) { return text_shape(out, t) != nullptr; }

TEST(MixContent, StripsTheirSectionsAndOnlyVisibleOnesDrawn) {
  MixFrames m;
  std::vector<ids::TrackId> ids;
  for (int i = 0; i < 30; ++i) ids.push_back(m.f.add(K::Audio, fmt::format("T{}", i), F::Stereo));
  m.f.add(K::Video, "Movie");
  const ids::TrackId hidden = m.f.add(K::Audio, "Hidden");
  m.f.edit([&](session::Session& s) { m.f.track_mut(s, hidden).hidden = true; });
  m.f.app.state.mix_views = {"all", "color"};
  const auto out = m.frame();
  for (std::string_view t : {"PREAMP", "INSTRUMENT", "INSERTS A-E", "INSERTS F-J", "SENDS A-E", "SENDS F-J", "I / O",
                             "BED", "no group", "audio", "T0", "T10"})
    EXPECT_TRUE(has_text(out, t)) << t;
  for (std::string_view t : {"T29", "Movie", "Hidden"}) EXPECT_FALSE(has_text(out, t)) << t;
  // The strips keep their places: the second strip starts 99 points after the first.
  const gui::Rect a = m.rect(gui::Id::make("object").with_value(ids[0].value));
  const gui::Rect b = m.rect(gui::Id::make("object").with_value(ids[1].value));
  EXPECT_FLOAT_EQ(b.min.x - a.min.x, 99);
  EXPECT_FLOAT_EQ(a.width(), 90);
  EXPECT_EQ(m.widget(gui::Id::make("fader").with_value(ids[29].value)), nullptr);
  // The scroll range reaches the last strip (the strips are taller than the window: Shift
  // turns the wheel sideways).
  for (int i = 0; i < 40; ++i)
    m.frame({move_to(600, 400), gui::event::MouseWheel{gui::WheelUnit::Line, {0, -10}, gui::TouchPhase::Move, {.shift = true}}});
  const auto end = m.frame();
  EXPECT_TRUE(has_text(end, "T29"));
  EXPECT_FALSE(has_text(end, "T0"));
  // Narrow strips are 64 points wide with short titles.
  m.f.app.state.narrow_mix = true;
  const auto narrow = m.frame();
  EXPECT_TRUE(has_text(narrow, "I A-E"));
  EXPECT_TRUE(has_text(narrow, "nogrp"));
}

// Every section shown in a window shorter than they need: the strips keep the height the
// sections need, the fader stays above the volume readout and the name plate, and the row
// scrolls down to them; with the default sections the strips fill the window.
TEST(MixContent, StripsTallerThanTheWindowScrollDownToTheirFaders) {
  MixFrames m;
  const ids::TrackId a = m.f.add(K::Audio, "A", F::Stereo);
  const ids::TrackId b = m.f.add(K::Audio, "B", F::Mono);
  const auto fader_and_plate = [&](ids::TrackId id) {
    return std::pair{m.rect(gui::Id::make("fader").with_value(id.value)),
                     m.rect(gui::Id::make("strip_name").with_value(id.value))};
  };
  m.frame();
  {
    const auto [fader, plate] = fader_and_plate(a);
    EXPECT_GT(plate.max.y, 900 - 20) << "default sections: the strip fills the window";
    EXPECT_LE(fader.max.y, plate.min.y - 34);
  }
  m.f.app.state.mix_views = {"all", "color"};
  m.frame();
  const float needed = mix_window::stack_height(m.f.app.state.mix_views);
  EXPECT_GT(needed, 900);
  for (ids::TrackId id : {a, b}) {
    const auto [fader, plate] = fader_and_plate(id);
    EXPECT_NEAR(plate.min.y + 26 - 8, needed, 2) << "the strip is as tall as its sections need";
    EXPECT_LE(fader.max.y, plate.min.y - 34) << "the fader ends above the volume readout";
    EXPECT_GE(fader.height(), 120);
  }
  // The vertical scroll bar (at the window's right edge) brings the name plates into view,
  // and so does the wheel turned over the strips; back up, the wheel again.
  const float plate_top = fader_and_plate(a).second.min.y;
  m.drag({1188, 400}, {1188, 899});
  EXPECT_LT(fader_and_plate(a).second.min.y, plate_top - 100);
  EXPECT_LE(fader_and_plate(a).second.max.y, 900);
  const float scrolled = fader_and_plate(a).second.min.y;
  for (int i = 0; i < 10; ++i) m.frame({move_to(300, 400), gui::event::MouseWheel{gui::WheelUnit::Line, {0, 3}}});
  m.frame();
  EXPECT_NEAR(fader_and_plate(a).second.min.y, plate_top, 1) << "up to the top";
  for (int i = 0; i < 10; ++i) m.frame({move_to(300, 400), gui::event::MouseWheel{gui::WheelUnit::Line, {0, -3}}});
  m.frame();
  EXPECT_NEAR(fader_and_plate(a).second.min.y, scrolled, 1) << "down to the bottom";
}

TEST(MixContent, EmptyAreaDoubleClickAsksForTracks) {
  MixFrames m;
  m.f.add(K::Video, "Movie");
  const ids::TrackId hidden = m.f.add(K::Audio, "Hidden");
  m.f.edit([&](session::Session& s) { m.f.track_mut(s, hidden).hidden = true; });
  m.frame();
  m.click({400, 300});
  EXPECT_FALSE(m.f.app.dialogs.open);
  m.double_click({400, 300});
  EXPECT_EQ(m.f.app.dialogs.open_name(), "new_tracks");
  // Strips filling the width leave no area.
  m.f.app.dialogs.open.reset();
  for (int i = 0; i < 15; ++i) m.f.add(K::Audio, fmt::format("T{}", i));
  m.frame();
  m.double_click({1180, 300});
  EXPECT_FALSE(m.f.app.dialogs.open);
}

TEST(MixReadout, ClickTypeReturnEscapeAltAndFocusLoss) {
  MixFrames m;
  std::vector<float> commits;
  const gui::Rect r{{100, 100}, {160, 115}};
  m.body = [&](ui::View&, gui::Ui& ui) {
    const auto res = mix_window::editable_readout(ui, r, gui::Id::make("ro"), "-3.0", 0, "-3.0", mix_window::parse_db);
    if (res.committed) commits.push_back(res.value);
  };
  const gui::Vec2 at{130, 107};
  auto editing = [&] { return m.f.ctx.data_or<bool>(gui::Id::make("ro").with("active"), false); };
  m.frame();
  EXPECT_TRUE(has_text(m.last, "-3.0"));
  // A click starts editing with the edit text; typing and Return commit what parses.
  m.click(at);
  EXPECT_TRUE(editing());
  m.frame();
  m.key(gui::Key::End);
  for (int i = 0; i < 4; ++i) m.key(gui::Key::Backspace);
  m.type("-12,5 dB");
  m.key(gui::Key::Enter);
  EXPECT_EQ(commits, std::vector<float>{-12.5f});
  EXPECT_FALSE(editing());
  // Escape after typing changes nothing.
  m.f.time += 1;
  m.click(at);
  m.frame();
  m.type("7");
  m.key(gui::Key::Escape);
  EXPECT_EQ(commits.size(), 1u);
  EXPECT_FALSE(editing());
  // Text that does not parse ends editing on Return without a value.
  m.f.time += 1;
  m.click(at);
  m.frame();
  m.type("x");
  m.key(gui::Key::Enter);
  EXPECT_EQ(commits.size(), 1u);
  EXPECT_FALSE(editing());
  // Leaving the field commits a value that parses.
  m.f.time += 1;
  m.click(at);
  m.frame();
  m.key(gui::Key::End);
  for (int i = 0; i < 4; ++i) m.key(gui::Key::Backspace);
  m.type("-6");
  m.click({500, 500});
  EXPECT_EQ(commits, (std::vector<float>{-12.5f, -6.0f}));
  EXPECT_FALSE(editing());
  // Alt-click commits the reset value without editing; a double click does not restart.
  m.f.time += 1;
  m.click(at, {.alt = true});
  EXPECT_EQ(commits.back(), 0.0f);
  EXPECT_FALSE(editing());
  m.f.time += 1;
  m.double_click(at);
  EXPECT_TRUE(editing());
  m.key(gui::Key::Escape);
  EXPECT_FALSE(editing());
  EXPECT_EQ(commits.size(), 3u);
}

TEST(MixSearchFrames, TrimArrowsReturnAndReset) {
  MixFrames m;
  const std::vector<std::string> names{"EQ 1-Band", "EQ 7-Band", "Compressor", "Equal Parts", "Delay"};
  std::vector<std::size_t> picks;
  bool shown = true;
  std::string query;
  std::size_t highlight = 0;
  m.body = [&](ui::View&, gui::Ui& ui) {
    if (!shown) return;
    const auto s = mix_window::MenuSearch::show(ui, gui::Id::make("s"), "Search plugins\u2026");
    query = s.query;
    std::vector<std::size_t> rows;
    for (std::size_t i = 0; i < names.size(); ++i)
      if (s.matches(names[i])) rows.push_back(i);
    if (auto p = s.rows(ui, rows.size(), 320, 0, [&](gui::Ui& list, std::size_t i, bool h) {
          if (h) highlight = rows[i];
          return mix_window::menu_row(list, h, names[rows[i]], gui::Id::make("row").with_value(i));
        }))
      picks.push_back(rows[*p]);
  };
  m.frame();
  m.frame();
  m.type("  eq ");
  EXPECT_EQ(query, "eq");
  m.key(gui::Key::ArrowDown);
  m.key(gui::Key::ArrowDown);
  m.key(gui::Key::ArrowDown);  // stays on the last of three
  EXPECT_EQ(highlight, 3u);
  m.key(gui::Key::Enter);
  EXPECT_EQ(picks, std::vector<std::size_t>{3});
  // Typing moves the highlight back to row 0; Up at row 0 stays.
  // (Return takes the keyboard from the field, as the menu closes: shown afresh.)
  shown = false;
  m.frame();
  shown = true;
  m.frame();
  m.frame();
  m.type("eq");
  m.key(gui::Key::ArrowDown);
  m.type("u");
  m.key(gui::Key::ArrowUp);
  m.key(gui::Key::Enter);
  EXPECT_EQ(picks.back(), 3u);  // "equ": Equal Parts only
  // Not shown for a frame: afresh, empty and with the keyboard.
  shown = false;
  m.frame();
  shown = true;
  m.frame();
  m.frame();
  EXPECT_EQ(query, "");
  m.type("del");
  m.key(gui::Key::Enter);
  EXPECT_EQ(picks.back(), 4u);
  // Return with an empty query picks nothing.
  shown = false;
  m.frame();
  shown = true;
  m.frame();
  m.key(gui::Key::Enter);
  EXPECT_EQ(picks.size(), 3u);
}

TEST(MixSlots, PluginMenuSearchPicksAndSlotClicks) {
  MixFrames m;
  const ids::TrackId t = m.f.add(K::Audio, "Vox", F::Stereo);
  m.f.app.state.mix_views = {"inserts_ae"};
  m.frame();
  // The slot's id is made under the scroll area's; found by its accessibility label.
  gui::Rect r0;
  for (const auto& n : m.last.nodes)
    if (n.label == "Insert A") r0 = m.rect(n.id);
  ASSERT_TRUE(r0.is_positive());
  m.click(r0.center());
  m.frame();
  m.type("eq");
  EXPECT_TRUE(has_text(m.last, "EQ 1-Band") || std::ranges::any_of(m.last.nodes, [](const gui::AccessNode& n) {
                return n.label == "EQ 1-Band";
              }));
  m.key(gui::Key::Enter);
  ASSERT_TRUE(m.track(t).mixer.inserts[0]);
  EXPECT_EQ(m.track(t).mixer.inserts[0]->plugin, "eq_1band");
  // An occupied slot: a click opens its window once; Ctrl-click bypasses.
  m.frame();
  m.click(r0.center());
  m.click(r0.center());
  EXPECT_EQ(m.f.app.state.plugin_windows, (std::vector<PluginWindow>{{t.value, 0}}));
  m.click(r0.center(), {.ctrl = true, .command = true});
  EXPECT_TRUE(m.track(t).mixer.inserts[0]->bypass);
  EXPECT_EQ(m.f.app.state.plugin_windows.size(), 1u);
  EXPECT_TRUE(has_text(m.frame(), "EQ1"));
}

TEST(MixSlots, NarrowSlotsShowOnlyKeyAndMark) {
  for (float w : {29.0f, 30.0f}) {
    MixFrames m;
    m.body = [&](ui::View&, gui::Ui& ui) {
      const auto& c = mix_window::slot_colors(false);
      mix_window::used_slot(ui.painter(), {{10, 10}, {10 + w, 25}}, c.key_top, c.key_bottom,
                            mix_window::SlotMark::dot(), "EQ7", c.label, 0.5f, true);
    };
    const auto out = m.frame();
    const auto lines = shapes_of(out, gui::ShapeRecord::Kind::Line);
    std::size_t dividers = 0;
    for (const auto& l : lines)
      if (l.points.size() == 2 && l.points[0].x == l.points[1].x && (l.points[0].x == 20.5f || l.points[0].x == 21.5f))
        ++dividers;
    EXPECT_EQ(has_text(out, "EQ7"), w >= 30) << w;
    EXPECT_EQ(dividers, w >= 30 ? 2u : 0u) << w;
    EXPECT_EQ(mix_window::send_slot_layout({{0, 0}, {w, 15}}, true).destination.has_value(), w >= 30);
  }
}

// Continuous controls: one undo step a gesture, a second gesture a second step.
struct GestureFrames : ::testing::Test {
  MixFrames m;
  ids::TrackId mono, stereo;
  ids::BusId bus;
  void SetUp() override {
    mono = m.f.add(K::Audio, "Mono", F::Mono);
    stereo = m.f.add(K::Audio, "Stereo", F::Stereo);
    m.f.edit([&](session::Session& s) {
      bus = *s.add_bus("FX", F::Stereo);
      mixer::SendSlot send;
      send.target = mixer::Route::bus(bus);
      send.level_db = -10;
      m.f.track_mut(s, stereo).mixer.sends[0] = send;
    });
    m.f.app.state.mix_views = {"mic_preamps", "sends_ae"};
    m.frame();
  }
  gui::Rect node(std::string_view label, std::size_t nth = 0) {
    for (const auto& n : m.last.nodes)
      if (n.label == label && nth-- == 0) return m.rect(n.id);
    return {};
  }
  // Runs the gesture twice; each time one more undo step, and the value moved.
  template <class Gesture, class Value>
  void twice(std::string_view name, Gesture gesture, Value value) {
    SCOPED_TRACE(name);
    for (int i = 0; i < 2; ++i) {
      m.f.time += 1;  // not a double click
      const auto steps = m.undo_steps();
      const auto before = value();
      gesture();
      EXPECT_EQ(m.undo_steps(), steps + 1) << i;
      EXPECT_NE(value(), before) << i;
    }
  }
};

TEST_F(GestureFrames, FaderPanTrimAndTypedTrim) {
  const gui::Rect fader = m.rect(gui::Id::make("fader").with_value(mono.value));
  ASSERT_TRUE(fader.is_positive());
  const auto layout = widgets::fader_layout(fader);
  twice("fader",
      [&] {
        const float y = layout.value_y(m.track(mono).mixer.volume_db);
        m.drag({layout.cx, y}, {layout.cx, y + 30});
      },
      [&] { return m.track(mono).mixer.volume_db; });
  EXPECT_FALSE(m.f.app.gesture);  // ended once the pointer was up

  // The knob's centre is 17 points below the pan section's top, its readout from 35.5.
  twice("pan knob",
      [&] {
        const gui::Rect pr = m.rect(gui::Id::make("pan-value").with("track", mono.value).with_value(0));
        const gui::Vec2 c{pr.center().x, pr.min.y - 35.5f + 17};
        m.drag(c, {c.x, c.y - 20});
      },
      [&] { return m.track(mono).mixer.pan.at(0); });

  twice("trim drag",
      [&] {
        const gui::Rect tr = m.rect(gui::Id::make("trim").with_value(mono.value));
        m.drag(tr.center(), {tr.center().x + 40, tr.center().y});
      },
      [&] { return m.track(mono).mixer.trim_db; });

  // Typed into the trim field (Ctrl-click edits it as text), committed by leaving it.
  twice("trim typed",
      [&] {
        const gui::Rect tr = m.rect(gui::Id::make("trim").with_value(mono.value));
        m.click(tr.center(), {.ctrl = true, .command = true});
        m.key(gui::Key::A, {.ctrl = true, .command = true});
        m.type(m.track(mono).mixer.trim_db > 1 ? "-3" : "3");
        m.click({1100, 880});
      },
      [&] { return m.track(mono).mixer.trim_db; });
}

TEST_F(GestureFrames, SendDragWindowFaderOptionsSlider) {
  const gui::Rect level = node("Send A level");
  ASSERT_TRUE(level.is_positive());
  auto db = [&] { return m.track(stereo).mixer.sends[0]->level_db; };
  twice("send slot drag",
      [&] { m.drag(level.center(), {level.center().x, level.center().y - 20}); }, db);
  // A click opens the send window; its fader is one step a drag too.
  m.click(level.center());
  ASSERT_TRUE(m.f.app.open_send);
  m.body = [&](ui::View& v, gui::Ui& ui) {
    mix_window::content(v, ui);
    mix_window::send_window(v, ui.ctx());
  };
  for (int i = 0; i < 4; ++i) m.frame();  // a window sized to its contents settles in a few frames
  const gui::Rect fader = m.rect(gui::Id::make("send_window").with("body").with("send_fader"));
  ASSERT_TRUE(fader.is_positive());
  const auto layout = widgets::fader_layout(fader);
  twice("send window fader",
      [&] {
        const float y = layout.value_y(db());
        m.drag({layout.cx, y}, {layout.cx, y + 25});
      },
      db);
  // Escape closes the window.
  m.key(gui::Key::Escape);
  EXPECT_FALSE(m.f.app.open_send);
  // The options menu's level slider: a right click on the level opens it.
  m.frame();
  m.click(level.center(), {}, gui::PointerButton::Secondary);
  gui::Rect slider;
  for (const auto& [r, kind] : m.last.widgets)
    if (kind == "slider" && !slider.is_positive()) slider = r.rect;
  ASSERT_TRUE(slider.is_positive());
  twice("options slider",
      [&] { m.drag({slider.min.x + slider.width() * 0.5f, slider.center().y},
                     {slider.min.x + slider.width() * (db() > -20 ? 0.2f : 0.8f), slider.center().y}); },
        db);
}

TEST_F(GestureFrames, SamplerHandle) {
  const auto dir = testing::scratch_dir("mix_sampler_handle");
  const auto wav = dir / "tone.wav";
  ASSERT_EQ(testing::run(fmt::format("sox -n -r 48000 -c 1 {} synth 0.5 sine 440", wav.string())).status, 0);
  const ids::TrackId keys = m.f.add(K::Instrument, "Keys", F::Stereo);
  ASSERT_TRUE(m.f.app.run("mix.sampler_load", json::Value{{"track", keys.value}, {"path", wav.string()}}))
      << m.f.app.state.status;
  m.body = [&](ui::View& v, gui::Ui& ui) {
    const track::Track* t = v.session()->track(keys);
    if (t && t->instrument) sampler_window::sample_strip(v, ui, keys, *t->instrument);
  };
  m.frame();
  // The info line, a label of the area.
  const std::string info = sampler_window::info_line(m.f.session(), *m.track(keys).instrument);
  EXPECT_TRUE(info.ends_with(" \u00b7 0.50 s \u00b7 mono \u00b7 48.0 kHz")) << info;
  EXPECT_NE(m.widget(gui::Id::make("central").with(info)), nullptr);
  gui::Rect strip;
  for (const auto& [r, kind] : m.last.widgets)
    if (r.rect.height() == 96) strip = r.rect;
  ASSERT_TRUE(strip.is_positive());
  auto start = [&] { return sampler_window::param(*m.track(keys).instrument, "start"); };
  twice("sampler handle",
      [&] {
    const float x = strip.min.x + strip.width() * start() / 100;
    m.drag({x + 3, strip.center().y}, {x + 3 + 60, strip.center().y});
  },
        start);
  // A press 11 points from every handle grabs nothing.
  const auto steps = m.undo_steps();
  const float x = strip.min.x + strip.width() * start() / 100;
  m.drag({x + 11, strip.center().y}, {x + 80, strip.center().y});
  EXPECT_EQ(m.undo_steps(), steps);
}

TEST(MixMeters, MultichannelHoldsFallAndLateFramesAreCapped) {
  MixFrames m;
  const ids::TrackId t = m.f.add(K::Audio, "Wide", F::Atmos714);
  std::vector<float> held;
  playback::MeterSnapshot snap;
  snap.tracks[t].peaks = std::vector<float>(12, 1.0f);
  const playback::MeterSnapshot* use = &snap;
  m.body = [&](ui::View&, gui::Ui& ui) { held = mix_window::channel_levels(ui, t, F::Atmos714, use); };
  m.frame();
  ASSERT_EQ(held.size(), 12u);
  EXPECT_FLOAT_EQ(held[0], 1);
  use = nullptr;
  m.f.time += 0.5 - 1.0 / 60;
  m.frame();
  EXPECT_NEAR(20 * std::log10(held[5]), -6.5, 1e-3);  // a late frame falls 6.5 dB at most
  for (int i = 0; i < 30; ++i) m.frame();
  EXPECT_NEAR(20 * std::log10(held[5]), -6.5 - 26 * 30.0 / 60, 0.05);
  // The strip draws one bar per channel with its label and no scale: "40" is the faders'
  // marks alone (none on narrow strips). A third-order Ambisonics strip beside it labels its sixteen bars, on normal
  // and on narrow strips.
  m.f.edit([&](session::Session& s) {
    (void)s.add_track(K::Aux, mixer::ChannelFormat::ambisonics(3), std::optional<std::string_view>("Ambi"));
  });
  m.body = [&](ui::View& v, gui::Ui& ui) { mix_window::content(v, ui); };
  for (const bool narrow : {false, true}) {
    m.f.app.state.narrow_mix = narrow;
    const auto out = m.frame();
    const std::vector<std::string> texts = texts_of(out);
    for (std::string_view l : {"L", "R", "C", "LFE", "Lss", "Rss", "Lrs", "Rrs", "Ltf", "Rtf", "Ltr", "Rtr", "W", "Y",
                               "Z", "X", "5", "9", "16"})
      EXPECT_TRUE(has_text(out, l)) << l << (narrow ? " narrow" : "");
    EXPECT_EQ(std::ranges::count(texts, std::string("40")), narrow ? 0 : 2);
  }
}

// A used send's destination popup: "Send A" at the left and the destination's name in the
// destination colour right-aligned in the same row, whole, at least 250 points out, in both
// looks (the edit window's send columns draw the same slot widget).
TEST(MixSends, DestinationPopupShowsTheDestination) {
  for (const bool light : {false, true}) {
    MixFrames m;
    theme::LIGHT_THEME = light;
    const ids::TrackId t = m.f.add(K::Audio, "Vox", F::Mono);
    m.f.edit([&](session::Session& s) {
      mixer::SendSlot send;
      send.target = mixer::Route::bus(*s.add_bus("Long Reverb Bus", F::Stereo));
      m.f.track_mut(s, t).mixer.sends[0] = send;
    });
    m.f.app.state.mix_views = {"sends_ae"};
    m.frame();
    const gui::Id route = gui::Id::make("snd-route").with("track", t.value).with_value(0);
    m.click(m.rect(route).center());
    for (int i = 0; i < 3; ++i) m.frame();
    const gui::ShapeRecord* heading = text_shape(m.last, "Send A");
    const gui::ShapeRecord* dest = nullptr;
    for (const auto& sh : m.last.shapes)
      if (sh.kind == gui::ShapeRecord::Kind::Text && sh.text == "Long Reverb Bus" && sh.font_size == 13) dest = &sh;
    ASSERT_NE(heading, nullptr) << light;
    ASSERT_NE(dest, nullptr) << light;
    EXPECT_EQ(dest->fill, light ? gui::Color32::rgb(18, 108, 40) : gui::Color32::rgb(104, 220, 120));
    EXPECT_NEAR(dest->bounds.center().y, heading->bounds.center().y, 1);
    EXPECT_GE(dest->bounds.max.x, heading->bounds.min.x + 250 - 0.5f);
    EXPECT_LE(dest->bounds.max.x, dest->clip.max.x + 0.5f);  // whole, not cut by the popup
    EXPECT_GT(dest->bounds.min.x, heading->bounds.max.x);
    theme::LIGHT_THEME = false;
  }
}

// The strip's comments field: Escape after typing puts the text back and leaves the undo
// history as it was (no "Track Comments" step that changes nothing); typing that stays
// makes one step. The group box has no menu: no drop-down triangle, nothing to click.
TEST(MixStrip, CommentsEscapeAndTheGroupBox) {
  MixFrames m;
  const ids::TrackId t = m.f.add(K::Audio, "Vox", F::Mono);
  m.f.edit([&](session::Session& s) { m.f.track_mut(s, t).comments = "take 3"; });
  m.f.app.state.mix_views = {"comments"};
  m.frame();
  const gui::Id field = gui::Id::make("comments").with_value(t.value);
  const gui::Rect r = m.rect(field);
  ASSERT_TRUE(r.is_positive());
  const std::size_t steps = m.undo_steps();
  m.click(r.center());
  m.key(gui::Key::End);
  m.type(" good");
  EXPECT_EQ(m.track(t).comments, "take 3 good");  // each change reaches the session
  m.key(gui::Key::Escape);
  m.frame();
  EXPECT_EQ(m.track(t).comments, "take 3");
  EXPECT_EQ(m.undo_steps(), steps);
  EXPECT_TRUE(m.f.app.engine.redo_history().empty());
  // Escape with nothing typed runs nothing either.
  m.click(r.center());
  m.key(gui::Key::Escape);
  EXPECT_EQ(m.undo_steps(), steps);
  // Typing that is kept is one step.
  m.click(r.center());
  m.key(gui::Key::End);
  m.type("!");
  m.type("!");
  m.click({900, 20});
  EXPECT_EQ(m.track(t).comments, "take 3!!");
  EXPECT_EQ(m.undo_steps(), steps + 1);
  EXPECT_EQ(m.f.app.engine.undo_history().back().label, "Track Comments");

  // The group box and the input box beside it: only the input box has a triangle.
  m.f.app.state.mix_views = {"io"};
  const auto out = m.frame();
  const gui::Rect group = m.rect(gui::Id::make("group").with_value(t.value));
  const gui::Rect input = m.rect(gui::Id::make("mix-input").with_value(t.value));
  ASSERT_TRUE(group.is_positive());
  auto marks_in = [&](gui::Rect box) {
    return std::ranges::count_if(out.shapes, [&](const gui::ShapeRecord& s) {
      return (s.kind == gui::ShapeRecord::Kind::Polygon || s.kind == gui::ShapeRecord::Kind::Path ||
              s.kind == gui::ShapeRecord::Kind::Mesh) &&
             box.contains(s.bounds.center());
    });
  };
  EXPECT_LT(marks_in(group), marks_in(input));  // the same key face, less the triangle
  EXPECT_TRUE(has_text(out, "no group"));
  EXPECT_FALSE(m.widget(gui::Id::make("group").with_value(t.value))->sense.click);
}

TEST(MixSampler, DroppedAudioFileOnTheInstrumentSlotLoadsTheSampler) {
  MixFrames m;
  const ids::TrackId t = m.f.add(K::Instrument, "Keys", F::Stereo);
  m.f.app.seams.is_audio_name = sampler_window::is_audio_name;
  m.f.app.state.mix_views = {"instruments"};
  const auto dir = testing::scratch_dir("mix_drop");
  const auto wav = dir / "drop.wav";
  ASSERT_EQ(testing::run(fmt::format("sox -n -r 44100 -c 2 {} synth 0.25 sine 220", wav.string())).status, 0);
  m.frame();
  ASSERT_EQ(m.f.app.sampler_targets.size(), 1u);
  const auto [r, track, window, front] = m.f.app.sampler_targets.front();
  EXPECT_EQ(track, t);
  EXPECT_EQ(window, &m.f.ctx);
  const std::array at{r[0] + 5, r[1] + 5};
  const auto loaded = [&] { return m.track(t).instrument && m.track(t).instrument->sample; };
  // A drop at the same place in another window (the main window beside a separate mix
  // window) is not for this zone: the file comes back to be opened.
  gui::Context other(gui::ContextOptions{.record = true, .headless = true});
  EXPECT_EQ(m.f.app.take_dropped_files({wav.string()}, &other, at), std::vector<std::string>{wav.string()});
  EXPECT_FALSE(loaded());
  // The drop on the zone's own window, as the window delivers it: the pointer where the
  // files fell, a refused item beside them.
  gui::RawInput in;
  in.time = m.f.time += 1.0 / 60;
  in.screen_rect = {{0, 0}, {1200, 900}};
  in.events = {move_to(at[0], at[1])};
  in.dropped_files = {{wav.string(), {}}, {(dir / "notes.txt").string(), {}}, {{}, "http://h/a.wav is not a local file"}};
  std::vector<std::string> rest;
  m.f.ctx.run(std::move(in), [&](gui::Context& c) { rest = sampler_window::take_drops(m.f.app, c); });
  EXPECT_EQ(rest, std::vector<std::string>{(dir / "notes.txt").string()});
  EXPECT_TRUE(loaded());
  EXPECT_EQ(m.f.app.state.status, "Not opened: http://h/a.wav is not a local file");
  EXPECT_EQ(m.track(t).instrument->plugin, "sampler");
  EXPECT_TRUE(m.track(t).instrument->sample);
}

// The record hint (Record with no track armed) shows at the mix window's strips while that
// window is the main view, and goes after 4 s of the window's clock, as the edit window's.
TEST(MixFrames, TheRecordHintAtTheStripsExpires) {
  MixFrames m;
  (void)m.f.add(K::Audio, "A");
  m.f.app.state.window = MainWindow::Mix;
  m.body = [](ui::View& v, gui::Ui& ui) { mix_window::content(v.app(), ui); };  // as the mix dock draws it
  m.f.app.record_hint = std::pair{m.f.time, std::string("No track is record-enabled")};
  const auto hint_shown = [&] {
    return std::ranges::any_of(m.frame().nodes, [](const gui::AccessNode& n) { return n.label == "No track is record-enabled"; });
  };
  EXPECT_TRUE(hint_shown());
  m.f.time += 3.5;
  EXPECT_TRUE(hint_shown());
  m.f.time += 0.6;
  EXPECT_FALSE(hint_shown());
}

// Files dropped where windows overlap go to the window in front there: the front one of two
// sampler windows, a collapsed sampler window by its title bar and the window it uncovers
// below it, and nothing under a tool window lying over a sampler window. The zones are
// those of the frame before, as the main window takes its drops.
TEST(MixSampler, ADropLoadsTheSamplerWhoseWindowIsInFront) {
  MixFrames m;
  m.f.app.seams.is_audio_name = sampler_window::is_audio_name;
  const ids::TrackId a = m.f.add(K::Instrument, "A"), b = m.f.add(K::Instrument, "B");
  for (const ids::TrackId t : {a, b}) {
    m.f.edit([&](session::Session& s) { m.f.track_mut(s, t).instrument = mixer::Insert::make("sampler"); });
    m.f.app.state.plugin_windows.push_back({t.value, kInstrumentSlot});
  }
  const auto dir = testing::scratch_dir("mix_drop_front");
  const auto wav = dir / "front.wav";
  ASSERT_EQ(testing::run(fmt::format("sox -n -r 44100 -c 1 {} synth 0.1 sine 220", wav.string())).status, 0);
  bool tool = false;
  m.body = [&](ui::View& v, gui::Ui& ui) {
    panels::plugin_windows(v, ui.ctx());  // both first placed at (820, 120), B over A
    gui::WindowLook look;
    look.default_pos = gui::Vec2{850, 250};
    look.default_size = gui::Vec2{120, 100};
    if (tool) ui.ctx().window_with("Tool", nullptr, look, [](gui::Ui& in) { in.label("a tool window"); });
  };
  const auto sample = [&](ids::TrackId t) { return m.track(t).instrument->sample; };
  // Dropped at `at`: the track whose sampler took the file, if any.
  const auto drop = [&](gui::Vec2 at) -> std::optional<ids::TrackId> {
    m.frame();
    m.frame();
    const auto was_a = sample(a), was_b = sample(b);
    gui::RawInput in;
    in.time = m.f.time += 1.0 / 60;
    in.screen_rect = {{0, 0}, {1200, 900}};
    in.events = {move_to(at.x, at.y)};
    in.dropped_files = {{wav.string(), {}}};
    std::vector<std::string> rest;
    m.f.ctx.run(std::move(in), [&](gui::Context& c) { rest = sampler_window::take_drops(m.f.app, c); });
    EXPECT_EQ(rest.empty(), sample(a) != was_a || sample(b) != was_b) << at.x << ", " << at.y;
    if (sample(a) != was_a) return a;
    if (sample(b) != was_b) return b;
    return std::nullopt;
  };
  EXPECT_EQ(drop({900, 300}), b);
  m.double_click({900, 128});  // B's title bar: B collapses to it
  EXPECT_EQ(drop({900, 128}), b);
  EXPECT_EQ(drop({900, 300}), a);
  tool = true;
  EXPECT_EQ(drop({900, 300}), std::nullopt);
  EXPECT_EQ(drop({900, 200}), a);
}

}  // namespace
}  // namespace zadoziv::test
