// Audio import beside ffmpeg decoding the same file to 32-bit float, whole process
// against whole process: each import runs in a child forked from the benchmark (reading
// the file, decoding, building peaks and placing the clip into a 48 kHz session), each
// ffmpeg run is `ffmpeg -i file -f f32le /dev/null`. The counters give each child's peak
// memory and its processor time (user and system), which a busy machine disturbs less
// than the wall time. The files are stereo 24-bit WAV, FLAC and 320 kbit/s MP3 of noise, made by
// ffmpeg, ZADOZIV_BENCH_IMPORT_MINUTES minutes long (10 by default).

#include "engine/engine.hpp"
#include "files/access.hpp"
#include "files/import.hpp"
#include "model/session.hpp"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace zadoziv;
namespace fs = std::filesystem;

long minutes() {
  const char* m = std::getenv("ZADOZIV_BENCH_IMPORT_MINUTES");
  return m ? std::max(1L, std::atol(m)) : 10;
}

const char* const kKinds[] = {"wav", "flac", "mp3"};

// The input file of a kind, made once.
fs::path input(const std::string& kind) {
  const fs::path dir = fs::temp_directory_path() / "zadoziv-bench-import";
  fs::create_directories(dir);
  const fs::path p = dir / (std::to_string(minutes()) + "min." + kind);
  if (fs::exists(p)) return p;
  const std::string codec = kind == "wav" ? "-c:a pcm_s24le" : kind == "flac" ? "-sample_fmt s32 -c:a flac" : "-c:a libmp3lame -b:a 320k";
  const std::string tmp = p.native() + ".part." + kind;
  const std::string cmd = "ffmpeg -nostdin -v error -y -f lavfi -i anoisesrc=r=48000:a=0.3:d=" +
                          std::to_string(minutes() * 60) + " -ac 2 " + codec + " -f " + (kind == "wav" ? "wav" : kind) +
                          " '" + tmp + "'";
  if (std::system(cmd.c_str()) != 0) return {};
  fs::rename(tmp, p);
  return p;
}

// Runs `body(input file)` in a forked child per iteration, the file being that of the
// benchmark's kind, and reports the child's wall time as the iteration's time and its
// peak resident memory and processor time as counters; a child that does not exit with
// 0 skips.
template <class F>
void in_child(benchmark::State& state, F&& body) {
  const std::string kind = kKinds[state.range(0)];
  const fs::path p = input(kind);
  if (p.empty()) return state.SkipWithError("ffmpeg could not make the input");
  state.SetLabel(kind);
  double peak_mb = 0, cpu = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(body(p));
    int status = 0;
    rusage u{};
    ::wait4(pid, &status, 0, &u);
    const auto t1 = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    peak_mb = std::max(peak_mb, double(u.ru_maxrss) / 1024.0);
    cpu += double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("child failed");
  }
  state.counters["peak_MB"] = peak_mb;
  state.counters["child_cpu_s"] = cpu / double(state.iterations());
  state.counters["audio_min"] = double(minutes());
}

void BM_Import(benchmark::State& state) {
  in_child(state, [](const fs::path& p) {
    Engine e(session::Session::make("B", 48000), {});
    auto bytes = io::read_file(p);
    if (!bytes) return 2;
    auto r = io::import_audio_bytes(e, p.filename().native(), *bytes, p.native(), false, {}, 0);
    return r ? 0 : 1;
  });
}
BENCHMARK(BM_Import)->DenseRange(0, 2)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_FfmpegToF32(benchmark::State& state) {
  in_child(state, [](const fs::path& p) {
    ::execlp("ffmpeg", "ffmpeg", "-nostdin", "-v", "error", "-i", p.c_str(), "-f", "f32le", "-y", "/dev/null",
             static_cast<char*>(nullptr));
    return 127;
  });
}
BENCHMARK(BM_FfmpegToF32)->DenseRange(0, 2)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
