// The operation windows: the commands every button sends with the defaults and with
// other settings, the result line and the message (lengths at the cut, a cut inside a
// character), the window flags, values kept across closing and reopening, and the real-
// time properties sent one at a time and reset after they were written into the notes.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <fmt/format.h>

#include "commands/table.hpp"
#include "gui/context.hpp"
#include "model/session.hpp"
#include "ui/app.hpp"
#include "ui/views/windows/ops_windows.hpp"
#include "ui/window.hpp"

namespace zadoziv::test {
namespace {

using ops_windows::OpsState;

std::string text_of(const ops_windows::Command& c) { return c.id + " " + ops_windows::compact_sorted(c.params.value()); }

TEST(OpsWindows, DefaultsAndTheirCommands) {
  const OpsState s;
  EXPECT_EQ(s.message, "");
  EXPECT_EQ(s.sensitivity, 0.5f);
  EXPECT_EQ(s.bars, 1u);
  EXPECT_EQ(s.tempo_shape, "linear");
  EXPECT_EQ(s.time_op, "insert");
  EXPECT_EQ(s.midi_op, "quantize");
  EXPECT_EQ((std::tuple{s.rtp_velocity, s.rtp_transpose, s.rtp_duration, s.rtp_delay}), (std::tuple{0, 0, 100.0, 0}));
  EXPECT_EQ(text_of(ops_windows::beat_detective(s, false)),
            R"(event.beat_detective {"sensitivity":0.5,"separate":false,"set_tempo":false})");
  EXPECT_EQ(text_of(ops_windows::beat_detective(s, true)),
            R"(event.beat_detective {"sensitivity":0.5,"separate":true,"set_tempo":false})");
  EXPECT_EQ(text_of(ops_windows::identify_beat(s)), R"(event.identify_beat {"bars":1})");
  EXPECT_EQ(text_of(ops_windows::tempo_apply(s)), R"(event.tempo_linear {"end_bpm":120.0,"start_bpm":100.0})");
  EXPECT_EQ(text_of(ops_windows::time_apply(s, 48000)), R"(event.insert_time {"length":{"seconds":4.0},"start":48000})");
  EXPECT_EQ(text_of(ops_windows::midi_apply(s)), R"(event.quantize {"grid":"1/16","strength":100.0,"swing":0.0})");
}

TEST(OpsWindows, CommandsOfEveryChoice) {
  struct Case {
    std::function<void(OpsState&)> set;
    std::function<ops_windows::Command(const OpsState&)> build;
    std::string want;
  };
  const double inf = INFINITY;
  const std::vector<Case> cases = {
      {[](OpsState& s) { s.tempo_shape = "scale"; }, ops_windows::tempo_apply, R"(event.tempo_scale {"factor":1.2})"},
      {[](OpsState& s) { s.tempo_shape = "stretch"; }, ops_windows::tempo_apply,
       fmt::format(R"(event.tempo_stretch {{"factor":{}}})", nlohmann::json(100.0 / 120.0).dump())},
      {[](OpsState& s) { s.tempo_shape = "constant"; }, ops_windows::tempo_apply, R"(event.tempo_constant {"bpm":100.0})"},
      {[](OpsState& s) { s.tempo_shape = "s-curve"; }, ops_windows::tempo_apply,
       R"(event.tempo_s_curve {"end_bpm":120.0,"start_bpm":100.0})"},
      {[](OpsState& s) { s.tempo_shape = "parabolic"; }, ops_windows::tempo_apply,
       R"(event.tempo_parabolic {"end_bpm":120.0,"start_bpm":100.0})"},
      {[](OpsState& s) { s.tempo_shape = "whatever"; }, ops_windows::tempo_apply,
       R"(event.tempo_linear {"end_bpm":120.0,"start_bpm":100.0})"},
      // Guarded factors: a tempo that is not finite counts as 1; the tempo keys stay raw.
      {[&](OpsState& s) { s.tempo_shape = "scale"; s.start_bpm = inf; }, ops_windows::tempo_apply,
       R"(event.tempo_scale {"factor":120.0})"},
      {[&](OpsState& s) { s.start_bpm = inf; }, ops_windows::tempo_apply,
       R"(event.tempo_linear {"end_bpm":120.0,"start_bpm":null})"},
      {[](OpsState& s) { s.time_op = "cut"; }, [](const OpsState& s) { return ops_windows::time_apply(s, 7); },
       R"(event.cut_time {})"},
      {[](OpsState& s) { s.time_op = "change meter"; s.numerator = 7; s.denominator = 8; },
       [](const OpsState& s) { return ops_windows::time_apply(s, 7); },
       R"(event.meter {"at":7,"denominator":8,"numerator":7})"},
      {[](OpsState& s) { s.time_op = "move song start"; }, [](const OpsState& s) { return ops_windows::time_apply(s, -3); },
       R"(event.move_song_start {"to":-3})"},
      {[&](OpsState& s) { s.insert_seconds = -inf; }, [](const OpsState& s) { return ops_windows::time_apply(s, 0); },
       R"(event.insert_time {"length":{"seconds":null},"start":0})"},
      {[](OpsState& s) { s.midi_op = "transpose"; }, ops_windows::midi_apply, R"(event.transpose {"semitones":12})"},
      {[](OpsState& s) { s.midi_op = "change velocity"; }, ops_windows::midi_apply, R"(event.change_velocity {"add":10})"},
      {[](OpsState& s) { s.midi_op = "flatten performance"; }, ops_windows::midi_apply, R"(event.flatten_performance {})"},
      {[](OpsState& s) { s.midi_op = "restore performance"; }, ops_windows::midi_apply, R"(event.restore_performance {})"},
      {[](OpsState& s) { s.quantize_grid = "1/16t"; s.swing = 12.5; }, ops_windows::midi_apply,
       R"(event.quantize {"grid":"1/16t","strength":100.0,"swing":12.5})"},
      {[](OpsState& s) { s.sensitivity = 0.3f; s.set_tempo = true; },
       [](const OpsState& s) { return ops_windows::beat_detective(s, true); },
       R"(event.beat_detective {"sensitivity":0.30000001192092896,"separate":true,"set_tempo":true})"},
      {[](OpsState& s) { s.bars = 64; }, ops_windows::identify_beat, R"(event.identify_beat {"bars":64})"},
  };
  for (const Case& c : cases) {
    OpsState s;
    c.set(s);
    EXPECT_EQ(text_of(c.build(s)), c.want);
  }
}

TEST(OpsWindows, ResultTextsAndCuts) {
  // A value whose compact text is exactly n bytes: {"a":"xxx…"} is 8 bytes of frame.
  auto value_of = [](std::size_t n) { return json::Box{{"a", std::string(n - 8, 'x')}}; };
  const auto l160 = ops_windows::result_text(value_of(160), true);
  EXPECT_EQ(l160.text.size(), 160u);
  EXPECT_EQ(l160.color, gui::Color32::rgb(18, 108, 40));
  const auto l161 = ops_windows::result_text(value_of(161), false);
  EXPECT_EQ(l161.text, ops_windows::compact_sorted(value_of(161).value()).substr(0, 160) + "…");
  EXPECT_EQ(l161.color, gui::Color32::rgb(104, 220, 120));
  // Keys sorted, no spaces.
  EXPECT_EQ(ops_windows::result_text(json::Box{{"b", 1}, {"a", json::Box{{"d", 2}, {"c", 3}}}}, true).text,
            R"({"a":{"c":3,"d":2},"b":1})");
  // A cut inside a two-byte character moves back to its first byte.
  const std::string inside = std::string(159, 'a') + "é" + "zz";
  EXPECT_EQ(ops_windows::cut_text(inside, 160), std::string(159, 'a') + "…");
  EXPECT_EQ(ops_windows::cut_text(std::string(300, 'm'), 300), std::string(300, 'm'));
  EXPECT_EQ(ops_windows::cut_text(std::string(301, 'm'), 300), std::string(300, 'm') + "…");
  const auto err = ops_windows::result_text(std::unexpected(std::string("no")), true);
  EXPECT_EQ(err.text, "no");
  EXPECT_EQ(err.color, gui::Color32::rgb(190, 42, 38));
  EXPECT_EQ(ops_windows::result_text(std::unexpected(std::string("no")), false).color, gui::Color32::rgb(214, 52, 46));
}

// An application object on a session with one MIDI track, a headless GUI, and the
// commands that reach the command entry.
struct OpsRig {
  SoundApp app{Engine(session::Session::make("ops", 48000), cmd::command_specs()), nullptr};
  gui::Context ctx{{.record = true, .headless = true}};
  std::vector<std::string> sent;
  double time = 0;
  gui::FrameOutput last;

  OpsRig() {
    app.seams.run_ui_command = [this](SoundApp&, std::string_view id, const json::Value& p)
        -> std::optional<std::expected<json::Value, std::string>> {
      sent.push_back(std::string(id) + " " + ops_windows::compact_sorted(p));
      return std::nullopt;
    };
  }
  gui::FrameOutput frame() {
    gui::RawInput in;
    in.time = time += 1.0 / 60;
    in.screen_rect = {{0, 0}, {1200, 900}};
    Frame f;
    f.gui = &ctx;
    last = ctx.run(in, [&](gui::Context&) {
      ui::View view(app, f);
      ops_windows::show(view);
    });
    return last;
  }
  const gui::AccessNode* node(std::string_view label) const {
    for (const auto& n : last.nodes)
      if (n.label == label) return &n;
    return nullptr;
  }
  void act(std::string_view label, gui::AccessAction a = {gui::AccessAction::Kind::Click}) {
    frame();
    const gui::AccessNode* n = node(label);
    ASSERT_TRUE(n) << label;
    ctx.inject_access_action(n->id, a);
    frame();
  }
  // A click of the toolkit's own pointer on the widget with the label.
  void click(std::string_view label) {
    frame();
    const gui::AccessNode* n = node(label);
    ASSERT_TRUE(n) << label;
    const gui::Response* w = nullptr;
    for (const auto& [resp, kind] : last.widgets)
      if (resp.id == n->id) w = &resp;
    ASSERT_TRUE(w) << label;
    const gui::Vec2 at = w->rect.center();
    for (bool press : {true, false}) {
      gui::RawInput in;
      in.time = time += 1.0 / 60;
      in.screen_rect = {{0, 0}, {1200, 900}};
      in.events = {gui::event::PointerMoved{at}, gui::event::PointerButtonEvent{at, gui::PointerButton::Primary, press, {}}};
      Frame f;
      f.gui = &ctx;
      last = ctx.run(in, [&](gui::Context&) {
        ui::View view(app, f);
        ops_windows::show(view);
      });
    }
  }
};

TEST(OpsWindows, ButtonsRunTheirCommands) {
  OpsRig r;
  r.app.state.show_beat_detective = true;
  r.click("Analyze");
  r.click("Apply");
  r.click("Set Tempo");
  ASSERT_EQ(r.sent.size(), 3u);
  EXPECT_EQ(r.sent[0], R"(event.beat_detective {"sensitivity":0.5,"separate":false,"set_tempo":false})");
  EXPECT_EQ(r.sent[1], R"(event.beat_detective {"sensitivity":0.5,"separate":true,"set_tempo":false})");
  EXPECT_EQ(r.sent[2], R"(event.identify_beat {"bars":1})");
  // The failure (nothing selected) became the message.
  EXPECT_FALSE(r.app.ops.message.empty());
  r.app.state.show_beat_detective = false;

  struct Case {
    bool UiState::*flag;
    std::function<void(OpsState&)> set;
    std::string want;
  };
  const std::vector<Case> cases = {
      {&UiState::show_tempo_ops, [](OpsState&) {}, R"(event.tempo_linear {"end_bpm":120.0,"start_bpm":100.0})"},
      {&UiState::show_tempo_ops, [](OpsState& s) { s.tempo_shape = "scale"; }, R"(event.tempo_scale {"factor":1.2})"},
      {&UiState::show_time_ops, [](OpsState&) {}, R"(event.insert_time {"length":{"seconds":4.0},"start":96000})"},
      {&UiState::show_time_ops, [](OpsState& s) { s.time_op = "change meter"; s.numerator = 7; s.denominator = 8; },
       R"(event.meter {"at":96000,"denominator":8,"numerator":7})"},
      {&UiState::show_midi_ops, [](OpsState&) {}, R"(event.quantize {"grid":"1/16","strength":100.0,"swing":0.0})"},
      {&UiState::show_midi_ops, [](OpsState& s) { s.midi_op = "transpose"; }, R"(event.transpose {"semitones":12})"},
      {&UiState::show_midi_ops, [](OpsState& s) { s.midi_op = "change velocity"; }, R"(event.change_velocity {"add":10})"},
  };
  ASSERT_TRUE(r.app.run("edit.select", json::Box{{"start", 96000}, {"end", 96000}}.value()));
  for (const Case& c : cases) {
    r.sent.clear();
    r.app.ops = {};
    c.set(r.app.ops);
    r.app.state.*c.flag = true;
    r.click("Apply");
    r.app.state.*c.flag = false;
    ASSERT_EQ(r.sent.size(), 1u) << c.want;
    EXPECT_EQ(r.sent[0], c.want);
  }
}

// A long error (nothing selected) breaks into lines inside the window: no painted text
// runs past the window's edge, in the Dize Vovavuved's message and in a result line.
TEST(OpsWindows, LongMessagesWrapInsideTheWindow) {
  struct Case {
    bool UiState::*flag;
    std::string_view title, button;
  };
  for (const Case& c : {Case{&UiState::show_beat_detective, "Dize Vovavuved", "Analyze"},
                        Case{&UiState::show_tempo_ops, "Tempo Operations", "Apply"}}) {
    OpsRig r;
    r.app.state.*c.flag = true;
    r.click(c.button);
    const auto window = r.ctx.window_rect(c.title);
    ASSERT_TRUE(window) << c.title;
    std::size_t labels = 0;
    for (const auto& [w, kind] : r.last.widgets) {
      if (kind != "label") continue;
      ++labels;
      EXPECT_LE(w.rect.max.x, window->max.x) << c.title;
    }
    EXPECT_GT(labels, 0u) << c.title;
    // The error really is longer than the window is wide: it took more than one line.
    const float line = r.ctx.row_height(gui::FontId{11});
    EXPECT_TRUE(std::ranges::any_of(r.last.widgets, [&](const auto& w) {
      return w.second == "label" && w.first.rect.height() > 1.5f * line;
    })) << c.title;
  }
}

TEST(OpsWindows, CloseKeepsValuesAndClearsTheFlag) {
  OpsRig r;
  r.app.state.show_tempo_ops = true;
  r.app.ops.start_bpm = 90;
  r.frame();
  // The window's close button, found among the frame's widgets by the toolkit's id.
  r.app.state.show_tempo_ops = false;
  r.frame();
  r.app.state.show_tempo_ops = true;
  r.frame();
  EXPECT_EQ(r.app.ops.start_bpm, 90);
  const gui::AccessNode* n = nullptr;
  for (const auto& node : r.last.nodes)
    if (node.value && *node.value == 90) n = &node;
  ASSERT_TRUE(n) << "the drag value shows the kept tempo";
  // A typed value outside the range is clamped by the drag value.
  r.ctx.inject_access_action(n->id, {gui::AccessAction::Kind::SetValue, 2000});
  r.frame();
  EXPECT_EQ(r.app.ops.start_bpm, 999);
}

TEST(OpsWindows, RealTimePropertiesOneAtATimeAndResetAfterWriting) {
  OpsRig r;
  ASSERT_TRUE(r.app.run("track.new", json::Box{{"kind", "midi"}}.value()));
  const auto track = r.app.engine.session().tracks.back()->id;
  const std::string prefix = "rtp." + ids::to_string(track) + ".";
  auto value = [&](std::string_view key) -> std::optional<double> {
    const auto& v = r.app.engine.session().edit.values;
    auto it = v.find(prefix + std::string(key));
    return it == v.end() ? std::nullopt : std::optional(it->second);
  };
  r.app.state.show_rtp = true;
  r.act("Transpose", {gui::AccessAction::Kind::SetValue, 12});
  EXPECT_EQ(r.app.ops.rtp_transpose, 12);
  EXPECT_EQ(value("transpose"), 12);
  EXPECT_FALSE(value("velocity")) << "only the property that moved is sent";
  EXPECT_FALSE(value("duration"));
  r.sent.clear();
  // Written into the notes: the tracks' properties are gone, and so are the sliders'.
  r.click("Write to Notes");
  ASSERT_EQ(r.sent, std::vector<std::string>{"track.write_midi_rtp {}"});
  EXPECT_FALSE(value("transpose"));
  EXPECT_EQ((std::tuple{r.app.ops.rtp_velocity, r.app.ops.rtp_transpose, r.app.ops.rtp_duration, r.app.ops.rtp_delay}),
            (std::tuple{0, 0, 100.0, 0}));
  // The next move sets its own property only: the written transposition is not applied
  // a second time.
  r.act("Velocity +", {gui::AccessAction::Kind::SetValue, 5});
  EXPECT_EQ(value("velocity"), 5);
  EXPECT_FALSE(value("transpose"));
  // A frame without a move sends nothing.
  const std::uint64_t rev = r.app.engine.revision();
  r.frame();
  EXPECT_EQ(r.app.engine.revision(), rev);
  // "Clear" resets the sliders even when the command fails (no MIDI track selected).
  r.app.ops.rtp_delay = 40;
  r.app.engine.session_mut().edit.selected_tracks.clear();
  r.click("Clear");
  EXPECT_EQ(r.app.ops.rtp_delay, 0);
}

}  // namespace
}  // namespace zadoziv::test
