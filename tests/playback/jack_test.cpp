// Real callbacks through the audio library's JACK system. Each test starts its own dummy
// JACK server under a name unique to the test run and stops it when it ends, pass or
// fail; without a server that starts, the tests skip. What the player sends to the server
// is recorded by a JACK client of the test's own and held against the bounce.
#include "playback/player.hpp"
#include "mix/offline.hpp"
#include "playback/record.hpp"
#include "playback/rtaudio.hpp"

#include "jack_server.hpp"
#include "mix_support.hpp"
#include "base/log.hpp"
#include "model/session.hpp"
#include "support/alloc_counter.hpp"
#include "support/support.hpp"

#include <gtest/gtest.h>
#include <jack/jack.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace zadoziv::playback {
namespace {

namespace mt = mix::testing;
using namespace std::chrono_literals;

#define START_JACK(server)                   \
  testing::JackServer server;                \
  if (!server.up()) GTEST_SKIP() << server.why()

bool on_jack_audio_thread() { return log::is_audio_thread(); }

devices::AudioConfig jack_config(std::optional<std::uint32_t> buffer = std::nullopt) {
  devices::AudioConfig c;
  c.system = "jack";  // letter case is ignored
  c.buffer_size = buffer;
  return c;
}

TEST(Jack, ListsTheServerAndItsFixedBuffer) {
  START_JACK(server);
  const auto systems = devices::rtaudio_systems();
  ASSERT_FALSE(systems.empty());
  EXPECT_EQ(systems.front()->name(), "Jack");  // the system with devices is the default
  const auto listing = devices::audio_systems(systems);
  ASSERT_FALSE(listing.front().outputs.empty());
  const auto& out = listing.front().outputs.front();
  EXPECT_EQ(out.name, "system");
  EXPECT_TRUE(out.is_default);
  EXPECT_EQ(out.max_channels, 2u);
  EXPECT_EQ(out.sample_rates, std::vector<std::uint32_t>{48000});
  EXPECT_EQ(out.buffer_sizes().size(), 9u);  // the library does not tell the server's period
  ASSERT_FALSE(listing.front().inputs.empty());
  EXPECT_EQ(listing.front().inputs.front().max_channels, 2u);

  // A fixed size is requested; the server keeps its own period of 128 frames.
  auto p = Player::with_config(systems, std::make_shared<const session::Session>(mt::make_session(48000)),
                               jack_config(256), mt::test_factories());
  EXPECT_FALSE(p->silent());
  EXPECT_EQ(p->device_name(), "system");
  EXPECT_EQ(p->buffer_size(), 256u);
  EXPECT_EQ(p->sample_rate(), 48000u);
  const auto before = p->fault().ticks.load();
  p->play(0, std::nullopt, false, 0, 0);
  std::this_thread::sleep_for(300ms);
  EXPECT_GT(p->fault().ticks.load() - before, 20u);  // a callback every 2.67 ms
  EXPECT_GT(p->position(), 48 * 100);
}

// The time given to the player's stall check: it stands still, so that a machine too
// busy to run the server's callbacks for a while is not taken for a stalled stream (the
// stall rule has its own test with a driven clock).
const Player::Clock::time_point kStill{};

// Waits up to 4 s for the player's trouble; then no second report comes.
void expect_trouble_once(Player& p, Trouble want) {
  const auto since = std::chrono::steady_clock::now();
  std::optional<Trouble> trouble;
  while (!trouble && std::chrono::steady_clock::now() - since < 4s) {
    std::this_thread::sleep_for(20ms);
    trouble = p.trouble(kStill);
  }
  ASSERT_TRUE(trouble.has_value()) << "no trouble within 4 s";
  EXPECT_EQ(*trouble, want);
  EXPECT_EQ(p.trouble(kStill), std::nullopt);
}

// Dropping the player closes its stream; with the server gone that must not wait on it.
void expect_quick_close(std::unique_ptr<Player> p) {
  const auto since = std::chrono::steady_clock::now();
  p.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - since, 5s) << "closing the stream hung";
}

TEST(Jack, PlaysWithMonitoringAndReportsALostServer) {
  START_JACK(server);
  auto s = mt::make_session(48000);
  const auto t = mt::add_track(s, track::TrackKind::Audio, mixer::ChannelFormat::Kind::Stereo);
  mt::track_mut(s, t).mixer.input_monitor = true;
  const auto src = mt::add_source(s, {mt::noise(96000, 1), mt::noise(96000, 2)});
  mt::add_clip(s, t, src, 0, 96000);
  auto p = Player::with_config(devices::rtaudio_systems(), std::make_shared<const session::Session>(std::move(s)),
                               jack_config(), mt::test_factories());
  ASSERT_FALSE(p->silent());
  auto ring = std::make_shared<record::InputRing>(2, 48000);
  p->set_input(ring);
  p->play(0, std::nullopt, true, 0, 48000);
  // Long runs (30 s, meant for the ThreadSanitizer build) are opt-in.
  const auto run_for = std::getenv("ZADOZIV_LONG_TESTS") ? 30s : 1s;
  const std::vector<float> input(2 * 480, 0.1f);
  MeterSnapshot meters;
  for (auto until = std::chrono::steady_clock::now() + run_for; std::chrono::steady_clock::now() < until;) {
    ring->push(input);
    p->idle();
    p->copy_meters(meters);
    ASSERT_EQ(p->trouble(kStill), std::nullopt);
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(p->playing());
  EXPECT_GT(meters.master.left, 0.0f);

  // The real audio thread in steady playback neither allocates nor waits on a lock.
  testing::watch_threads(&on_jack_audio_thread);
  for (int i = 0; i < 30; ++i) {
    ring->push(input);
    std::this_thread::sleep_for(10ms);
  }
  const auto counts = testing::watch_counts();
  testing::watch_threads(nullptr);
  EXPECT_TRUE(counts.clean()) << counts.allocs << " allocations, " << counts.frees << " releases, " << counts.locks
                              << " blocking locks";
  EXPECT_GT(p->fault().ticks.load(), 100u);

  // The server shuts down: the stream reports its lost device at once.
  server.stop();
  expect_trouble_once(*p, Trouble::DeviceLost);
  expect_quick_close(std::move(p));
}

// A server that accepts connections and never answers (stopped): opening a stream on a
// device listed before, and listing again, each give up after the deadline; the player
// runs the silent clock and names the system. Once the server goes on, it opens again.
TEST(Jack, GoesOnWithoutAServerThatDoesNotAnswer) {
  START_JACK(server);
  const auto session = std::make_shared<const session::Session>(mt::make_session(48000));
  const auto listed = devices::rtaudio_systems();
  ASSERT_EQ(devices::unanswered(listed), std::nullopt);
  server.pause();
  const auto bound = devices::kAnswerDeadline + 2s;
  auto began = std::chrono::steady_clock::now();
  auto p = Player::with_config(listed, session, jack_config(), mt::test_factories());
  EXPECT_LT(std::chrono::steady_clock::now() - began, bound);
  EXPECT_TRUE(p->silent());
  EXPECT_EQ(p->unanswered(), "Jack");
  began = std::chrono::steady_clock::now();
  const auto mute = devices::rtaudio_systems();
  EXPECT_LT(std::chrono::steady_clock::now() - began, bound);
  EXPECT_EQ(devices::unanswered(mute), "Jack");
  EXPECT_EQ(Player::with_config(mute, session, jack_config(), mt::test_factories())->unanswered(), "Jack");
  p.reset();
  server.resume();
  auto again = Player::with_config(devices::rtaudio_systems(), session, jack_config(), mt::test_factories());
  EXPECT_FALSE(again->silent());
  EXPECT_EQ(again->unanswered(), "");
}

// The player dropped right after its server went, while the client library may still be
// learning of it. (Servers are stopped with SIGTERM: one killed with SIGKILL keeps its
// slot in the machine's JACK server registry, which holds eight.)
TEST(Jack, ClosesQuicklyRightAfterTheServerWent) {
  for (const auto wait : {0ms, 5ms}) {
    SCOPED_TRACE(wait.count());
    START_JACK(server);
    auto p = Player::with_config(devices::rtaudio_systems(),
                                 std::make_shared<const session::Session>(mt::make_session(48000)), jack_config(),
                                 mt::test_factories());
    ASSERT_FALSE(p->silent());
    p->play(0, std::nullopt, false, 0, 0);
    std::this_thread::sleep_for(100ms);
    server.stop();
    std::this_thread::sleep_for(wait);
    expect_quick_close(std::move(p));
  }
}

// A client of the test's own with two input ports, recording them from the moment it is
// armed into room made beforehand (its callback only copies).
class Capture {
 public:
  explicit Capture(std::size_t frames) : frames_{std::vector<float>(frames), std::vector<float>(frames)} {
    client_ = jack_client_open("capture", JackNoStartServer, nullptr);
    if (!client_) return;
    for (int k = 0; k < 2; ++k)
      ports_[k] = jack_port_register(client_, k == 0 ? "in_1" : "in_2", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    jack_set_process_callback(client_, &Capture::process, this);
    active_ = ports_[0] && ports_[1] && jack_activate(client_) == 0;
  }
  ~Capture() {
    if (!client_) return;
    if (active_) jack_deactivate(client_);
    jack_client_close(client_);
  }
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  bool ok() const { return active_; }
  // Connects the output ports matching `pattern`, in order, to ours.
  bool connect(const std::string& pattern) {
    const char** ports = jack_get_ports(client_, pattern.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput);
    if (!ports) return false;
    bool connected = ports[0] && ports[1];
    for (int k = 0; connected && k < 2; ++k) connected = jack_connect(client_, ports[k], jack_port_name(ports_[k])) == 0;
    jack_free(ports);
    return connected;
  }
  // Records from the next cycle on, from the start of the room.
  void arm() {
    armed_.store(false);
    count_.store(0);
    armed_.store(true);
  }
  // Waits until the room is full (as long as the test's limit allows: the server waits
  // for a loaded machine); the frames recorded.
  std::size_t wait_full() {
    const auto until = std::chrono::steady_clock::now() + testing::service_wait();
    while (count_.load() < frames_[0].size() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
    armed_.store(false);
    return count_.load();
  }
  const std::vector<float>& channel(int k) const { return frames_[k]; }

 private:
  static int process(jack_nframes_t n, void* arg) {
    auto* c = static_cast<Capture*>(arg);
    if (!c->armed_.load(std::memory_order_acquire)) return 0;
    const std::size_t at = c->count_.load(std::memory_order_relaxed);
    const std::size_t m = std::min<std::size_t>(n, c->frames_[0].size() - at);
    for (int k = 0; k < 2; ++k) {
      const auto* in = static_cast<const float*>(jack_port_get_buffer(c->ports_[k], n));
      std::copy(in, in + m, c->frames_[k].begin() + static_cast<std::ptrdiff_t>(at));
    }
    c->count_.store(at + m, std::memory_order_release);
    return 0;
  }

  std::vector<float> frames_[2];
  jack_client_t* client_ = nullptr;
  jack_port_t* ports_[2] = {nullptr, nullptr};
  bool active_ = false;
  std::atomic<bool> armed_{false};
  std::atomic<std::size_t> count_{0};
};

TEST(Jack, WhatIsHeardIsTheBounce) {
  // Heard through the server (128-frame periods, so the player renders blocks of 128
  // where the bounce renders 1024): an instrument from the session's start, with a send
  // to a reverb, and the pieces of a gliding tone cut 100 frames before a block end with a
  // compressor of 5 ms lookahead, the right piece moved on. Played twice, a stop between,
  // each recording equals the bounce to the bit: over the instrument's first 20 ms, where
  // the left piece's chain ends its tail, and everywhere else.
  testing::JackServer server(true);
  if (!server.up()) GTEST_SKIP() << server.why();
  auto s = mt::make_session(48000);
  const auto synth = mt::add_track(s, track::TrackKind::Instrument, mixer::ChannelFormat::Kind::Stereo);
  mt::set_instrument(s, synth, "subtractive_synth").params["level"] = -9.0f;
  sequence::Sequence notes;
  notes.notes.push_back(sequence::Note{.pitch = 60, .velocity = 100, .start = 0, .length = 960});
  mt::add_midi_clip(s, synth, 0, 48000, notes);
  const auto fx = mt::add_bus(s, "FX", mixer::ChannelFormat::Kind::Stereo);
  mt::set_send(s, synth, 0, mixer::Route::bus(fx), -6.0f);
  const auto room = mt::add_track(s, track::TrackKind::Aux, mixer::ChannelFormat::Kind::Stereo);
  mt::track_mut(s, room).mixer.input = mixer::Route::bus(fx);
  mt::set_insert(s, room, 0, "room_reverb");
  const auto audio = mt::add_track(s, track::TrackKind::Audio, mixer::ChannelFormat::Kind::Stereo);
  std::vector<float> tone(12000);
  double phase = 0.0;
  for (float& x : tone) {
    phase += 2.0 * 3.141592653589793 * (200.0 + 1800.0 * double(&x - tone.data()) / 12000.0) / 48000.0;
    x = 0.4f * static_cast<float>(std::sin(phase));
  }
  const auto src = mt::add_source(s, {tone, tone});
  constexpr std::int64_t kLeft = 4096 + 1024, kCut = 4096 - 100, kLeftEnd = kLeft + kCut;
  for (const auto& [start, length, offset] : {std::tuple<std::int64_t, std::int64_t, std::int64_t>{kLeft, kCut, 0},
                                              {20000, 12000 - kCut, kCut}}) {
    const auto& c = mt::add_clip(s, audio, src, start, length, offset);
    for (const auto& [name, value] : {std::pair{"comp.threshold", -24.0}, {"comp.ratio", 4.0}, {"comp.lookahead", 5.0},
                                      {"eq.mid_gain", 6.0}})
      s.edit.values[fmt::format("clip_fx.{}.{}", c.id.value, name)] = value;
  }
  const auto session = std::make_shared<const session::Session>(std::move(s));
  constexpr std::size_t kHeard = 36000;
  const auto bounce = mix::render_in_memory(*session, 0, kHeard, mt::test_factories());
  std::size_t first = 0;
  while (first < kHeard && bounce[0][first] == 0.0f) ++first;
  ASSERT_LT(first, std::size_t{64});

  Capture capture(kHeard + 48000);
  ASSERT_TRUE(capture.ok());
  auto p = Player::with_config(devices::rtaudio_systems(), session, jack_config(), mt::test_factories());
  ASSERT_FALSE(p->silent());
  // The player's client is "zadoziv", or "zadoziv-01" and so on beside another of that name.
  ASSERT_TRUE(capture.connect("^zadoziv[^:]*:out_"));
  for (int play = 1; play <= 2; ++play) {
    SCOPED_TRACE(play);
    capture.arm();
    p->play(0, std::nullopt, false, 0, 0);
    ASSERT_EQ(capture.wait_full(), kHeard + 48000);
    p->stop();
    std::size_t heard = 0;
    while (heard < 48000 && capture.channel(0)[heard] == 0.0f) ++heard;
    ASSERT_LT(heard, std::size_t{48000}) << "nothing heard";
    const std::size_t offset = heard - first;
    // The largest difference over [from, to) of the bounce.
    const auto worst = [&](std::size_t from, std::size_t to) {
      double w = 0.0;
      for (int k = 0; k < 2; ++k)
        for (std::size_t i = from; i < to; ++i)
          w = std::max(w, std::fabs(double(capture.channel(k)[offset + i]) - std::clamp(bounce[k][i], -1.0f, 1.0f)));
      return w;
    };
    const double start = worst(0, 960), tail = worst(kLeftEnd - 480, kLeftEnd + 4800), all = worst(0, kHeard);
    std::printf("[ figure ] play %d: the largest difference from the bounce: %g over the first 20 ms, %g where the "
                "left piece's tail ends, %g over %zu frames\n", play, start, tail, all, kHeard);
    EXPECT_EQ(start, 0.0);
    EXPECT_EQ(tail, 0.0);
    EXPECT_EQ(all, 0.0);
  }
}

// A server that went, and what a person does next in any order: Refresh (a listing opens
// a client, on which the client library frees the clients of the gone server), a server
// started again, Reconnect (a new player on it, heard) and dropping the old player
// (Reconnect, quit), once the player has reported the lost device ("lost") or at once.
// No step may touch a client freed or closed before.
TEST(Jack, LivesThroughRefreshReconnectAndRestartAfterTheServerWent) {
  const auto session = std::make_shared<const session::Session>(mt::make_session(48000));
  const std::vector<std::vector<std::string_view>> orders = {
      {"lost", "list", "drop"},
      {"list", "drop"},
      {"lost", "list", "list", "restart", "list", "play", "drop"},
      {"lost", "restart", "list", "play", "drop"},
      {"restart", "list", "play", "drop"},
      {"lost", "restart", "drop", "list", "play"},
      {"lost", "drop", "restart", "list", "play"},
  };
  for (const auto& order : orders) {
    std::string steps;
    for (const auto step : order) steps += std::string(step) + " ";
    SCOPED_TRACE(steps);
    std::optional<testing::JackServer> server(std::in_place);
    if (!server->up()) GTEST_SKIP() << server->why();
    auto old = Player::with_config(devices::rtaudio_systems(), session, jack_config(), mt::test_factories());
    ASSERT_FALSE(old->silent());
    old->play(0, std::nullopt, false, 0, 0);
    server.reset();  // stopped; its turn among the test servers goes with it
    devices::Systems systems;
    std::unique_ptr<Player> heard;
    for (const auto step : order) {
      if (step == "lost") {
        expect_trouble_once(*old, Trouble::DeviceLost);
      } else if (step == "list") {
        systems = devices::rtaudio_systems();
      } else if (step == "restart") {
        server.emplace();
        ASSERT_TRUE(server->up()) << server->why();
      } else if (step == "drop") {
        expect_quick_close(std::move(old));
      } else if (step == "play") {
        ASSERT_EQ(devices::unanswered(systems), std::nullopt);
        heard = Player::with_config(systems, session, jack_config(), mt::test_factories());
        ASSERT_FALSE(heard->silent());
        const auto before = heard->fault().ticks.load();
        std::this_thread::sleep_for(300ms);
        EXPECT_GT(heard->fault().ticks.load() - before, 20u);
      }
    }
    if (old) expect_quick_close(std::move(old));
    heard.reset();
  }
}

}  // namespace
}  // namespace zadoziv::playback
