// An application whose player plays into the scripted fake output device: the system
// "Fake" with its "Speakers", stereo float at the session's rate. What the tests of the
// windows that start sound share: the rig, and the level of what the device was given.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "commands/table.hpp"
#include "model/session.hpp"
#include "playback/fake.hpp"
#include "ui/app.hpp"

namespace zadoziv::test {

struct FakeOutput {
  std::shared_ptr<devices::FakeSystem> system = std::make_shared<devices::FakeSystem>("Fake");
  std::shared_ptr<devices::FakeDevice> speakers = std::make_shared<devices::FakeDevice>("Speakers");

  explicit FakeOutput(std::uint32_t rate = 48000) {
    using devices::SampleFormat;
    speakers->outputs = {{2, 44100, 96000, SampleFormat::F32, 64, 1024}};
    speakers->default_output = devices::StreamConfig{2, rate, SampleFormat::F32, 64, 1024};
    system->devices_list = {speakers};
    system->default_output = speakers;
  }

  // The application over `s` on the real command table, its player on the fake device.
  // The device is called only when a test pulls from it, so the application's clock
  // stands still: a test that a busy machine holds up between two frames must not look
  // like a stalled device (nor be due for a timed autosave).
  std::unique_ptr<SoundApp> app_for(session::Session s, Seams seams = {}) const {
    auto player = playback::Player::with_config({system}, std::make_shared<const session::Session>(s), {});
    auto app = std::make_unique<SoundApp>(Engine(std::move(s), cmd::command_specs()), std::move(player),
                                          devices::Systems{system}, std::move(seams));
    app->now = [] { return SoundApp::Clock::time_point{}; };
    return app;
  }

  // The RMS of one channel over `frames` frames, after `skip` frames let pass.
  double rms(std::size_t frames, std::size_t skip, std::size_t channel = 0) const {
    for (std::size_t done = 0; done < skip; done += 480) speakers->output_stream->pull<float>(2 * 480);
    double sum = 0;
    for (std::size_t done = 0; done < frames; done += 480) {
      const auto out = speakers->output_stream->pull<float>(2 * 480);
      for (std::size_t i = channel; i < out.size(); i += 2) sum += static_cast<double>(out[i]) * out[i];
    }
    return std::sqrt(sum / static_cast<double>(frames));
  }
};

}  // namespace zadoziv::test
