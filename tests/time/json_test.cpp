/*
 * Pins down the JSON text of the time types and what a reader of that text accepts. Values are
 * written with `json::to_text`, compared with literal text where the spelling matters, and read
 * back through `read_ok`; malformed text goes through `read_error`, whose message is compared only
 * in some cases. Reading judges types and required fields, not musical or rate limits, which are
 * left to a later repair. Floats that have no JSON number get a test of their own, because their
 * value cannot survive the trip.
 */
#include "base/json.hpp"
#include "support/json_round_trip.hpp"
#include "time/format.hpp"
#include "time/grid.hpp"
#include "time/tempo.hpp"
#include "time/timecode.hpp"
#include "time/types.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zadoziv {
namespace {

using grid::GridValue;
using grid::NoteValue;

using zadoziv::testing::read_error;
using zadoziv::testing::read_ok;

// Adds the quotes without escaping anything, which is enough for names free of quotes and
// backslashes.
std::string quoted(std::string_view name) {
  std::string s(1, '"');
  s.append(name);
  s.push_back('"');
  return s;
}

TEST(TimeJson, TempoMapGoldenText) {
  tempo::TempoMap m = tempo::TempoMap::standard();
  ASSERT_TRUE(m.set_tempo(3840, 97.5));
  // Tick 7680 is the start of bar 3, so `set_meter` has nothing to snap and the golden text shows
  // the tick given here.
  ASSERT_TRUE(m.set_meter(7680, 7, 8));
  const char* golden = R"({
  "tempos": [
    {
      "tick": 0,
      "bpm": 120.0
    },
    {
      "tick": 3840,
      "bpm": 97.5
    }
  ],
  "meters": [
    {
      "tick": 0,
      "numerator": 4,
      "denominator": 4
    },
    {
      "tick": 7680,
      "numerator": 7,
      "denominator": 8
    }
  ]
})";
  EXPECT_EQ(json::to_text(m), golden);
  EXPECT_EQ(read_ok<tempo::TempoMap>(golden), m);
}

TEST(TimeJson, TempoMapReading) {
  // Keys in any order, unknown keys skipped, integer tempos, the array form.
  EXPECT_EQ(read_ok<tempo::TempoMap>(R"({"meters": [[0, 3, 4]], "x": {"y": 1},
                                        "tempos": [{"bpm": 90, "tick": -5, "z": null}]})"),
            (tempo::TempoMap{{{-5, 90.0}}, {{0, 3, 4}}}));
  // Reading checks types only; the repair comes later.
  EXPECT_EQ(read_ok<tempo::TempoMap>(R"({"tempos": [], "meters": [{"tick": 5, "numerator": 0, "denominator": 3}]})"),
            (tempo::TempoMap{{}, {{5, 0, 3}}}));

  EXPECT_EQ(read_error<tempo::TempoMap>(R"({"tempos": []})"), "missing field `meters`");
  EXPECT_EQ(read_error<tempo::TempoMap>(R"({"tempos": [{"tick": 0}], "meters": []})"), "missing field `bpm`");
  EXPECT_EQ(read_error<tempo::TempoMap>(R"({"tempos": [], "meters": [{"tick": 0, "numerator": 4}]})"),
            "missing field `denominator`");
  // An integer may stand for a float, as in the tempo 90 above, but 7.0 is not accepted as an
  // integer tick.
  read_error<tempo::TempoMap>(R"({"tempos": [{"tick": 7.0, "bpm": 120}], "meters": []})");
  read_error<tempo::TempoMap>(R"({"tempos": [{"tick": 0, "bpm": "120"}], "meters": []})");
  read_error<tempo::TempoMap>(R"({"tempos": [], "meters": [{"tick": 0, "numerator": -4, "denominator": 4}]})");
  // 4294967296 is 2^32, one more than an unsigned 32-bit numerator holds; it must fail and not
  // wrap to 0. The tick in the next check is 2^63, one past the signed 64-bit maximum.
  read_error<tempo::TempoMap>(R"({"tempos": [], "meters": [{"tick": 0, "numerator": 4294967296, "denominator": 4}]})");
  read_error<tempo::TempoMap>(R"({"tempos": [{"tick": 9223372036854775808, "bpm": 1}], "meters": []})");
  read_error<tempo::TempoMap>(R"({"tempos": null, "meters": []})");
}

TEST(TimeJson, GridValues) {
  const std::pair<GridValue, const char*> cases[] = {
      {GridValue::note(NoteValue::Sixteenth), R"({"Note":{"value":"Sixteenth","dotted":false,"triplet":false}})"},
      {GridValue::note(NoteValue::ThirtySecond, true, true),
       R"({"Note":{"value":"ThirtySecond","dotted":true,"triplet":true}})"},
      {GridValue::seconds(1.0), R"({"Seconds":1.0})"},
      {GridValue::seconds(0.1), R"({"Seconds":0.1})"},
      {GridValue::frames(2), R"({"Frames":2})"},
      {GridValue::samples(-480), R"({"Samples":-480})"},
  };
  // The compact form is compared as exact text, so the key order and the `1.0` of a whole float
  // are fixed too.
  for (const auto& [g, text] : cases) {
    EXPECT_EQ(json::to_text(g, json::WriteOptions{.pretty = false}), text);
    EXPECT_EQ(read_ok<GridValue>(text), g) << text;
  }
  EXPECT_EQ(json::to_text(GridValue::frames(2)), "{\n  \"Frames\": 2\n}");
  EXPECT_EQ(read_ok<GridValue>(R"({"Seconds": 3})"), GridValue::seconds(3));
  EXPECT_EQ(read_ok<GridValue>(R"({"Note": {"triplet": true, "extra": 1, "value": "Bar", "dotted": false}})"),
            GridValue::note(NoteValue::Bar, false, true));

  EXPECT_EQ(read_error<GridValue>(R"({"Note": {"value": "Quarter", "dotted": false}})"), "missing field `triplet`");
  // Tags and enum names are case-sensitive. Only the offending word is looked for, so the rest of
  // the message may change.
  EXPECT_NE(read_error<GridValue>(R"({"note": {"value": "Quarter", "dotted": false, "triplet": false}})").find("note"),
            std::string::npos);
  EXPECT_NE(
      read_error<GridValue>(R"({"Note": {"value": "quarter", "dotted": false, "triplet": false}})").find("quarter"),
      std::string::npos);
  read_error<GridValue>(R"({"Frames": 2.0})");
  read_error<GridValue>(R"({"Samples": "2"})");
  read_error<GridValue>(R"({"Seconds": null})");
  // A grid value is an object with exactly one tag: a bare tag lacks its value, and two tags leave
  // the choice open.
  read_error<GridValue>(R"("Seconds")");
  read_error<GridValue>(R"({"Frames": 2, "Samples": 3})");
  read_error<GridValue>(R"(5)");
}

TEST(TimeJson, Enumerations) {
  for (const auto& r : timecode::frame_rates()) {
    const std::string text = json::to_text(r.rate);
    EXPECT_EQ(text, quoted(r.name));
    EXPECT_EQ(read_ok<timecode::FrameRate>(text), r.rate);
  }
  EXPECT_EQ(read_ok<timecode::FrameRate>(R"("Fps29_97Drop")"), timecode::FrameRate::Fps29_97Drop);
  // A name may also come as an object key with null, the tagged form of a variant that carries no
  // data.
  EXPECT_EQ(read_ok<timecode::FrameRate>(R"({"Fps25": null})"), timecode::FrameRate::Fps25);
  EXPECT_NE(read_error<timecode::FrameRate>(R"("fps29_97drop")").find("fps29_97drop"), std::string::npos);
  read_error<timecode::FrameRate>(R"("29.97 Drop")");
  read_error<timecode::FrameRate>(R"(4)");

  for (const auto& f : format::time_formats()) {
    const std::string text = json::to_text(f.format);
    EXPECT_EQ(text, quoted(f.name));
    EXPECT_EQ(read_ok<format::TimeFormat>(text), f.format);
  }
  read_error<format::TimeFormat>(R"("bars_beats")");
  read_error<format::TimeFormat>(R"("minsecs")");
  EXPECT_EQ(read_ok<std::optional<format::TimeFormat>>("null"), std::nullopt);

  // Only the round trip is checked here, not the spelling of the names.
  for (const auto& n : grid::note_values()) EXPECT_EQ(read_ok<NoteValue>(json::to_text(n.value)), n.value);
}

// Non-finite floats have no JSON number: what is written must read back, and keep its
// meaning where it has one.
TEST(TimeJson, NonFiniteFloatsWriteReadableText) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const tempo::TempoMap m{{{0, nan}, {960, 90}, {1920, inf}, {2880, -inf}}, {{0, 4, 4}}};
  auto back = json::from_text<tempo::TempoMap>(json::to_text(m));
  ASSERT_TRUE(back) << json::to_text(m);
  // The three events with a non-finite tempo are dropped when the list is read, so just the one at
  // tick 960 is left.
  EXPECT_EQ(back->tempos, (std::vector<tempo::TempoEvent>{{960, 90}}));
  tempo::TempoMap repaired = m;
  repaired.sanitize();
  // Both sides end with 90 bpm at ticks 0 and 960, since repair drops the same events and copies
  // the first valid tempo to 0. Losing them in the file therefore changes nothing after
  // `sanitize`.
  back->sanitize();
  EXPECT_EQ(*back, repaired);
  // Outside a list the event cannot be dropped, so its tempo falls back to 120.
  EXPECT_EQ(read_ok<tempo::TempoEvent>(json::to_text(tempo::TempoEvent{5, nan})), (tempo::TempoEvent{5, 120}));

  for (double s : {nan, inf, -inf}) {
    const GridValue g = GridValue::seconds(s);
    auto r = json::from_text<GridValue>(json::to_text(g));
    ASSERT_TRUE(r) << json::to_text(g);
    ASSERT_EQ(r->kind, GridValue::Kind::Seconds);
    EXPECT_TRUE(std::isfinite(r->secs));
    // The value read back is finite and so differs from the one written; what has to match is the
    // step it gives. Several rates are tried, as a cap in seconds is a different sample count at
    // each.
    for (std::uint32_t rate : {8000u, 48000u, 96000u})
      EXPECT_EQ(r->step_samples(0, rate, tempo::TempoMap::standard(), timecode::FrameRate::Fps30),
                g.step_samples(0, rate, tempo::TempoMap::standard(), timecode::FrameRate::Fps30))
          << s << " @" << rate;
  }
}

TEST(TimeJson, RangeAndSampleRate) {
  EXPECT_EQ(json::to_text(Range{-5, 10}), "{\n  \"start\": -5,\n  \"end\": 10\n}");
  EXPECT_EQ(read_ok<Range>(R"({"end": 10, "start": -5, "other": [1]})"), (Range{-5, 10}));
  EXPECT_EQ(read_ok<Range>("[1, 2]"), (Range{1, 2}));
  EXPECT_EQ(read_error<Range>(R"({"start": 1})"), "missing field `end`");
  // The array form needs exactly two items.
  read_error<Range>("[1]");
  read_error<Range>("[1, 2, 3]");

  EXPECT_EQ(json::to_text(SampleRate{44100}), "44100");
  EXPECT_EQ(read_ok<SampleRate>("4000"), SampleRate{4000});  // range is the repair step's business
  read_error<SampleRate>("-1");
  read_error<SampleRate>("4294967296");
  read_error<SampleRate>("48000.0");
  // Lists of records read and write through the same overloads.
  const std::vector<Range> ranges{{0, 1}, {2, 3}};
  EXPECT_EQ(read_ok<std::vector<Range>>(json::to_text(ranges)), ranges);
}

}  // namespace
}  // namespace zadoziv
