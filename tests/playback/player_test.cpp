// The player through the fake device: opening (stream requests, fallbacks to the silent
// clock and their log lines), trouble reports, hosted instances across session
// snapshots with their editors and state readers, meters and the silent clock.
#include "playback/player.hpp"

#include "mix_support.hpp"
#include "model/session.hpp"
#include "playback/fake.hpp"

#include <fmt/format.h>
#include "support/log_capture.hpp"

#include <gtest/gtest.h>

#include <set>
#include <thread>

namespace zadoziv::playback {
namespace {

using devices::DeviceError;
using devices::FakeDevice;
using devices::FakeSystem;
using devices::SampleFormat;
using devices::StreamConfig;
namespace mt = mix::testing;
using namespace std::chrono_literals;

// Takes the session by value: a test that passes `s` without moving it keeps its own copy, so
// later edits reach the player only through another update_session(share(s)).
SessionPtr share(session::Session s) { return std::make_shared<const session::Session>(std::move(s)); }

// One fake system with one stereo device. Each player opens its stream inside open(), so a test
// must bend the device's settings before that call.
struct PlayerRig {
  std::shared_ptr<FakeSystem> system = std::make_shared<FakeSystem>("Fake");
  std::shared_ptr<FakeDevice> dev = std::make_shared<FakeDevice>("Speakers");
  PlayerRig() {
    // Both session rates used here, 44100 and 48000 Hz, lie inside this range, so the stream can
    // open at the session's own rate, and a requested buffer of 256 frames fits 64 to 1024.
    dev->outputs = {{2, 44100, 96000, SampleFormat::F32, 64, 1024}};
    dev->default_output = StreamConfig{2, 48000, SampleFormat::F32, 64, 1024};
    system->devices_list = {dev};
    system->default_output = dev;
    // The captured log outlives a rig. Clearing it here keeps lines of an earlier rig or test from
    // satisfying a search in this one.
    testing::capture_log();
    testing::clear_captured_log();
  }
  // Offers the player the fake system alone, so a failure to open ends at the silent clock and
  // cannot move on to a device of the machine.
  std::unique_ptr<Player> open(SessionPtr s, devices::AudioConfig c = {},
                               const mix::PluginFactories& f = mt::test_factories()) {
    return Player::with_config({system}, std::move(s), c, f);
  }
  // Stands in for one device callback. The count is in interleaved samples, so 256 frames on two
  // channels ask for 512 floats. It needs a player that opened a stream.
  void pull(std::size_t frames = 256) { dev->output_stream->pull<float>(2 * frames); }
};

// Searches everything captured since the last clear, so a check that something was not logged
// means little unless the log is cleared just before the step under test.
bool logged(std::string_view text) { return testing::captured_log().find(text) != std::string::npos; }

TEST(Player, OpensTheRequestedBufferThenTheDefault) {
  PlayerRig rig;
  devices::AudioConfig c;
  c.buffer_size = 256;
  auto p = rig.open(share(mt::make_session(48000)), c);
  EXPECT_FALSE(p->silent());
  EXPECT_EQ(p->device_name(), "Speakers");
  EXPECT_EQ(p->buffer_size(), 256u);
  EXPECT_EQ(p->sample_rate(), 48000u);
  EXPECT_EQ(p->channels(), 2u);
  EXPECT_TRUE(rig.dev->output_stream->started());
  EXPECT_TRUE(logged("INFO  [main] zadoziv_playback: audio device: Speakers @ 48000 Hz, 2 ch, f32, buffer 256"));

  // The fixed size is refused: the device default follows, after a warning.
  rig.dev->build_errors = {DeviceError::backend("busy")};
  // The single build error uses up the attempt with the fixed size, and the second attempt, with
  // the device default, succeeds. The failing name query is a separate matter: the player then
  // shows "Audio device" in place of the name.
  rig.dev->name_error = DeviceError::backend("?");
  testing::clear_captured_log();
  // The new player is built in full before the assignment destroys the old one, so for a moment
  // both exist on the same device.
  p = rig.open(share(mt::make_session(44100)), c);
  EXPECT_FALSE(p->silent());
  EXPECT_EQ(p->device_name(), "Audio device");
  // With the default size the player does not know how many frames the device will ask for, so it
  // reports none, not a guess.
  EXPECT_EQ(p->buffer_size(), std::nullopt);
  EXPECT_EQ(p->sample_rate(), 44100u);
  EXPECT_TRUE(logged("zadoziv_playback: cannot open audio stream (Fixed(256)): A backend-specific error has occurred: busy"));
  EXPECT_TRUE(logged("audio device: Audio device @ 44100 Hz, 2 ch, f32, buffer default"));
}

TEST(Player, FallsBackToTheSilentClock) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the setups capture nothing; what they change
    // comes in through the rig.
    void (*setup)(PlayerRig&);
    const char* warning;
  };
  // Each case breaks opening at another stage: finding a device, its format, its configuration,
  // starting the stream, building it. The last case has to stay last, since the check after the
  // loop reads the log it leaves behind.
  const Case cases[] = {
      {"no device", [](PlayerRig& r) { r.system->default_output = nullptr; },
       "WARN  [main] zadoziv_playback: no audio output: no output device; using a silent clock"},
      {"unusable format",
       [](PlayerRig& r) {
         // The default configuration has to change along with the list; left at F32 it would still
         // offer the player a format it can use.
         r.dev->outputs.clear();
         r.dev->outputs.push_back({2, 44100, 96000, SampleFormat::U8, {}, {}});
         r.dev->default_output->format = SampleFormat::U8;
       },
       "no audio output: unsupported device sample format U8; using a silent clock"},
      {"no default configuration",
       [](PlayerRig& r) {
         r.dev->outputs = {{1, 8000, 8000, SampleFormat::F32, {}, {}}};  // nothing usable at 48 kHz
         r.dev->default_output.reset();
       },
       "no audio output: The requested stream configuration is not supported by the device.; using a silent clock"},
      // A stream that opens but does not start would never ask for audio.
      {"the stream does not start", [](PlayerRig& r) { r.dev->start_error = DeviceError::start_gone(); },
       "audio stream failed to start: the device associated with the stream is no longer available"},
      {"every stream fails",
       [](PlayerRig& r) { r.dev->build_errors = {DeviceError::stream_id_overflow()}; },
       "no usable audio stream; using a silent clock"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PlayerRig rig;
    c.setup(rig);
    // No buffer size is requested, so the default is the one attempt made, and a single build
    // error is enough to leave no stream.
    auto p = rig.open(share(mt::make_session(44100)));
    EXPECT_TRUE(p->silent());
    EXPECT_EQ(p->device_name(), "No audio device (silent)");
    EXPECT_EQ(p->channels(), 0u);
    EXPECT_EQ(p->buffer_size(), std::nullopt);
    // The silent clock runs at the session's 44100 Hz, not at the 48000 Hz of the device's default
    // configuration.
    EXPECT_EQ(p->sample_rate(), 44100u);
    EXPECT_TRUE(logged(c.warning)) << testing::captured_log();
    // A device is named as tried only where its stream opened and then failed to start. In the
    // other cases both the name and the failure text stay empty.
    EXPECT_EQ(p->tried_device(), rig.dev->start_error ? "Speakers" : "");
    EXPECT_EQ(p->start_failure(), rig.dev->start_error ? rig.dev->start_error->to_string() : "");
    // Reads as an implication: a start failure must log the fallback line as well as its own
    // warning, while the other cases pass here unchecked.
    EXPECT_TRUE(!rig.dev->start_error || logged("no usable audio stream; using a silent clock"));
  }
  EXPECT_TRUE(logged("cannot open audio stream (Default): Adding a new stream ID would cause an overflow"));
}

TEST(Player, SilentClockRunsTheTransportAndNeverStalls) {
  PlayerRig rig;
  rig.system->default_output = nullptr;
  auto s = mt::make_session(48000);
  // share(s) gets a copy. With no output device this player has no stream, so nothing in this test
  // pulls audio.
  auto p = rig.open(share(s));
  p->play(1000, std::nullopt, false, 0, 0);
  const auto t0 = Player::Clock::now();
  EXPECT_EQ(p->trouble(t0), std::nullopt);
  // The clock thread moves the transport on; how fast depends on how busy the machine
  // is, so the test waits for it, with a deadline far beyond any load.
  auto wait = [](auto&& done) {
    // Gives up after 20 s without failing by itself; the expectation after each wait repeats the
    // condition and reports it.
    for (const auto until = std::chrono::steady_clock::now() + 20s; !done() && std::chrono::steady_clock::now() < until;)
      std::this_thread::sleep_for(5ms);
  };
  // 48 * 50 is 2400 frames, 50 ms at 48000 Hz, so the wait ends once the position is past 3400.
  wait([&] { return p->position() > 1000 + 48 * 50; });
  EXPECT_GT(p->position(), 1000 + 48 * 50);
  EXPECT_TRUE(p->playing());
  // The time is passed in, so this asks about 10 s later at once. A stream without callbacks would
  // be stalled after 2 s; the silent clock has none to miss.
  EXPECT_EQ(p->trouble(t0 + 10s), std::nullopt);
  // Stopping at a position still works on the clock.
  p->play(0, 480, false, 0, 0);
  wait([&] { return !p->playing(); });
  EXPECT_FALSE(p->playing());
  // The stop is exact: the position rests on the end given, frame 480, and not on the end of
  // whatever block the clock was running.
  EXPECT_EQ(p->position(), 480);
}

TEST(Player, TroubleIsReportedOnce) {
  {
    // A stream that never calls back while playing stalls after 2 seconds.
    PlayerRig rig;
    auto p = rig.open(share(mt::make_session(48000)));
    EXPECT_FALSE(p->silent());
    // Only a base for the times handed to trouble(), which lets the test step past the 2 s limit
    // without sleeping: nothing at 1.9 s, Stalled at 2.1 s, nothing more at 9 s.
    const auto t0 = Player::Clock::now();
    EXPECT_EQ(p->trouble(t0), std::nullopt);  // stopped: not watched
    p->play(0, std::nullopt, false, 0, 0);
    EXPECT_EQ(p->trouble(t0), std::nullopt);
    EXPECT_EQ(p->trouble(t0 + 1900ms), std::nullopt);
    EXPECT_EQ(p->trouble(t0 + 2100ms), Trouble::Stalled);
    EXPECT_EQ(p->trouble(t0 + 9s), std::nullopt);
  }
  {
    // Callbacks keep the watchdog quiet; a lost device is reported, once.
    PlayerRig rig;
    auto p = rig.open(share(mt::make_session(48000)));
    p->play(0, std::nullopt, false, 0, 0);
    auto t = Player::Clock::now();
    // The checks span more than 2 s in all, yet each has a fresh callback before it, so no gap
    // reaches the limit.
    for (int i = 0; i < 5; ++i, t += 1500ms) {
      rig.pull();
      EXPECT_EQ(p->trouble(t), std::nullopt);
    }
    rig.dev->output_stream->fail(DeviceError::backend("xrun"));
    // A backend error is logged but is no trouble. This check comes 1.5 s after the last one with
    // no pull between, still inside the 2 s limit.
    EXPECT_EQ(p->trouble(t), std::nullopt);
    rig.dev->output_stream->fail(DeviceError::device_not_available());
    EXPECT_EQ(p->trouble(t), Trouble::DeviceLost);
    EXPECT_EQ(p->trouble(t + 10s), std::nullopt);
    testing::report_audio_log();
    EXPECT_TRUE(logged("zadoziv_playback: audio stream error: A backend-specific error has occurred: xrun"));
  }
}

// A built-in that throws from process once its "fire" value is set.
class Thrower final : public dsp::Plugin {
 public:
  const dsp::PluginInfo& info() const override {
    // Static because info() returns a reference, which must stay valid after the call.
    static const dsp::PluginInfo i{"test_throw", "Throw", "Throw", {}, {}, false};
    return i;
  }
  void prepare(float, std::uint32_t, std::uint32_t) override {}
  // Throws on each call, whatever values are set. Since prepare succeeds, the player opens
  // normally and the failure first shows in a pull.
  void process(dsp::ChannelBuffers, std::uint32_t) override { throw std::runtime_error("boom"); }
};

// Ids other than the thrower go on to the usual test factory, so the rest of the session's
// built-ins can still be made.
mix::PluginPtr make_throwing(std::string_view id) {
  if (id == "test_throw") return std::make_unique<Thrower>();
  return mt::test_factories().builtin(id);
}

TEST(Player, AFailingAudioSideIsSilencedAndReported) {
  PlayerRig rig;
  auto s = mt::make_session(48000);
  const auto t = mt::add_track(s, track::TrackKind::Audio, mixer::ChannelFormat::Kind::Stereo);
  mt::set_insert(s, t, 0, "test_throw");
  mix::PluginFactories f = mt::test_factories();
  f.builtin = &make_throwing;
  auto p = rig.open(share(std::move(s)), {}, f);
  p->play(0, std::nullopt, false, 0, 0);
  // The exception must not leave the callback: the pull returns normally, with a full block of
  // zeros.
  const auto out = rig.dev->output_stream->pull<float>(2 * 256);
  EXPECT_EQ(out, std::vector<float>(2 * 256, 0.0f));
  EXPECT_FALSE(p->playing());
  EXPECT_TRUE(p->fault().failed.load());
  // Starting again does not clear the failure; after another pull the transport still stands.
  p->play(0, std::nullopt, false, 0, 0);
  rig.pull();
  EXPECT_FALSE(p->playing());  // silence from then on
  EXPECT_EQ(p->trouble(Player::Clock::time_point{}), Trouble::Failed);
  EXPECT_EQ(p->trouble(Player::Clock::time_point{}), std::nullopt);
}

// A hosted plug-in with an editor and a state reader, for the main thread's bookkeeping.
struct EditorLog {
  int opens = 0, closes = 0;
  std::vector<std::pair<std::string, float>> params;
};
// Global because the player makes and owns the editors, leaving the test no handle on them. It is
// shared by all of them, so a test that counts must reset it first.
EditorLog editor_log;

class HostedWithEditor final : public dsp::Plugin {
 public:
  const dsp::PluginInfo& info() const override {
    static const dsp::PluginInfo i{"clap:editor", "With editor", "Ed", {}, {}, false};
    return i;
  }
  void prepare(float, std::uint32_t, std::uint32_t) override {}
  void process(dsp::ChannelBuffers, std::uint32_t) override {}
  // Refuses by length alone: a state of exactly six bytes fails, whatever it holds, and other
  // sizes load.
  bool load_state(std::span<const std::uint8_t> s) override { return s.size() != 6; }  // "refuse"
  std::unique_ptr<dsp::PluginEditor> editor() override {
    struct Ed final : dsp::PluginEditor {
      bool open_ = false;
      std::expected<void, dsp::PluginError> open() override {
        ++editor_log.opens;
        open_ = true;
        return {};
      }
      void close() override {
        ++editor_log.closes;
        open_ = false;
      }
      bool is_open() const override { return open_; }
      // An open editor reports the same edit on every call, so the number of edits from one
      // Player::idle() tells how many editors are open.
      std::vector<std::pair<std::string, float>> idle() override {
        if (!open_) return {};
        return {{"gain", 0.5f}};
      }
      // Records the value whether or not the editor is open.
      void set_param(std::string_view id, float v) override { editor_log.params.emplace_back(std::string(id), v); }
    };
    return std::make_unique<Ed>();
  }
  std::unique_ptr<dsp::PluginStateReader> state_reader() override {
    struct Reader final : dsp::PluginStateReader {
      // Two fixed bytes, easy to recognise in what capture_states() returns.
      std::optional<std::vector<std::uint8_t>> save_state() const override { return std::vector<std::uint8_t>{1, 2}; }
    };
    return std::make_unique<Reader>();
  }
};

mix::PluginPtr make_hosted(std::string_view id) {
  if (id == "clap:editor") return std::make_unique<HostedWithEditor>();
  return mt::test_factories().clap(id);
}

// Compares instances by address, which tells a kept instance from a replaced one where a count
// alone would not.
std::set<const dsp::Plugin*> live() { return mt::live_instances(); }

TEST(Player, HostedInstancesFollowTheSnapshots) {
  PlayerRig rig;
  mix::PluginFactories f = mt::test_factories();
  f.clap = &make_hosted;
  auto s = mt::make_session(48000);
  const auto a = mt::add_track(s, track::TrackKind::Audio, mixer::ChannelFormat::Kind::Stereo);
  const auto b = mt::add_track(s, track::TrackKind::Audio, mixer::ChannelFormat::Kind::Stereo);
  mt::set_insert(s, a, 0, "clap:a");
  mt::set_insert(s, b, 2, "clap:b");
  // Instances may be alive already, so the counts below are relative to this set.
  const auto before = live();
  auto p = rig.open(share(s), {}, f);
  rig.pull();
  auto now = live();
  EXPECT_EQ(now.size(), before.size() + 2);

  // The same snapshot again: nothing is made.
  p->update_session(share(s));
  // update_session got a new Session object with equal content, so keeping the instances must rest
  // on what the slots hold, not on the snapshot's address.
  rig.pull();
  EXPECT_EQ(live(), now);

  // One slot changes: only it is made anew; the old instance comes back and is released.
  mt::set_insert(s, b, 2, "clap:c");
  testing::clear_captured_log();
  // The order matters: update_session makes the new instance at once, the pull lets the audio side
  // take it over and give the old one back, and idle() then releases the old one.
  p->update_session(share(s));
  EXPECT_TRUE(logged(fmt::format("plugin instance for TrackId({}) slot 2: clap:c (2 ch, created: true)", b.value)));
  EXPECT_FALSE(logged("clap:a"));
  rig.pull();
  p->idle();
  EXPECT_TRUE(logged("plugin instance released: "));
  auto after = live();
  EXPECT_EQ(after.size(), now.size());
  // The new instance is made while the old one still lives, so the two cannot share an address and
  // the sets must differ.
  EXPECT_NE(after, now);

  // A plug-in that cannot be made stays empty and is not tried again.
  mt::set_insert(s, a, 1, "clap:missing");
  testing::clear_captured_log();
  p->update_session(share(s));
  EXPECT_TRUE(logged(fmt::format("plugin instance for TrackId({}) slot 1: clap:missing (2 ch, created: false)", a.value)));
  testing::clear_captured_log();
  p->update_session(share(s));
  EXPECT_FALSE(logged("clap:missing"));

  // A change of the rate of 0.5 Hz or less keeps every instance; more makes them anew.
  rig.pull();
  // Lets anything handed back by the last updates be released before the set is taken as the new
  // reference.
  p->idle();
  now = live();
  s.sample_rate.hz = 48000;  // unchanged
  p->update_session(share(s));
  rig.pull();
  EXPECT_EQ(live(), now);
  // 1 Hz away from the prepared rate, so beyond the 0.5 Hz that is tolerated.
  s.sample_rate.hz = 48001;
  testing::clear_captured_log();
  p->update_session(share(s));
  EXPECT_TRUE(logged("clap:missing"));  // retried with the new rate
  rig.pull();
  p->idle();
  after = live();
  EXPECT_EQ(after.size(), now.size());
  // None of the earlier instances may survive, except those that were alive before this test's
  // player.
  for (auto* x : now) EXPECT_TRUE(before.contains(x) || !after.contains(x));
}

TEST(Player, EditorsReadersAndRefusedStates) {
  PlayerRig rig;
  mix::PluginFactories f = mt::test_factories();
  f.clap = &make_hosted;
  editor_log = {};
  auto s = mt::make_session(48000);
  const auto a = mt::add_track(s, track::TrackKind::Audio, mixer::ChannelFormat::Kind::Stereo);
  const auto b = mt::add_track(s, track::TrackKind::Audio, mixer::ChannelFormat::Kind::Stereo);
  mt::set_insert(s, a, 0, "clap:editor");
  const std::string refuse = "refuse";
  // The same plug-in as in track a, but with a six-byte state that load_state refuses. The
  // instance stays loaded all the same, and its editor can be opened.
  mt::set_insert(s, b, 0, "clap:editor")
      .set_state_bytes(std::span(reinterpret_cast<const std::uint8_t*>(refuse.data()), refuse.size()));
  mt::set_insert(s, b, 1, "clap:plain");
  auto p = rig.open(share(s), {}, f);

  EXPECT_TRUE(p->has_editor(a, 0));
  EXPECT_FALSE(p->has_editor(b, 1));
  EXPECT_EQ(p->open_editor(b, 1).error(), "this plugin has no editor (or it is not loaded)");
  EXPECT_FALSE(p->any_editor_open());

  // The refused state keeps b's slot out of the captured states until its editor opens.
  auto states = p->capture_states();
  // Just track a's slot: b's slot 0 is held back by its refused state, and the plain plug-in in
  // slot 1 adds none.
  ASSERT_EQ(states.size(), 1u);
  EXPECT_EQ(states[0], (CapturedState{a, 0, {1, 2}}));
  ASSERT_TRUE(p->open_editor(b, 0).has_value());
  EXPECT_TRUE(p->editor_open(b, 0));
  EXPECT_TRUE(p->any_editor_open());
  EXPECT_EQ(p->capture_states().size(), 2u);
  // One edit, from b's editor; the one of track a has not been opened.
  EXPECT_EQ(p->idle(), (std::vector<ParamEdit>{{b, 0, "gain", 0.5f}}));
  // The value reaches the plug-in's editor object though its window was not opened, and it goes to
  // that one slot alone.
  p->editor_set_param(a, 0, "gain", 0.25f);
  EXPECT_EQ(editor_log.params.size(), 1u);

  // Removing the slot closes its editor.
  mt::track_mut(s, b).mixer.inserts[0].reset();
  p->update_session(share(s));
  EXPECT_FALSE(p->has_editor(b, 0));
  // The update itself closes the editor, before any pull or idle().
  EXPECT_EQ(editor_log.closes, 1);
  p->close_editors();
  EXPECT_FALSE(p->any_editor_open());
}

TEST(Player, CopyMetersReusesStorage) {
  PlayerRig rig;
  auto s = mt::make_session(48000);
  const auto t = mt::add_track(s, track::TrackKind::Audio, mixer::ChannelFormat::Kind::Stereo);
  const auto src = mt::add_source(s, {mt::noise(48000, 1), mt::noise(48000, 2)});
  mt::add_clip(s, t, src, 0, 48000);
  auto p = rig.open(share(s));
  p->play(0, std::nullopt, false, 0, 0);
  rig.pull(512);
  MeterSnapshot into;
  // An entry for a track the session does not have: copy_meters must remove such leftovers, not
  // just overwrite the tracks it knows.
  into.tracks[ids::TrackId(999)] = {};
  p->copy_meters(into);
  EXPECT_FALSE(into.tracks.contains(ids::TrackId(999)));
  ASSERT_TRUE(into.tracks.contains(t));
  EXPECT_GT(into.master.left, 0.0f);
  // The addresses of the peak buffers after the first copy. The second copy has the same shape, so
  // it must write into the same memory; a changed address would mean a new allocation.
  const float* master = into.master.peaks.data();
  const float* track = into.tracks[t].peaks.data();
  rig.pull(512);
  p->copy_meters(into);
  EXPECT_EQ(into.master.peaks.data(), master);
  EXPECT_EQ(into.tracks[t].peaks.data(), track);
  // No pull lies between the two reads, so a fresh snapshot must equal the copied one.
  EXPECT_EQ(p->meters().master.peaks, into.master.peaks);
}

}  // namespace
}  // namespace zadoziv::playback
