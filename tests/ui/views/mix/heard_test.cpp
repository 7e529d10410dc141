// The mix window heard through the scripted fake output device: a session playing a sox
// tone, a fader dragged to -6 dB in headless frames lowers the captured output by the
// fader's change, and the strip's "M" key silences it.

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
#include "ui/look/meters.hpp"
#include "ui/views/mix/content.hpp"
#include "ui/window.hpp"

#include "../fake_output.hpp"

namespace zadoziv::test {
namespace {

using devices::FakeDevice;

// Plays the app against a fake output device and drives its mix window with no real window: each
// frame() feeds input events to a headless GUI context, draws the mix content and then runs the
// app's logic on the same frame. The test finds controls through the widget list of the last
// frame, so one must be drawn before rect() is asked. Edits made by pointer are then checked
// twice, in the session's values and in the level of the captured output.
struct Heard {
  // Declared first because dev and app are initialised from it; members are also destroyed in
  // reverse, so it outlives both.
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
    in.screen_rect = {{0, 0}, {1200, 900}};
    Frame f;
    last = ctx.run(std::move(in), [&](gui::Context& c) {
      f.gui = &c;
      c.central_panel([&](gui::Ui& ui) {
        ui::View v(*app, f);
        mix_window::content(v, ui);
      });
    });
    f.time = time;
    // Read after ctx.run has taken in this frame's events, so logic() sees a press or release in
    // the frame that brought it.
    f.pointer_held = ctx.pointer_down(gui::PointerButton::Primary);
    app->logic(f);
  }
  double rms(std::size_t frames, std::size_t skip) { return output.rms(frames, skip); }
  gui::Rect rect(gui::Id id) const {
    for (const auto& [r, kind] : last.widgets)
      if (r.id == id) return r.rect;
    // An id not drawn in the last frame gives an empty rectangle, which callers catch with
    // is_positive().
    return {};
  }
};

TEST(MixHeard, FaderDragLowersTheOutputAndMuteSilencesIt) {
  Heard h;
  ASSERT_NE(h.dev->output_stream, nullptr);
  const auto dir = testing::scratch_dir("mix_heard");
  const auto wav = dir / "tone.wav";
  // The 20 s tone outlasts the three measurements, which take about 3.5 s of frames at 48 kHz with
  // their skips.
  ASSERT_EQ(testing::run(fmt::format("sox -n -r 48000 -c 1 -b 24 {} synth 20 sine 997 vol 0.25", wav.string())).status, 0);
  ASSERT_TRUE(h.app->run("file.import_audio", json::Value{{"path", wav.string()}})) << h.app->state.status;
  const ids::TrackId track = h.app->engine.session().tracks.back()->id;
  h.frame();
  ASSERT_TRUE(h.app->run("transport.play", json::Value::object()));
  h.frame();
  h.frame();
  const double before = h.rms(48000, 4800);
  // A sine of peak 0.25 has an RMS of about 0.177, or -15.05 dB; less 3 dB, about -18.05 dB is
  // expected.
  EXPECT_NEAR(20 * std::log10(before), 20 * std::log10(0.25 / std::sqrt(2.0)) - 3, 1.0);  // the -3 dB centre

  // The fader: from its cap at 0 dB down by the points of 6 dB of its law.
  const gui::Rect fader = h.rect(gui::Id::make("fader").with_value(track.value));
  ASSERT_TRUE(fader.is_positive());
  const auto layout = widgets::fader_layout(fader);
  const float y0 = layout.value_y(0), y1 = layout.value_y(-6);
  h.frame({gui::event::PointerMoved{{layout.cx, y0}}});
  h.frame({gui::event::PointerButtonEvent{{layout.cx, y0}, gui::PointerButton::Primary, true, {}}});
  // The fifth move lands exactly on y1, so the release there adds no travel.
  for (int i = 1; i <= 5; ++i) h.frame({gui::event::PointerMoved{{layout.cx, y0 + (y1 - y0) * static_cast<float>(i) / 5}}});
  h.frame({gui::event::PointerButtonEvent{{layout.cx, y1}, gui::PointerButton::Primary, false, {}}});
  h.frame();
  const float volume = h.app->engine.session().track(track)->mixer.volume_db;
  EXPECT_NEAR(volume, -6, 0.05);
  EXPECT_EQ(h.app->engine.undo_history().size(), 2u);  // the import and the drag
  const double after = h.rms(48000, 9600);  // past the gain ramp
  // Compared with the volume read back, not with -6: the drag may land 0.05 dB off, more than the
  // 0.01 dB allowed here.
  EXPECT_NEAR(20 * std::log10(after / before), volume, 0.01);
  RecordProperty("output_change_db", fmt::format("{:.4f} for a fader at {:.4f}", 20 * std::log10(after / before), volume));

  // "M" silences it.
  const gui::Rect mute = h.rect(gui::Id::make("mute").with_value(track.value));
  ASSERT_TRUE(mute.is_positive());
  h.frame({gui::event::PointerMoved{mute.center()}});
  h.frame({gui::event::PointerButtonEvent{mute.center(), gui::PointerButton::Primary, true, {}}});
  h.frame({gui::event::PointerButtonEvent{mute.center(), gui::PointerButton::Primary, false, {}}});
  h.frame();
  EXPECT_TRUE(h.app->engine.session().track(track)->mixer.mute);
  EXPECT_LT(h.rms(48000, 9600), 1e-6);
}

}  // namespace
}  // namespace zadoziv::test
