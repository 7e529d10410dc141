// The Clip Effects window heard through the scripted fake output device: a session playing
// a sox tone; the window's gain set to -6 dB lowers that clip in the captured output by
// 6 dB.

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
#include "ui/views/windows/tool_windows.hpp"

#include "../fake_output.hpp"

namespace zadoziv::test {
namespace {


// Plays a clip through a fake output device and compares its level before and after a gain change
// made in the window. Members initialise in declaration order, so the device and app can draw on
// the output declared above them. Each frame draws the tool windows first, then hands the same
// clock value to the app's logic.
struct Heard {
  FakeOutput output;
  std::shared_ptr<devices::FakeDevice> dev = output.speakers;
  std::unique_ptr<SoundApp> app = output.app_for(session::Session::make("Heard", 48000));
  gui::Context ctx{{.record = true, .headless = true}};
  double time = 0;
  void frame() {
    gui::RawInput in;
    // Time moves on 1/60 s per frame, so no run depends on the real clock.
    in.time = time += 1.0 / 60;
    in.screen_rect = {{0, 0}, {1200, 900}};
    Frame f;
    ctx.run(std::move(in), [&](gui::Context& c) {
      c.central_panel([](gui::Ui&) {});
      windows::show(*app, c);
    });
    f.time = time;
    app->logic(f);
  }
  double rms(std::size_t frames, std::size_t skip, std::size_t channel = 0) { return output.rms(frames, skip, channel); }
};

TEST(ClipEffectsHeard, GainLowersThatClipBySixDecibels) {
  Heard h;
  ASSERT_NE(h.dev->output_stream, nullptr);
  const auto wav = testing::scratch_dir("clip_effects_heard") / "tone.wav";
  // The tone's 20 s are 960,000 frames, far more than the two measurements request, skips included
  // (110,400).
  ASSERT_EQ(testing::run(fmt::format("sox -n -r 48000 -c 1 -b 24 {} synth 20 sine 997 vol 0.25", wav.string())).status, 0);
  ASSERT_TRUE(h.app->run("file.import_audio", json::Value{{"path", wav.string()}})) << h.app->state.status;
  const auto& track = *h.app->engine.session().tracks.back();
  // Kept as a plain number, so nothing after session_mut() reads through the track reference.
  const std::uint64_t clip = track.playlists[track.active_playlist].clips.front().id.value;
  h.app->engine.session_mut().edit.selected_clips = {ids::ClipId{clip}};
  h.app->state.show_clip_effects = true;
  h.frame();
  h.frame();
  ASSERT_TRUE(h.app->run("transport.play", json::Value::object()));
  h.frame();
  h.frame();
  const double before = h.rms(48000, 4800);
  // Near silence here would leave the ratio below meaningless.
  ASSERT_GT(before, 0.01);
  // The gain slider moved to -6 dB as an assistive tool would.
  h.ctx.inject_access_action(gui::Id::make("cfx_scroll").with("Clip effects gain (dB)"),
                             gui::AccessAction{gui::AccessAction::Kind::SetValue, -6.0});
  h.frame();
  h.frame();
  EXPECT_EQ(h.app->engine.session().edit.values.at(fmt::format("clip_fx.{}.gain", clip)), -6.0);
  const double after = h.rms(48000, 9600);
  const double change = 20 * std::log10(after / before);
  // The tolerance tells -6 dB (a ratio of about 0.5012) from plain halving, which gives -6.02.
  EXPECT_NEAR(change, -6.0, 0.01);
  RecordProperty("output_change_db", fmt::format("{:.4f}", change));
}

}  // namespace
}  // namespace zadoziv::test
