// The take writer's disk work: 2 seconds of 64-channel 96 kHz input written in the
// writer thread's 10 ms rounds, with a header rewrite and data sync every second and
// the final syncs, to a folder on disk (the build tree) and to tmpfs (/dev/shm).
// Beside it, in the same run and on the same raw samples, `sox -t f32 -c 64 -r 96000`
// writes them as a WAV (a whole process; its start-up is part of its time).
// "x_realtime" is seconds of audio per second of work; "vs_sox" the writer's time over
// sox's (measured one after the other for the same target).
#include "playback/record.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

namespace {
using namespace zadoziv;
namespace fs = std::filesystem;

constexpr std::uint32_t kChannels = 64, kRate = 96000, kSeconds = 2;
constexpr std::size_t kRoundFrames = kRate / 100;

const std::vector<float>& input() {
  static const std::vector<float> v = [] {
    std::vector<float> s(std::size_t{kChannels} * kRate * kSeconds);
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> d(-1, 1);
    for (auto& x : s) x = d(rng);
    return s;
  }();
  return v;
}

fs::path target(int which) {
  fs::path p = which == 0 ? fs::current_path() / "bench-take" : fs::path("/dev/shm") / "zadoziv-bench-take";
  fs::create_directories(p);
  return p;
}

double write_take(const fs::path& dir) {
  const auto path = dir / "take.wav";
  fs::remove(path);
  const auto& in = input();
  const auto start = std::chrono::steady_clock::now();
  auto w = record::TakeWriter::create(ids::TrackId(1), [] {
    std::vector<std::uint32_t> c(kChannels);
    for (std::uint32_t i = 0; i < kChannels; ++i) c[i] = i;
    return c;
  }(), path, kRate);
  if (!w) throw std::runtime_error(w.error());
  const std::size_t round = kRoundFrames * kChannels;
  for (std::size_t at = 0, n = 0; at < in.size(); at += round, ++n) {
    w->write(std::span<const float>(in).subspan(at, std::min(round, in.size() - at)), kChannels);
    if (n % 100 == 99) w->write_header();
  }
  w->finish();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double write_sox(const fs::path& dir) {
  const auto raw = dir / "in.raw";
  if (!fs::exists(raw)) {
    std::ofstream(raw, std::ios::binary)
        .write(reinterpret_cast<const char*>(input().data()), static_cast<std::streamsize>(input().size() * 4));
  }
  fs::remove(dir / "sox.wav");
  const auto cmd = fmt::format("sox -t f32 -c {} -r {} '{}' '{}'", kChannels, kRate, raw.string(), (dir / "sox.wav").string());
  const auto start = std::chrono::steady_clock::now();
  if (std::system(cmd.c_str()) != 0) throw std::runtime_error("sox failed");
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_TakeWriter(benchmark::State& state) {
  const auto dir = target(static_cast<int>(state.range(0)));
  double ours = 0, sox = 0;
  for (auto _ : state) {
    const double t = write_take(dir);
    state.SetIterationTime(t);
    ours += t;
    state.PauseTiming();
    sox += write_sox(dir);
    state.ResumeTiming();
  }
  state.SetLabel(state.range(0) == 0 ? "disk" : "tmpfs");
  state.counters["x_realtime"] = kSeconds * static_cast<double>(state.iterations()) / ours;
  state.counters["vs_sox"] = ours / sox;
  state.counters["sox_s"] = sox / static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input().size() * 4));
  fs::remove_all(dir);
}
BENCHMARK(BM_TakeWriter)->Arg(0)->Arg(1)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
