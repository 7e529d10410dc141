// Session folders: saving audio that exists only in memory (into a new folder, and into
// one holding the files a killed save left) beside `cp -r` + `sync` of the same folder;
// an unchanged re-save of 1000 sources beside writing its session file
// alone; opening a session beside sox decoding the same files. The audio size of the
// first pair is ZADOZIV_BENCH_SAVE_MB megabytes (256 by default).

#include "engine/engine.hpp"
#include "files/access.hpp"
#include "files/open.hpp"
#include "files/save.hpp"
#include "files/source.hpp"
#include "model/session.hpp"

#include "bench_util.hpp"
#include "noise.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/resource.h>

namespace {

using namespace zadoziv;
namespace fs = std::filesystem;

fs::path bench_dir(const std::string& name) { return zadoziv::bench::scratch("zadoziv-bench-save", name); }

using zadoziv::bench::stereo_noise;

std::size_t save_megabytes() {
  const char* mb = std::getenv("ZADOZIV_BENCH_SAVE_MB");
  return mb ? std::size_t(std::atol(mb)) : 256;
}

using zadoziv::bench::peak_memory;

// Sources of 8 MB each (one million stereo frames of 32-bit float).
const session::Session& unsaved_session() {
  static const session::Session s = [] {
    auto s = session::Session::make("S", 48000);
    for (std::size_t i = 0; i < save_megabytes() / 8; ++i)
      (void)io::add_source(s, "take " + std::to_string(i), stereo_noise(1 << 20, std::uint32_t(i + 1)), std::nullopt,
                       FileFormat::Wav);
    return s;
  }();
  return s;
}

void BM_SaveUnsavedAudio(benchmark::State& state) {
  const auto& s = unsaved_session();
  for (auto _ : state) {
    state.PauseTiming();
    const auto dir = bench_dir("save");
    Engine e(s, {});
    state.ResumeTiming();
    auto n = io::save_session(e, (dir / "S").native());
    if (!n) state.SkipWithError(n.error().message().c_str());
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(save_megabytes()) << 20);
  peak_memory(state);
}
BENCHMARK(BM_SaveUnsavedAudio)->Unit(benchmark::kMillisecond)->Iterations(3);

// The same save into a folder that holds the files a save killed before it replaced the
// session file left there, every one with the very bytes it would write: they are not
// read to be compared (each audio goes under a new name), so this costs what the save
// into a new folder costs, and no more memory.
void BM_SaveOverLeftBehindFiles(benchmark::State& state) {
  const auto& s = unsaved_session();
  const auto left = bench_dir("left-behind-src");
  if (!io::write_session(s, (left / "S").native())) state.SkipWithError("save failed");
  for (auto _ : state) {
    state.PauseTiming();
    const auto dir = bench_dir("left-behind");
    fs::copy(left / "Audio Files", dir / "Audio Files");
    std::system("sync");
    Engine e(s, {});
    state.ResumeTiming();
    auto n = io::save_session(e, (dir / "S").native());
    if (!n || *n != s.sources->size()) state.SkipWithError("unexpected writes");
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(save_megabytes()) << 20);
  peak_memory(state);
}
BENCHMARK(BM_SaveOverLeftBehindFiles)->Unit(benchmark::kMillisecond)->Iterations(3);

// The peer: copying the saved folder and syncing it, whole processes.
void BM_CpAndSync(benchmark::State& state) {
  const auto src = bench_dir("cp-src");
  {
    Engine e(unsaved_session(), {});
    if (!io::save_session(e, (src / "S").native())) state.SkipWithError("save failed");
  }
  for (auto _ : state) {
    state.PauseTiming();
    const auto dst = bench_dir("cp-dst");
    fs::remove_all(dst);
    std::system("sync");
    state.ResumeTiming();
    const std::string cmd = "cp -r '" + src.native() + "' '" + dst.native() + "' && sync -f '" + dst.native() + "'";
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("cp failed");
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(save_megabytes()) << 20);
  peak_memory(state);
}
BENCHMARK(BM_CpAndSync)->Unit(benchmark::kMillisecond)->Iterations(3);

// 1000 saved sources of 0.1 s each.
struct Resave {
  fs::path dir;
  session::Session session;
};
const Resave& resave() {
  static const Resave r = [] {
    Resave r{bench_dir("resave"), session::Session::make("S", 48000)};
    for (std::uint32_t i = 0; i < 1000; ++i)
      (void)io::add_source(r.session, fmt::format("s{}", i), stereo_noise(4800, i + 1), std::nullopt, FileFormat::Wav);
    Engine e(r.session, {});
    if (!io::save_session(e, (r.dir / "S").native())) std::abort();
    r.session = e.session();
    return r;
  }();
  return r;
}

void BM_ResaveUnchanged1000(benchmark::State& state) {
  const auto& r = resave();
  Engine e(r.session, {});
  for (auto _ : state) {
    auto n = io::save_session(e, (r.dir / "S.rirav").native());
    if (!n || *n != 0) state.SkipWithError("unexpected writes");
  }
}
BENCHMARK(BM_ResaveUnchanged1000)->Unit(benchmark::kMillisecond);

void BM_WriteSessionJsonAlone(benchmark::State& state) {
  const auto& r = resave();
  for (auto _ : state) {
    const std::string json = r.session.to_json();
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(json.data()), json.size());
    if (!io::replace_file(r.dir / "J.rirav.tmp", r.dir / "J.rirav", bytes)) state.SkipWithError("write failed");
  }
}
BENCHMARK(BM_WriteSessionJsonAlone)->Unit(benchmark::kMillisecond);

// A saved session of 8 stereo files of 30 s.
const fs::path& opened_folder() {
  static const fs::path dir = [] {
    const auto dir = bench_dir("open");
    auto s = session::Session::make("S", 48000);
    for (std::uint32_t i = 0; i < 8; ++i)
      (void)io::add_source(s, fmt::format("f{}", i), stereo_noise(48000 * 30, i + 7), std::nullopt, FileFormat::Wav);
    Engine e(std::move(s), {});
    if (!io::save_session(e, (dir / "S").native())) std::abort();
    return dir;
  }();
  return dir;
}

void BM_OpenSession(benchmark::State& state) {
  const auto& dir = opened_folder();
  Engine e(session::Session{}, {});
  for (auto _ : state) {
    auto p = io::open_session(e, (dir / "S.rirav").native());
    if (!p || !p->empty()) state.SkipWithError("open failed");
  }
  peak_memory(state);
}
BENCHMARK(BM_OpenSession)->Unit(benchmark::kMillisecond);

// The peer: sox decoding each file to 32-bit float, one process per file as sox works.
void BM_SoxDecode(benchmark::State& state) {
  const auto& dir = opened_folder();
  std::string cmd = "cd '" + (dir / "Audio Files").native() + "' && for f in *.wav; do sox \"$f\" -t f32 /dev/null || exit 1; done";
  for (auto _ : state)
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("sox failed");
  peak_memory(state);
}
BENCHMARK(BM_SoxDecode)->Unit(benchmark::kMillisecond);

}  // namespace
