// The typed JSON layer: record reading in both forms, the error texts, pretty printing
// and the write -> read -> write round trip, on a small family of sample records.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"

namespace zadoziv::json_sample {

namespace json = zadoziv::json;

// The enumerator values double as positions in kShapeNames: read casts a position to a Shape and
// write casts it back. Both lists must keep the same order and length; EqualPower, for example, is
// 1 in each.
enum class Shape { Linear, EqualPower, SCurve };
inline constexpr std::array<std::string_view, 3> kShapeNames{"Linear", "EqualPower", "SCurve"};

// Sits in the type's own namespace so that the templates of the JSON layer can find it through
// argument-dependent lookup. It takes the bare name as well as a one-key object holding null, so
// "SCurve" and {"SCurve": null} both give Shape::SCurve.
inline json::Status read(const json::Node& v, Shape& out) {
  std::size_t i = 0;
  // A failure returns before the cast, so `out` keeps the value it had.
  if (auto s = json::read_unit_variant(v, kShapeNames, i); !s) return s;
  out = static_cast<Shape>(i);
  return {};
}
// Indexes the table without a bounds check, so the value must be one of the three enumerators.
inline void write(json::Writer& w, Shape s) { w.string(kShapeNames[static_cast<std::size_t>(s)]); }

// A variant with data: "Mono" or {"Surround": channels}.
struct Layout {
  // The defaults describe "Mono". The comparison below looks at both members even when `surround`
  // is false, so a mono layout equals another only if `channels` matches too.
  bool surround = false;
  std::uint8_t channels = 1;
  bool operator==(const Layout&) const = default;
};
// read below takes position 0 as the form without data and any other position as the form with
// channels, so "Mono" has to stay first.
inline constexpr std::array<std::string_view, 2> kLayoutNames{"Mono", "Surround"};

// Splits the value into a variant position and its optional data, then checks that the data fits
// the variant. "Mono" and {"Mono": null} are accepted alike, while {"Surround": 6} needs its
// number, which the reader for 8-bit integers range-checks.
inline json::Status read(const json::Node& v, Layout& out) {
  auto t = json::read_tagged(v, kLayoutNames);
  if (!t) return std::unexpected(t.error());
  if (t->index == 0) {
    // An explicit null counts as no data; {"Mono": 1} is refused with "expected unit" in the
    // error.
    if (t->data && !json::is_null(*t->data)) return std::unexpected(json::Error::invalid_type(*t->data, "unit"));
    // Resets both members, so a reused `out` that held six channels still compares equal to a
    // fresh mono layout.
    out = Layout{};
    return {};
  }
  // Reached by the bare string "Surround", which names the variant but carries no channel count to
  // read.
  if (!t->data) return std::unexpected(json::Error("invalid type: unit variant, expected newtype variant"));
  // Set before the channels are read, so after a failure such as {"Surround": 300} the flag is
  // already changed. Use `out` only when the returned status is good.
  out.surround = true;
  return json::read(*t->data, out.channels);
}
// Mirrors read: a bare string for mono, a one-key object otherwise. `channels` is not written for
// mono, so a mono layout with another channel count would read back with 1.
inline void write(json::Writer& w, const Layout& l) {
  if (!l.surround) return w.string("Mono");
  w.begin_object();
  w.field("Surround", l.channels);
  w.end_object();
}

// Reads from {"tick": 5, "bpm": 90} or from [5, 90]; the write below emits the object form.
struct TempoEvent {
  std::uint64_t tick = 0;
  double bpm = 0;
  bool operator==(const TempoEvent&) const = default;
};

inline json::Status read(const json::Node& v, TempoEvent& e) {
  // The name and the count end up in the error texts: "[1]" gives "invalid length 1, expected
  // struct TempoEvent with 2 elements". The count must be changed together with the list of fields
  // below.
  json::RecordReader r(v, "TempoEvent", 2);
  // The order of these calls is part of the format. It gives the positions in the array form and
  // decides which missing key is named first, so {} reports `tick` and not `bpm`.
  r.req("tick", e.tick).req("bpm", e.bpm);
  // Faults gather in the reader during the chain and come out here, so leaving this call out would
  // lose them.
  return r.status();
}
// Keys go out in the order in which read asks for them; the golden texts compare bytes, so
// swapping two lines changes the expected output.
inline void write(json::Writer& w, const TempoEvent& e) {
  w.begin_object();
  w.field("tick", e.tick);
  w.field("bpm", e.bpm);
  w.end_object();
}

// The member defaults equal the defaults that read passes for `shape` and `curvature`, so leaving
// those keys out gives the same values as a fresh Fade.
struct Fade {
  std::int64_t length = 0;
  Shape shape = Shape::Linear;
  float curvature = 0;
  bool operator==(const Fade&) const = default;
};

inline json::Status read(const json::Node& v, Fade& f) {
  json::RecordReader r(v, "Fade", 3);
  // Only `length` must be given. Since the two optional fields come last, the array form can stop
  // early: [10] reads as length 10, Linear, 0.0, while [] fails with "invalid length 0".
  r.req("length", f.length).opt("shape", f.shape, Shape::Linear).opt("curvature", f.curvature, 0.0f);
  return r.status();
}
inline void write(json::Writer& w, const Fade& f) {
  w.begin_object();
  w.field("length", f.length);
  w.field("shape", f.shape);
  w.field("curvature", f.curvature);
  w.end_object();
}

// Gathers one field of each kind that the layer handles: text, integers, an optional, lists, a
// nested record, a fixed array, a map with integer keys and a variant with data.
struct Doc {
  std::string name;
  std::uint8_t version = 0;
  // Holds three cases in two states: a missing key and an explicit null both read as nullopt, and
  // nullopt is written as null.
  std::optional<std::int64_t> start;
  std::vector<TempoEvent> tempo;
  Fade fade;
  // The length is fixed by the type, so [1, 2] and [1, 2, 3, 4] are both refused instead of being
  // padded or cut.
  std::array<std::uint8_t, 3> colour{};
  // JSON keys are strings, so the numbers are written as decimal text. The map orders them as
  // numbers, which puts "2" before "10"; an order by text would reverse them.
  std::map<std::uint64_t, std::string> labels;
  std::vector<float> gains;
  Layout layout;
  bool locked = false;
  std::int32_t offset = 5;  // absent reads as 5
  bool operator==(const Doc&) const = default;
};

inline json::Status read(const json::Node& v, Doc& d) {
  // Eleven fields: nine read with `req` and two with `opt`.
  json::RecordReader r(v, "Doc", 11);
  // `start` is asked for with `req` but may still be absent, because its type is an optional.
  // `labels` may be left out of an object, yet in the array form it must hold its place, since
  // required fields follow it. `offset` comes last and can simply be dropped from an array.
  r.req("name", d.name)
      .req("version", d.version)
      .req("start", d.start)
      .req("tempo", d.tempo)
      .req("fade", d.fade)
      .req("colour", d.colour)
      .opt("labels", d.labels, std::map<std::uint64_t, std::string>{})
      .req("gains", d.gains)
      .req("layout", d.layout)
      .req("locked", d.locked)
      .opt("offset", d.offset, 5);
  return r.status();
}
// Writes all eleven fields, defaults included: an absent `start` becomes null and empty lists
// become []. The text therefore does not depend on which keys the input left out.
inline void write(json::Writer& w, const Doc& d) {
  w.begin_object();
  w.field("name", d.name);
  w.field("version", d.version);
  w.field("start", d.start);
  w.field("tempo", d.tempo);
  w.field("fade", d.fade);
  w.field("colour", d.colour);
  w.field("labels", d.labels);
  w.field("gains", d.gains);
  w.field("layout", d.layout);
  w.field("locked", d.locked);
  w.field("offset", d.offset);
  w.end_object();
}

// 32-bit fields of every shape beside one that is not.
struct Tone {
  // The member values matter here because they are what a required field falls back to: read
  // passes no default for `gain`, so 1e39 leaves it at 1.5.
  float gain = 1.5f;
  float pan = 0.0f;
  // The list falls back as a whole. In [3, 1e39] one element is out of range, so the 3 is dropped
  // as well and {1, 2} stays.
  std::vector<float> taps{1.0f, 2.0f};
  std::optional<float> trim;
  // The one field that is not a 32-bit float. It gets no such fallback, so 1e39 here is an error.
  std::uint8_t level = 3;
  bool operator==(const Tone&) const = default;
};

inline json::Status read(const json::Node& v, Tone& t) {
  json::RecordReader r(v, "Tone", 5);
  // The default for `pan` is -0.5 while the member starts at 0.0. The difference shows which one
  // applies: an out-of-range or missing `pan` gives -0.5, the value passed here.
  r.req("gain", t.gain).opt("pan", t.pan, -0.5f).req("taps", t.taps).req("trim", t.trim).opt("level", t.level, 3);
  return r.status();
}

}  // namespace zadoziv::json_sample

namespace zadoziv::json_sample {
namespace {

// The error text of reading `text` as T, or "ok".
template <class T>
std::string error_of(std::string_view text) {
  // from_text reports both faults in the JSON syntax and faults of type or range, so the tables
  // below can expect either kind from one helper.
  auto r = json::from_text<T>(text);
  return r ? std::string("ok") : r.error().to_string();
}

// The record behind both golden texts. `start` and `gains` are left unset on purpose of coverage:
// they make the texts include a null and an empty list.
Doc golden_doc() {
  Doc d;
  // The quotes and the newline need escapes, so the golden texts also pin how strings are escaped.
  d.name = "Tempo \"A\"\n";
  d.version = 1;
  d.tempo = {{0, 120.0}, {3840, 97.5}};
  // 0.1f has to print as 0.1, the shortest text for a 32-bit float. Converting it to double first
  // would give 0.10000000149011612.
  d.fade = {480, Shape::EqualPower, 0.1f};
  d.colour = {255, 0, 16};
  // Keys 2 and 10 tell number order from text order, since "10" sorts before "2" as text.
  d.labels = {{2, "two"}, {10, "ten"}};
  d.layout = {true, 6};
  d.locked = true;
  d.offset = -3;
  return d;
}

// Pins the pretty layout: two spaces per level, one element per line, a space after the colon, and
// an empty list kept as [] on its line. The escapes stand as written because the literal is raw.
constexpr std::string_view kGoldenPretty = R"({
  "name": "Tempo \"A\"\n",
  "version": 1,
  "start": null,
  "tempo": [
    {
      "tick": 0,
      "bpm": 120.0
    },
    {
      "tick": 3840,
      "bpm": 97.5
    }
  ],
  "fade": {
    "length": 480,
    "shape": "EqualPower",
    "curvature": 0.1
  },
  "colour": [
    255,
    0,
    16
  ],
  "labels": {
    "2": "two",
    "10": "ten"
  },
  "gains": [],
  "layout": {
    "Surround": 6
  },
  "locked": true,
  "offset": -3
})";

// The same record without any layout. The pieces are adjacent literals that the compiler joins, so
// no separator may slip in between them.
constexpr std::string_view kGoldenCompact =
    R"({"name":"Tempo \"A\"\n","version":1,"start":null,"tempo":[{"tick":0,"bpm":120.0},{"tick":3840,"bpm":97.5}],)"
    R"("fade":{"length":480,"shape":"EqualPower","curvature":0.1},"colour":[255,0,16],"labels":{"2":"two","10":"ten"},)"
    R"("gains":[],"layout":{"Surround":6},"locked":true,"offset":-3})";

TEST(JsonWrite, GoldenRecordIsByteIdentical) {
  const Doc d = golden_doc();
  // With no options given, to_text uses the pretty form; the compact one has to be asked for.
  EXPECT_EQ(json::to_text(d), kGoldenPretty);
  EXPECT_EQ(json::to_text(d, {.pretty = false}), kGoldenCompact);
  EXPECT_EQ(kGoldenPretty.back(), '}');  // no newline at the end
}

// Checks the layout in two ways: once against the golden text, and once against the other
// library's printer on a document with empty and deeply nested containers.
TEST(JsonWrite, PrettyLayoutMatchesAnIndependentPrinter) {
  // nlohmann's dump(2) lays out documents the same way; its float texts agree with ours
  // for the floats of the golden record.
  auto v = json::parse(kGoldenPretty);
  // Must be an assertion, because the value is dereferenced right below.
  ASSERT_TRUE(v) << v.error().to_string();
  std::string ours;
  json::Writer w(ours);
  w.value(*v);
  EXPECT_EQ(ours, v->dump(2));
  // Parsing the golden text and writing it again gives the same bytes, which also shows that the
  // parsed value keeps the order of its keys.
  EXPECT_EQ(ours, kGoldenPretty);

  // Empty lists and objects stand at several depths, and `f` holds escapes that are decoded on
  // reading. The printers must then agree on writing the accented letter as well as the tab.
  const std::string nested = R"({"a":[[],{},[1,[2,{"b":{}}]]],"c":{"d":[{"e":null}]},"f":"\u00e9\t"})";
  auto n = json::parse(nested);
  ASSERT_TRUE(n);
  for (bool pretty : {true, false}) {
    std::string s;
    json::Writer wn(s, {.pretty = pretty});
    wn.value(*n);
    // An indent of -1 is how dump is asked for its compact form.
    EXPECT_EQ(s, n->dump(pretty ? 2 : -1));
  }
}

// Extends the golden record with harder values and checks the trip in both layouts, first by
// comparing records and then by comparing bytes.
TEST(JsonRecord, WriteReadWriteIsByteIdentical) {
  Doc d = golden_doc();
  d.start = -44100;
  // Covers a negative zero, an exponent, the largest float and a value with no short decimal.
  // -0.0f equals 0.0f under ==, so the comparison of records cannot see a lost sign; the
  // comparison of the two texts can.
  d.gains = {0.1f, -0.0f, 1e-7f, 3.4028235e38f, 1.0f / 3.0f};
  d.fade.curvature = -0.7f;
  // Mixes a two-byte and a three-byte UTF-8 character with a control byte and a backslash, which
  // have to be escaped, and a slash, which is left as it is.
  d.name = "caf\xC3\xA9 \x01 \\ / \u263A";
  const std::string first = json::to_text(d);
  auto back = json::from_text<Doc>(first);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, d);
  // Stronger than comparing the records, since it also catches differences that == does not see.
  EXPECT_EQ(json::to_text(*back), first);

  const std::string compact = json::to_text(d, {.pretty = false});
  auto back2 = json::from_text<Doc>(compact);
  ASSERT_TRUE(back2);
  EXPECT_EQ(*back2, d);
}

TEST(JsonRecord, ArrayFormReadsValuesInKeyOrder) {
  // Ten values for eleven fields, with only `offset` left off at the end. The forms mix freely:
  // one tempo event is an array, the next an object whose keys are in the other order.
  auto d = json::from_text<Doc>(
      R"(["n", 2, 7, [[0, 60], {"bpm": 90, "tick": 5}], [10, "SCurve"], [1, 2, 3], {"5": "five"}, [0.5], "Mono", false])");
  ASSERT_TRUE(d) << d.error().to_string();
  EXPECT_EQ(d->name, "n");
  EXPECT_EQ(d->start, 7);
  EXPECT_EQ(d->tempo, (std::vector<TempoEvent>{{0, 60.0}, {5, 90.0}}));
  EXPECT_EQ(d->fade, (Fade{10, Shape::SCurve, 0.0f}));  // trailing defaults left off
  EXPECT_EQ(d->labels.at(5), "five");
  EXPECT_EQ(d->offset, 5);  // left off at the end: the default

  auto e = json::from_text<Fade>("[10]");
  ASSERT_TRUE(e);
  EXPECT_EQ(*e, (Fade{10, Shape::Linear, 0.0f}));
  auto f = json::from_text<Fade>(R"([10, "Linear", 0.25])");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->curvature, 0.25f);
}

TEST(JsonRecord, ObjectFormTakesKeysInAnyOrderAndSkipsUnknownKeys) {
  // Gives the variants as one-key objects holding null, whole numbers for float fields, and an
  // unknown key with nested content that has to be skipped as a whole.
  auto d = json::from_text<Doc>(R"({
    "locked": true, "layout": {"Mono": null}, "gains": [1, 2.5], "future": {"deep": [1, {"x": 2}]},
    "colour": [1, 2, 3], "fade": {"curvature": 1, "length": -5, "shape": {"SCurve": null}},
    "tempo": [], "start": null, "version": 255, "name": "x", "offset": -2147483648
  })");
  ASSERT_TRUE(d) << d.error().to_string();
  // 255 is the top of the 8-bit range; 300 in the same field is an error in the table of document
  // texts.
  EXPECT_EQ(d->version, 255);
  EXPECT_FALSE(d->start.has_value());
  EXPECT_EQ(d->fade, (Fade{-5, Shape::SCurve, 1.0f}));
  EXPECT_EQ(d->gains, (std::vector<float>{1.0f, 2.5f}));
  EXPECT_TRUE(d->labels.empty());  // absent: default
  EXPECT_EQ(d->offset, INT32_MIN);
  EXPECT_EQ(d->layout, Layout{});
  // Written again, the unknown key is gone.
  EXPECT_EQ(json::to_text(*d).find("future"), std::string::npos);
}

TEST(JsonRecord, OptionalFieldsMayBeAbsentOrNull) {
  // Lacks `start`, `labels` and `offset`, the three keys that an object may leave out. Each text
  // below adds the braces and at most one of them.
  const std::string base = R"("name":"n","version":0,"tempo":[],"fade":[0],"colour":[0,0,0],"gains":[],"layout":"Mono","locked":false)";
  auto absent = json::from_text<Doc>("{" + base + "}");
  ASSERT_TRUE(absent) << absent.error().to_string();
  EXPECT_FALSE(absent->start.has_value());
  auto null = json::from_text<Doc>("{" + base + R"(,"start":null})");
  ASSERT_TRUE(null);
  EXPECT_FALSE(null->start.has_value());
  auto given = json::from_text<Doc>("{" + base + R"(,"start":-9223372036854775808})");
  ASSERT_TRUE(given);
  // The smallest 64-bit value has no positive counterpart, so it has to be read exactly with its
  // sign.
  EXPECT_EQ(given->start, INT64_MIN);
  // A default-valued key given as null is not absent: null is not a number.
  EXPECT_EQ(error_of<Doc>("{" + base + R"(,"offset":null})"), "invalid type: unit value, expected i32");
}

// One input and what it must yield: the full error text, or "ok". The tables here and in the
// parser tests share it.
struct ErrorCase {
  std::string text;
  std::string expected;
};

TEST(JsonErrors, TempoEventTexts) {
  // A fraction or an exponent makes a number floating point even when its value is whole, so 7.0
  // and 7e0 are errors of type for u64, while -1 is an integer and an error of value. -0 counts as
  // floating point, because no integer keeps that sign. 18446744073709551616 is 2^64, one past the
  // largest u64, and is treated as floating point as well.
  const std::vector<ErrorCase> cases = {
      {R"({"bpm": 120.0})", "missing field `tick`"},
      {R"({"tick": 1})", "missing field `bpm`"},
      {R"({})", "missing field `tick`"},
      {R"({"tick": 7.0, "bpm": 1})", "invalid type: floating point `7.0`, expected u64"},
      {R"({"tick": 7e0, "bpm": 1})", "invalid type: floating point `7.0`, expected u64"},
      {R"({"tick": 1E2, "bpm": 1})", "invalid type: floating point `100.0`, expected u64"},
      {R"({"tick": 1.5, "bpm": 1})", "invalid type: floating point `1.5`, expected u64"},
      {R"({"tick": -0.0, "bpm": 1})", "invalid type: floating point `-0.0`, expected u64"},
      {R"({"tick": -1, "bpm": 1})", "invalid value: integer `-1`, expected u64"},
      {R"({"tick": -0, "bpm": 1})", "invalid type: floating point `-0.0`, expected u64"},
      {R"({"tick": 18446744073709551616, "bpm": 1})",
       "invalid type: floating point `1.8446744073709552e19`, expected u64"},
      {R"({"tick": "1", "bpm": 1})", "invalid type: string \"1\", expected u64"},
      {R"({"tick": [1], "bpm": 1})", "invalid type: sequence, expected u64"},
      {R"({"tick": 1, "bpm": null})", "invalid type: unit value, expected f64"},
      {R"({"tick": 1, "bpm": true})", "invalid type: boolean `true`, expected f64"},
      {R"({"tick": 1, "bpm": {}})", "invalid type: map, expected f64"},
      {"5", "invalid type: integer `5`, expected struct TempoEvent"},
      {"-5", "invalid type: integer `-5`, expected struct TempoEvent"},
      {"2.5", "invalid type: floating point `2.5`, expected struct TempoEvent"},
      {R"("x\"y")", R"(invalid type: string "x\"y", expected struct TempoEvent)"},
      {"null", "invalid type: unit value, expected struct TempoEvent"},
      {"false", "invalid type: boolean `false`, expected struct TempoEvent"},
      {"[1]", "invalid length 1, expected struct TempoEvent with 2 elements"},
      {"[]", "invalid length 0, expected struct TempoEvent with 2 elements"},
      {"[1, 2.5, 3]", "invalid length 3, expected fewer elements in array"},
      {"[1.0, 2.5]", "invalid type: floating point `1.0`, expected u64"},
      {R"([1, "x"])", R"(invalid type: string "x", expected f64)"},
      {"[18446744073709551615, -1e308]", "ok"},
      {R"({"tick": 1, "bpm": 2, "extra": [1, {"deep": null}]})", "ok"},
  };
  // The input is printed with a failure, because several cases expect the same text.
  for (const auto& c : cases) EXPECT_EQ(error_of<TempoEvent>(c.text), c.expected) << c.text;
}

TEST(JsonErrors, IntegerWidths) {
  // One input with the expected result for each of the eight integer types, in the order of the
  // members. The order matters, as the table fills them by position.
  struct Case {
    std::string text;
    std::string u8, u16, u32, u64, i8, i16, i32, i64;
  };
  const std::string ok = "ok";
  // The values sit at or next to the limits: 255 fits u8 but not i8, 256 is the first to miss u8,
  // and -129 is one below i8. 9223372036854775808 is one above the i64 maximum, so only u64 takes
  // it.
  const std::vector<Case> cases = {
      {"0", ok, ok, ok, ok, ok, ok, ok, ok},
      {"255", ok, ok, ok, ok, "invalid value: integer `255`, expected i8", ok, ok, ok},
      {"256", "invalid value: integer `256`, expected u8", ok, ok, ok, "invalid value: integer `256`, expected i8", ok,
       ok, ok},
      {"-1", "invalid value: integer `-1`, expected u8", "invalid value: integer `-1`, expected u16",
       "invalid value: integer `-1`, expected u32", "invalid value: integer `-1`, expected u64", ok, ok, ok, ok},
      {"-129", "invalid value: integer `-129`, expected u8", "invalid value: integer `-129`, expected u16",
       "invalid value: integer `-129`, expected u32", "invalid value: integer `-129`, expected u64",
       "invalid value: integer `-129`, expected i8", ok, ok, ok},
      {"65536", "invalid value: integer `65536`, expected u8", "invalid value: integer `65536`, expected u16", ok, ok,
       "invalid value: integer `65536`, expected i8", "invalid value: integer `65536`, expected i16", ok, ok},
      {"4294967296", "invalid value: integer `4294967296`, expected u8",
       "invalid value: integer `4294967296`, expected u16", "invalid value: integer `4294967296`, expected u32", ok,
       "invalid value: integer `4294967296`, expected i8", "invalid value: integer `4294967296`, expected i16",
       "invalid value: integer `4294967296`, expected i32", ok},
      {"-2147483649", "invalid value: integer `-2147483649`, expected u8",
       "invalid value: integer `-2147483649`, expected u16", "invalid value: integer `-2147483649`, expected u32",
       "invalid value: integer `-2147483649`, expected u64", "invalid value: integer `-2147483649`, expected i8",
       "invalid value: integer `-2147483649`, expected i16", "invalid value: integer `-2147483649`, expected i32", ok},
      {"9223372036854775808", "invalid value: integer `9223372036854775808`, expected u8",
       "invalid value: integer `9223372036854775808`, expected u16",
       "invalid value: integer `9223372036854775808`, expected u32", ok,
       "invalid value: integer `9223372036854775808`, expected i8",
       "invalid value: integer `9223372036854775808`, expected i16",
       "invalid value: integer `9223372036854775808`, expected i32",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {"3e0", "invalid type: floating point `3.0`, expected u8", "invalid type: floating point `3.0`, expected u16",
       "invalid type: floating point `3.0`, expected u32", "invalid type: floating point `3.0`, expected u64",
       "invalid type: floating point `3.0`, expected i8", "invalid type: floating point `3.0`, expected i16",
       "invalid type: floating point `3.0`, expected i32", "invalid type: floating point `3.0`, expected i64"},
      {"true", "invalid type: boolean `true`, expected u8", "invalid type: boolean `true`, expected u16",
       "invalid type: boolean `true`, expected u32", "invalid type: boolean `true`, expected u64",
       "invalid type: boolean `true`, expected i8", "invalid type: boolean `true`, expected i16",
       "invalid type: boolean `true`, expected i32", "invalid type: boolean `true`, expected i64"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of<std::uint8_t>(c.text), c.u8) << c.text;
    EXPECT_EQ(error_of<std::uint16_t>(c.text), c.u16) << c.text;
    EXPECT_EQ(error_of<std::uint32_t>(c.text), c.u32) << c.text;
    EXPECT_EQ(error_of<std::uint64_t>(c.text), c.u64) << c.text;
    EXPECT_EQ(error_of<std::int8_t>(c.text), c.i8) << c.text;
    EXPECT_EQ(error_of<std::int16_t>(c.text), c.i16) << c.text;
    EXPECT_EQ(error_of<std::int32_t>(c.text), c.i32) << c.text;
    EXPECT_EQ(error_of<std::int64_t>(c.text), c.i64) << c.text;
  }
  // The limits themselves read exactly.
  EXPECT_EQ(*json::from_text<std::uint64_t>("18446744073709551615"), UINT64_MAX);
  // The magnitude 9223372036854775808 does not fit a positive i64, so this reads only if the sign
  // is taken into account before the range is checked.
  EXPECT_EQ(*json::from_text<std::int64_t>("-9223372036854775808"), INT64_MIN);
  EXPECT_EQ(*json::from_text<std::int64_t>("9223372036854775807"), INT64_MAX);
  EXPECT_EQ(*json::from_text<std::int8_t>("-128"), INT8_MIN);
}

TEST(JsonErrors, DocumentTexts) {
  // A valid document with one key replaced at a time.
  const std::map<std::string, std::string> good = {
      {"name", R"("n")"},        {"version", "1"},         {"start", "null"},     {"tempo", "[]"},
      {"fade", R"({"length": 0})"}, {"colour", "[1, 2, 3]"}, {"gains", "[]"},       {"layout", R"("Mono")"},
      {"locked", "false"}};
  // Builds the document text from `good` with one change: a value replaces the entry for `key`,
  // nullopt drops it, and a key that `good` lacks is added at the end. The map is sorted, so the
  // keys come in alphabetical order and not in the order of the record.
  auto doc = [&](const std::string& key, const std::optional<std::string>& value) {
    std::string s = "{";
    for (const auto& [k, v] : good) {
      if (k == key && !value) continue;
      // A size above 1 means something already follows the opening brace. Testing the loop
      // position instead would leave a stray comma when the first key is dropped.
      if (s.size() > 1) s += ", ";
      // Dereferencing `value` is fine here: an empty one for the matching key has already been
      // skipped above.
      s += "\"" + k + "\": " + (k == key ? *value : v);
    }
    // Used for `labels`, which a valid document may lack and which is therefore not in `good`.
    if (value && !good.contains(key)) s += ", \"" + key + "\": " + *value;
    return s + "}";
  };
  struct Case {
    std::string key;
    std::optional<std::string> value;  // nullopt: the key is left out
    std::string expected;
  };
  // Faults inside lists and nested records surface with their own text and no path: a bad tempo
  // event reads the same as if it stood alone. Leaving out `start` is the one omission that
  // passes, as its type is optional.
  const std::vector<Case> cases = {
      {"name", std::nullopt, "missing field `name`"},
      {"layout", std::nullopt, "missing field `layout`"},
      {"start", std::nullopt, "ok"},
      {"name", "5", "invalid type: integer `5`, expected a string"},
      {"name", "null", "invalid type: unit value, expected a string"},
      {"version", "300", "invalid value: integer `300`, expected u8"},
      {"version", "-1", "invalid value: integer `-1`, expected u8"},
      {"version", "1.0", "invalid type: floating point `1.0`, expected u8"},
      {"start", "1.5e3", "invalid type: floating point `1500.0`, expected i64"},
      {"start", R"("12")", R"(invalid type: string "12", expected i64)"},
      {"tempo", "{}", "invalid type: map, expected a sequence"},
      {"tempo", "[5]", "invalid type: integer `5`, expected struct TempoEvent"},
      {"tempo", "[[1, 2], [3]]", "invalid length 1, expected struct TempoEvent with 2 elements"},
      {"tempo", R"([{"tick": 1, "bpm": 2}, {"bpm": 2}])", "missing field `tick`"},
      {"fade", "[]", "invalid length 0, expected struct Fade with 3 elements"},
      {"fade", R"({"length": 1, "shape": "Foo"})", "unknown variant `Foo`, expected one of `Linear`, `EqualPower`, `SCurve`"},
      {"fade", R"({"length": 1, "shape": "linear"})", "unknown variant `linear`, expected one of `Linear`, `EqualPower`, `SCurve`"},
      {"fade", R"({"length": 1, "shape": 5})", "invalid type: integer `5`, expected string or map"},
      {"fade", R"({"length": 1, "shape": ["Linear"]})", "invalid type: sequence, expected string or map"},
      {"fade", R"({"length": 1, "shape": {"Linear": 1}})", "invalid type: integer `1`, expected unit"},
      {"fade", R"({"length": 1, "shape": {"Linear": null, "SCurve": null}})", "invalid value: map, expected map with a single key"},
      {"fade", R"({"length": 1, "shape": {}})", "invalid value: map, expected map with a single key"},
      {"fade", R"({"length": 1, "shape": {"Nope": null}})", "unknown variant `Nope`, expected one of `Linear`, `EqualPower`, `SCurve`"},
      {"fade", R"({"length": 1, "curvature": "0"})", R"(invalid type: string "0", expected f32)"},
      {"colour", "[1, 2]", "invalid length 2, expected an array of length 3"},
      {"colour", "[1, 2, 3, 4]", "invalid length 4, expected an array of length 3"},
      {"colour", "[1, 2, 256]", "invalid value: integer `256`, expected u8"},
      {"colour", R"("red")", R"(invalid type: string "red", expected an array of length 3)"},
      {"labels", R"({"x": "y"})", R"(invalid type: string "x", expected u64)"},
      {"labels", R"({"-1": "y"})", R"(invalid type: string "-1", expected u64)"},
      {"labels", R"({"1": 1})", "invalid type: integer `1`, expected a string"},
      {"labels", "[]", "invalid type: sequence, expected a map"},
      {"gains", "[1, null]", "invalid type: unit value, expected f32"},
      {"layout", R"("Stereo")", "unknown variant `Stereo`, expected `Mono` or `Surround`"},
      {"layout", R"({"Surround": 300})", "invalid value: integer `300`, expected u8"},
      {"layout", R"({"Surround": 6})", "ok"},
      {"locked", R"("yes")", R"(invalid type: string "yes", expected a boolean)"},
      {"locked", "1", "invalid type: integer `1`, expected a boolean"},
  };
  // Proves the unchanged document valid first. Without that, an error below could come from
  // something other than the changed key.
  ASSERT_EQ(error_of<Doc>(doc("", std::nullopt)), "ok");
  for (const auto& c : cases) {
    const std::string text = doc(c.key, c.value);
    EXPECT_EQ(error_of<Doc>(text), c.expected) << text;
  }
  // The first missing key in the record's order is the one named.
  EXPECT_EQ(error_of<Doc>("{}"), "missing field `name`");
}

// The wording depends on the number of names: one stands alone, two are joined with "or", three
// are introduced by "one of", and an empty list has a sentence of its own.
TEST(JsonErrors, UnknownVariantLists) {
  const std::array<std::string_view, 1> one{"A"};
  const std::array<std::string_view, 2> two{"A", "B"};
  const std::array<std::string_view, 3> three{"A", "B", "C"};
  EXPECT_EQ(json::Error::unknown_variant("Foo", one).to_string(), "unknown variant `Foo`, expected `A`");
  EXPECT_EQ(json::Error::unknown_variant("Foo", two).to_string(), "unknown variant `Foo`, expected `A` or `B`");
  EXPECT_EQ(json::Error::unknown_variant("Foo", three).to_string(),
            "unknown variant `Foo`, expected one of `A`, `B`, `C`");
  EXPECT_EQ(json::Error::unknown_variant("Foo", {}).to_string(), "unknown variant `Foo`, there are no variants");
}

// Looks for repeated keys in small objects, nested ones and ones with many members. The position
// reported is that of the closing quote of the second key: in {"a":1,"a":2} this is column 10.
TEST(JsonParse, RepeatedKeysFailAtEveryDepth) {
  std::string big = "{";
  for (int i = 0; i < 100; ++i) big += "\"k" + std::to_string(i) + "\": " + std::to_string(i) + ", ";
  // `big` ends just before this key, and "k57" with its quotes takes five characters, hence the
  // expected column of big.size() + 5.
  const std::string big_dup = big + "\"k57\": 0}";
  const std::string big_ok = big + "\"k100\": 0}";
  std::string big_early_dup = "{";  // repeats a key that came before the object was indexed
  for (int i = 0; i < 40; ++i) big_early_dup += "\"k" + std::to_string(i) + "\": 0, ";
  // Four characters, a colon, a space, the 1 and the brace, follow the closing quote of the
  // repeated key, which gives the expected column of size() - 4.
  big_early_dup += "\"k3\": 1}";

  const std::vector<ErrorCase> cases = {
      {R"({"a":1,"a":2})", "duplicate field `a` at line 1 column 10"},
      {R"({"a":1,"b":{"c":1,"c":2}})", "duplicate field `c` at line 1 column 21"},
      {R"({"a":[1,{"b":[{"x":1,"y":2,"x":3}]}]})", "duplicate field `x` at line 1 column 30"},
      {"{\n  \"a\": {\n    \"b\": 1,\n    \"b\": 2\n  }\n}", "duplicate field `b` at line 4 column 7"},
      {R"([{"a":1},{"a":2,"a":3}])", "duplicate field `a` at line 1 column 19"},
      {R"({"unknown":{"z":null,"z":null},"tick":1,"bpm":2})", "duplicate field `z` at line 1 column 24"},
      {R"({"":1,"":2})", "duplicate field `` at line 1 column 8"},
      {R"({"\u0061":1,"a":2})", "duplicate field `a` at line 1 column 15"},
      {big_dup, "duplicate field `k57` at line 1 column " + std::to_string(big.size() + 5)},
      {big_early_dup, "duplicate field `k3` at line 1 column " + std::to_string(big_early_dup.size() - 4)},
      {big_ok, "ok"},
      {R"([{"a":1},{"a":2}])", "ok"},
      {R"({"a":{"a":{"a":1}}})", "ok"},
      {R"({"a":1,"A":2})", "ok"},
  };
  for (const auto& c : cases) {
    // The parser itself refuses the repeat, so it is found even under a key that a record reader
    // would skip.
    auto v = json::parse(c.text);
    EXPECT_EQ(v ? std::string("ok") : v.error().to_string(), c.expected) << c.text;
  }
  // Through a record reader the text is the same.
  EXPECT_EQ(error_of<TempoEvent>(R"({"tick":1,"bpm":2,"tick":3})"), "duplicate field `tick` at line 1 column 24");
}

TEST(JsonParse, SyntaxErrorsCarryTheirPosition) {
  // A pair at the exact limit: kMaxDepth open brackets are accepted, and one more fails at the
  // column of that extra bracket.
  const std::string deep_ok = std::string(json::kMaxDepth, '[') + std::string(json::kMaxDepth, ']');
  const std::string too_deep = std::string(json::kMaxDepth + 1, '[') + std::string(json::kMaxDepth + 1, ']');
  const std::vector<ErrorCase> cases = {
      {"", "syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal at line 1 column 0"},
      {"{", "syntax error while parsing object key - unexpected end of input; expected string literal at line 1 column 1"},
      {"[1,]", "syntax error while parsing value - unexpected ']'; expected '[', '{', or a literal at line 1 column 4"},
      {"{} x", "syntax error while parsing value - invalid literal; last read: '{} x'; expected end of input at line 1 column 4"},
      {"{\n\"a\": tru\n}", "syntax error while parsing value - invalid literal; last read: '\"a\": tru<U+000A>' at line 3 column 0"},
      {"1e400", "number overflow parsing '1e400' at line 1 column 5"},
      {"[1, 2\n, 3,\n  -]", "syntax error while parsing value - invalid number; expected digit after '-'; last read: '-]' at line 3 column 4"},
      {"\"\xff\"", "syntax error while parsing value - invalid string: ill-formed UTF-8 byte; last read: '\"\xff' at line 1 column 2"},
      {"{\"a\" 1}", "syntax error while parsing object separator - unexpected number literal; expected ':' at line 1 column 6"},
      {too_deep, "recursion limit exceeded at line 1 column " + std::to_string(json::kMaxDepth + 1)},
      {deep_ok, "ok"},
      {" \t\n 1 \n", "ok"},
  };
  for (const auto& c : cases) {
    auto v = json::parse(c.text);
    EXPECT_EQ(v ? std::string("ok") : v.error().to_string(), c.expected) << c.text;
  }
}

// Strings are scanned in blocks: every kind of special byte at every place around the
// block edges, checked against nlohmann's parser (accepted or not, and the decoded text).
TEST(JsonParse, StringsScannedInBlocksAgreeWithAnIndependentParser) {
  const std::vector<std::string> specials = {
      "\\\"", "\\\\", "\\n", "\\u00e9", "\\ud83c\\udfb5", "\xC3\xA9", "\xE2\x98\xBA", "\xF0\x9F\x8E\xB5",
      "\x7f", "\xff", "\xC3", "\xED\xA0\x80", std::string(1, '\0'), "\x01", "\x1f", "\\x", "\\u12",
  };
  for (const auto& special : specials) {
    // Moves the special through each place among 0 to 40 plain characters, which makes 861 texts
    // for each special. An assertion stops at the first mismatch instead of flooding the log.
    for (std::size_t len = 0; len <= 40; ++len) {
      for (std::size_t at = 0; at <= len; ++at) {
        const std::string text = "[\"" + std::string(at, 'a') + special + std::string(len - at, 'b') + "\"]";
        const auto ours = json::Document::parse(text);
        // The last argument turns exceptions off, so a refused text comes back as a discarded
        // value that can be compared with our result.
        const auto theirs = nlohmann::json::parse(text, nullptr, false);
        ASSERT_EQ(ours.has_value(), !theirs.is_discarded()) << testing::PrintToString(text);
        // Decoded texts are compared only when both parsers accepted the input; the assertion
        // above has made sure that they agree on that.
        if (ours) {
          ASSERT_EQ(ours->root().element(0).string(), theirs[0].get<std::string>());
        }
      }
    }
  }
  // A long run of plain text with one escape near the end, and one unterminated.
  const std::string long_run(1 << 20, 'x');
  // The escape comes after a mebibyte of plain text, so all of that text has to be carried over
  // into the decoded string.
  auto d = json::Document::parse("\"" + long_run + "\\t\"");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->root().string(), long_run + "\t");
  // Here the closing quote is missing, so the scan runs to the end of the input and must fail
  // there.
  EXPECT_FALSE(json::Document::parse("\"" + long_run));
}

// Decoded strings past a quarter MiB move into one mapping bounded by the text: many
// escaped strings on both sides of that switch read back as an independent parser reads
// them, through moves of the document, and a failure after the switch frees it cleanly.
TEST(JsonParse, ManyDecodedStringsAcrossTheSwitchToAMapping) {
  std::string text = "[";
  // The plain parts run from 1000 to 2800 characters, about 1.1 million in all, or over four times
  // the quarter MiB. Each string holds escapes and so needs decoding, and it ends with its own
  // number, so mixed-up strings would show.
  for (int i = 0; i < 600; ++i) {
    if (i) text += ',';
    text += '"' + std::string(static_cast<std::size_t>(i % 7) * 300 + 1000, static_cast<char>('a' + i % 26)) +
            "\\u00e9\\n" + std::to_string(i) + '"';
  }
  text += "]";
  const auto theirs = nlohmann::json::parse(text);
  auto ours = json::Document::parse(text);
  ASSERT_TRUE(ours);
  // Reading happens only after a move construction and a move assignment, so the decoded strings
  // must stay valid while their owner changes.
  json::Document moved = std::move(*ours);
  // Gives `again` a document of its own, so the assignment below has to replace live content and
  // not just fill an empty object.
  json::Document again = *json::Document::parse("[]");
  again = std::move(moved);
  for (std::size_t i = 0; i < theirs.size(); ++i) {
    ASSERT_EQ(again.root().element(i).string(), theirs[i].get<std::string>()) << i;
  }
  // Only the final bracket is cut off, so the error comes after all 600 strings have been decoded.
  EXPECT_FALSE(json::Document::parse(text.substr(0, text.size() - 1)));
}

TEST(JsonWrite, StringsAreEscapedAndAlwaysParseAgain) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain", R"("plain")"},
      {"q\"b\\s/", R"("q\"b\\s/")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\x00\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
      {"\xC3\xA9\xE2\x98\xBA\xF0\x9F\x8E\xB5", "\"\xC3\xA9\xE2\x98\xBA\xF0\x9F\x8E\xB5\""},
      // Bytes that are not UTF-8 become U+FFFD, one per byte.
      {"a\xff" "b", "\"a\xEF\xBF\xBD" "b\""},
      {"\xC3", "\"\xEF\xBF\xBD\""},
      {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},          // overlong
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // surrogate
      {"\xF4\x90\x80\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // beyond U+10FFFF
  };
  for (const auto& [in, out] : cases) {
    const std::string text = json::to_text(in);
    EXPECT_EQ(text, out);
    auto back = json::from_text<std::string>(text);
    ASSERT_TRUE(back) << back.error().to_string();
    // Replaced bytes are lost for good, so only inputs without a replacement can be compared with
    // what is read back. The others still have to parse.
    if (out.find("\xEF\xBF\xBD") == std::string::npos) {
      EXPECT_EQ(*back, in);
    }
  }
  // Keys are escaped alike.
  std::string s;
  json::Writer w(s, {.pretty = false});
  w.begin_object();
  // One key holding a quote, a newline and a byte that is not UTF-8, each of which is handled as
  // in a string value.
  w.field("a\"\n\xff", 1);
  w.end_object();
  EXPECT_EQ(s, "{\"a\\\"\\n\xEF\xBF\xBD\":1}");
}

// JSON has no notation for NaN or infinity, so such a number turns into null. That keeps the text
// valid but does not survive the trip as a plain number.
TEST(JsonWrite, NonFiniteFloatsBecomeNull) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<double> ds = {nan, inf, -inf, 1.5};
  EXPECT_EQ(json::to_text(ds, {.pretty = false}), "[null,null,null,1.5]");
  const std::vector<float> fs = {std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::infinity()};
  EXPECT_EQ(json::to_text(fs, {.pretty = false}), "[null,null]");
  // An optional reads such an entry back as absent; a plain number refuses it.
  auto opt = json::from_text<std::vector<std::optional<double>>>(json::to_text(ds));
  ASSERT_TRUE(opt);
  EXPECT_EQ(*opt, (std::vector<std::optional<double>>{std::nullopt, std::nullopt, std::nullopt, 1.5}));
  EXPECT_EQ(json::from_text<std::vector<double>>(json::to_text(ds)).error().to_string(),
            "invalid type: unit value, expected f64");
  // A value built in memory with a non-finite number writes null too.
  json::Value v = json::Value::array({nan, 2});
  std::string s;
  json::Writer w(s, {.pretty = false});
  w.value(v);
  EXPECT_EQ(s, "[null,2]");
}

TEST(JsonWrite, WidenedFloatsAndInMemoryValues) {
  EXPECT_EQ(json::to_text(0.1f), "0.1");
  // Widening formats the double equal to the float, which needs more digits to be told from its
  // neighbours.
  EXPECT_EQ(json::to_text(0.1f, {.widen_f32 = true}), "0.10000000149011612");
  // Values in memory hold floats as doubles, so the comparison below is against the widened 0.1f
  // and not against 0.1.
  const json::Value v = json::to_value(std::vector<float>{0.1f, 2.0f});
  ASSERT_TRUE(v.is_array());
  EXPECT_TRUE(v[0].is_number_float());
  EXPECT_EQ(v[0].get<double>(), static_cast<double>(0.1f));
  EXPECT_EQ(v[1].get<double>(), 2.0);
  const json::Value d = json::to_value(golden_doc());
  EXPECT_EQ(d["fade"]["curvature"].get<double>(), static_cast<double>(0.1f));
  EXPECT_EQ(d["labels"]["10"].get<std::string>(), "ten");
  EXPECT_EQ(d.begin().key(), "name");  // keys stay in the record's order
  // Narrowing brings back the same floats, because a double holds each 32-bit value exactly.
  auto back = json::from_value<Doc>(d);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, golden_doc());
}

TEST(JsonRead, FloatsAcceptAnyNumber) {
  EXPECT_EQ(*json::from_text<double>("7"), 7.0);
  EXPECT_EQ(*json::from_text<double>("-7"), -7.0);
  // -0 is read as floating point and keeps its sign. == cannot tell the two zeros apart, hence
  // signbit.
  EXPECT_TRUE(std::signbit(*json::from_text<double>("-0")));
  EXPECT_FALSE(std::signbit(*json::from_text<double>("0")));
  // The largest u64 has no exact double; both sides round to 2^64.
  EXPECT_EQ(*json::from_text<double>("18446744073709551615"), 18446744073709551615.0);
  // Too small for a 32-bit float and rounded to zero without an error; only numbers that are too
  // large are refused.
  EXPECT_EQ(*json::from_text<float>("1e-50"), 0.0f);
  EXPECT_EQ(*json::from_text<float>("3.4028235e38"), std::numeric_limits<float>::max());
  // Beyond the 32-bit range: the field's own error, never an infinite value.
  const auto beyond = [](const std::string& text) {
    auto r = json::from_text<float>(text);
    // Three outcomes: the value read, the error text if the error is marked as beyond the 32-bit
    // range, or "other". The mark is checked so that a matching text alone is not enough.
    return r ? std::string("read ") + json::format_f32(*r) : r.error().beyond_f32() ? r.error().to_string() : "other";
  };
  EXPECT_EQ(beyond("1e39"), "invalid value: floating point `1e39`, expected f32");
  EXPECT_EQ(beyond("-1e300"), "invalid value: floating point `-1e300`, expected f32");
  // The rounding edge: the largest float plus half its last step rounds to infinity
  // (ties to even), the double just below it to the largest float.
  const double edge = std::ldexp(1.0, 128) - std::ldexp(1.0, 103);
  // In numbers, the largest float is 2^128 - 2^104 and its last step is 2^104, so half a step more
  // gives 2^128 - 2^103, the first double that no longer rounds to a finite float.
  EXPECT_TRUE(beyond(json::format_f64(edge)).starts_with("invalid value: floating point"));
  EXPECT_TRUE(beyond(json::format_f64(-edge)).starts_with("invalid value: floating point"));
  // From a general document too.
  EXPECT_EQ(*json::from_value<float>(json::Value(std::nextafter(edge, 0.0))), std::numeric_limits<float>::max());
  // The same neighbour through text: the printed form has to read back to exactly that double, or
  // it could round to the wrong side of the edge.
  ASSERT_TRUE(json::from_text<float>(json::format_f64(std::nextafter(edge, 0.0))));
  EXPECT_EQ(*json::from_text<float>(json::format_f64(std::nextafter(edge, 0.0))), std::numeric_limits<float>::max());
}

// A 32-bit field holding a number beyond its range takes its default, in both forms; the
// other fields are read as they stand, and a field of another type still fails.
TEST(JsonRead, FloatFieldsBeyondTheirRangeTakeTheirDefaults) {
  // The second case shows the sources of a fallback side by side: `pan` takes the default given to
  // the reader, `taps` keeps the member's own list, `trim` becomes empty, and the absent `level`
  // takes 3. The third gives the same rules by position.
  const std::pair<std::string, Tone> cases[] = {
      {R"({"gain": 1e39, "pan": 0.25, "taps": [3], "trim": 4, "level": 9})", {1.5f, 0.25f, {3.0f}, 4.0f, 9}},
      {R"({"gain": 2, "pan": -1e39, "taps": [3, 1e39], "trim": -1e300})", {2.0f, -0.5f, {1.0f, 2.0f}, std::nullopt, 3}},
      {R"([1e39, 1e39, [1e39], 1e39, 7])", {1.5f, -0.5f, {1.0f, 2.0f}, std::nullopt, 7}},
  };
  for (const auto& [text, want] : cases) {
    auto got = json::from_text<Tone>(text);
    ASSERT_TRUE(got) << text << ": " << got.error().to_string();
    EXPECT_EQ(*got, want) << text;
  }
  // 1e39 is out of range for an integer field too, but there it is an error of type and fails the
  // record.
  auto wrong = json::from_text<Tone>(R"({"gain": 1, "taps": [], "trim": null, "level": 1e39})");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().to_string(), "invalid type: floating point `1e39`, expected u8");
}

TEST(JsonRead, MapsWithIntegerKeys) {
  using M = std::map<std::int64_t, double>;
  // The keys include the largest i64 and a negative number, so the digits and the sign both have
  // to survive as text.
  const M m = {{-5, 1.0}, {0, 2.5}, {INT64_MAX, -1.0}};
  const std::string text = json::to_text(m, {.pretty = false});
  EXPECT_EQ(text, R"({"-5":1.0,"0":2.5,"9223372036854775807":-1.0})");
  auto back = json::from_text<M>(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, m);
  EXPECT_EQ(json::from_text<M>(R"({"1x": 1})").error().to_string(), R"(invalid type: string "1x", expected i64)");
  EXPECT_EQ(json::from_text<M>(R"({"": 1})").error().to_string(), R"(invalid type: string "", expected i64)");
  // Only the writer's own digits: "07" and "7" must not both name key 7.
  EXPECT_EQ(json::from_text<M>(R"({"07": 1})").error().to_string(), R"(invalid type: string "07", expected i64)");
  EXPECT_EQ(json::from_text<M>(R"({"-0": 1})").error().to_string(), R"(invalid type: string "-0", expected i64)");
  EXPECT_EQ(json::from_text<M>(R"({"+7": 1})").error().to_string(), R"(invalid type: string "+7", expected i64)");
  EXPECT_EQ(json::from_text<M>(R"({" 7": 1})").error().to_string(), R"(invalid type: string " 7", expected i64)");
  using U = std::map<std::uint32_t, int>;
  // 4294967296 is 2^32, one past the u32 range. A key that does not fit is reported as a string of
  // the wrong type, unlike a number value that is out of range.
  EXPECT_EQ(json::from_text<U>(R"({"4294967296": 1})").error().to_string(),
            R"(invalid type: string "4294967296", expected u32)");
  // The input has 7 before 3, but the output is 3 before 7: the map sorts, so the order of the
  // text is not kept.
  auto u = json::from_text<std::map<std::uint32_t, std::int32_t>>(R"({"7": 1, "3": 2})");
  ASSERT_TRUE(u);
  EXPECT_EQ(json::to_text(*u, {.pretty = false}), R"({"3":2,"7":1})");
}

TEST(JsonRead, RecordReaderCustomFieldsAndPresence) {
  // A reader with a field of its own form, read through `with`, and presence queries.
  struct Custom {
    std::string mode;
    bool had_extra = false;
  };
  auto read_custom = [](const json::Node& v, Custom& c) -> json::Status {
    json::RecordReader r(v, "Custom", 2);
    // The callback gets the node found for the key, and the status it returns becomes that of the
    // reader. With true, a missing `mode` is reported as a missing field.
    r.with("mode", true, [&](const json::Node& x) -> json::Status {
      std::size_t i = 0;
      static constexpr std::array<std::string_view, 2> kModes{"Fast", "Slow"};
      // Passing the error on keeps its text unchanged, so "Medium" is reported with the names from
      // kModes.
      if (auto s = json::read_unit_variant(x, kModes, i); !s) return s;
      c.mode = kModes[i];
      return {};
    });
    std::int32_t extra = 0;
    r.opt("extra", extra, 0);
    // Has to follow the call for "extra" directly, because it answers for the field asked for
    // last. With only `mode` given it is false, although `mode` was there.
    c.had_extra = r.present();
    return r.status();
  };
  // Returns the error of whichever step fails first, parsing or reading. Otherwise it gives the
  // mode, with "+extra" added if that key was present.
  auto run = [&](std::string_view text) -> std::string {
    auto v = json::Document::parse(text);
    if (!v) return v.error().to_string();
    Custom c;
    auto s = read_custom(v->root(), c);
    if (!s) return s.error().to_string();
    return c.mode + (c.had_extra ? "+extra" : "");
  };
  EXPECT_EQ(run(R"({"mode": "Slow"})"), "Slow");
  EXPECT_EQ(run(R"({"extra": 3, "mode": {"Fast": null}})"), "Fast+extra");
  EXPECT_EQ(run(R"(["Fast", 1])"), "Fast+extra");
  EXPECT_EQ(run(R"(["Fast"])"), "Fast");
  EXPECT_EQ(run(R"({})"), "missing field `mode`");
  EXPECT_EQ(run(R"([])"), "invalid length 0, expected struct Custom with 2 elements");
  EXPECT_EQ(run(R"({"mode": "Medium"})"), "unknown variant `Medium`, expected `Fast` or `Slow`");
  // After the first fault later keys are not read: the first fault is the one reported.
  EXPECT_EQ(run(R"({"mode": 1, "extra": "x"})"), "invalid type: integer `1`, expected string or map");
}

// Sorted key order: of the present keys whose values fail, the smallest key's fault
// wins; a missing key is reported only when every present value reads.
TEST(JsonRead, RecordReaderSortedKeyOrder) {
  // The fields are declared as axis, size, first, second but sort as axis, first, second, size.
  // The two orders differ, so the tests can tell which one chose the fault.
  auto run = [](std::string_view text) -> std::string {
    auto v = json::Document::parse(text);
    if (!v) return v.error().to_string();
    json::RecordReader r(v->root(), "Split", 4, json::KeyOrder::Sorted);
    std::int32_t axis = 0, size = 0, first = 0, second = 0;
    r.req("axis", axis).req("size", size).req("first", first).req("second", second);
    auto s = r.status();
    // Only here is the fault known: a later call may bring one with a smaller key, so the status
    // is asked for after all four fields.
    return s ? fmt::format("{} {} {} {}", axis, size, first, second) : s.error().to_string();
  };
  EXPECT_EQ(run(R"({"second": 4, "first": 3, "size": 2, "axis": 1})"), "1 2 3 4");
  // `size` is read first and fails, but the later fault of `first` replaces it, as "first" sorts
  // before "size".
  EXPECT_EQ(run(R"({"axis": 1, "size": "s", "first": "f", "second": 4})"), "invalid type: string \"f\", expected i32");
  // `axis` and `first` are missing, yet a present value that fails goes before them; of the two
  // failing keys, "second" is the smaller.
  EXPECT_EQ(run(R"({"size": "s", "second": "x"})"), "invalid type: string \"x\", expected i32");
  EXPECT_EQ(run(R"({"first": 3, "second": 4})"), "missing field `axis`");
  EXPECT_EQ(run(R"({"first": 3, "zzz": "ignored", "size": true})"), "invalid type: boolean `true`, expected i32");
  EXPECT_EQ(run(R"([1, 2, 3])"), "invalid length 3, expected struct Split with 4 elements");
  EXPECT_EQ(run(R"([1, "s", "f", 4])"), "invalid type: string \"s\", expected i32");  // arrays: declaration order
}

TEST(JsonWrite, SortKeysOrdersEveryObject) {
  // Objects stand inside an object and inside a list, so the sort has to go through both. The
  // capital B checks that the order is by byte, where capitals come before small letters.
  auto v = json::parse(R"({"b": [{"z": 1, "a": 2}], "a": {"y": null, "x": {"d": 0, "c": 1}}, "B": 0})");
  ASSERT_TRUE(v);
  // Reorders the value in place. Only the keys of objects move; the elements of a list keep their
  // places, since their order carries meaning.
  json::sort_keys(*v);
  EXPECT_EQ(v->dump(), R"({"B":0,"a":{"x":{"c":1,"d":0},"y":null},"b":[{"a":2,"z":1}]})");
}

}  // namespace
}  // namespace zadoziv::json_sample
