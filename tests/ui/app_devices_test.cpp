// The application object with a real player and recorder on the scripted fake devices:
// recording passes (pre- and post-roll, punch, loop, already playing), their end with
// the placed-clips texts, output trouble texts, the meter rules on a published
// snapshot, and a changed device configuration.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <nlohmann/json.hpp>

#include "engine/edit_job.hpp"
#include "playback/fake.hpp"
#include "scripted_autosaver.hpp"
#include "support/support.hpp"
#include "ui/app.hpp"

namespace zadoziv::test {
namespace {

using devices::FakeDevice;
using devices::FakeSystem;
using devices::SampleFormat;
using devices::StreamConfig;
using json::Value;
using Code = PlayerRequest::Code;

cmd::CommandTable device_table() {
  static const std::vector<cmd::CommandSpec> rows = [] {
    std::vector<cmd::CommandSpec> out;
    for (auto [id, code] : {std::pair{"t.play", Code::Play}, {"t.record", Code::Record}, {"t.stop", Code::Stop}}) {
      cmd::CommandSpec r;
      r.id = id;
      r.label = id;
      r.params = "{}";
      r.run = [c = code](Engine& e, const Value&) -> cmd::Result {
        e.requests().push_back(PlayerRequest::of(c));
        return Value::object();
      };
      out.push_back(std::move(r));
    }
    // An edit with an undo step, and a command that fails.
    {
      cmd::CommandSpec r;
      r.id = "t.edit";
      r.label = "Edit";
      r.params = "{}";
      r.undo = true;
      r.run = [](Engine& e, const Value&) -> cmd::Result {
        e.session_mut().edit.values["t.edits"] += 1;
        return Value::object();
      };
      out.push_back(std::move(r));
      r.id = "t.fail";
      r.run = [](Engine&, const Value&) -> cmd::Result { return std::unexpected(EngineError::failed("it broke")); };
      out.push_back(std::move(r));
    }
    // A new session and a save, as far as the application object tells them apart.
    for (std::string_view id : {"session.new", "session.save"}) {
      cmd::CommandSpec r;
      r.id = id;
      r.label = id;
      r.params = "{}";
      r.run = [save = id == "session.save"](Engine& e, const Value&) -> cmd::Result {
        if (save) e.mark_saved("/tmp/take-test.rirav");
        return Value::object();
      };
      out.push_back(std::move(r));
    }
    return out;
  }();
  return rows;
}

struct Rig {
  std::shared_ptr<FakeSystem> system = std::make_shared<FakeSystem>("Fake");
  std::shared_ptr<FakeDevice> speakers = std::make_shared<FakeDevice>("Speakers");
  std::shared_ptr<FakeDevice> mic = std::make_shared<FakeDevice>("Mic");
  std::filesystem::path root;
  std::unique_ptr<SoundApp> app;
  double t = 0;

  explicit Rig(const std::string& name, bool output = false) : root(zadoziv::testing::scratch_dir(name)) {
    speakers->outputs = {{2, 44100, 96000, SampleFormat::F32, 64, 1024}};
    speakers->default_output = StreamConfig{2, 48000, SampleFormat::F32, 64, 1024};
    mic->inputs = {{2, 44100, 48000, SampleFormat::I16, 64, 1024}};
    mic->default_input = StreamConfig{2, 48000, SampleFormat::I16, 64, 1024};
    system->devices_list = {speakers, mic};
    system->default_input = mic;
    if (output) system->default_output = speakers;  // else the player runs its silent clock
    auto s = session::Session::make("Take Test", 48000);
    for (int i = 0; i < 2; ++i) (void)s.add_track(track::TrackKind::Audio, mixer::ChannelFormat::for_channels(2));
    for (auto& tr : s.tracks) tr.mut().mixer.record_arm = true;
    auto shared = std::make_shared<const session::Session>(s);
    auto player = playback::Player::with_config({system}, shared, {});
    app = std::make_unique<SoundApp>(Engine(std::move(s), device_table()), std::move(player), devices::Systems{system});
    // The rules that go by time read the frames' time: however slowly the machine runs
    // the test, only frame(dt) moves it.
    app->now = [this] {
      return SoundApp::Clock::time_point{} +
             std::chrono::duration_cast<SoundApp::Clock::duration>(std::chrono::duration<double>(t));
    };
    frame();
  }
  void frame(double dt = 0.0) {
    t += dt;
    Frame f;
    f.time = t;
    app->logic(f);
    app->ui(f);
  }
  void cmd(std::string_view id) { ASSERT_TRUE(app->run(id, Value::object())); }
  // Feeds `frames` frames of a steady stereo input through the microphone.
  void feed(std::size_t frames) {
    ASSERT_NE(mic->stream, nullptr);
    const std::vector<std::int16_t> block(2 * 960, 1000);
    for (std::size_t done = 0; done < frames; done += 960)
      mic->stream->feed(std::span<const std::int16_t>(block.data(), 2 * std::min<std::size_t>(960, frames - done)));
  }
  // Records a pass of 4800 frames on the armed tracks and stops.
  void record_pass() {
    cmd("t.record");
    frame();
    feed(4800);
    cmd("t.stop");
    frame();
  }
  std::size_t clips() const {
    std::size_t n = 0;
    for (const auto& t : app->engine.session().tracks)
      for (const auto& p : t->playlists) n += p.clips.size();
    return n;
  }
  session::EditState& edit() { return app->engine.session_mut().edit; }
};

TEST(SoundAppRecording, PassStarts) {
  struct Case {
    const char* name;
    bool loop_record, pre_post, already_playing;
    std::int64_t start, end;
    std::int64_t record_start;
    std::optional<std::pair<std::int64_t, std::int64_t>> punch;
    std::optional<std::int64_t> pass;
  };
  const Case cases[] = {
      {"punch with rolls", false, true, false, 48000, 96000, 47000, std::pair<std::int64_t, std::int64_t>{48000, 96000},
       std::nullopt},
      {"no selection: no punch", false, true, false, 500, 500, 0, std::nullopt, std::nullopt},
      {"loop record", true, true, false, 48000, 96000, 48000, std::nullopt, 48000},
      {"loop record without a selection records normally", true, false, false, 700, 700, 700, std::nullopt,
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A folder per case: the autosave thread of a case may still be finishing.
    Rig rig(fmt::format("ui_rec_start_{}", &c - cases));
    rig.app->autosave_root = rig.root;
    std::vector<std::string> jobs;
    rig.edit().loop_record = c.loop_record;
    rig.edit().pre_post_roll = c.pre_post;
    rig.edit().pre_roll = rig.edit().post_roll = 1000;
    rig.edit().selection = {c.start, c.end};
    rig.cmd("t.record");
    rig.frame(0.01);
    ASSERT_TRUE(rig.app->engine.transport().recording) << rig.app->state.status;
    EXPECT_TRUE(rig.app->engine.transport().playing);
    EXPECT_EQ(rig.app->record_start, c.record_start);
    EXPECT_EQ(rig.app->punch, c.punch);
    ASSERT_TRUE(rig.app->recording);
    EXPECT_EQ(rig.app->recording->pass, c.pass);
    EXPECT_EQ(rig.app->recording->rate, 48000u);
    EXPECT_EQ(rig.app->recording->takes.size(), 2u);
    EXPECT_EQ(std::filesystem::path(rig.app->recording->takes[0].path).parent_path(),
              rig.root / "Take Test" / "Audio Files");
    EXPECT_EQ(rig.app->recording->punch.has_value(), c.punch.has_value());
    rig.cmd("t.stop");
    rig.frame();
    EXPECT_FALSE(rig.app->engine.transport().recording);
    EXPECT_FALSE(rig.app->recording);
  }
}

TEST(SoundAppRecording, StopTexts) {
  {
    Rig rig("ui_rec_loop");
    rig.edit().loop_record = true;
    rig.edit().selection = {0, 48000};
    rig.cmd("t.record");
    rig.frame();
    rig.feed(120000);  // two and a half passes: three clips per track
    rig.cmd("t.record");  // Record while recording stops
    rig.frame();
    EXPECT_EQ(rig.app->state.status, "Loop-recorded 3 take(s)");
    EXPECT_EQ(rig.clips(), 6u);
    EXPECT_FALSE(rig.app->punch);
  }
  {
    Rig rig("ui_rec_normal");
    rig.app->autosave_root = rig.root;
    rig.cmd("t.play");
    rig.frame();
    const std::int64_t pos = rig.app->engine.transport().position;
    rig.cmd("t.record");  // while playing: from the position, no punch
    rig.frame();
    EXPECT_GE(rig.app->record_start, pos);
    EXPECT_FALSE(rig.app->punch);
    EXPECT_FALSE(rig.app->recording->pass);
    rig.feed(4800);
    rig.cmd("t.stop");
    rig.frame();
    EXPECT_EQ(rig.app->state.status, "Recorded 2 clip(s)");
    EXPECT_NE(rig.app->autosaved_revision, 0u);  // reset at stop, taken again by the frame
  }
  {
    // Without an autosave root the takes go to this run's private folder.
    Rig rig("ui_rec_private");
    rig.cmd("t.record");
    rig.frame();
    ASSERT_TRUE(rig.app->recording) << rig.app->state.status;
    EXPECT_EQ(std::filesystem::path(rig.app->recording->takes[0].path).parent_path(),
              SoundApp::private_temp_folder() / "Audio Files");
    rig.cmd("t.stop");
    rig.frame();
    // The takes of these tests are left in the private folder: tidy it.
    std::filesystem::remove_all(SoundApp::private_temp_folder() / "Audio Files");
  }
}

TEST(SoundAppDevices, InputOpeningAndTrouble) {
  {
    Rig rig("ui_input_none");
    ASSERT_TRUE(rig.app->recorder);  // armed tracks opened the input on the first frame
    rig.app->recorder.reset();
    rig.system->default_input = nullptr;
    rig.system->devices_list = {rig.speakers};
    rig.app->ensure_input();
    EXPECT_TRUE(rig.app->input_failed);
    EXPECT_EQ(rig.app->state.status, "No audio input: no audio input device");
    // No retry until something clears the flag, even with armed tracks every frame.
    rig.system->default_input = rig.mic;
    rig.system->devices_list = {rig.speakers, rig.mic};
    rig.frame(0.02);
    EXPECT_FALSE(rig.app->recorder);
    rig.app->reconnect_audio();
    EXPECT_FALSE(rig.app->input_failed);
    rig.frame(0.02);  // armed tracks open the input
    EXPECT_TRUE(rig.app->recorder);
  }
  {
    // A slow disk is reported when the loss grows, not every frame.
    Rig rig("ui_input_slow");
    rig.cmd("t.record");
    rig.frame();
    ASSERT_TRUE(rig.app->engine.transport().recording);
    auto& lost = rig.app->recorder->shared()->lost;
    lost.store(2 * 4800);  // two channels at 48 kHz: 100 ms
    rig.frame(0.01);
    EXPECT_EQ(rig.app->state.status, "The disk is too slow: this take has lost 100 ms of input so far.");
    rig.app->state.status.clear();
    rig.frame(0.01);
    EXPECT_EQ(rig.app->state.status, "");
    lost.store(2 * 9600);
    rig.frame(0.01);
    EXPECT_EQ(rig.app->state.status, "The disk is too slow: this take has lost 200 ms of input so far.");
    // A lost input device stops the pass and is not reopened.
    lost.store(0);
    rig.app->recorder->shared()->state.store(record::InputState::Disconnected);
    rig.frame(0.01);
    EXPECT_FALSE(rig.app->engine.transport().recording);
    EXPECT_FALSE(rig.app->recorder);
    EXPECT_TRUE(rig.app->input_failed);
    EXPECT_TRUE(rig.app->state.status.starts_with("Recording stopped: “Mic” was disconnected. The take is kept up to "
                                                  "there. Reconnect it, then use Reconnect audio device in Setup ▸ "
                                                  "Playback Engine."))
        << rig.app->state.status;
  }
}

// An input that stops sending audio while recording stops the pass after two seconds of
// the application's clock, not of the machine's.
TEST(SoundAppDevices, InputStallGoesByTheApplicationsClock) {
  Rig rig("ui_input_stall");
  rig.cmd("t.record");
  rig.frame();
  ASSERT_TRUE(rig.app->engine.transport().recording) << rig.app->state.status;
  rig.feed(960);
  rig.frame(0.5);  // the last audio came in this frame
  rig.frame(1.9);
  EXPECT_TRUE(rig.app->engine.transport().recording) << rig.app->state.status;
  rig.frame(0.2);
  EXPECT_FALSE(rig.app->engine.transport().recording);
  EXPECT_EQ(rig.app->state.status,
            "Recording stopped: “Mic” stopped sending audio. The take is kept up to there. Reconnect it, then use "
            "Reconnect audio device in Setup ▸ Playback Engine.");
}

TEST(SoundAppMeters, CopyCadence) {
  // A track the player does not know marks the snapshot: a copy from the player drops it.
  struct Case {
    MainWindow window;
    double step;
    int frames_between_copies;
  } cases[] = {{MainWindow::Edit, 0.02, 3}, {MainWindow::Mix, 0.01, 2}, {MainWindow::Edit, 0.06, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    Rig rig(fmt::format("ui_meter_cadence_{}", &c - cases));
    rig.app->state.window = c.window;
    rig.frame(1.0);  // a copy
    const ids::TrackId marker{999};
    for (int copies = 0; copies < 3; ++copies) {
      rig.app->meter_snapshot.tracks[marker] = {};
      for (int k = 1; k < c.frames_between_copies; ++k) {
        rig.frame(c.step);
        EXPECT_TRUE(rig.app->meter_snapshot.tracks.contains(marker)) << "copied after " << k << " frame(s)";
      }
      rig.frame(c.step);
      EXPECT_FALSE(rig.app->meter_snapshot.tracks.contains(marker));
    }
  }
}

TEST(SoundAppDevices, OutputTroubleTexts) {
  for (bool playing : {false, true}) {
    Rig rig(playing ? "ui_trouble_play" : "ui_trouble_idle", true);
    ASSERT_NE(rig.speakers->output_stream, nullptr);
    if (playing) {
      rig.cmd("t.play");
      rig.frame();
    }
    rig.speakers->output_stream->fail(devices::DeviceError::device_not_available());
    rig.frame(0.02);
    const std::string text =
        "“Speakers” was disconnected. Plug it back in, then use Reconnect audio device in Setup ▸ Playback Engine.";
    EXPECT_EQ(rig.app->state.status, (playing ? "Playback stopped: " : "Audio output: ") + text);
    EXPECT_FALSE(rig.app->engine.transport().playing);
    // Reported once.
    rig.app->state.status.clear();
    rig.frame(0.02);
    EXPECT_EQ(rig.app->state.status, "");
  }
}

TEST(SoundAppDevices, ApplyConfigRefusedWhileRecording) {
  Rig rig("ui_apply_config", true);
  rig.cmd("t.record");
  rig.frame();
  ASSERT_TRUE(rig.app->engine.transport().recording);
  devices::AudioConfig c;
  c.sample_rate = 44100;
  EXPECT_EQ(rig.app->apply_audio_config(c).error(), "stop recording before changing the audio device");
  EXPECT_EQ(rig.app->state.audio, devices::AudioConfig{});
  rig.cmd("t.stop");
  rig.frame();
  ASSERT_TRUE(rig.app->apply_audio_config(c));
  EXPECT_EQ(rig.app->state.audio, c);
  EXPECT_FALSE(rig.app->recorder);
  EXPECT_EQ(rig.app->player->sample_rate(), 44100u);
}

TEST(SoundAppDevices, ReconnectOpensAServerStartedAfterTheProgram) {
  Rig rig("ui_late_server");
  ASSERT_TRUE(rig.app->player->silent());  // nothing to play on at start
  // A server with an output device comes up: the systems listed now hold it.
  auto server = std::make_shared<FakeSystem>("Jack");
  auto out = std::make_shared<FakeDevice>("system");
  out->outputs = {{2, 48000, 48000, SampleFormat::F32, 64, 1024}};
  out->default_output = StreamConfig{2, 48000, SampleFormat::F32, 64, 1024};
  server->devices_list = {out};
  server->default_output = out;
  rig.app->seams.list_audio_systems = [&] { return devices::Systems{server, rig.system}; };
  rig.app->reconnect_audio();
  ASSERT_TRUE(rig.app->player);
  EXPECT_FALSE(rig.app->player->silent());
  EXPECT_EQ(rig.app->player->device_name(), "system");
  ASSERT_EQ(rig.app->systems.size(), 2u);
  EXPECT_EQ(rig.app->systems.front()->name(), "Jack");
}

// Reconnecting to a system whose server does not answer, an ALSA device that does not
// answer, or a stream that opens and does not start: the silent clock, and the status line
// names what failed.
TEST(SoundAppDevices, SaysWhySoundIsOff) {
  const std::string reconnect = "then use Reconnect audio device in Setup ▸ Playback Engine.";
  struct Case {
    const char* system;
    void (*setup)(FakeSystem&, FakeDevice&);
    std::string status;
  };
  const Case cases[] = {
      {"Pulse",
       [](FakeSystem& s, FakeDevice&) {
         s.devices_error = devices::DeviceError::not_answering();
         s.default_output = nullptr;  // a listing that did not answer has no devices
       },
       "No audio output: the PulseAudio server did not answer within 3 seconds, so sound is off. Restart it, " +
           reconnect},
      {"ALSA", [](FakeSystem&, FakeDevice& d) { d.build_errors = {devices::DeviceError::not_answering()}; },
       "No audio output: the ALSA device “Speakers” did not answer within 3 seconds, so sound is off. Check it, " +
           reconnect},
      {"ALSA", [](FakeSystem&, FakeDevice& d) { d.start_error = devices::DeviceError::backend("busy"); },
       "No audio output: “Speakers” did not start (A backend-specific error has occurred: busy), so sound is off. "
       "Choose another device or use Reconnect audio device in Setup ▸ Playback Engine."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    Rig rig("ui_why_silent");
    auto system = std::make_shared<FakeSystem>(c.system);
    system->devices_list = {rig.speakers};
    system->default_output = rig.speakers;
    c.setup(*system, *rig.speakers);
    rig.app->seams.list_audio_systems = [&] { return devices::Systems{system}; };
    rig.app->reconnect_audio();
    EXPECT_TRUE(rig.app->player->silent());
    EXPECT_EQ(rig.app->state.status, c.status);
  }
}

// The status line tells what the last finished action did: each row takes two steps
// and reads the line after the second. A cancel, a failure or a notice of a cause gone
// never outlives the next action; a save says so.
TEST(SoundAppStatus, EveryFinishedActionReplacesTheLine) {
  using Step = std::function<void(Rig&)>;
  const auto long_edit = [](Rig& r) {
    r.app->edit_job = std::make_unique<EditJob>(r.app->engine, "t.edit", Value::object(), 1);
  };
  const auto drop = [](Rig& r) { (void)r.app->take_dropped_files({"/music/a.wav"}, nullptr, std::nullopt); };
  const auto recovered = [](Rig& r) {
    r.app->seams.recover = [](Engine& e, const autosave::Leftover&) -> std::expected<autosave::Recovered, std::string> {
      e.session_mut().name = "Recovered Song";
      return autosave::Recovered{};
    };
    r.app->recover(autosave::Leftover{r.root / "left", "Night Take"});
    ASSERT_EQ(r.app->state.status, "Recovered “Night Take”. Save it to keep the changes.");
  };
  struct Row {
    const char* what;
    Step first, second;
    std::string line;
  };
  const Row rows[] = {
      {"a cancelled long edit, then an edit",
       [&](Rig& r) {
         long_edit(r);
         r.app->cancel_edit();
         ASSERT_EQ(r.app->state.status, "Edit cancelled");
       },
       [](Rig& r) { r.cmd("t.edit"); }, ""},
      {"a cancelled import, then an edit",
       [](Rig& r) {
         r.app->import_ahead.emplace(SoundApp::AheadImport{
             std::make_unique<io::ImportJob>(std::vector<std::string>{}, 48000), json::Box(Value::object())});
         r.app->cancel_import();
         ASSERT_EQ(r.app->state.status, "Import cancelled");
       },
       [](Rig& r) { r.cmd("t.edit"); }, ""},
      {"a failure, then a long edit's end",
       [](Rig& r) { ASSERT_FALSE(r.app->run("t.fail", Value::object())); },
       [&](Rig& r) {
         long_edit(r);
         r.app->edit_done = "Rendered “long60”";
         while (!r.app->edit_job->done()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
         r.frame();
       },
       "Rendered “long60”"},
      {"a drop refused under a dialog, then a drop",
       [&](Rig& r) {
         r.app->dialogs.open = dialogs::NewTracks{};
         drop(r);
         ASSERT_EQ(r.app->state.status, "Nothing was dropped: close the dialog in front first.");
         r.app->dialogs.open.reset();
       },
       drop, ""},
      {"a drop refused, a later text, then a drop: the later text stays",
       [&](Rig& r) {
         r.app->dialogs.open = dialogs::NewTracks{};
         drop(r);
         r.app->dialogs.open.reset();
         ASSERT_FALSE(r.app->run("t.fail", Value::object()));
       },
       drop, "it broke"},
      {"no file chooser answered, then one answers",
       [](Rig& r) { r.app->note_cause(SoundApp::Cause::NoChooser, "No file chooser answered. Type the path in the field."); },
       [](Rig& r) { r.app->cause_gone(SoundApp::Cause::NoChooser); }, ""},
      {"no sound at start, then a server and Reconnect",
       [](Rig& r) {
         r.app->say_why_silent();
         ASSERT_EQ(r.app->state.status,
                   "No audio output: sound is off. Start an audio server or choose a device in Setup ▸ Playback Engine.");
       },
       [](Rig& r) {
         r.system->default_output = r.speakers;
         r.app->reconnect_audio();
       },
       "Sound is on: “Speakers” at 48000 Hz."},
      {"a recording, then a save", [](Rig& r) { r.record_pass(); }, [](Rig& r) { r.cmd("session.save"); },
       "Saved “Take Test”"},
      {"a recording, then a new session", [](Rig& r) { r.record_pass(); }, [](Rig& r) { r.cmd("session.new"); }, ""},
      {"a recovery, then a save", recovered, [](Rig& r) { r.cmd("session.save"); }, "Saved “Recovered Song”"},
      {"a recovery, then playing: the recovery's text stays", recovered,
       [](Rig& r) {
         r.cmd("t.play");
         r.frame();
       },
       "Recovered “Night Take”. Save it to keep the changes."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Rig rig(fmt::format("ui_status_{}", &row - rows));
    row.first(rig);
    row.second(rig);
    EXPECT_EQ(rig.app->state.status, row.line);
  }
}

// When the disk under the settings folder is full or read-only, the recording and the
// autosave both fail: the status line keeps the recording's reason (why it stopped, or
// why it could not start), and only a later text lets an autosave failure show again.
TEST(SoundAppStatus, ARecordingsReasonOutlivesAutosaveFailures) {
  Rig rig("ui_status_reason");
  const auto writes = std::make_shared<ScriptedWriter::Log>();
  script_autosave(*rig.app, writes);
  rig.app->autosave_root = rig.root;
  auto autosave_fails = [&](const std::string& expected_status) {
    writes->async_failure = "Take Test: No space left on device (os error 28)";
    rig.frame(0.01);
    EXPECT_EQ(rig.app->state.status, expected_status) << "after a failure the writer reported";
    writes->flush_error = "Take Test: No space left on device (os error 28)";
    EXPECT_FALSE(rig.app->autosave_to(rig.root));
    EXPECT_EQ(rig.app->state.status, expected_status) << "after a failed flush";
    writes->flush_error.reset();
  };

  // Stopped by the disk: the clips are kept, and so is the reason.
  rig.cmd("t.record");
  rig.frame();
  ASSERT_TRUE(rig.app->engine.transport().recording) << rig.app->state.status;
  rig.feed(4800);
  rig.app->recorder->shared()->publish_error("take 1.wav: No space left on device (os error 28)");
  rig.frame(0.01);
  const std::string stopped =
      "Recording stopped: take 1.wav: No space left on device (os error 28). The take is kept up to there. Check the "
      "disk, then record again.";
  ASSERT_EQ(rig.app->state.status, stopped);
  EXPECT_EQ(rig.clips(), 2u);
  autosave_fails(stopped);

  // Could not start: the takes' folder cannot be made.
  const auto takes = rig.root / "Take Test" / "Audio Files";
  std::filesystem::remove_all(takes);
  zadoziv::testing::write_text(takes, "");
  rig.cmd("t.record");
  rig.frame(0.01);
  ASSERT_FALSE(rig.app->engine.transport().recording);
  const std::string refused = rig.app->state.status;
  EXPECT_TRUE(refused.starts_with("Cannot record: ") && refused.ends_with("Not a directory (os error 20)")) << refused;
  autosave_fails(refused);

  // Another action's text replaces the reason: autosave failures show again.
  std::filesystem::remove(takes);
  rig.record_pass();
  ASSERT_EQ(rig.app->state.status, "Recorded 2 clip(s)");
  writes->async_failure = "Take Test: No space left on device (os error 28)";
  rig.frame(0.01);
  EXPECT_EQ(rig.app->state.status, "Autosave failed: Take Test: No space left on device (os error 28)");
}

}  // namespace
}  // namespace zadoziv::test
