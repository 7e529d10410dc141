// Parsing and writing a large session-like document, side by side with Python's
// json.load on the same file (BM_PythonJsonLoad runs it and subtracts the
// interpreter's start-up time).

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/json.hpp"

namespace json = zadoziv::json;

namespace {

// A session-like document: tracks of clips with envelopes and automation points,
// pretty-printed as the session writer does. About `megabytes` MB of text.
std::string make_document(std::size_t megabytes) {
  // The fixed seed makes every run and every call produce the same text, so figures from different
  // runs compare and the parsers and Python all read identical input.
  std::mt19937_64 rng(42);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.field("format_version", 1);
  w.field("name", "Benchmark session");
  w.field("sample_rate", 48000);
  w.key("tracks");
  w.begin_array();
  std::uint64_t id = 1;
  // The size is tested only between tracks, so the text always ends on a whole track, a little
  // past the target: 50 stops at the first track that brings it to 50,000,000 bytes or more. The
  // test relies on the writer appending straight to `out`.
  for (int t = 0; out.size() < megabytes * 1000000; ++t) {
    w.begin_object();
    // Tracks and clips draw from one id counter, so no id repeats: track 0 gets 1, its 40 clips
    // get 2 to 41, and track 1 gets 42.
    w.field("id", id++);
    w.field("name", "Track " + std::to_string(t));
    w.field("volume_db", static_cast<float>(unit(rng) * -20.0));
    w.field("pan", static_cast<float>(unit(rng) * 2.0 - 1.0));
    w.field("muted", t % 7 == 0);
    w.field("comment", std::optional<std::string>{});
    w.key("clips");
    w.begin_array();
    for (int c = 0; c < 40; ++c) {
      w.begin_object();
      w.field("id", id++);
      // The quotes and the tab must be escaped in JSON, so clip names take the escaping path when
      // written and the unescaping path when read.
      w.field("name", "Clip \"" + std::to_string(c) + "\" take\t2");
      w.field("start", static_cast<std::int64_t>(unit(rng) * 1e9));
      // The cast truncates and the draw can be 0, so the added 1 keeps every clip at least one
      // long.
      w.field("length", static_cast<std::int64_t>(unit(rng) * 1e7) + 1);
      w.field("gain", unit(rng));
      w.key("fade_in");
      w.begin_object();
      w.field("length", 480);
      w.field("shape", "EqualPower");
      w.field("curvature", 0.0f);
      w.end_object();
      w.key("envelope");
      w.begin_array();
      // Eight [time, value] pairs per clip, at times 0, 4800 and so on up to 33600: many tiny
      // nested arrays.
      for (int p = 0; p < 8; ++p) {
        w.begin_array();
        w.integer(p * 4800);
        w.f32(static_cast<float>(unit(rng)));
        w.end_array();
      }
      w.end_array();
      w.end_object();
    }
    w.end_array();
    w.key("automation");
    w.begin_array();
    // These keys must match the ones `read` asks for below, since BM_ReadRecords loads this array
    // as points.
    for (int p = 0; p < 200; ++p) {
      w.begin_object();
      w.field("time", static_cast<std::int64_t>(p) * 1000);
      w.field("value", unit(rng));
      w.field("mode", "Linear");
      w.end_object();
    }
    w.end_array();
    w.end_object();
  }
  w.end_array();
  w.end_object();
  return out;
}

// Built on the first call and kept for the whole process. Callers fetch it before their timed
// loop, so generating the text is not measured.
const std::string& document() {
  static const std::string doc = make_document(50);
  return doc;
}

// Writes the shared text out once per process. The stream is a temporary, so it is flushed and
// closed at the end of its statement, before any caller can hand the path to Python.
const std::string& document_path() {
  static const std::string path = [] {
    auto p = std::filesystem::temp_directory_path() / "zadoziv_json_bench.json";
    std::ofstream(p, std::ios::binary) << document();
    return p.string();
  }();
  return path;
}

// The compact index that records are read from.
void BM_Parse(benchmark::State& state) {
  const std::string& doc = document();
  for (auto _ : state) {
    auto v = json::Document::parse(doc);
    if (!v) state.SkipWithError(v.error().to_string().c_str());
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_Parse)->MinTime(3.0)->Unit(benchmark::kMillisecond);

// One long string of plain text with an escape every 64 KiB.
void BM_ParseLongString(benchmark::State& state) {
  // The escape is the two characters backslash and n, so the document is 1024 * 65538 + 2 =
  // 67,110,914 bytes, quotes included.
  std::string doc = "\"";
  for (int i = 0; i < 1024; ++i) doc += std::string(65536, 'x') + "\\n";
  doc += '"';
  for (auto _ : state) {
    auto v = json::Document::parse(doc);
    if (!v) state.SkipWithError(v.error().to_string().c_str());
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_ParseLongString)->Unit(benchmark::kMillisecond);

// The general, modifiable document (commands' parameters).
void BM_ParseGeneral(benchmark::State& state) {
  const std::string& doc = document();
  for (auto _ : state) {
    auto v = json::parse(doc);
    if (!v) state.SkipWithError(v.error().to_string().c_str());
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_ParseGeneral)->MinTime(3.0)->Unit(benchmark::kMillisecond);

// nlohmann's own parser into the same document type, without the duplicate check.
void BM_ParseNlohmannPlain(benchmark::State& state) {
  const std::string& doc = document();
  for (auto _ : state) {
    // This parser reports bad input by throwing, so there is no result to check here.
    auto v = json::Value::parse(doc);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_ParseNlohmannPlain)->MinTime(3.0)->Unit(benchmark::kMillisecond);

void BM_WritePretty(benchmark::State& state) {
  const std::string& doc = document();
  const json::Value v = *json::parse(doc);
  std::size_t size = 0;
  std::string out;
  for (auto _ : state) {
    out.clear();  // the buffer is reused: this measures the writer, not the page faults
    json::Writer w(out);
    w.value(v);
    // The throughput counts the bytes written, which need not equal the length of the parsed text.
    size = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_WritePretty)->MinTime(3.0)->Unit(benchmark::kMillisecond);

// The same into a fresh string each time (growth and page faults included).
void BM_WritePrettyFresh(benchmark::State& state) {
  const json::Value v = *json::parse(document());
  std::size_t size = 0;
  for (auto _ : state) {
    // Declared inside the loop, so freeing the string is timed as well.
    std::string out;
    json::Writer w(out);
    w.value(v);
    size = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_WritePrettyFresh)->MinTime(3.0)->Unit(benchmark::kMillisecond);

void BM_Generate(benchmark::State& state) {
  // Typed writing through the Writer (what record writers do).
  std::size_t size = 0;
  for (auto _ : state) {
    // Drawing the random numbers and building the names is part of the measured time.
    auto s = make_document(5);
    size = s.size();
    benchmark::DoNotOptimize(s);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_Generate)->Unit(benchmark::kMillisecond);

struct Point {
  std::int64_t time = 0;
  double value = 0;
  std::string mode;
};
// Found through argument-dependent lookup when a vector of points is read, so it has to stay in
// the namespace of Point.
json::Status read(const json::Node& v, Point& p) {
  json::RecordReader r(v, "Point", 3);
  r.req("time", p.time).req("value", p.value).req("mode", p.mode);
  return r.status();
}

void BM_ReadRecords(benchmark::State& state) {
  const auto doc = json::Document::parse(document());
  // Parsing and finding the tracks happen before the loop; only the walk over them and the filling
  // of records are timed.
  const json::Node tracks = *doc->root().find("tracks");
  std::size_t n = 0;
  for (auto _ : state) {
    // Reset on each pass, so it ends as the points of one pass, 200 per track, and multiplying by
    // the iterations gives the total.
    n = 0;
    for (const json::Node& track : tracks.elements()) {
      std::vector<Point> points;
      if (!json::read(*track.find("automation"), points)) state.SkipWithError("read failed");
      n += points.size();
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n));
}
BENCHMARK(BM_ReadRecords)->Unit(benchmark::kMillisecond);

// Wall-clock seconds for a shell command, the shell's own start included, or -1 when it exits with
// a non-zero status.
double run_seconds(const std::string& cmd) {
  const auto t0 = std::chrono::steady_clock::now();
  if (std::system(cmd.c_str()) != 0) return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_PythonJsonLoad(benchmark::State& state) {
  const std::string path = document_path();
  const double startup = run_seconds("python3 -c pass");
  for (auto _ : state) {
    const double t = run_seconds("python3 -c 'import json,sys; json.load(open(sys.argv[1]))' " + path);
    if (t < 0) {
      state.SkipWithError("python3 failed");
      break;
    }
    // Reports the load without the interpreter's start: a run of 0.50 s with a start of 0.02 s
    // counts as 0.48 s. The start is measured only once, so noise could bring the difference to
    // zero or below; the floor of one microsecond keeps the time positive.
    state.SetIterationTime(std::max(t - startup, 1e-6));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document().size()));
}
BENCHMARK(BM_PythonJsonLoad)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_FormatF64(benchmark::State& state) {
  std::mt19937_64 rng(1);
  std::vector<double> xs(4096);
  for (auto& x : xs) x = std::uniform_real_distribution<double>(-1e6, 1e6)(rng);
  for (auto _ : state) {
    // One iteration formats all 4096 numbers, hence the item count of iterations times the
    // vector's size.
    for (double x : xs) benchmark::DoNotOptimize(json::format_f64(x));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * xs.size()));
}
BENCHMARK(BM_FormatF64);

}  // namespace
