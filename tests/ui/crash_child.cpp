// The child process of the crash-recovery tests: runs the application object with a real
// autosave writer until its parent kills it. Usage:
//
//   ui_crash_child edits <autosave root> <reports folder>
//     Edits the session every 20 ms through test command rows, one frame per edit. Each
//     session state is written to "{reports}/{n}.json" before its frame queues the
//     autosave; every third edit waits for the writer and prints "saved {n}", the others
//     print "edit {n}".
//   ui_crash_child recording <autosave root> <reports folder>
//     Starts a recording pass of two armed stereo tracks on a scripted microphone, waits
//     for the autosave of the pass ("{reports}/recording.json" holds the session state),
//     feeds 48000 frames of input, waits until the take files stop growing and prints
//     "written"; then waits with the pass still running.
//
// Every line is flushed at once; the parent reads them through a pipe.

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "playback/fake.hpp"
#include "test_rows.hpp"
#include "ui/app.hpp"

namespace {

using namespace zadoziv;
using json::Value;

std::vector<cmd::CommandSpec> build_rows() {
  std::vector<cmd::CommandSpec> rows;
  auto row = [&](std::string_view id, bool undo, cmd::Handler run) {
    rows.push_back(zadoziv::test::test_row(id, undo, std::move(run)));
  };
  row("test.edit", true, [](Engine& e, const Value& p) -> cmd::Result {
    const auto n = p["n"].get<std::int64_t>();
    auto& s = e.session_mut();
    s.comments += fmt::format("edit {};", n);
    if (n % 4 == 0) (void)s.add_track(track::TrackKind::Audio, mixer::ChannelFormat::for_channels(1));
    if (!s.tracks.empty()) s.tracks.back().mut().mixer.volume_db = -static_cast<float>(n % 40);
    return Value::object();
  });
  row("t.record", false, [](Engine& e, const Value&) -> cmd::Result {
    e.requests().push_back(PlayerRequest::of(PlayerRequest::Code::Record));
    return Value::object();
  });
  return rows;
}

cmd::CommandTable table() {
  static const std::vector<cmd::CommandSpec> rows = build_rows();
  return rows;
}

void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

void report(const std::filesystem::path& file, const session::Session& s) {
  std::ofstream(file, std::ios::binary) << s.to_json();
}

struct Clock {
  double t = 0;
  void frame(SoundApp& app, double dt = 0.02) {
    t += dt;
    Frame f;
    f.time = t;
    app.logic(f);
    app.ui(f);
  }
};

int edits(const std::filesystem::path& root, const std::filesystem::path& reports) {
  auto s = session::Session::make("Crash Edits", 48000);
  (void)s.add_track(track::TrackKind::Audio, mixer::ChannelFormat::for_channels(2));
  SoundApp app(Engine(std::move(s), table()), nullptr);
  app.autosave_root = root;
  Clock clock;
  clock.frame(app);
  for (std::int64_t n = 1;; ++n) {
    if (!app.run("test.edit", Value{{"n", n}})) return 2;
    report(reports / fmt::format("{}.json", n), app.engine.session());
    clock.frame(app);
    if (n % 3 == 0) {
      if (!app.autosaver || !app.autosaver->flush()) return 3;
      say(fmt::format("saved {}", n));
    } else {
      say(fmt::format("edit {}", n));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

int recording(const std::filesystem::path& root, const std::filesystem::path& reports) {
  using devices::FakeDevice;
  using devices::FakeSystem;
  using devices::SampleFormat;
  using devices::StreamConfig;
  auto system = std::make_shared<FakeSystem>("Fake");
  auto mic = std::make_shared<FakeDevice>("Mic");
  mic->inputs = {{2, 44100, 48000, SampleFormat::I16, 64, 1024}};
  mic->default_input = StreamConfig{2, 48000, SampleFormat::I16, 64, 1024};
  system->devices_list = {mic};
  system->default_input = mic;
  auto s = session::Session::make("Take Test", 48000);
  for (int i = 0; i < 2; ++i) (void)s.add_track(track::TrackKind::Audio, mixer::ChannelFormat::for_channels(2));
  for (auto& t : s.tracks) t.mut().mixer.record_arm = true;
  s.edit.selection = {96000, 96000};
  auto player = playback::Player::with_config({system}, std::make_shared<const session::Session>(s), {});
  SoundApp app(Engine(std::move(s), table()), std::move(player), devices::Systems{system});
  app.autosave_root = root;
  Clock clock;
  // The input's stall check reads the frames' time: a machine slow to write the takes
  // below must not end the pass.
  app.now = [&clock] {
    return SoundApp::Clock::time_point{} +
           std::chrono::duration_cast<SoundApp::Clock::duration>(std::chrono::duration<double>(clock.t));
  };
  clock.frame(app);
  if (!app.run("t.record", Value::object())) return 2;
  clock.frame(app);
  if (!app.engine.transport().recording || !app.recording || !app.autosaver) {
    say("not recording: " + app.state.status);
    return 3;
  }
  if (!app.autosaver->flush()) return 4;
  report(reports / "recording.json", app.engine.session());
  std::vector<std::int16_t> block(2 * 960);
  for (std::size_t k = 0; k < 50; ++k) {
    for (std::size_t i = 0; i < block.size(); ++i)
      block[i] = static_cast<std::int16_t>((static_cast<int>((k * 960 + i / 2) % 200) - 100) * 100);
    mic->stream->feed(std::span<const std::int16_t>(block));
  }
  // The take writer runs on its own thread: wait until the files stop growing.
  std::vector<std::uintmax_t> sizes;
  for (int still = 0; still < 5;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    clock.frame(app, 0.05);
    std::vector<std::uintmax_t> now;
    for (const auto& take : app.recording->takes) {
      std::error_code ec;
      now.push_back(std::filesystem::file_size(take.path, ec));
    }
    still = now == sizes ? still + 1 : 0;
    sizes = std::move(now);
  }
  say("written");
  // No more frames: the input watchdog would end a pass that gets no input for 2 s.
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return 1;
  const std::string mode = argv[1];
  if (mode == "edits") return edits(argv[2], argv[3]);
  if (mode == "recording") return recording(argv[2], argv[3]);
  return 1;
}
