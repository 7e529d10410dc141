// The autosave write path: one write of a session with 10,000 clips and 1,000,000
// automation points (serialised, replaced through synced temporary files, folder synced)
// beside `jq .` pretty-printing the same JSON into a file plus `sync -f` of it, whole
// processes; and the cost of queuing a snapshot on the main thread.

#include "big_session.hpp"
#include "files/autosave.hpp"
#include "model/session.hpp"

#include "bench_util.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/resource.h>

namespace {

using namespace zadoziv;
namespace fs = std::filesystem;

fs::path bench_dir(const std::string& name) { return zadoziv::bench::scratch("zadoziv-bench-autosave", name); }

using zadoziv::bench::peak_memory;

// 50 tracks of 200 clips with two lanes of 10,000 points each; the sources name files
// that are not in memory, so a write is the session file and its two small siblings.
const std::shared_ptr<const session::Session>& session_10k() {
  static const auto s = [] {
    session::Session copy = bench::big_session(50, 200, 10000);
    copy.pool = {};
    return std::make_shared<const session::Session>(std::move(copy));
  }();
  return s;
}

void BM_AutosaveWrite10kClips1MPoints(benchmark::State& state) {
  const auto root = bench_dir("write");
  autosave::Writer w(root, std::make_shared<autosave::FailureSlot>(),
                     [] { return std::chrono::steady_clock::now(); });
  for (auto _ : state) {
    w.handle(autosave::Job{autosave::Job::Snapshot{session_10k(), std::nullopt, std::nullopt}});
    w.write_pending();
    if (w.last_error()) state.SkipWithError(w.last_error()->c_str());
  }
  state.counters["json_MB"] = double(session_10k()->to_json().size()) / 1e6;
  peak_memory(state);
}
BENCHMARK(BM_AutosaveWrite10kClips1MPoints)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_JqAndSync(benchmark::State& state) {
  const auto dir = bench_dir("jq");
  {
    std::ofstream(dir / "in.json") << session_10k()->to_json();
  }
  const std::string cmd =
      "jq . '" + (dir / "in.json").native() + "' > '" + (dir / "out.json").native() + "' && sync -f '" +
      (dir / "out.json").native() + "'";
  for (auto _ : state)
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("jq failed");
  peak_memory(state);
}
BENCHMARK(BM_JqAndSync)->Unit(benchmark::kMillisecond)->Iterations(5);

// Queuing a snapshot while the writer works in the background.
void BM_AutosaveSend(benchmark::State& state) {
  const auto root = bench_dir("send");
  autosave::Autosaver a(root);
  const auto snap = session_10k();
  for (auto _ : state) a.snapshot(snap, std::nullopt, std::nullopt);
  a.close(false);
  (void)a.flush();
}
BENCHMARK(BM_AutosaveSend)->Unit(benchmark::kNanosecond);

}  // namespace
