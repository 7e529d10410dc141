// The toolbar's transport keys heard through the scripted fake output device: a session
// holding a sox tone, the Play key starts it (the output at the tone's level through the
// centre pan), the Stop key silences it, and with Loop on the position wraps.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "commands/table.hpp"
#include "gui/context.hpp"
#include "model/session.hpp"
#include "playback/fake.hpp"
#include "support/support.hpp"
#include "ui/app.hpp"
#include "ui/views/edit/toolbar.hpp"
#include "ui/window.hpp"

#include "../fake_output.hpp"

namespace zadoziv::test {
namespace {

using devices::FakeDevice;

struct Heard {
  FakeOutput output;
  std::shared_ptr<devices::FakeDevice> dev = output.speakers;
  std::unique_ptr<SoundApp> app = output.app_for(session::Session::make("Heard", 48000));
  gui::Context ctx{{.record = true, .headless = true}};
  gui::FrameOutput last;
  double time = 0;
  void frame(std::vector<gui::Event> events = {}) {
    gui::RawInput in;
    in.events = std::move(events);
    in.time = time += 1.0 / 60;
    in.screen_rect = {{0, 0}, {1700, 300}};
    Frame f;
    last = ctx.run(std::move(in), [&](gui::Context& c) {
      f.gui = &c;
      c.central_panel([&](gui::Ui& ui) {
        ui::View v(*app, f);
        ui.place({{0, 0}, {1700, toolbar::kStripHeight}}, [&](gui::Ui& strip) { toolbar::show(v, strip); });
      });
    });
    f.time = time;
    app->logic(f);
  }
  void click(gui::Vec2 p) {
    frame({gui::event::PointerMoved{p}});
    frame({gui::event::PointerButtonEvent{p, gui::PointerButton::Primary, true, {}}});
    frame({gui::event::PointerButtonEvent{p, gui::PointerButton::Primary, false, {}}});
    frame();
  }
  double rms(std::size_t frames, std::size_t skip) { return output.rms(frames, skip); }
  // The transport box: the 176 × 64 rectangle with an outline.
  gui::Rect transport_box() const {
    for (const auto& s : last.shapes)
      if (s.kind == gui::ShapeRecord::Kind::Rect && std::abs(s.bounds.width() - 176) < 0.01f &&
          std::abs(s.bounds.height() - 64) < 0.01f && s.stroke.width == 1)
        return s.bounds;
    return {};
  }
};

TEST(ToolbarHeard, PlayKeyPlaysTheToneAndStopSilencesIt) {
  Heard h;
  ASSERT_NE(h.dev->output_stream, nullptr);
  const auto dir = testing::scratch_dir("toolbar_heard");
  const auto wav = dir / "tone.wav";
  ASSERT_EQ(testing::run(fmt::format("sox -n -r 48000 -c 1 -b 24 {} synth 20 sine 997 vol 0.25", wav.string())).status, 0);
  ASSERT_TRUE(h.app->run("file.import_audio", json::Value{{"path", wav.string()}})) << h.app->state.status;
  h.app->engine.session_mut().edit.selection = {0, 0};
  h.frame();
  h.frame();
  const gui::Rect box = h.transport_box();
  ASSERT_TRUE(box.is_positive());
  // Stop, Play and Record follow Loop in the top row, 41 points apart.
  const gui::Vec2 stop = box.min + gui::Vec2{5 + 41 + 19, 5 + 14}, play = stop + gui::Vec2{41, 0};
  EXPECT_LT(h.rms(4800, 0), 1e-6);
  h.click(play);
  EXPECT_TRUE(h.app->engine.transport().playing);
  const double level = h.rms(48000, 4800);
  EXPECT_NEAR(20 * std::log10(level), 20 * std::log10(0.25 / std::sqrt(2.0)) - 3, 1.0);  // the -3 dB centre
  h.click(stop);
  EXPECT_FALSE(h.app->engine.transport().playing);
  EXPECT_LT(h.rms(4800, 9600), 1e-6);

  // Loop on (the first key), a half-second selection: playing a second and a half of
  // output leaves the position inside the selection.
  h.click(box.min + gui::Vec2{5 + 19, 5 + 14});
  EXPECT_TRUE(h.app->engine.session().edit.loop_playback);
  h.app->engine.session_mut().edit.selection = {0, 24000};
  h.click(play);
  (void)h.rms(60000, 0);
  h.frame();
  h.frame();
  const std::int64_t pos = h.app->engine.transport().position;
  EXPECT_GT(pos, 0);
  EXPECT_LT(pos, 24000 + 4800) << "the loop wrapped";
  h.click(stop);
}

}  // namespace
}  // namespace zadoziv::test
