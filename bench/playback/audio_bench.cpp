// The audio side's callback load with 100 stereo tracks playing clips through a gain
// insert, for 128-frame stereo device buffers at 48 kHz (2.667 ms each):
//   BM_Fill/0  session and device at 48 kHz;
//   BM_Fill/1  a 44.1 kHz session resampled to the 48 kHz device;
//   BM_Fill/2  a 5.1 main output folded onto the stereo device.
// "p99_us" is the 99th percentile of one `fill` in wall time, "load_pct" that share of
// the buffer's time; "cpu_p99_us" and "cpu_load_pct" the same in the thread's CPU time,
// which a busy machine (other processes taking the cores) does not inflate. BM_JackCallback plays the same session for 3 seconds on a dummy JACK server of
// its own at 128 frames and times every real callback (skipped when jackd cannot start).
#include "playback/audio.hpp"
#include "playback/rtaudio.hpp"

#include "../../tests/playback/jack_server.hpp"
#include "model/session.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include <time.h>

namespace {
using namespace zadoziv;
using Clock = std::chrono::steady_clock;
using Kind = mixer::ChannelFormat::Kind;

constexpr std::uint32_t kFrames = 128;
constexpr double kBufferUs = 1e6 * kFrames / 48000.0;

double thread_cpu_us() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

// Wall and CPU microseconds of each call.
struct Times {
  std::vector<double> wall, cpu;
  explicit Times(std::size_t n) : wall(n), cpu(n) {}
  template <class F>
  void time(std::size_t i, F&& f) {
    const auto t0 = Clock::now();
    const double c0 = thread_cpu_us();
    f();
    if (i >= wall.size()) return;
    cpu[i] = thread_cpu_us() - c0;
    wall[i] = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
  }
};

playback::SessionPtr hundred_tracks(std::uint32_t rate, Kind main) {
  auto s = session::Session::make("Bench", rate);
  s.outputs.front().format = main;
  const std::size_t frames = std::size_t{rate} * 20;
  std::vector<std::vector<float>> audio(2, std::vector<float>(frames));
  std::uint32_t seed = 3;
  for (auto& ch : audio)
    for (auto& v : ch) v = 0.1f * (static_cast<float>((seed = seed * 1664525u + 1013904223u) >> 8) / 8388608.0f - 1.0f);
  const auto src = ids::allocate_as<ids::SourceId>(s.next_id).value();
  s.pool.insert(src, std::make_shared<const source::SourceAudio>(source::SourceAudio{{audio, rate}}));
  for (int i = 0; i < 100; ++i) {
    const auto id = s.add_track(track::TrackKind::Audio, Kind::Stereo).value();
    auto& t = s.tracks[s.track_index(id).value()].mut();
    clip::Clip c;
    c.id = ids::allocate_as<ids::ClipId>(s.next_id).value();
    c.length = static_cast<std::int64_t>(frames) - 2000;
    c.content = clip::AudioContent{src, 11 * i};
    t.active_mut()->clips.push_back(c);
    t.mixer.inserts[0] = mixer::Insert::make("gain");
    t.mixer.volume_db = -20.0f;
  }
  return std::make_shared<const session::Session>(std::move(s));
}

struct Side {
  std::shared_ptr<playback::CommandChannel> commands = std::make_shared<playback::CommandChannel>();
  std::shared_ptr<playback::Shared> shared = std::make_shared<playback::Shared>();
  std::unique_ptr<playback::AudioState> state;
  explicit Side(const playback::SessionPtr& s) {
    state = std::make_unique<playback::AudioState>(commands, shared, s, std::make_shared<playback::PluginChannel>(),
                                                   48000.0);
    commands->send(playback::cmd::Session{{}, s});
    commands->send(playback::cmd::Play{std::nullopt, true, 0, std::int64_t{s->sample_rate.hz} * 15, 0});
  }
};

// Keeps calls [from, to) and reports their percentiles.
void report(benchmark::State& state, Times& t, std::size_t from, std::size_t to) {
  to = std::min(to, t.wall.size());
  if (to <= from) return;
  for (auto* v : {&t.wall, &t.cpu}) {
    v->erase(v->begin() + static_cast<std::ptrdiff_t>(to), v->end());
    v->erase(v->begin(), v->begin() + static_cast<std::ptrdiff_t>(from));
    std::sort(v->begin(), v->end());
  }
  const auto p99 = [](const std::vector<double>& v) { return v[v.size() * 99 / 100]; };
  double sum = 0;
  for (double x : t.wall) sum += x;
  state.counters["mean_us"] = sum / static_cast<double>(t.wall.size());
  state.counters["p99_us"] = p99(t.wall);
  state.counters["max_us"] = t.wall.back();
  state.counters["load_pct"] = 100.0 * p99(t.wall) / kBufferUs;
  state.counters["cpu_p99_us"] = p99(t.cpu);
  state.counters["cpu_load_pct"] = 100.0 * p99(t.cpu) / kBufferUs;
}

void BM_Fill(benchmark::State& state) {
  const auto variant = state.range(0);
  Side side(hundred_tracks(variant == 1 ? 44100 : 48000, variant == 2 ? Kind::Surround51 : Kind::Stereo));
  std::vector<float> out(2 * kFrames);
  for (int i = 0; i < 50; ++i) side.state->fill(out, 2);  // warm up
  Times times(1 << 20);
  std::size_t n = 0;
  for (auto _ : state) {
    times.time(n++, [&] { side.state->fill(out, 2); });
    benchmark::DoNotOptimize(out[0]);
  }
  report(state, times, 0, n);
  state.SetLabel(variant == 0 ? "48k" : variant == 1 ? "44.1k->48k" : "5.1->stereo");
}
BENCHMARK(BM_Fill)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

void BM_JackCallback(benchmark::State& state) {
  testing::JackServer server;
  if (!server.up()) {
    state.SkipWithError(server.why().c_str());
    for (auto _ : state) {
    }
    return;
  }
  const auto systems = devices::rtaudio_systems();
  auto dev = systems.empty() ? nullptr : systems.front()->default_device(devices::Direction::Output);
  if (!dev) {
    state.SkipWithError("no JACK output device");
    for (auto _ : state) {
    }
    return;
  }
  Times times(1 << 16);
  std::atomic<std::size_t> count{0};
  for (auto _ : state) {
    Side side(hundred_tracks(48000, Kind::Stereo));
    auto fault = std::make_shared<playback::Fault>();
    auto callback = std::make_shared<playback::OutputCallback>(std::move(side.state), fault, side.shared, 2);
    const devices::StreamConfig config{2, 48000, devices::SampleFormat::F32, std::nullopt, std::nullopt};
    auto stream = dev->build_output(
        config, kFrames,
        [&, callback](const devices::OutputData& d) {
          times.time(count.fetch_add(1, std::memory_order_relaxed), [&] { callback->on_data(d); });
        },
        [](const devices::DeviceError&) {});
    if (!stream || !(*stream)->start()) {
      state.SkipWithError("the JACK stream did not open");
      break;
    }
    std::this_thread::sleep_for(std::chrono::seconds(3));
    stream->reset();
  }
  state.counters["callbacks"] = static_cast<double>(count.load());
  report(state, times, 100, count.load());  // the first callbacks build the mix
}
BENCHMARK(BM_JackCallback)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
