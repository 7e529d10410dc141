// Reading and writing a Standard MIDI File of five million events (the reader's limit),
// side by side with midicsv and csvmidi converting the same file.
#include "midi/ops.hpp"
#include "midi/smf.hpp"

#include "midi/song_gen.hpp"  // tests/midi/

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

using namespace zadoziv;

// A generated song topped up with controller events to exactly 5,000,000 events.
const smf::Smf& big_song() {
  static const smf::Smf song = [] {
    const std::uint64_t per_bar = smf::testsong::event_count(smf::testsong::make_song(1, 64)) / 64;
    smf::Smf s = smf::testsong::make_song(1, static_cast<int>(smf::kMaxEvents / per_bar) - 2);
    std::uint64_t n = smf::testsong::event_count(s);
    smf::SmfTrack fill{"Automation", {}};
    n += 2;  // the track's name and end
    for (std::int64_t t = 0; n < smf::kMaxEvents; ++n, t += 40)
      fill.sequence.ctrls.push_back({t, 5, sequence::CtrlKind::cc(10), static_cast<std::int32_t>(t / 40 % 128)});
    s.tracks.push_back(std::move(fill));
    return s;
  }();
  return song;
}

const std::vector<std::uint8_t>& big_file() {
  static const std::vector<std::uint8_t> bytes = *smf::write_smf(big_song());
  return bytes;
}

std::filesystem::path work_dir() {
  const char* t = std::getenv("TMPDIR");
  auto p = std::filesystem::path(t && *t ? t : "/tmp") / "zadoziv-bench-midi";
  std::filesystem::create_directories(p);
  return p;
}

void BM_WriteSmf(benchmark::State& state) {
  const smf::Smf& s = big_song();
  std::size_t size = 0;
  for (auto _ : state) {
    auto b = smf::write_smf(s);
    size = b->size();
    benchmark::DoNotOptimize(b);
  }
  state.counters["events"] = static_cast<double>(smf::testsong::event_count(s));
  state.counters["bytes"] = static_cast<double>(size);
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(smf::kMaxEvents));
}
BENCHMARK(BM_WriteSmf)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

void BM_ReadSmf(benchmark::State& state) {
  const auto& bytes = big_file();
  for (auto _ : state) {
    auto s = smf::read_smf(bytes);
    if (!s) state.SkipWithError(s.error().to_string().c_str());
    benchmark::DoNotOptimize(s);
  }
  state.counters["bytes"] = static_cast<double>(bytes.size());
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(smf::kMaxEvents));
}
BENCHMARK(BM_ReadSmf)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

// The Debian tools on the same file: midicsv reads it (to CSV, discarded), csvmidi
// writes it (from that CSV). Each run includes the process start, a few milliseconds.
// Wall-clock time: the work happens in a child process.
void run_tool(benchmark::State& state, const std::string& command) {
  if (std::system("command -v midicsv >/dev/null 2>&1") != 0) {
    state.SkipWithError("midicsv is not installed");
    return;
  }
  for (auto _ : state)
    if (std::system(command.c_str()) != 0) state.SkipWithError(command.c_str());
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(smf::kMaxEvents));
}

void BM_MidicsvRead(benchmark::State& state) {
  const auto dir = work_dir();
  const auto mid = dir / "big.mid";
  std::ofstream(mid, std::ios::binary).write(reinterpret_cast<const char*>(big_file().data()), big_file().size());
  run_tool(state, "midicsv " + mid.string() + " > /dev/null");
}
BENCHMARK(BM_MidicsvRead)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_CsvmidiWrite(benchmark::State& state) {
  const auto dir = work_dir();
  const auto mid = dir / "big.mid", csv = dir / "big.csv", out = dir / "big-out.mid";
  std::ofstream(mid, std::ios::binary).write(reinterpret_cast<const char*>(big_file().data()), big_file().size());
  if (std::system(("midicsv " + mid.string() + " > " + csv.string()).c_str()) != 0) {
    state.SkipWithError("midicsv failed");
    return;
  }
  run_tool(state, "csvmidi " + csv.string() + " " + out.string());
  std::filesystem::remove(csv);
  std::filesystem::remove(out);
}
BENCHMARK(BM_CsvmidiWrite)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The canonical sort of a million notes in reverse order, and an already sorted list.
void BM_SortNotes(benchmark::State& state) {
  std::vector<sequence::Note> notes;
  ops::Rng rng(5);
  for (int i = 0; i < 1'000'000; ++i)
    notes.push_back({static_cast<std::uint8_t>(rng.next_u64() % 128), 100, 64, 0,
                     static_cast<std::int64_t>(rng.next_u64() % 10'000'000), 100});
  for (auto _ : state) {
    sequence::Sequence s{notes, {}};
    s.sort();
    benchmark::DoNotOptimize(s);
  }
  state.SetItemsProcessed(state.iterations() * 1'000'000);
}
BENCHMARK(BM_SortNotes)->Unit(benchmark::kMillisecond);

}  // namespace
