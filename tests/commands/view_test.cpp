// The table's own view rows through Engine::execute: zoom and scroll (view-only: no
// revision, no undo step, no journal, the zoom put back on failure), the basic ruler
// switch, the counters, the grid and the nudge.

#include "commands/view.hpp"
#include "setup_fixture.hpp"

#include <gtest/gtest.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstring>
#include <limits>

namespace zadoziv::setup_test {
namespace {

// One command run on a given zoom and selection. `want` is the stored state afterwards and
// `answer` the command's reply, which may name fewer fields or none.
struct ZoomCase {
  std::string id;
  Value params;
  session::ZoomState start;
  Range selection;
  session::ZoomState want;
  Value answer;
};

// Leaves the presets at their defaults, so a row that changes one needs a state built by hand.
session::ZoomState zs(double spp, std::int64_t scroll, float wave = 1.0f) {
  session::ZoomState z;
  z.samples_per_px = spp;
  z.scroll = scroll;
  z.waveform_zoom = wave;
  return z;
}

// The scroll rows show rounding and limits: 2.5 px at 3 samples per pixel is 7.5, so 100 becomes
// 108. A negative result stops at 0, and 1e15 stops at 2^40. When `to` and `by_px` are both given,
// `to` wins.
TEST(ViewZoom, Commands) {
  const Value none = Value::object();
  // The reply of commands that may move the view as well as scale it.
  auto spp_scroll = [](double spp, std::int64_t scroll) { return Value{{"samples_per_px", spp}, {"scroll", scroll}}; };
  // The reply of view.zoom_set and view.zoom_preset, which keep the scroll. A missing or textual
  // samples_per_px falls back to 1024, so "7" is not read as 7, and 0.1 is raised to the lower
  // limit 0.25.
  auto spp = [](double v) { return Value{{"samples_per_px", v}}; };
  // Presets are numbered from 1 in the parameters, so storing preset 2 writes presets[1]. Storing
  // takes over the current zoom of 700 and leaves it unchanged. Numbers out of range go to the
  // nearest end: 0 gives the first preset, 64, and 9 the last, 16384.
  session::ZoomState stored = zs(700, 0);
  stored.presets[1] = 700;
  // Zooming keeps the selection start at its pixel. At 1024 samples per pixel, 102400 is pixel
  // 100; at 512 the scroll becomes 102400 - 100 * 512 = 51200, and at 2048 it would be negative
  // and is set to 0. A start left of the view, or at pixel 4000 and beyond, leaves the scroll
  // alone, while pixel 3999 gives 1999.5, rounded to 2000. view.zoom_by holds the sample under `x`
  // instead, and a textual `x` counts as 0.
  const std::vector<ZoomCase> cases = {
      {"view.zoom_in", none, zs(0.25, 7), {}, zs(0.25, 7), spp_scroll(0.25, 7)},
      {"view.zoom_out", none, zs(1e6, 7), {}, zs(1e6, 7), spp_scroll(1e6, 7)},
      {"view.zoom_in", none, zs(1024, 0), {102'400, 102'400}, zs(512, 51'200), spp_scroll(512, 51'200)},
      {"view.zoom_out", none, zs(1024, 0), {102'400, 102'400}, zs(2048, 0), spp_scroll(2048, 0)},
      {"view.zoom_in", none, zs(1024, 10'000), {5'000, 5'000}, zs(512, 10'000), spp_scroll(512, 10'000)},
      {"view.zoom_in", none, zs(1, 0), {4000, 4000}, zs(0.5, 0), spp_scroll(0.5, 0)},
      {"view.zoom_in", none, zs(1, 0), {3999, 3999}, zs(0.5, 2000), spp_scroll(0.5, 2000)},
      {"view.zoom_by", Value{{"factor", 2}, {"x", 0}}, zs(1024, 500), {102'400, 0}, zs(512, 500), spp_scroll(512, 500)},
      {"view.zoom_by", Value{{"factor", 0.5}, {"x", 10}}, zs(100, 0), {}, zs(200, 0), spp_scroll(200, 0)},
      {"view.zoom_by", Value{{"factor", 4}, {"x", "10"}}, zs(100, 0), {}, zs(25, 0), spp_scroll(25, 0)},
      {"view.zoom_set", none, zs(5, 9), {}, zs(1024, 9), spp(1024)},
      {"view.zoom_set", Value{{"samples_per_px", "7"}}, zs(5, 9), {}, zs(1024, 9), spp(1024)},
      {"view.zoom_set", Value{{"samples_per_px", 0.1}}, zs(5, 9), {}, zs(0.25, 9), spp(0.25)},
      {"view.zoom_preset", Value{{"preset", 0}}, zs(5, 9), {}, zs(64, 9), spp(64)},
      {"view.zoom_preset", Value{{"preset", 9}}, zs(5, 9), {}, zs(16384, 9), spp(16384)},
      {"view.zoom_preset", Value{{"preset", 2.5}}, zs(5, 9), {}, zs(1024, 9), spp(1024)},
      {"view.zoom_preset", Value("x"), zs(5, 9), {}, zs(64, 9), spp(64)},
      {"view.zoom_preset", Value{{"preset", 2}, {"store", true}}, zs(700, 0), {}, stored, spp(700)},
      {"view.zoom_to_selection", none, zs(5, 9), {10, 10}, zs(5, 9), none},
      {"view.zoom_to_selection", Value{{"width_px", 50}}, zs(5, 9), {1000, 21'000}, zs(200, 1000), none},
      {"view.zoom_to_selection", none, zs(5, 9), {48'000, 1'248'000}, zs(1000, 48'000), none},
      {"view.zoom_fit", none, zs(5, 9), {}, zs(1260, 0), none},
      {"view.scroll", Value{{"by_px", -10'000}}, zs(5, 0), {}, zs(5, 0), Value{{"scroll", 0}}},
      {"view.scroll", Value{{"by_px", 2.5}}, zs(3, 100), {}, zs(3, 108), Value{{"scroll", 108}}},
      {"view.scroll", Value{{"to", 1e15}}, zs(5, 0), {}, zs(5, std::int64_t{1} << 40), Value{{"scroll", std::int64_t{1} << 40}}},
      {"view.scroll", Value{{"to", 77}, {"by_px", 5}}, zs(5, 0), {}, zs(5, 77), Value{{"scroll", 77}}},
      {"view.scroll", Value{{"to", {{"seconds", 1}}}}, zs(5, 0), {}, zs(5, 48'000), Value{{"scroll", 48'000}}},
      {"view.waveform_zoom", none, zs(5, 0, 40), {}, zs(5, 0, 64), Value{{"waveform_zoom", 64.0}}},
      {"view.waveform_zoom", Value{{"value", 0}}, zs(5, 0), {}, zs(5, 0, 0.25f), Value{{"waveform_zoom", 0.25}}},
      {"view.waveform_zoom", Value{{"value", 1e39}}, zs(5, 0, 8), {}, zs(5, 0, 1), Value{{"waveform_zoom", 1.0}}},
      {"view.waveform_zoom", Value{{"factor", 0.5}}, zs(5, 0, 3), {}, zs(5, 0, 1.5f), Value{{"waveform_zoom", 1.5}}},
      {"view.waveform_zoom", Value{{"value", 0.3}}, zs(5, 0), {}, zs(5, 0, 0.3f),
       Value{{"waveform_zoom", static_cast<double>(0.3f)}}},
  };
  // For view.zoom_to_selection, 1200000 samples at 1000 each imply a default width of 1200 px. A
  // `width_px` of 50 is raised to 100, so 20000 samples give 200 per pixel. An empty selection
  // changes nothing.
  for (const auto& c : cases) {
    session::Session s = session_with();
    s.edit.zoom = c.start;
    s.edit.selection = c.selection;
    Engine e = engine_for(std::move(s));
    const auto rev = e.revision();
    // Waveform zoom is held between 0.25 and 64. A value of 1e39 exceeds the range of float and
    // becomes 1, not 64. The stored number is a float, so 0.3 comes back as 0.3f widened to
    // double, which differs from 0.3.
    EXPECT_EQ(ok(e, c.id, c.params), c.answer) << c.id << " " << c.params.dump();
    EXPECT_EQ(e.session().edit.zoom, c.want) << c.id << " " << c.params.dump();
    EXPECT_EQ(e.revision(), rev);
    EXPECT_TRUE(e.journal().empty());
    EXPECT_TRUE(e.undo_history().empty());
    // A changed zoom alone must not ask the user to save.
    EXPECT_FALSE(e.is_dirty());
  }
}

// Compares bytes because == would fail on an unchanged NaN and would miss -0.0 turning into 0.0.
// The members are compared one by one, since padding in the struct may differ. sizeof(a.presets)
// covers the values only while they are stored inside the object, as in a std::array.
bool same_bits(const session::ZoomState& a, const session::ZoomState& b) {
  return std::memcmp(&a.samples_per_px, &b.samples_per_px, sizeof(double)) == 0 && a.scroll == b.scroll &&
         std::memcmp(&a.waveform_zoom, &b.waveform_zoom, sizeof(float)) == 0 &&
         std::memcmp(a.presets.data(), b.presets.data(), sizeof(a.presets)) == 0;
}

TEST(ViewZoom, FailuresLeaveTheZoomBitForBit) {
  session::Session s = session_with();
  // NaN and the -0.0 below are values that a restore through arithmetic or clamping could alter.
  s.edit.zoom.samples_per_px = std::numeric_limits<double>::quiet_NaN();
  s.edit.zoom.presets[3] = -0.0;
  s.edit.zoom.scroll = 33;
  Engine e = engine_for(std::move(s));
  // A copy, not a reference, or the final comparison would look at one object twice.
  const session::ZoomState before = e.session().edit.zoom;
  const auto rev = e.revision();
  // `factor` has no fallback: zero, negative numbers, text and null are refused, unlike `x`, which
  // may be text.
  for (const Value& f : {Value(0), Value(-1), Value("2"), Value(nullptr)})
    refused(e, "view.zoom_by", Value{{"factor", f}, {"x", 5}},
            "bad parameters for `view.zoom_by`: factor must be a positive number");
  refused(e, "view.zoom_by", Value::array(), "bad parameters for `view.zoom_by`: factor must be a positive number");
  // A bad `to` is refused outright, although `by_px` alone would have been usable.
  refused(e, "view.scroll", Value{{"to", "nowhere"}, {"by_px", 4}},
          "bad parameters for `view.scroll`: cannot parse position `nowhere`");
  refused(e, "view.scroll", Value{{"to", true}},
          "bad parameters for `view.scroll`: `to` must be samples, {seconds}, or a time string");
  // One check after all refusals is enough, since a change left by an earlier one would still show
  // here.
  EXPECT_TRUE(same_bits(e.session().edit.zoom, before));
  EXPECT_EQ(e.revision(), rev);
}

TEST(ViewZoom, ZoomingNeverMakesASavedSessionDirty) {
  Engine e = engine_for(session_with());
  // A real change comes first, so that saving has something to clear.
  ok(e, "options.click");
  e.mark_saved("/tmp/x.rirav");
  EXPECT_TRUE(e.is_dirty() == false);
  ok(e, "view.zoom_in");
  ok(e, "view.scroll", Value{{"by_px", 100}});
  // modified() stays true after the save while is_dirty() is false, so the two cannot replace each
  // other.
  EXPECT_TRUE(e.modified());
  EXPECT_FALSE(e.is_dirty());
}

TEST(ViewRuler, BasicOrderAndToggles) {
  Engine e = engine_for(session_with());
  using L = std::vector<std::string>;
  EXPECT_EQ(ok(e, "view.ruler", Value{{"ruler", "tempo"}}), (Value{{"ruler", "tempo"}, {"visible", false}}));
  EXPECT_EQ(e.session().edit.rulers, (L{"bars_beats", "min_secs", "meter", "markers"}));
  // "no" is not understood as a boolean, so the command toggles and the hidden ruler appears.
  EXPECT_EQ(ok(e, "view.ruler", Value{{"ruler", "tempo"}, {"visible", "no"}}),
            (Value{{"ruler", "tempo"}, {"visible", true}}));
  EXPECT_EQ(e.session().edit.rulers, (L{"bars_beats", "min_secs", "tempo", "meter", "markers"}));
  // An explicit true on a visible ruler neither hides it nor adds a second copy.
  EXPECT_EQ(ok(e, "view.ruler", Value{{"ruler", "tempo"}, {"visible", true}}),
            (Value{{"ruler", "tempo"}, {"visible", true}}));
  EXPECT_EQ(e.session().edit.rulers, (L{"bars_beats", "min_secs", "tempo", "meter", "markers"}));
  // The basic command accepts neither the extra rulers nor another letter case, so "markers2" and
  // "Tempo" are both unknown.
  for (const Value& p : {Value{{"ruler", "markers2"}}, Value{{"ruler", "Tempo"}}, Value::object(), Value{{"ruler", 1}}})
    refused(e, "view.ruler", p, "bad parameters for `view.ruler`: unknown ruler");

  // With the extra rulers: the basic order moves unlisted ids to the front.
  ok(e, "view.ruler_markers2");
  EXPECT_EQ(e.session().edit.rulers, (L{"bars_beats", "min_secs", "tempo", "meter", "markers", "markers2"}));
  ok(e, "view.ruler", Value{{"ruler", "key"}});
  // "markers2" is outside the basic order and goes first; "key" is part of it and goes last.
  EXPECT_EQ(e.session().edit.rulers, (L{"markers2", "bars_beats", "min_secs", "tempo", "meter", "markers", "key"}));
  ok(e, "view.ruler_markers3");
  // A command from the extra set sorts by the full order again, which brings "markers2" back
  // behind "markers" and puts "key" before them.
  EXPECT_EQ(e.session().edit.rulers,
            (L{"bars_beats", "min_secs", "tempo", "meter", "key", "markers", "markers2", "markers3"}));
}

TEST(ViewCounters, MainAndSub) {
  Engine e = engine_for(session_with());
  // The format is passed in lower case with underscores, but the answer uses the name of the
  // enumerator.
  EXPECT_EQ(ok(e, "view.main_counter", Value{{"format", "min_secs"}}), (Value{{"format", "MinSecs"}}));
  EXPECT_EQ(ok(e, "view.main_counter", Value{{"format", "timecode"}}), (Value{{"format", "Timecode"}}));
  for (const Value& p : {Value::object(), Value{{"format", 3}}, Value{{"format", "hours"}}})
    refused(e, "view.main_counter", p, "bad parameters for `view.main_counter`: unknown format");
  // Letter case does not matter for the format.
  EXPECT_EQ(ok(e, "view.sub_counter", Value{{"format", "TIMECODE"}}), (Value{{"format", "Timecode"}}));
  EXPECT_EQ(e.session().edit.sub_counter, format::TimeFormat::Timecode);
  // The sub counter is optional: an unknown format switches it off and answers null, where the
  // main counter refuses.
  EXPECT_EQ(ok(e, "view.sub_counter", Value{{"format", "hours"}}), (Value{{"format", nullptr}}));
  EXPECT_FALSE(e.session().edit.sub_counter);
}

// Runs one table through both view.grid and view.nudge, which share their parsing and stepping and
// differ in the field they write, the key of the answer and the `lines` parameter.
TEST(ViewGrid, ValuesAndSteps) {
  using G = grid::GridValue;
  using N = grid::NoteValue;
  struct Case {
    Value params;
    G current;
    // Empty when the command must refuse the parameters.
    std::optional<G> want;
  };
  // A positive step goes to the next coarser value and stops at the top, so 100 steps from 1/64
  // end at a bar. Values between the rungs move to the next one: 0.5 seconds to 1, 99999 samples
  // to 100000. Only an integer counts as a step; with 1.0 the command turns to `value`, and
  // refuses if there is none. The lowest 64-bit integer must not overflow; it is written as a
  // subtraction because its positive part does not fit the literal's type.
  const Case cases[] = {
      {Value{{"step", 1}}, G::note(N::Sixteenth), G::note(N::Eighth)},
      {Value{{"step", -2}}, G::note(N::Sixteenth), G::note(N::SixtyFourth)},
      {Value{{"step", 100}}, G::note(N::SixtyFourth), G::note(N::Bar)},
      {Value{{"step", 0}}, G::seconds(0.5), G::seconds(0.5)},
      {Value{{"step", 1.0}}, G::note(N::Sixteenth), std::nullopt},
      {Value{{"step", 1}, {"value", "1/4"}}, G::note(N::Half), G::note(N::Bar)},
      {Value{{"step", 1.0}, {"value", "1/4"}}, G::note(N::Half), G::note(N::Quarter)},
      {Value{{"step", 1}}, G::seconds(0.5), G::seconds(1.0)},
      {Value{{"step", 1}}, G::frames(10), G::frames(100)},
      {Value{{"step", 1}}, G::samples(99'999), G::samples(100'000)},
      {Value{{"step", 1}}, G::seconds(10), G::seconds(10)},
      {Value{{"step", 1}}, G::frames(100), G::frames(100)},
      {Value{{"step", 1}}, G::samples(100'000), G::samples(100'000)},
      {Value{{"step", -9'223'372'036'854'775'807LL - 1}}, G::samples(100'000), G::samples(1)},
      {Value{{"value", " 1/16 "}}, G::note(N::Bar), G::note(N::Sixteenth)},
      {Value{{"value", "1 Bar"}}, G::note(N::Half), G::note(N::Bar)},
      {Value{{"value", "BAR"}}, G::note(N::Half), G::note(N::Bar)},
      {Value{{"value", "1"}}, G::note(N::Half), G::note(N::Bar)},
      {Value{{"value", "1/8T"}}, G::note(N::Half), G::note(N::Eighth, false, true)},
      {Value{{"value", "1/8 triplet"}}, G::note(N::Half), G::note(N::Eighth, false, true)},
      {Value{{"value", "1/4."}}, G::note(N::Half), G::note(N::Quarter, true)},
      {Value{{"value", "1/4 dotted"}}, G::note(N::Half), G::note(N::Quarter, true)},
      {Value{{"value", "1/16 note"}}, G::note(N::Half), G::note(N::Sixteenth)},
      {Value{{"value", "1/3"}}, G::note(N::Half), std::nullopt},
      {Value{{"value", ""}}, G::note(N::Half), std::nullopt},
      {Value{{"value", {{"seconds", 0}}}}, G::note(N::Half), G::seconds(0.00001)},
      {Value{{"value", {{"seconds", 7200}}}}, G::note(N::Half), G::seconds(3600)},
      {Value{{"value", {{"frames", 0}}}}, G::note(N::Half), G::frames(1)},
      {Value{{"value", {{"frames", -5}}}}, G::note(N::Half), G::frames(1)},
      {Value{{"value", {{"samples", 2.5}}}}, G::note(N::Half), std::nullopt},
      {Value{{"value", {{"samples", 9e18}}}}, G::note(N::Half), std::nullopt},
      {Value{{"value", {{"samples", 5'000'000'000LL}}}}, G::note(N::Half), G::samples(4'294'967'295LL)},
      {Value{{"value", {{"frames", 3}, {"seconds", 2}}}}, G::note(N::Half), G::seconds(2)},
      {Value{{"value", 16}}, G::note(N::Half), std::nullopt},
      {Value("1/16"), G::note(N::Half), std::nullopt},
  };
  // Typed values are clamped: seconds to 0.00001..3600, frames to at least 1, samples to at most
  // 4294967295. Frames and samples must be integers, so 2.5 and 9e18 are refused, not rounded or
  // cut. With several units given, seconds win over frames. A bare number such as 16 is no note
  // value.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.params.dump());
    for (bool is_grid : {true, false}) {
      session::Session s = session_with();
      (is_grid ? s.edit.grid : s.edit.nudge) = c.current;
      // Starts as true so that both a change and a wrongly kept change can be seen.
      s.edit.grid_lines = true;
      Engine e = engine_for(std::move(s));
      Value params = c.params;
      // Sent with view.grid only, and just where the parameters are an object that can take
      // another key.
      if (is_grid && params.is_object()) params["lines"] = false;
      const std::string id = is_grid ? "view.grid" : "view.nudge";
      if (!c.want) {
        refused(e, id, params,
                fmt::format("bad parameters for `{}`: unknown {} value", id, is_grid ? "grid" : "nudge"));
        // The value is checked before anything is written: `lines` = false came with the refused
        // call and must not have taken effect.
        EXPECT_TRUE(e.session().edit.grid_lines);
        continue;
      }
      EXPECT_EQ(ok(e, id, params), (Value{{is_grid ? "grid" : "nudge", c.want->label()}}));
      EXPECT_EQ(is_grid ? e.session().edit.grid : e.session().edit.nudge, *c.want);
      // Off after view.grid, which was given `lines` = false, and still on after view.nudge, which
      // was not.
      EXPECT_EQ(e.session().edit.grid_lines, !is_grid);
    }
  }
  Engine e = engine_for(session_with());
  EXPECT_EQ(ok(e, "view.grid_lines"), (Value{{"value", false}}));
  EXPECT_EQ(ok(e, "view.grid_lines", Value{{"value", false}}), (Value{{"value", false}}));
  // 0 is not taken as false, so the command toggles the lines from off to on.
  EXPECT_EQ(ok(e, "view.grid_lines", Value{{"value", 0}}), (Value{{"value", true}}));
}

// Every value of the three ladders and every note value with each flag: its label, read
// back through the grid and nudge commands (a note label as text, a ladder label's number
// under its unit), gives the value again.
TEST(ViewGrid, EveryLabelReadsBack) {
  using G = grid::GridValue;
  // Each note value enters in four forms: plain, triplet, dotted, and dotted with triplet.
  std::vector<G> values;
  for (const auto& n : grid::note_values())
    for (bool dotted : {false, true})
      for (bool triplet : {false, true}) values.push_back(G::note(n.value, dotted, triplet));
  // These are the rungs themselves; values between them are left to the table above.
  for (double s : {0.001, 0.01, 0.1, 1.0, 10.0}) values.push_back(G::seconds(s));
  for (std::int64_t f : {1, 10, 100}) values.push_back(G::frames(f));
  for (std::int64_t n : {1, 10, 100, 1000, 10000, 100000}) values.push_back(G::samples(n));
  for (const G& v : values) {
    const std::string label = v.label();
    SCOPED_TRACE(label);
    Value value;
    if (v.kind == G::Kind::Note) {
      value = label;
    } else {
      // Ladder labels have the form number, space, unit, so the text is split at the first space.
      const auto space = label.find(' ');
      const std::string number = label.substr(0, space);
      const std::string unit = label.substr(space + 1);
      // Seconds may have a fraction and are read as double. Frames and samples go through stoll,
      // because the commands refuse a number with a fractional type there. The prefix test accepts
      // both "frame" and "frames".
      if (unit == "sec") value = Value{{"seconds", std::stod(number)}};
      else value = Value{{unit.starts_with("frame") ? "frames" : "samples", std::stoll(number)}};
    }
    for (const char* id : {"view.grid", "view.nudge"}) {
      Engine e = engine_for(session_with());
      const Value got = ok(e, id, Value{{"value", value}});
      // The answer has a single entry, named "grid" or "nudge", so its first value is the label
      // whichever command ran.
      EXPECT_EQ(got.begin().value(), label);
      // The string_view makes this a comparison of text; == on two char pointers would compare
      // addresses.
      EXPECT_EQ(std::string_view(id) == "view.grid" ? e.session().edit.grid : e.session().edit.nudge, v);
    }
  }
}

}  // namespace
}  // namespace zadoziv::setup_test
