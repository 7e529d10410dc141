// Mixer and automation commands on a large session: 256 audio tracks of 400 clips, each
// with 50 automation lanes of 10,000 points (the points of the added lanes are shared
// copy-on-write, as copies of a session share them), through Engine::execute with the
// undo history full (every step drops the oldest, as in a long editing session).
//
//   BM_Volume/N    "mix.volume" by a change, on a track of a "volume" group of N tracks
//   BM_Mute/N      "mix.mute" toggled on a track of a "mute" group of N tracks
//   BM_SetPoint    "automation.set_point" on the volume lane (10,000 points)
//   BM_FullCopy    the baseline: one full copy of the session, every track unshared
//   BM_Thin        "automation.thin"'s lane operation on an exactly linear 100,000-point
//                  ramp
//   BM_ThinLiteral the rule as written (every dropped point re-checked against each new
//                  line) on 10,000 points of the same ramp: quadratic
//
// Counters: p50_ms and p99_ms over the iterations (one command each).
#include "big_session.hpp"

#include "commands/table.hpp"
#include "engine/engine.hpp"
#include "model/session.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>

namespace {

using namespace zadoziv;
using automation::AutoParam;
using json::Value;

constexpr int kTracks = 256;
constexpr int kClips = 400;
constexpr int kLanes = 50;
constexpr int kPoints = 10'000;

// The session with a "volume" and "mute" group of the first `members` tracks.
const session::Session& mix_session(int members = 8) {
  static std::map<int, session::Session> made;
  if (auto it = made.find(members); it != made.end()) return it->second;
  session::Session s = [&] {
    session::Session out = bench::big_session(kTracks, kClips, kPoints);
    for (auto& t : out.tracks) {
      track::Track& w = t.mut();
      const auto shared = w.automation.front().points;
      for (int i = static_cast<int>(w.automation.size()); i < kLanes; ++i)
        w.lane_mut(AutoParam::plugin(static_cast<std::uint8_t>(i % 10), fmt::format("p{}", i))).points = shared;
    }
    markers::Group g;
    g.id = ids::MarkerId(*ids::allocate(out.next_id));
    g.name = "Drums";
    for (int i = 0; i < members; ++i) g.members.push_back(out.tracks[static_cast<std::size_t>(i)]->id);
    g.attributes = {"volume", "mute"};
    out.groups.push_back(g);
    return out;
  }();
  return made.emplace(members, std::move(s)).first->second;
}

void percentiles(benchmark::State& state, std::vector<double>& ms) {
  std::sort(ms.begin(), ms.end());
  if (ms.empty()) return;
  state.counters["p50_ms"] = ms[ms.size() / 2];
  state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
}

template <class F>
void timed(benchmark::State& state, F&& f) {
  std::vector<double> ms;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    f(ms.size());
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  percentiles(state, ms);
}

void run(benchmark::State& state, std::string_view id, Value (*params)(std::size_t), int members = 8) {
  Engine e = cmd::new_engine(mix_session(members));
  // Fill the undo history to its limit first: from then on every step drops the oldest,
  // as in a long editing session, and the memory of dropped steps is reused.
  for (std::size_t n = 0; n < Engine::kHistoryLimit + 50; ++n) (void)e.execute(id, params(n));
  timed(state, [&](std::size_t n) {
    auto r = e.execute(id, params(n));
    if (!r) state.SkipWithError(r.error().to_string().c_str());
    benchmark::DoNotOptimize(r);
  });
}

void BM_Volume(benchmark::State& state) {
  run(
      state, "mix.volume",
      [](std::size_t n) { return Value{{"track", "Audio 1"}, {"delta_db", n % 2 ? 0.5 : -0.5}}; },
      static_cast<int>(state.range(0)));
}
void BM_Mute(benchmark::State& state) {
  run(state, "mix.mute", [](std::size_t) { return Value{{"track", "Audio 1"}}; }, static_cast<int>(state.range(0)));
}
void BM_SetPoint(benchmark::State& state) {
  run(state, "automation.set_point", [](std::size_t n) {
    return Value{{"track", "Audio 50"}, {"at", static_cast<std::int64_t>(n % 9000) * 4800 + 17}, {"value", -3.5}};
  });
}

void BM_FullCopy(benchmark::State& state) {
  const session::Session& s = mix_session();
  timed(state, [&](std::size_t) {
    session::Session copy = s;
    for (auto& t : copy.tracks) (void)t.mut();
    benchmark::DoNotOptimize(copy);
  });
}

automation::AutomationLane ramp(int n) {
  automation::AutomationLane l(AutoParam::volume());
  auto& p = l.points.mut();
  for (int i = 0; i < n; ++i) p.push_back({std::int64_t{i} * 100, -100.0f + static_cast<float>(i) * (100.0f / n)});
  return l;
}

void BM_Thin(benchmark::State& state) {
  const automation::AutomationLane base = ramp(100'000);
  std::size_t removed = 0;
  timed(state, [&](std::size_t) {
    automation::AutomationLane l = base;
    removed = l.thin(0.1f);
  });
  state.counters["removed"] = static_cast<double>(removed);
}

void BM_ThinLiteral(benchmark::State& state) {
  const automation::AutomationLane base = ramp(10'000);
  const auto& p = *base.points;
  std::size_t removed = 0;
  timed(state, [&](std::size_t) {
    removed = 0;
    std::size_t anchor = 0;
    std::vector<std::size_t> dropped;
    for (std::size_t i = 1; i + 1 < p.size(); ++i) {
      dropped.push_back(i);
      const auto& a = p[anchor];
      const auto& b = p[i + 1];
      const bool near = std::all_of(dropped.begin(), dropped.end(), [&](std::size_t j) {
        const double line = a.value + (static_cast<double>(b.value) - a.value) *
                                          static_cast<double>(p[j].at - a.at) / static_cast<double>(b.at - a.at);
        return std::fabs(line - p[j].value) <= 0.1;
      });
      if (near) {
        ++removed;
      } else {
        anchor = i;
        dropped.clear();
      }
    }
  });
  state.counters["removed"] = static_cast<double>(removed);
}

}  // namespace

BENCHMARK(BM_Volume)->Unit(benchmark::kMillisecond)->Iterations(400)->Arg(1)->Arg(8)->Arg(32);
BENCHMARK(BM_Mute)->Unit(benchmark::kMillisecond)->Iterations(400)->Arg(1)->Arg(8)->Arg(32);
BENCHMARK(BM_SetPoint)->Unit(benchmark::kMillisecond)->Iterations(400);
BENCHMARK(BM_FullCopy)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_Thin)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_ThinLiteral)->Unit(benchmark::kMillisecond)->Iterations(3);
