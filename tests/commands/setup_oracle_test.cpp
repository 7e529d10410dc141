// The zoom anchoring, the two ruler orders and the step ladders, run through
// Engine::execute on random states and compared with an independent python3
// transcription (setup_oracle.py), numbers and order alike.

#include "setup_fixture.hpp"
#include "support/support.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <random>

namespace zadoziv::setup_test {
namespace {

using Rng = std::mt19937_64;

// Both ends are included, so pick(rng, 0, 3) has four outcomes. Each call advances the shared
// generator, so adding or moving one changes all the cases that follow.
std::int64_t pick(Rng& rng, std::int64_t lo, std::int64_t hi) {
  return std::uniform_int_distribution<std::int64_t>(lo, hi)(rng);
}
double real(Rng& rng, double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); }

// Builds a random view, runs one zoom command on it and returns a record of the inputs with the
// engine's result under `got`, for the script to recompute.
Value zoom_case(Rng& rng) {
  session::Session s = session_with();
  auto& z = s.edit.zoom;
  // Drawn evenly on a log scale, so close zooms come up as often as wide ones; a plain uniform
  // draw would almost never fall below 1000.
  z.samples_per_px = std::exp(real(rng, std::log(0.25), std::log(1e6)));
  // One case in four starts at scroll 0, the rest anywhere up to 2^40 samples.
  z.scroll = pick(rng, 0, 3) == 0 ? 0 : pick(rng, 0, std::int64_t{1} << 40);
  // Places the insertion from 500 pixels left of the scroll position to 5000 right of it. At 4
  // samples per pixel and scroll 1000, an offset of -500 gives 1000 - 2000 = -1000, so negative
  // positions occur.
  const std::int64_t insertion = z.scroll + static_cast<std::int64_t>(real(rng, -500, 5000) * z.samples_per_px);
  s.edit.selection = {insertion, insertion};
  // The inputs are recorded here because `z` refers into `s`, which is moved into the engine on
  // the next line.
  Value c{{"op", "zoom"}, {"spp", z.samples_per_px}, {"scroll", z.scroll}, {"insertion", insertion}};
  Engine e = engine_for(std::move(s));
  switch (pick(rng, 0, 2)) {
    case 0: ok(e, "view.zoom_in"), c["factor"] = 0.5; break;
    case 1: ok(e, "view.zoom_out"), c["factor"] = 2.0; break;
    default: {
      const double factor = std::exp(real(rng, -4, 4));
      Value p{{"factor", factor}};
      // Half the cases pass `x`, recorded as `anchor`; in the others the key is absent from both
      // the call and the record.
      if (pick(rng, 0, 1)) p["x"] = c["anchor"] = real(rng, -1000, 6000);
      ok(e, "view.zoom_by", p);
      // The record holds the multiplier on samples per pixel, the inverse of the command's factor:
      // zooming by 4 is recorded as 0.25, in line with 0.5 for zoom_in.
      c["factor"] = 1.0 / factor;
    }
  }
  c["got"] = Value{{"samples_per_px", e.session().edit.zoom.samples_per_px}, {"scroll", e.session().edit.zoom.scroll}};
  return c;
}

Value ruler_case(Rng& rng) {
  // The last two ids, `odd` and `other`, are in neither list below, so no command here targets
  // them and they only take up places in the order.
  static const std::vector<std::string> ids = {"bars_beats", "min_secs", "timecode", "timecode2", "feet_frames",
                                               "samples",    "tempo",    "meter",    "key",       "chords",
                                               "markers",    "markers2", "markers3", "markers4",  "markers5",
                                               "odd",        "other"};
  session::Session s = session_with();
  s.edit.rulers.clear();
  // Draws with repetition, so the starting list may be empty or hold the same ruler several times.
  for (std::int64_t n = pick(rng, 0, 12); n > 0; --n) s.edit.rulers.push_back(ids[pick(rng, 0, std::ssize(ids) - 1)]);
  static const std::vector<std::string> basic_ids = {"bars_beats", "min_secs", "timecode", "feet_frames", "samples",
                                                     "tempo",      "meter",    "markers",  "key",         "chords"};
  // These ids each have a command of their own, such as `view.ruler_markers2`, while the basic
  // ones go to `view.ruler` as a parameter.
  static const std::vector<std::string> extra_ids = {"timecode2", "markers2", "markers3", "markers4", "markers5"};
  const bool basic = pick(rng, 0, 1) == 1;
  const auto& from = basic ? basic_ids : extra_ids;
  const std::string id = from[pick(rng, 0, std::ssize(from) - 1)];
  Value c{{"op", "ruler"}, {"rulers", s.edit.rulers}, {"basic", basic}};
  Value p = Value::object();
  // Given in one case out of three; otherwise the key is left out of both the call and the record.
  if (pick(rng, 0, 2) == 0) p["visible"] = c["visible"] = pick(rng, 0, 1) == 1;
  Engine e = engine_for(std::move(s));
  Value got;
  if (basic) {
    p["ruler"] = id;
    got = ok(e, "view.ruler", p);
  } else {
    got = ok(e, fmt::format("view.ruler_{}", id), p);
  }
  c["ruler"] = id;
  c["got"] = Value{{"rulers", e.session().edit.rulers}, {"visible", got["visible"]}};
  return c;
}

Value step_case(Rng& rng) {
  // Indexed by the numeric value of grid::NoteValue in both directions, so the order here must
  // match the enum.
  static const char* notes[] = {"Bar", "Half", "Quarter", "Eighth", "Sixteenth", "ThirtySecond", "SixtyFourth"};
  session::Session s = session_with();
  // Steps reach 20 either way, far more than the seven note values, so runs past both ends are
  // covered, as is a step of 0.
  Value c{{"op", "step"}, {"step", pick(rng, -20, 20)}};
  grid::GridValue v;
  switch (pick(rng, 0, 3)) {
    case 0: {
      const auto i = pick(rng, 0, 6);
      v = grid::GridValue::note(static_cast<grid::NoteValue>(i), pick(rng, 0, 1), pick(rng, 0, 1));
      c["kind"] = "note", c["value"] = notes[i];
      break;
    }
    case 1: {
      // Half the values fall anywhere on a log scale and half are exact powers of ten from 0.001
      // to 10.
      const double secs = pick(rng, 0, 1) ? std::exp(real(rng, std::log(1e-5), std::log(3600.0)))
                                          : std::pow(10.0, pick(rng, -3, 1));
      v = grid::GridValue::seconds(secs);
      c["kind"] = "seconds", c["value"] = secs;
      break;
    }
    case 2: {
      // Either any count up to 100,000 or one of 1, 11, 21 and 31.
      const auto n = pick(rng, 0, 1) ? pick(rng, 1, 100'000) : pick(rng, 0, 3) * 10 + 1;
      v = grid::GridValue::frames(n);
      c["kind"] = "frames", c["value"] = n;
      break;
    }
    default: {
      const auto n = pick(rng, 0, 1) ? pick(rng, 1, 4'294'967'295LL) : pick(rng, 1, 200'000);
      v = grid::GridValue::samples(n);
      c["kind"] = "samples", c["value"] = n;
    }
  }
  const bool is_grid = pick(rng, 0, 1) == 1;
  (is_grid ? s.edit.grid : s.edit.nudge) = v;
  Engine e = engine_for(std::move(s));
  ok(e, is_grid ? "view.grid" : "view.nudge", Value{{"step", c["step"]}});
  const grid::GridValue got = is_grid ? e.session().edit.grid : e.session().edit.nudge;
  Value value;
  switch (got.kind) {
    case grid::GridValue::Kind::Note: value = notes[static_cast<int>(got.note_value)]; break;
    case grid::GridValue::Kind::Seconds: value = got.secs; break;
    default: value = got.count;
  }
  // The two flags are not in the record, so they are checked here. A change replaces the value
  // with a text that is no note name, which makes the script report a disagreement.
  if (got.kind == grid::GridValue::Kind::Note && (got.dotted != v.dotted || got.triplet != v.triplet))
    value = "flags changed";
  c["got"] = Value{{"value", value}};
  return c;
}

TEST(SetupOracle, PythonTranscriptionAgrees) {
  if (!testing::have_tool("python3")) GTEST_SKIP() << "no python3";
  const auto dir = testing::scratch_dir("setup_oracle");
  const auto cases = dir / "cases.jsonl";
  {
    // The inner scope closes the stream, so the whole file is written before python3 opens it.
    std::ofstream out(cases);
    // The fixed seed makes a failure repeatable with the same standard library; the distributions
    // may give other numbers under a different one.
    Rng rng(20261214);
    // 400 rounds of three cases make the 1200 expected in the summary below, so the two must
    // change together.
    for (int i = 0; i < 400; ++i) {
      out << zoom_case(rng).dump() << '\n';
      out << ruler_case(rng).dump() << '\n';
      out << step_case(rng).dump() << '\n';
    }
  }
  const auto r = testing::run(fmt::format("python3 {} {}", testing::shell_quote(ZADOZIV_CMD_TEST_DATA "/setup_oracle.py"),
                                          testing::shell_quote(cases.string())));
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  // The count is checked as well as the exit status, so a script that stopped early or read too
  // few cases would not pass.
  EXPECT_NE(r.out.find("1200 cases, 0 disagreements"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace zadoziv::setup_test
