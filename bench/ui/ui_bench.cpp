// The application object's per-frame logic with 500 tracks playing on the fake output
// device (meters of every track, 50 tracks writing automation), and reading a 4 MiB
// ui.json: in process beside Python's json.loads, and as a whole process beside `jq .`
// (peak memory of both processes from getrusage).

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <spawn.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "playback/fake.hpp"
#include "python_json.hpp"
#include "ui/app.hpp"

namespace {

using namespace zadoziv;
using json::Value;

// The rows are static, so they are built on the first call and outlive any table made from them.
cmd::CommandTable bench_table() {
  static const std::vector<cmd::CommandSpec> rows = [] {
    std::vector<cmd::CommandSpec> out;
    cmd::CommandSpec point;
    point.id = "automation.set_point";
    point.label = "Write Automation";
    point.params = "{}";
    point.undo = true;
    point.log = true;
    // Appends one point to the first lane of the matching track, creating that lane if there is
    // none. Points keep the order of the calls, and an unknown track id still returns an empty
    // object.
    point.run = [](Engine& e, const Value& p) -> cmd::Result {
      const ids::TrackId id{p["track"].get<std::uint64_t>()};
      for (auto& t : e.session_mut().tracks)
        if (t->id == id) {
          auto& lanes = t.mut().automation;
          if (lanes.empty()) lanes.emplace_back();
          lanes.front().points.mut().push_back({p["at"].get<std::int64_t>(), p["value"].get<float>()});
        }
      return Value::object();
    };
    out.push_back(std::move(point));
    return out;
  }();
  return rows;
}

// Measures one application frame with playback running; setup, the start of playback and the audio
// pull stay outside the timed part.
void BM_Logic500TracksPlaying(benchmark::State& state) {
  auto system = std::make_shared<devices::FakeSystem>("Fake");
  auto dev = std::make_shared<devices::FakeDevice>("Speakers");
  dev->outputs = {{2, 44100, 96000, devices::SampleFormat::F32, 64, 1024}};
  dev->default_output = devices::StreamConfig{2, 48000, devices::SampleFormat::F32, 64, 1024};
  system->devices_list = {dev};
  system->default_output = dev;
  auto s = session::Session::make("Bench", 48000);
  for (int i = 0; i < 500; ++i) {
    (void)s.add_track(track::TrackKind::Audio, mixer::ChannelFormat::for_channels(2));
    // Only the first 50 tracks are in Write mode; the other 450 keep the mode they were created
    // with.
    if (i < 50) s.tracks.back().mut().mixer.automation_mode = automation::AutomationMode::Write;
  }
  // The player gets its own copy of the session here, before the next line moves the original into
  // the engine. Swapping the two would copy a moved-from session.
  auto player = playback::Player::with_config({system}, std::make_shared<const session::Session>(s), {});
  SoundApp app(Engine(std::move(s), bench_table()), std::move(player), {system});
  double t = 0;
  // Each call advances the clock by a sixtieth of a second, then runs the logic before the UI on
  // the same Frame, of which only the time is set.
  auto frame = [&] {
    t += 1.0 / 60.0;
    Frame f;
    f.time = t;
    app.logic(f);
    app.ui(f);
  };
  frame();
  frame();
  // The play request is queued and followed by one more untimed frame, so that the app can take it
  // up before measuring starts.
  app.engine.requests().push_back(PlayerRequest::of(PlayerRequest::Code::Play));
  frame();
  for (auto _ : state) {
    state.PauseTiming();
    // At 48000 Hz a sixtieth of a second is 800 sample frames, times 2 channels, so audio and
    // frame clock advance together. The stream pointer is used unchecked and must be set by now.
    dev->output_stream->pull<float>(2 * 800);  // one frame's audio, outside the timing
    state.ResumeTiming();
    frame();
  }
  // Both counters are read after the last iteration and show whether the intended load, metering
  // and undoable automation writes, really took place.
  state.counters["tracks_metered"] = static_cast<double>(app.meter_displays.size());
  state.counters["undo_steps"] = static_cast<double>(app.engine.undo_history().size());
}
BENCHMARK(BM_Logic500TracksPlaying)->Unit(benchmark::kMicrosecond);

// A ui.json of about 4 MiB: long recent lists and many saved configurations.
const std::filesystem::path& big_file() {
  // The file is written once per process, on the first call. The benchmarks make that call before
  // their loops, so its cost is not measured.
  static const std::filesystem::path path = [] {
    UiState s;
    for (int i = 0; i < 2000; ++i) s.recent_sessions.push_back(fmt::format("/home/user/sessions/project {}/song.zdz", i));
    UiState inner = s;
    inner.recent_sessions.resize(200);
    const std::string inner_text = to_object(inner).dump();
    std::string cfgs = "[";
    std::string text = json::to_text(s);
    // Stops at the first size of at least 4 * 1048576 = 4194304 bytes, so the overshoot is less
    // than one configuration entry.
    for (int i = 0; text.size() + cfgs.size() < 4u << 20; ++i)
      cfgs += fmt::format("{}[\"Config {}\", {}]", i ? "," : "", i, inner_text);
    cfgs += "]";
    const std::string key = "\"configurations\": []";
    // Relies on to_text writing the empty list with exactly this spacing. If the key is not found,
    // replace throws std::out_of_range.
    text.replace(text.find(key), key.size(), "\"configurations\": " + cfgs);
    const auto p = std::filesystem::temp_directory_path() / "zadoziv_bench_ui.json";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before anyone reads it.
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }();
  return path;
}

std::string file_text() {
  std::ifstream in(big_file(), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void BM_ReadUiJson4MiB(benchmark::State& state) {
  const std::string text = file_text();
  for (auto _ : state) {
    // The text is already in memory, so no disk access is timed; freeing the previous result is,
    // since it dies within the iteration.
    auto s = json::from_text<UiState>(text);
    if (!s) state.SkipWithError(s.error().to_string().c_str());
    benchmark::DoNotOptimize(s);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadUiJson4MiB)->Unit(benchmark::kMillisecond);

void BM_PythonJsonLoads4MiB(benchmark::State& state) { python_json_loads(state, big_file(), 10); }
// With manual time, the reported figure is what the callee passes to SetIterationTime, not the
// duration of the loop body.
BENCHMARK(BM_PythonJsonLoads4MiB)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// Whole process against whole process, with the peak memory of the measured child.
void whole_process(benchmark::State& state, const std::string& cmd) {
  long peak_kib = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    // posix_spawn shares the parent's memory until the exec, so the child's peak is its own.
    const char* argv[] = {"sh", "-c", cmd.c_str(), nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0) pid = -1;
    int status = 0;
    rusage ru{};
    // The order matters: a failed spawn leaves pid at -1, and wait4 with -1 would wait for any
    // child. The exit status is meaningful only after WIFEXITED. A command the shell can't find
    // also ends up here, through its status 127.
    if (pid < 0 || wait4(pid, &status, 0, &ru) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
      state.SkipWithError("command failed");
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    // wait4 reports the usage of this one child, and the largest over all iterations is kept.
    // Linux gives ru_maxrss in KiB, so 2048 becomes 2 MiB.
    peak_kib = std::max(peak_kib, ru.ru_maxrss);
  }
  state.counters["peak_MiB"] = static_cast<double>(peak_kib) / 1024.0;
}
// exec replaces the shell with jq under the same pid, so the process waited for is jq itself and
// no shell lingers beside it.
void BM_JqProcess4MiB(benchmark::State& state) { whole_process(state, "exec jq . " + big_file().string() + " > /dev/null"); }
BENCHMARK(BM_JqProcess4MiB)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);
void BM_ReaderProcess4MiB(benchmark::State& state) {
  // The reader exits with 1 when parsing fails, which whole_process turns into a skipped benchmark
  // rather than a misleadingly short time.
  whole_process(state, "exec " + std::string(ZADOZIV_UI_STATE_READ_TOOL) + " " + big_file().string() + " > /dev/null");
}
BENCHMARK(BM_ReaderProcess4MiB)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace
