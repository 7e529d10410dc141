// The real-time MIDI properties heard through the fake output device: an instrument
// track plays an octave up after the window's "Transpose" moves to 12, and, after "Write
// to Notes" and a "Velocity +" move, still one octave up, not two (aubiopitch).

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "audio-io/wav.hpp"
#include "commands/table.hpp"
#include "gui/context.hpp"
#include "playback/fake.hpp"
#include "support/support.hpp"
#include "ui/app.hpp"
#include "ui/views/windows/ops_windows.hpp"
#include "ui/window.hpp"

#include "../fake_output.hpp"

namespace zadoziv::test {
namespace {

using devices::FakeDevice;

constexpr std::uint32_t kRate = 48000;

struct SoundRig {
  FakeOutput output{kRate};
  std::shared_ptr<FakeDevice> speakers = output.speakers;
  std::unique_ptr<SoundApp> app;
  gui::Context ctx{{.record = true, .headless = true}};
  std::filesystem::path dir = testing::scratch_dir("ops_sound");
  double t = 0;

  SoundRig() {
    // An instrument track (the default synthesiser) with one long A3 in a MIDI clip.
    Engine maker(session::Session::make("Rtp", kRate), cmd::command_specs());
    EXPECT_TRUE(maker.execute("track.new", json::Box{{"kind", "instrument"}}.value()));
    session::Session s = maker.session();
    sequence::Sequence seq;
    seq.notes.push_back({57, 100, 64, 0, 0, 960 * 8});
    s.tracks.back().mut().playlists.front().clips = {
        clip::Clip::midi(ids::ClipId(*ids::allocate(s.next_id)), "A", 0, 4 * kRate, std::move(seq))};
    s.edit.selected_tracks = {s.tracks.back()->id};
    app = output.app_for(std::move(s));
    app->state.show_rtp = true;
    logic();
  }
  void logic() {
    Frame f;
    f.time = t += 0.01;
    app->logic(f);
  }
  gui::FrameOutput draw(std::vector<gui::Event> events = {}) {
    gui::RawInput in;
    in.time = t += 0.01;
    in.screen_rect = {{0, 0}, {1200, 900}};
    in.events = std::move(events);
    Frame f;
    f.gui = &ctx;
    return ctx.run(in, [&](gui::Context&) {
      ui::View view(*app, f);
      ops_windows::show(view);
    });
  }
  // A frame of the operation windows with an action on the widget with the label; with
  // none, a click of the pointer on it.
  void window(std::string_view label, std::optional<gui::AccessAction> action = std::nullopt) {
    const gui::FrameOutput out = draw();
    for (const auto& n : out.nodes) {
      if (n.label != label) continue;
      if (action) {
        ctx.inject_access_action(n.id, *action);
        draw();
      } else {
        for (const auto& [resp, kind] : out.widgets) {
          if (resp.id != n.id) continue;
          const gui::Vec2 at = resp.rect.center();
          draw({gui::event::PointerMoved{at}, gui::event::PointerButtonEvent{at, gui::PointerButton::Primary, true, {}}});
          draw({gui::event::PointerButtonEvent{at, gui::PointerButton::Primary, false, {}}});
        }
      }
    }
    logic();
  }
  // Plays a second from the start and answers the median pitch heard.
  double pitch() {
    EXPECT_TRUE(app->run("transport.play", json::Box{{"from", 0}}.value()));
    std::vector<float> left;
    for (int i = 0; i < 200 && left.size() < kRate; ++i) {
      logic();
      if (!speakers->output_stream) continue;
      const std::vector<float> block = speakers->output_stream->pull<float>(2 * 480);
      for (std::size_t k = 0; k < block.size(); k += 2) left.push_back(block[k]);
    }
    EXPECT_TRUE(app->run("transport.stop", json::Box{}.value()));
    logic();
    const std::vector<float> tail(left.begin() + std::min<std::size_t>(left.size(), 4800), left.end());
    auto bytes = wav::encode(buffer::AudioBuffer{{tail}, kRate}, EncodeDepth::Float32, false, std::nullopt);
    EXPECT_TRUE(bytes);
    const auto path = dir / "heard.wav";
    testing::write_file(path, bytes->data(), bytes->size());
    return testing::median_pitch_hz(path);
  }
};

TEST(OpsSound, TransposeHeardOnceAfterWritingToNotes) {
  if (!testing::have_tool("aubiopitch")) GTEST_SKIP() << "aubiopitch missing";
  SoundRig r;
  const double base = r.pitch();
  ASSERT_NEAR(base, 220, 220 * 0.03) << "the synthesiser's A3";
  r.window("Transpose", gui::AccessAction{gui::AccessAction::Kind::SetValue, 12});
  ASSERT_EQ(r.app->ops.rtp_transpose, 12);
  const double up = r.pitch();
  EXPECT_NEAR(up / base, 2.0, 0.06) << "an octave up";
  // Written into the notes (the window's own button), then a velocity move.
  r.window("Write to Notes");
  ASSERT_EQ(r.app->ops.rtp_transpose, 0) << "the sliders follow the tracks' reset properties";
  r.window("Velocity +", gui::AccessAction{gui::AccessAction::Kind::SetValue, 10});
  EXPECT_EQ(r.app->ops.rtp_velocity, 10);
  const double after = r.pitch();
  EXPECT_NEAR(after / base, 2.0, 0.06) << "still one octave, not two";
  std::printf("heard %.1f Hz, %.1f Hz after Transpose 12, %.1f Hz after writing and a velocity move\n", base, up, after);
}

}  // namespace
}  // namespace zadoziv::test
