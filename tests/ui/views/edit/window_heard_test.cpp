// A clip drag in the edit window, heard: a sox tone dragged with the grabber to another
// track and later in time, then played through the scripted fake output device; what the
// device was given equals a 32-bit float bounce (no dither) of the moved session, sample
// for sample within 1e-6, from the tone's first sound on.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>
#include <vector>

#include "commands/table.hpp"
#include "edit_support.hpp"
#include "gui/context.hpp"
#include "model/session.hpp"
#include "playback/fake.hpp"
#include "support/support.hpp"
#include "ui/app.hpp"
#include "ui/edit_layout.hpp"
#include "ui/views/edit/drive.hpp"
#include "ui/views/edit/edit_window.hpp"
#include "ui/window.hpp"

#include "../fake_output.hpp"

namespace zadoziv::test {
namespace {

struct Heard {
  FakeOutput output;
  std::unique_ptr<SoundApp> app = output.app_for(session::Session::make("Heard", 48000));
  gui::Context ctx{{.record = true, .headless = true}};
  double time = 0;
  void frame(std::vector<gui::Event> events = {}) {
    gui::RawInput in;
    in.events = std::move(events);
    in.time = time += 1.0 / 60;
    in.screen_rect = {{0, 0}, {1200, 700}};
    Frame f;
    ctx.run(std::move(in), [&](gui::Context& c) {
      f.gui = &c;
      ui::View v(*app, f);
      edit_window::drive_drag(v, c);
      c.central_panel([&](gui::Ui& ui) { edit_window::main_area_content(v, ui); });
    });
    f.time = time;
    app->logic(f);
  }
  // `frames` stereo frames of what the device is given, interleaved.
  std::vector<float> pull(std::size_t frames) {
    std::vector<float> out;
    for (std::size_t done = 0; done < frames; done += 480) {
      const auto block = output.speakers->output_stream->pull<float>(2 * 480);
      out.insert(out.end(), block.begin(), block.end());
    }
    return out;
  }
};

// The first stereo frame whose left sample is heard.
std::size_t onset(const std::vector<float>& v) {
  for (std::size_t i = 0; i + 1 < v.size(); i += 2)
    if (std::abs(v[i]) > 1e-4f) return i / 2;
  return v.size() / 2;
}

TEST(EditWindowHeard, ADraggedClipPlaysAsItsFloatBounce) {
  Heard h;
  ASSERT_NE(h.output.speakers->output_stream, nullptr);
  const auto dir = testing::scratch_dir("edit_window_heard");
  const auto wav = dir / "tone.wav";
  ASSERT_EQ(testing::run(fmt::format("sox -n -r 48000 -c 1 -b 24 {} synth 1 sine 997 vol 0.25", wav.string())).status, 0);
  ASSERT_TRUE(h.app->run("file.import_audio", json::Value{{"path", wav.string()}})) << h.app->state.status;
  ASSERT_TRUE(h.app->run("track.new", json::Value{{"count", 1}, {"name", "Other"}})) << h.app->state.status;
  {
    session::Session& s = h.app->engine.session_mut();
    s.edit.zoom.samples_per_px = 100;
    s.edit.zoom.scroll = 0;
    s.edit.tool = session::Tool::Grabber;
    s.edit.selection = {0, 0};
  }
  h.frame();
  h.frame();
  const auto& s0 = h.app->engine.session();
  ASSERT_EQ(s0.tracks.size(), 2u);
  const ids::TrackId from = s0.tracks[0]->id, to = s0.tracks[1]->id;
  ASSERT_EQ(s0.tracks[0]->playlists[0].clips.size(), 1u);
  const ids::ClipId clip = s0.tracks[0]->playlists[0].clips[0].id;
  const edit_window::EditLayout& l = h.app->edit_layout;
  ASSERT_EQ(l.rows.size(), 2u);
  const auto row_y = [&](ids::TrackId t) {
    for (const auto& [id, box] : l.rows)
      if (id == t) return box[1] + (box[3] - box[1]) * 0.7f;
    return 0.0f;
  };
  // Grab the clip 240 points in (sample 24000) and drop it on the other row 100 points later.
  const float x0 = l.timeline[0] + 240, y0 = row_y(from), x1 = x0 + 100, y1 = row_y(to);
  h.frame({move_to(x0, y0)});
  h.frame({press_at(x0, y0)});
  h.frame({gui::event::PointerMoved{{x0 + 12, y0}}});
  h.frame({gui::event::PointerMoved{{x1, y1}}});
  h.frame({gui::event::PointerMoved{{x1, y1}}});
  h.frame({release_at(x1, y1)});
  h.frame();
  const auto moved = h.app->engine.session().find_clip(clip);
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->track, to);
  EXPECT_EQ(moved->clip->start, 10000);

  // Played from the start through the fake device.
  h.app->engine.session_mut().edit.selection = {0, 0};
  ASSERT_TRUE(h.app->run("transport.play", json::Value::object())) << h.app->state.status;
  h.frame();
  const std::vector<float> heard = h.pull(96000);
  ASSERT_TRUE(h.app->run("transport.stop", json::Value::object()));

  // The same range bounced at 32-bit float without dither, read back raw by sox.
  const auto bounce = dir / "bounce.wav", raw = dir / "bounce.f32";
  ASSERT_TRUE(h.app->run("file.bounce_mix", json::Value{{"path", bounce.string()},
                                                        {"start", 0},
                                                        {"end", 96000},
                                                        {"bit_depth", "32f"},
                                                        {"dither", false}}))
      << h.app->state.status;
  ASSERT_EQ(testing::run(fmt::format("sox {} -t f32 {}", bounce.string(), raw.string())).status, 0);
  std::ifstream in(raw, std::ios::binary);
  std::vector<float> bounced(96000 * 2);
  in.read(reinterpret_cast<char*>(bounced.data()), static_cast<std::streamsize>(bounced.size() * sizeof(float)));
  ASSERT_EQ(in.gcount(), static_cast<std::streamsize>(bounced.size() * sizeof(float)));

  const std::size_t a = onset(heard), b = onset(bounced);
  EXPECT_EQ(b, 10001u);  // the sine's first sample is 0: the first heard one follows the clip's start
  ASSERT_LT(a + 40000, heard.size() / 2) << "nothing heard";
  double worst = 0;
  for (std::size_t i = 0; i < 40000 * 2; ++i)
    worst = std::max(worst, static_cast<double>(std::abs(heard[2 * a + i] - bounced[2 * b + i])));
  EXPECT_LE(worst, 1e-6);
}

}  // namespace
}  // namespace zadoziv::test
