// Independent checks of the operations-window commands: the tempo curves, the stretch
// and the chord scoring against a python3 transcription (event_ops_oracle.py) on
// random inputs, step by step and bar by bar; beat detection on sox click tracks,
// against the clicks and against aubioonset.

#include "audio-io/decode.hpp"
#include "event_ops_fixture.hpp"
#include "support/support.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <random>
#include <sstream>

namespace zadoziv::event_ops_test {
namespace oracle_test {

using Rng = std::mt19937_64;
std::int64_t pick(Rng& rng, std::int64_t lo, std::int64_t hi) {
  return std::uniform_int_distribution<std::int64_t>(lo, hi)(rng);
}
double real(Rng& rng, double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); }

Value tempo_json(const session::Session& s) {
  Value out = Value::array();
  for (const auto& e : s.tempo.tempos) out.push_back(Value::array({e.tick, e.bpm}));
  return out;
}

// A 120 bpm session with a few random tempo changes.
session::Session tempo_session(Rng& rng) {
  session::Session s = ops_session();
  for (std::int64_t n = pick(rng, 0, 6); n > 0; --n) (void)s.tempo.set_tempo(pick(rng, 1, 40000), real(rng, 60, 180));
  return s;
}

Value curve_case(Rng& rng) {
  session::Session s = tempo_session(rng);
  const int shape = static_cast<int>(pick(rng, 0, 2));
  static constexpr std::string_view kIds[] = {"event.tempo_linear", "event.tempo_parabolic", "event.tempo_s_curve"};
  const std::int64_t start = pick(rng, 0, 400000);
  Value params{{"start", start}, {"end", start + pick(rng, 100, 300000)}, {"end_bpm", real(rng, 20, 300)},
               {"resolution", pick(rng, 30, 2000)}};
  Value c{{"op", "curve"}, {"shape", shape}, {"before", tempo_json(s)}, {"R", params["resolution"]},
          {"end_bpm", params["end_bpm"]}, {"start_bpm", nullptr}, {"curvature", 0.5}};
  if (pick(rng, 0, 1)) c["start_bpm"] = params["start_bpm"] = real(rng, 20, 300);
  if (shape == 1) c["curvature"] = params["curvature"] = real(rng, -1.5, 1.5);
  Engine e = event_test::make_engine(std::move(s));
  const Value out = run(e, kIds[shape], params);
  c["S"] = out["start_tick"];
  c["E"] = out["end_tick"];
  c["got"] = tempo_json(e.session());
  c["events"] = out["events"];
  return c;
}

Value stretch_case(Rng& rng) {
  session::Session s = tempo_session(rng);
  const std::int64_t start = pick(rng, 0, 400000), end = start + pick(rng, 100, 600000);
  const double factor = real(rng, 0.55, 1.8);
  Value c{{"op", "stretch"}, {"before", tempo_json(s)}, {"factor", factor},
          {"S", s.tempo.samples_to_ticks(start, 48000)}, {"E", s.tempo.samples_to_ticks(end, 48000)}};
  Engine e = event_test::make_engine(std::move(s));
  const Value out = run(e, "event.tempo_stretch", {{"start", start}, {"end", end}, {"factor", factor}});
  c["got"] = tempo_json(e.session());
  c["events"] = out["events"];
  return c;
}

// Random chords with stray notes over about twelve bars on two tracks; a range on tick
// boundaries (25 samples a tick at 120 bpm).
Value chord_case(Rng& rng) {
  session::Session s = ops_session();
  Value notes = Value::array();
  for (std::string_view track : {"Keys", "Synth"}) {
    std::vector<sequence::Note> list;
    for (std::int64_t n = pick(rng, 0, 40); n > 0; --n) {
      const std::int64_t at = pick(rng, 0, 46080), length = pick(rng, 60, 9000);
      const int root = static_cast<int>(pick(rng, 36, 72));
      const int shape = static_cast<int>(pick(rng, 0, 3));
      for (int i = 0; i < 3 + (shape == 3); ++i) {
        const int pitch = i == 0 ? root : root + (i == 1 ? 3 + shape % 2 : i == 2 ? 7 : 10);
        list.push_back(note(at, pitch, length));
      }
      if (pick(rng, 0, 2) == 0) list.push_back(note(pick(rng, 0, 46080), static_cast<int>(pick(rng, 30, 90)), pick(rng, 1, 4000)));
    }
    for (const auto& n : list) notes.push_back(Value::array({n.start, n.start + n.length, n.pitch}));
    put_midi(s, track_id(s, track), 0, 96000 * 40, list);
  }
  const std::int64_t first = pick(rng, 0, 40000), last = first + pick(rng, 1, 50000);
  Engine e = event_test::make_engine(std::move(s));
  const Value out = run(e, "event.extract_chords", {{"start", first * 25}, {"end", last * 25}});
  Value got = Value::array();
  for (const Value& entry : out["chords"])
    got.push_back(Value::array({entry["bar"], entry["chord"], entry["at"].get<std::int64_t>() / 25}));
  return {{"op", "chords"}, {"notes", notes}, {"S", first}, {"E", last}, {"got", got}};
}

TEST(EventMoreOracle, CurvesStretchAndChordsAgreeWithTheTranscription) {
  if (!testing::have_tool("python3")) GTEST_SKIP() << "no python3";
  Rng rng(48);
  Value cases = Value::array();
  for (int i = 0; i < 150; ++i) cases.push_back(curve_case(rng));
  for (int i = 0; i < 100; ++i) cases.push_back(stretch_case(rng));
  for (int i = 0; i < 150; ++i) cases.push_back(chord_case(rng));
  const auto dir = testing::scratch_dir("event_ops_oracle");
  testing::write_text(dir / "cases.json", cases.dump());
  const auto r = testing::run(fmt::format("python3 {} {} {}", testing::shell_quote(ZADOZIV_CMD_TEST_DATA "/event_ops_oracle.py"),
                                          testing::shell_quote((dir / "cases.json").string()),
                                          testing::shell_quote((dir / "expected.json").string())));
  ASSERT_EQ(r.status, 0) << r.err;
  const Value expected = Value::parse(testing::read_text(dir / "expected.json"));
  ASSERT_EQ(expected.size(), cases.size());
  std::size_t chord_entries = 0, steps = 0;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Value& c = cases[i];
    const Value& want = expected[i];
    SCOPED_TRACE(fmt::format("case {} ({})", i, c["op"].get<std::string>()));
    if (c["op"] == "chords") {
      EXPECT_EQ(c["got"], want["chords"]);
      chord_entries += want["chords"].size();
      continue;
    }
    ASSERT_FALSE(want.contains("error")) << want.dump();
    const Value& got = c["got"];
    ASSERT_EQ(got.size(), want["tempo"].size());
    for (std::size_t k = 0; k < got.size(); ++k) {
      EXPECT_EQ(got[k][0], want["tempo"][k][0]) << k;
      EXPECT_NEAR(got[k][1].get<double>(), want["tempo"][k][1].get<double>(), 1e-9) << k;
    }
    if (c["op"] == "stretch") {
      EXPECT_EQ(c["events"], want["events"]);
    }
    steps += got.size();
  }
  EXPECT_GT(chord_entries, 100u);
  EXPECT_GT(steps, 1000u);
}

// ---------------------------------------------------------------------------
// Beats of sox click tracks.

// A click (30 ms of a 1 kHz sine with a sharp attack and a linear decay) every `period`
// seconds, `count` times, as mono 48 kHz. (aubioonset finds no onsets after the first in
// bursts of a steady tone between stretches of digital silence.)
std::filesystem::path clicks(const std::string& name, double period, int count) {
  const auto path = testing::fixture_dir("event_ops_beats") / (name + ".wav");
  const auto r = testing::make_fixture(
      path, fmt::format("sox -n -r 48000 -b 16 -c 1 {{out}} synth 0.03 sine 1000 fade t 0 0.03 0.029 vol 0.5 pad 0 {:.3f} repeat {}",
                        period - 0.03, count - 1));
  EXPECT_EQ(r.status, 0) << r.err;
  return path;
}

std::vector<float> mono(const std::filesystem::path& path) {
  const auto bytes = testing::read_file(path);
  auto decoded = decode(bytes, std::string_view("wav"));
  EXPECT_TRUE(decoded);
  return decoded ? decoded->buffer.channels.at(0) : std::vector<float>{};
}

// The clicks placed half a second into the timeline (the detector needs one analysis
// frame before an onset), analysed from 0 to their end.
constexpr std::int64_t kLead = 24000;
Value detect(const std::filesystem::path& path) {
  session::Session s = ops_session();
  const std::vector<float> audio = mono(path);
  const auto length = static_cast<std::int64_t>(audio.size());
  put_audio(s, track_id(s, "Loop"), audio, kLead);
  Engine e = event_test::make_engine(std::move(s));
  return run(e, "event.beat_detective", {{"tracks", Value::array({"Loop"})}, {"start", 0}, {"end", kLead + length}});
}

TEST(EventMoreBeats, ClickTrackAt120AgainstTheClicksAndAubio) {
  if (!testing::have_tool("sox")) GTEST_SKIP() << "no sox";
  const auto path = clicks("clicks_120", 0.5, 20);
  const Value out = detect(path);
  EXPECT_EQ(out["bpm"], 120.0);
  ASSERT_EQ(out["count"], 20);
  for (std::size_t k = 0; k < 20; ++k)
    EXPECT_NEAR(out["beats"][k].get<double>(), 24000.0 * static_cast<double>(k) + kLead, 96.0) << k;  // 2 ms

  if (!testing::have_tool("aubioonset")) GTEST_SKIP() << "no aubioonset";
  const auto r = testing::run("aubioonset -i " + testing::shell_quote(path.string()));
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<double> onsets;
  std::istringstream lines(r.out);
  for (double t; lines >> t;) onsets.push_back(t);
  ASSERT_EQ(onsets.size(), 20u) << r.out;
  for (std::size_t k = 0; k < onsets.size(); ++k)
    EXPECT_NEAR(static_cast<double>(out["beats"][k].get<std::int64_t>() - kLead) / 48000.0, onsets[k], 0.010) << k;
}

// 240 bpm folds to 120 and 40 bpm to 80. The detector places onsets on its analysis
// frames, so the median spacing may be off by a few samples: 0.05 bpm.
TEST(EventMoreBeats, FastAndSlowClicksFoldIntoRange) {
  if (!testing::have_tool("sox")) GTEST_SKIP() << "no sox";
  const Value fast = detect(clicks("clicks_240", 0.25, 16));
  EXPECT_EQ(fast["count"], 16);
  EXPECT_NEAR(fast["bpm"].get<double>(), 120.0, 0.05);
  const Value slow = detect(clicks("clicks_40", 1.5, 6));
  EXPECT_EQ(slow["count"], 6);
  EXPECT_NEAR(slow["bpm"].get<double>(), 80.0, 0.05);
}

TEST(EventMoreBeats, SeparateAndSetTempo) {
  if (!testing::have_tool("sox")) GTEST_SKIP() << "no sox";
  session::Session s = ops_session();
  const std::vector<float> audio = mono(clicks("clicks_120", 0.5, 20));
  put_audio(s, track_id(s, "Loop"), audio, kLead);
  const ids::TrackId keys = track_id(s, "Keys");
  put_midi(s, keys, 0, 240000, {note(0, 60, 100)});
  (void)s.tempo.set_tempo(0, 97.0);
  Engine e = event_test::make_engine(std::move(s));
  // The MIDI track is not analysed but is cut at every beat inside its clip.
  const Value out = run(e, "event.beat_detective", {{"tracks", Value::array({"Keys", "Loop"})}, {"start", 0},
                                                     {"end", 504000}, {"separate", true}, {"set_tempo", true}});
  EXPECT_EQ(out["count"], 20);
  // Every beat inside a clip of either track cuts it.
  std::int64_t cuts = 0;
  for (const Value& b : out["beats"]) {
    const std::int64_t at = b.get<std::int64_t>();
    cuts += (at > 0 && at < 240000) + (at > kLead && at < 504000);
  }
  EXPECT_EQ(out["separated"], cuts);
  EXPECT_GE(cuts, 28);
  EXPECT_EQ(clips_of(e.session(), keys).size(), 11u);
  EXPECT_EQ(e.session().tempo.bpm_at(0), 120.0);
  // Only MIDI tracks: no beats, no tempo, nothing cut.
  EXPECT_EQ(run(e, "event.beat_detective", {{"tracks", Value::array({"Keys"})}, {"start", 0}, {"end", 480000},
                                            {"separate", true}}),
            Value::parse(R"({"beats":[],"bpm":null,"count":0,"separated":0})"));
}

}  // namespace oracle_test
}  // namespace zadoziv::event_ops_test
