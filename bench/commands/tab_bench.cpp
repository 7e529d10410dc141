// "edit.tab" with Tab to Transient on, over a one-hour mono clip at 48 kHz (sox-made,
// decoded into the session), through Engine::execute:
//   a cold press on clicks (one 5 ms 2 kHz click a second): the nearest chunk, 10.5 s with
//     its margins, is analysed and holds the stop;
//   a cold press on a steady 440 Hz tone: no transient, so the press analyses its full
//     reach, 65 chunks of 10.5 s;
//   beside each, aubioonset on the first 11 minutes of the same audio as a file, whole
//     process (aim for the press: at most twice aubioonset's time per second analysed);
//   a warm press served from the cache (aim: under 100 us).
// Every cold iteration changes a clip-effect value of the clip that the render ignores
// (below its threshold), so the cache misses without copying the audio. Peak memory is
// this process's, the hour of source audio (some 690 MiB) included.

#include "audio-io/decode.hpp"
#include "commands/tab.hpp"
#include "commands/table.hpp"
#include "engine/engine.hpp"
#include "files/source.hpp"
#include "model/session.hpp"
#include "timed_tool.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

using namespace zadoziv;
using json::Value;

constexpr int kSeconds = 3600;
constexpr int kAubioSeconds = 660;

double peak_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// A sox file under the temporary folder, made once, and its first 11 minutes.
std::filesystem::path sox_file(const std::string& name, const std::string& effects) {
  const auto p = std::filesystem::temp_directory_path() / fmt::format("zadoziv-bench-tab-{}.wav", name);
  if (!std::filesystem::exists(p)) {
    const std::string cmd = fmt::format("sox -n -r 48000 -b 16 -c 1 '{0}.tmp.wav' {1} && mv '{0}.tmp.wav' '{0}' && "
                                        "sox '{0}' '{0}.head.wav' trim 0 {2}",
                                        p.string(), effects, kAubioSeconds);
    if (std::system(cmd.c_str()) != 0) return {};
  }
  return p;
}
std::filesystem::path clicks() {
  static const auto p = sox_file("clicks", fmt::format("synth 0.005 sine 2000 pad 0 0.995 repeat {}", kSeconds - 1));
  return p;
}
std::filesystem::path tone() {
  static const auto p = sox_file("tone", fmt::format("synth {} sine 440 vol 0.5", kSeconds));
  return p;
}

// The file as one clip of a selected track, the selection half a second into it.
std::optional<session::Session> session_of(const std::filesystem::path& path) {
  if (path.empty()) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
  auto decoded = decode(bytes, std::string_view("wav"));
  if (!decoded) return std::nullopt;
  session::Session s = session::Session::make("Tab", 48000);
  const auto length = static_cast<std::int64_t>(decoded->buffer.frames());
  const ids::SourceId source = *io::add_source(s, "audio", std::move(decoded->buffer), std::nullopt, FileFormat::Wav);
  const ids::TrackId track = *s.add_track(track::TrackKind::Audio, mixer::ChannelFormat::Kind::Mono, "Audio");
  clip::Clip c;
  c.id = ids::ClipId(*ids::allocate(s.next_id));
  c.name = "audio";
  c.length = length;
  c.content = clip::AudioContent{source, 0};
  s.tracks[*s.track_index(track)].mut().active_mut()->clips.push_back(std::move(c));
  s.edit.selected_tracks = {track};
  s.edit.tab_to_transient = true;
  s.edit.selection = {24000, 24000};
  return s;
}

void cold_press(benchmark::State& state, const std::filesystem::path& path) {
  auto s = session_of(path);
  if (!s) {
    state.SkipWithError("sox could not make the audio");
    return;
  }
  const std::string key = fmt::format("clip_fx.{}.gain", s->tracks[0]->active()->clips[0].id.value);
  const std::uint64_t before = cmd::tab::analysis_count();
  std::int64_t stop = 0;
  int i = 0;
  for (auto _ : state) {
    state.PauseTiming();
    s->edit.values[key] = 1e-9 * ++i;  // a new key for the cache; no audible change
    Engine e = cmd::new_engine(*s);
    state.ResumeTiming();
    auto r = e.execute("edit.tab", Value::object());
    if (!r) state.SkipWithError(r.error().to_string().c_str());
    else stop = (*r)["selection"]["start"].get<std::int64_t>();
  }
  const double analyses = static_cast<double>(cmd::tab::analysis_count() - before) / static_cast<double>(i);
  state.counters["chunks"] = analyses;
  state.counters["analysed_s"] = analyses * 10.5;
  state.counters["stop_s"] = static_cast<double>(stop) / 48000.0;
  state.counters["peak_MiB"] = peak_mib();
}

void BM_TabColdPressOnClicks(benchmark::State& state) { cold_press(state, clicks()); }
BENCHMARK(BM_TabColdPressOnClicks)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_TabColdPressFullReachOnTone(benchmark::State& state) { cold_press(state, tone()); }
BENCHMARK(BM_TabColdPressFullReachOnTone)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// aubioonset on the first 11 minutes of the same audio; time per iteration is the whole
// process, the counter "per_s_us" the time per second of audio.
void aubio(benchmark::State& state, const std::filesystem::path& path) {
  if (path.empty() || std::system("command -v aubioonset > /dev/null") != 0) {
    state.SkipWithError("no aubioonset or sox");
    return;
  }
  const std::string head = path.string() + ".head.wav";
  double peak = 0;
  std::uint64_t onsets = 0;
  for (auto _ : state) {
    const auto run = bench::run_tool(fmt::format("aubioonset -i '{}'", head));
    if (!run) {
      state.SkipWithError("aubioonset failed");
      break;
    }
    peak = std::max(peak, run->peak_mib);
    onsets = run->values;
  }
  state.counters["audio_s"] = kAubioSeconds;
  state.counters["onsets"] = static_cast<double>(onsets);
  state.counters["peak_MiB"] = peak;
}
void BM_AubioOnset11MinutesOfClicks(benchmark::State& state) { aubio(state, clicks()); }
BENCHMARK(BM_AubioOnset11MinutesOfClicks)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
void BM_AubioOnset11MinutesOfTone(benchmark::State& state) { aubio(state, tone()); }
BENCHMARK(BM_AubioOnset11MinutesOfTone)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// The same press again and again, the selection put back outside the timing.
void BM_TabWarmPress(benchmark::State& state) {
  auto s = session_of(clicks());
  if (!s) {
    state.SkipWithError("sox could not make the audio");
    return;
  }
  Engine e = cmd::new_engine(*s);
  const Value back{{"start", 24000}, {"end", 24000}, {"tracks", Value::array({s->tracks[0]->id.value})}};
  (void)e.execute("edit.tab", Value::object());  // fills the cache
  const std::uint64_t before = cmd::tab::analysis_count();
  for (auto _ : state) {
    state.PauseTiming();
    (void)e.execute("edit.select", back);
    state.ResumeTiming();
    auto r = e.execute("edit.tab", Value::object());
    benchmark::DoNotOptimize(r);
  }
  state.counters["analyses"] = static_cast<double>(cmd::tab::analysis_count() - before);
}
BENCHMARK(BM_TabWarmPress)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
