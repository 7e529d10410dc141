// Reading and writing a large session file, and the cost of copying a session before an
// edit (copy-on-write tracks). Set ZADOZIV_SESSION_BENCH_FILE to a path to get the
// generated 50 MB file for the side-by-side run of bench/model/compare_python.sh.
#include "model/session.hpp"
#include "session_gen.hpp"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <new>
#include <string>

namespace {

// Bytes requested from the global allocator while `g_counting` is set.
std::atomic<bool> g_counting{false};
std::atomic<std::size_t> g_bytes{0};
std::atomic<std::size_t> g_allocs{0};

}  // namespace

// The replacement pair below is malloc/free on both sides; GCC cannot see that through
// inlined standard containers and warns about a mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t n) {
  if (g_counting.load(std::memory_order_relaxed)) {
    g_bytes.fetch_add(n, std::memory_order_relaxed);
    g_allocs.fetch_add(1, std::memory_order_relaxed);
  }
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace zadoziv;

const std::string& big_text() {
  static const std::string text = [] {
    std::string t = bench::generate(125, 150, 1500).to_json();
    if (const char* path = std::getenv("ZADOZIV_SESSION_BENCH_FILE")) std::ofstream(path, std::ios::binary) << t;
    return t;
  }();
  return text;
}

void BM_SessionFromJson(benchmark::State& state) {
  const std::string& text = big_text();
  for (auto _ : state) {
    auto s = session::Session::from_json(text);
    if (!s) state.SkipWithError(s.error().to_string().c_str());
    benchmark::DoNotOptimize(s);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["MB"] = static_cast<double>(text.size()) / 1e6;
}
BENCHMARK(BM_SessionFromJson)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// The share of the generic parse in reading.
void BM_ParseOnly(benchmark::State& state) {
  const std::string& text = big_text();
  for (auto _ : state) {
    auto v = json::parse(text);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseOnly)->Unit(benchmark::kMillisecond)->MinTime(3.0);

void BM_SessionToJson(benchmark::State& state) {
  const std::string& text = big_text();
  auto s = session::Session::from_json(text);
  for (auto _ : state) {
    std::string out = s->to_json();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_SessionToJson)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// Copying a session of 500 tracks x 200 clips, then changing one clip: the copy shares
// every track, and the change unshares only the one track that holds the clip.
void BM_CopySessionThenChangeOneClip(benchmark::State& state) {
  static const session::Session original = bench::generate(500, 200, 0);
  const ids::ClipId target(2000000 + 250 * 200 + 17);
  std::size_t bytes = 0, allocs = 0;
  for (auto _ : state) {
    g_bytes = 0;
    g_allocs = 0;
    g_counting = true;
    session::Session copy = original;
    clip::Clip* c = copy.find_clip_mut(target);
    c->gain_db += 1.0f;
    g_counting = false;
    bytes = g_bytes;
    allocs = g_allocs;
    benchmark::DoNotOptimize(copy);
  }
  state.counters["new_bytes"] = static_cast<double>(bytes);
  state.counters["new_allocs"] = static_cast<double>(allocs);
}
BENCHMARK(BM_CopySessionThenChangeOneClip)->Unit(benchmark::kMicrosecond);

}  // namespace
