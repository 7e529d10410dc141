// The toolbar's transport keys heard through the scripted fake output device: a session
// holding a sox tone, the Play key starts it (the output at the tone's level through the
// centre pan), the Stop key silences it, and with Loop on the position wraps.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>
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

// What the device is given while the toolbar's Play key plays a range is what a bounce
// of that range writes as 32-bit float without dither: the capture, aligned on the
// bounce's first sound, equals it within 1e-6 on both channels.
TEST(ToolbarHeard, PlayedRangeEqualsTheFloatBounce) {
  Heard h;
  const auto dir = testing::scratch_dir("toolbar_heard_bounce");
  const auto wav = dir / "noise.wav";
  ASSERT_EQ(testing::run(fmt::format("sox -R -n -r 48000 -c 2 -b 24 {} synth 1.5 whitenoise vol 0.3", wav.string())).status, 0);
  ASSERT_TRUE(h.app->run("file.import_audio", json::Value{{"path", wav.string()}})) << h.app->state.status;
  const std::int64_t start = 12000, end = 60000;
  h.app->engine.session_mut().edit.selection = {start, end};
  const auto bounced = dir / "mix.wav";
  ASSERT_TRUE(h.app->engine.execute("file.bounce_mix", json::Value{{"path", bounced.string()}, {"bit_depth", "32f"},
                                                                   {"dither", false}, {"start", start}, {"end", end}}));
  const auto raw = dir / "mix.f32";
  ASSERT_EQ(testing::run(fmt::format("sox {} -t f32 {}", bounced.string(), raw.string())).status, 0);
  const std::vector<std::uint8_t> bytes = testing::read_file(raw);
  std::vector<float> bounce(bytes.size() / sizeof(float));
  std::memcpy(bounce.data(), bytes.data(), bounce.size() * sizeof(float));
  ASSERT_EQ(bounce.size(), static_cast<std::size_t>(2 * (end - start)));
  ASSERT_GT(*std::ranges::max_element(bounce), 0.2f) << "the bounce holds the noise";

  h.frame();
  h.frame();
  const gui::Rect box = h.transport_box();
  ASSERT_TRUE(box.is_positive());
  h.click(box.min + gui::Vec2{5 + 41 * 2 + 19, 5 + 14});  // Play
  ASSERT_TRUE(h.app->engine.transport().playing);
  std::vector<float> capture;
  for (int i = 0; i < 150; ++i) {
    const auto out = h.dev->output_stream->pull<float>(2 * 480);
    capture.insert(capture.end(), out.begin(), out.end());
  }
  auto first_sound = [](const std::vector<float>& v) {
    const auto it = std::ranges::find_if(v, [](float x) { return std::abs(x) > 1e-3f; });
    return static_cast<std::size_t>(it - v.begin()) / 2 * 2;
  };
  const std::size_t b = first_sound(bounce), c = first_sound(capture);
  ASSERT_LT(b, 64u);
  ASSERT_GE(c, b);
  const std::size_t offset = c - b;
  ASSERT_LE(offset + bounce.size(), capture.size());
  double worst = 0;
  for (std::size_t i = 0; i < bounce.size(); ++i)
    worst = std::max(worst, std::abs(static_cast<double>(capture[offset + i]) - bounce[i]));
  EXPECT_LT(worst, 1e-6) << "offset " << offset / 2 << " frames";
}

}  // namespace
}  // namespace zadoziv::test
