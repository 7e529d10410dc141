/*
 * Builds mixer strips and their parts in memory or from JSON text, and checks their defaults,
 * their repair and their written form. Values take two routes: full_strip() and the make()
 * functions feed text() and the round-trip helpers, while strip_json() and raw literals feed
 * read_ok() and read_error(). The tests pin a division of work: reading keeps finite numbers that
 * are out of range, writing replaces or drops floats that JSON cannot express, and sanitize()
 * clamps levels and fixes slot counts. The tests share constants and helper functions but no
 * mutable state, so they can run in any order.
 */
#include "model/b64.hpp"
#include "model/mixer.hpp"
#include "model_test.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace zadoziv::mixer {
namespace {

using K = ChannelFormat::Kind;
using zadoziv::testing::read_error;
using zadoziv::testing::read_ok;
using model_test::text;

// NaN is unequal even to itself, so expectations are placed on the number that replaces it, not on
// the NaN.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// A strip object holding the nine required keys, with `changes` applied: a key given
// there replaces the default value, or is added after them; the value "-" removes it.
std::string strip_json(std::vector<std::pair<std::string, std::string>> changes = {}) {
  // Values are raw JSON fragments pasted as they stand, so a string must bring its own quotes, as
  // "\"None\"" does. A vector keeps the keys in the order listed.
  std::vector<std::pair<std::string, std::string>> keys = {
      {"volume_db", "-6"}, {"pan", "[]"},       {"mute", "false"},  {"solo", "false"},
      {"input", "\"None\""}, {"output", "\"Main\""}, {"inserts", "[]"}, {"sends", "[]"},
      {"automation_mode", "\"Read\""},
  };
  for (auto& [k, v] : changes) {
    // The match is exact, case included: "Volume_db" does not replace "volume_db" but is added as
    // a tenth key.
    auto it = std::find_if(keys.begin(), keys.end(), [&](const auto& e) { return e.first == k; });
    if (it == keys.end()) keys.emplace_back(k, v);
    else it->second = v;
  }
  std::string s = "{";
  for (const auto& [k, v] : keys) {
    // The "-" entry is skipped while writing, not erased from the list, so its position does not
    // matter.
    if (v == "-") continue;
    // A size above 1 means something already follows the opening brace. Testing the text, not the
    // loop position, keeps the commas right when the first key is removed: without volume_db the
    // text starts {"pan": with no comma before it.
    s += (s.size() > 1 ? ", \"" : "\"") + k + "\": " + v;
  }
  return s + "}";
}

// A strip with many fields moved off their defaults and every number inside the range sanitize()
// allows. Both matter: the round trips need distinctive values, and the last check of the sanitize
// test needs a strip that repair leaves alone. A change here also changes the text compared with
// mixer.json.
Mixer full_strip() {
  Mixer m = Mixer::make(K::Stereo);
  m.volume_db = -6.5f;
  m.solo = true;
  m.record_arm = true;
  m.input = Route::hardware("In 1-2");
  m.output = Route::bus(ids::BusId(12));
  Insert eq = Insert::make("eq");
  // The mixed case exercises key order: by byte value 'G' comes before 'f', so "Gain" sorts ahead
  // of "freq".
  eq.params = {{"freq", 1000.0f}, {"Gain", 3.0f}};
  m.inserts[0] = eq;
  // Slot 0 stays empty before this one, so a writer that skipped empty slots would move the send
  // to another index and be caught.
  m.sends[1] = SendSlot{Route::bus(ids::BusId(12)), -10.0f, 0.25f, false, true, false, std::nullopt};
  m.automation_mode = automation::AutomationMode::TouchLatch;
  m.trim_db = 1.5f;
  m.vca = ids::TrackId(3);
  // The other five members keep their defaults, including a y of 1 and a fifth value of 100, so
  // they are not all zero.
  m.surround = SurroundPan{.x = 0.5f};
  return m;
}

// ---------------------------------------------------------------------------
// Model operations.

TEST(Mixer, NewStrips) {
  const Mixer stereo = Mixer::make(K::Stereo);
  // The number of pan values depends on the format: stereo gets one per side, hard left and hard
  // right, mono gets a single centred one, and the surround and ambisonic formats tried here get
  // none.
  EXPECT_EQ(stereo.pan, (std::vector<float>{-1.0f, 1.0f}));
  EXPECT_EQ(Mixer::make(K::Mono).pan, std::vector<float>{0.0f});
  EXPECT_TRUE(Mixer::make(K::Surround51).pan.empty());
  EXPECT_TRUE(Mixer::make(ChannelFormat::ambisonics(1)).pan.empty());
  EXPECT_EQ(stereo.volume_db, 0.0f);
  EXPECT_EQ(stereo.trim_db, 0.0f);
  EXPECT_FALSE(stereo.mute || stereo.solo || stereo.solo_safe || stereo.record_arm || stereo.input_monitor ||
               stereo.phase_invert);
  EXPECT_EQ(stereo.input, Route::none());
  EXPECT_EQ(stereo.output, Route::main());
  EXPECT_EQ(stereo.inserts.size(), 10u);
  EXPECT_EQ(stereo.sends.size(), 10u);
  for (const auto& i : stereo.inserts) EXPECT_FALSE(i);
  for (const auto& s : stereo.sends) EXPECT_FALSE(s);
  EXPECT_EQ(stereo.automation_mode, automation::AutomationMode::Read);
  EXPECT_FALSE(stereo.vca);
  EXPECT_FALSE(stereo.surround);
}

// Repair follows two rules. A finite number outside its range moves to the nearest bound, while
// NaN or an infinity takes a fixed repair value, whatever its sign: -200 dB becomes -144, but
// minus infinity becomes 0.
TEST(Mixer, SanitizeRepairsLevelsPansAndSlots) {
  const struct {
    float in, volume, trim;
  } levels[] = {
      {1e30f * 1e10f, 0.0f, 0.0f},  // infinite: the repair value, not the bound
      {-kInf, 0.0f, 0.0f},          {kNaN, 0.0f, 0.0f},   {-200.0f, -144.0f, -144.0f},
      {30.0f, 12.0f, 24.0f},        {-500.0f, -144.0f, -144.0f}, {6.0f, 6.0f, 6.0f},
  };
  for (const auto& c : levels) {
    // One input goes into both fields because their upper bounds differ: 30 becomes 12 as a volume
    // and 24 as a trim.
    Mixer m = Mixer::make(K::Stereo);
    m.volume_db = c.in;
    m.trim_db = c.in;
    m.sanitize();
    EXPECT_EQ(m.volume_db, c.volume) << c.in;
    EXPECT_EQ(m.trim_db, c.trim) << c.in;
  }

  Mixer m = Mixer::make(K::Mono);
  // Four pans on a mono strip are one too many three times over, yet repair corrects the values
  // and keeps the count.
  m.pan = {kNaN, 3.0f, -kInf, 0.5f};
  // Twelve insert slots are cut to ten, so slot 9 survives and slot 11 is lost with its plugin.
  // The three send slots below go the other way and are padded with empty ones.
  m.inserts.resize(12);
  m.inserts[9] = Insert::make("nine");
  m.inserts[11] = Insert::make("eleven");
  m.sends.resize(3);
  // A send's level has a different repair value from the strip's volume: NaN here becomes -144,
  // the bottom of the range, where volume_db would become 0.
  m.sends[2] = SendSlot{Route::bus(ids::BusId(1)), kNaN, kNaN, false, false, true, SurroundPan{.y = kNaN}};
  m.sends[0] = SendSlot{Route::main(), 40.0f, -2.0f, false, false, true, std::nullopt};
  // Both rules meet in one value: the infinities and the NaN take their repair values, while the
  // finite 5 and -1 are clamped to 1 and 0.
  m.surround = SurroundPan{kInf, -kInf, 5.0f, -1.0f, kNaN, kInf};
  m.sanitize();
  EXPECT_EQ(m.pan, (std::vector<float>{0.0f, 1.0f, 0.0f, 0.5f}));  // count unchanged
  ASSERT_EQ(m.inserts.size(), 10u);
  EXPECT_EQ(m.inserts[9]->plugin, "nine");
  ASSERT_EQ(m.sends.size(), 10u);
  EXPECT_FALSE(m.sends[9]);
  EXPECT_EQ(m.sends[2]->level_db, -144.0f);
  EXPECT_EQ(m.sends[2]->pan, 0.0f);
  EXPECT_EQ(m.sends[2]->surround->y, 1.0f);
  EXPECT_EQ(m.sends[0]->level_db, 12.0f);
  EXPECT_EQ(m.sends[0]->pan, -1.0f);
  EXPECT_EQ(*m.surround, (SurroundPan{0.0f, 1.0f, 1.0f, 0.0f, 100.0f, -144.0f}));

  // Routes, switches and insert contents are left as they are.
  Mixer other = full_strip();
  // The copy must be taken before sanitize(), which changes the strip in place.
  const Mixer before = other;
  other.sanitize();
  EXPECT_EQ(other, before);
}

// The repair values equal the defaults, so an all-NaN pan comes back as 0, 1, 0, 0, 100, -144. The
// third row shows the clamping: the first two members stop at 1 and -1, the third at 0, the fourth
// at 1, the fifth at 100 and the sixth at 12.
TEST(SurroundPan, SanitizeTable) {
  const struct {
    SurroundPan in, want;
  } cases[] = {
      {{}, {}},
      {{kNaN, kNaN, kNaN, kNaN, kNaN, kNaN}, {0, 1, 0, 0, 100, -144}},
      {{3, -3, -1, 2, 150, 40}, {1, -1, 0, 1, 100, 12}},
      {{-kInf, kInf, kInf, -kInf, -kInf, kInf}, {0, 1, 0, 0, 100, -144}},
      {{-0.5f, 0.5f, 0.5f, 0.5f, 50, -200}, {-0.5f, 0.5f, 0.5f, 0.5f, 50, -144}},
  };
  // Each case is copied out of the const table because sanitize() modifies the object it is called
  // on.
  for (auto c : cases) {
    c.in.sanitize();
    EXPECT_EQ(c.in, c.want);
  }
}

TEST(Insert, NewAndStateBytes) {
  Insert i = Insert::make("builtin.eq");
  EXPECT_EQ(i.plugin, "builtin.eq");
  EXPECT_EQ(i.preset, "<factory default>");
  EXPECT_TRUE(i.active);
  EXPECT_FALSE(i.bypass);
  EXPECT_TRUE(i.params.empty());
  EXPECT_FALSE(i.state);
  EXPECT_FALSE(i.sample);

  // Four bytes become eight characters: three fill the group "AAEC", and the remaining 255 gives
  // "/w" plus two padding signs.
  const std::vector<std::uint8_t> blob{0, 1, 2, 255};
  i.set_state_bytes(blob);
  ASSERT_TRUE(i.state);
  // The first star opens the optional, the second reaches the text held by the shared object
  // inside it.
  EXPECT_EQ(**i.state, "AAEC/w==");
  EXPECT_NE(text(i).find("\"state\": \"AAEC/w==\""), std::string::npos);
  // Empty bytes clear the state altogether, so the key disappears from the text. Reading "state":
  // "" is different: it leaves a state that is present and empty.
  i.set_state_bytes({});
  EXPECT_FALSE(i.state);
  EXPECT_EQ(text(i).find("state"), std::string::npos);
}

TEST(Insert, CopiesShareTheSavedState) {
  Mixer a = Mixer::make(K::Stereo);
  a.inserts[0] = Insert::make("big");
  // 65536 bytes encode to 4 * 21846 = 87384 characters, the kind of text that would be costly to
  // duplicate with every strip copy.
  a.inserts[0]->set_state_bytes(std::vector<std::uint8_t>(1 << 16, 7));
  const Mixer b = a;
  EXPECT_TRUE(a.inserts[0]->state->shares_with(*b.inserts[0]->state));
  a.volume_db = -3;  // an edit elsewhere in the strip copies no state
  EXPECT_TRUE(a.inserts[0]->state->shares_with(*b.inserts[0]->state));
  // New bytes must go into a new text. Overwriting the shared one would change b as well.
  a.inserts[0]->set_state_bytes(std::vector<std::uint8_t>{1});
  EXPECT_EQ(**a.inserts[0]->state, "AQ==");
  // Comparing inside EXPECT_TRUE keeps two 87384-character strings out of the failure message.
  EXPECT_TRUE(**b.inserts[0]->state == b64::encode(std::vector<std::uint8_t>(1 << 16, 7)));  // the copy keeps its state
}

// ---------------------------------------------------------------------------
// JSON: golden files and round trips.

TEST(MixerJson, GoldenFilesShowTheKeyOrder) {
  // Stored text catches what a round trip cannot: if the writer and the reader both rename a key,
  // they still agree with each other but not with the file.
  model_test::expect_golden(full_strip(), "mixer.json");

  Insert ins = Insert::make("clap:com.example.sampler");
  ins.params = {{"a", -2.5f}, {"B", 0.1f}};
  ins.bypass = true;
  ins.active = false;
  ins.preset = "Kit 1";
  // State and sample are left out of the text when absent, so both are set here to bring all seven
  // keys of an insert into the golden file.
  ins.set_state_bytes(std::vector<std::uint8_t>{0, 1, 2, 255});
  ins.sample = ids::SourceId(5);
  model_test::expect_golden(ins, "insert.json");

  model_test::expect_golden(SendSlot{Route::main(), -144.0f, -1.0f, true, false, true,
                                     SurroundPan{-0.75f, 0.5f, 1.0f, 0.25f, 50.0f, -6.0f}},
                            "send.json");
  model_test::expect_golden(Bus{ids::BusId(7), "Verb", K::Stereo}, "bus.json");
  // 65535 is the largest first channel the reader accepts, since the field is a u16.
  model_test::expect_golden(OutputPath{"Out 1-16", 65535, ChannelFormat::ambisonics(3)}, "output_path.json");
}

TEST(MixerJson, WriteReadWriteIsByteIdentical) {
  model_test::expect_byte_identical_round_trip(full_strip());
  model_test::expect_byte_identical_round_trip(Mixer::make(K::Surround71));
  Mixer odd = full_strip();
  odd.inserts.resize(3);  // slot counts other than ten are written as held
  odd.sends.clear();
  // None of these three has an exact binary form, so the writer must give enough digits to get the
  // same float back. Three pans on a stereo strip also show that reading does not adjust the
  // count.
  odd.pan = {0.1f, -0.3f, 1e-7f};
  model_test::expect_byte_identical_round_trip(odd);
  // UINT64_MAX would come back changed if the id passed through a double, which rounds it to 2^64.
  // The quotes in the hardware name need escaping.
  for (const auto& r : {Route::none(), Route::main(), Route::bus(ids::BusId(UINT64_MAX)), Route::hardware("A \"b\"")})
    model_test::expect_byte_identical_round_trip(r);
  model_test::expect_byte_identical_round_trip(Insert{});
  model_test::expect_byte_identical_round_trip(SurroundPan{});
  model_test::expect_byte_identical_round_trip(Bus{ids::BusId(0), "", ChannelFormat::ambisonics(0)});
}

// A strip holding floats with no JSON number form writes text that reads back: each
// such value is written as its repair value.
TEST(MixerJson, NonFiniteValuesAreWrittenAsTheirRepairValues) {
  Mixer m = full_strip();
  m.volume_db = kNaN;
  m.trim_db = -kInf;
  m.pan = {kInf, kNaN};
  m.sends[1]->level_db = kNaN;
  m.sends[1]->pan = kInf;
  m.sends[1]->surround = SurroundPan{kNaN, kNaN, kNaN, kNaN, kNaN, kNaN};
  m.surround = SurroundPan{kInf, kInf, kInf, kInf, kInf, kInf};
  // A plugin parameter has no repair value, so a non-finite one is dropped from the text with its
  // key.
  m.inserts[0]->params["nan"] = kNaN;
  m.inserts[0]->params["inf"] = -kInf;
  const std::string t = text(m);
  auto back = json::from_text<Mixer>(t);
  ASSERT_TRUE(back) << back.error().to_string() << "\n" << t;
  EXPECT_EQ(back->volume_db, 0.0f);
  EXPECT_EQ(back->trim_db, 0.0f);
  EXPECT_EQ(back->pan, (std::vector<float>{0.0f, 0.0f}));
  EXPECT_EQ(back->sends[1]->level_db, -144.0f);
  EXPECT_EQ(back->sends[1]->pan, 0.0f);
  EXPECT_EQ(*back->sends[1]->surround, SurroundPan{});
  EXPECT_EQ(*back->surround, SurroundPan{});
  // The two left are "freq" and "Gain" from full_strip().
  EXPECT_EQ(back->inserts[0]->params.size(), 2u);  // the non-finite entries are left out
  Mixer repaired = m;
  repaired.sanitize();
  // sanitize() does not touch insert contents, so the two entries the writer dropped are erased by
  // hand before the comparison.
  repaired.inserts[0]->params.erase("nan");
  repaired.inserts[0]->params.erase("inf");
  Mixer back_repaired = *back;
  back_repaired.sanitize();
  // Writing, reading and then repairing must end at the same strip as repairing the original
  // directly.
  EXPECT_EQ(back_repaired, repaired);
}

// ---------------------------------------------------------------------------
// JSON: reading.

TEST(MixerJson, StripWithOnlyRequiredKeys) {
  const Mixer m = read_ok<Mixer>(strip_json());
  EXPECT_EQ(m.volume_db, -6.0f);
  EXPECT_FALSE(m.solo_safe || m.record_arm || m.input_monitor || m.phase_invert);
  EXPECT_EQ(m.trim_db, 0.0f);
  EXPECT_FALSE(m.vca);
  EXPECT_FALSE(m.surround);
  // An empty list stays empty on reading; it is sanitize() that brings the slots up to ten.
  EXPECT_TRUE(m.inserts.empty());
  const std::string t = text(m);
  // A strip writes an absent vca or surround as null, unlike an insert, which omits its absent
  // state and sample.
  EXPECT_NE(t.find("\"vca\": null"), std::string::npos);
  EXPECT_NE(t.find("\"surround\": null"), std::string::npos);
  EXPECT_NE(t.find("\"phase_invert\": false"), std::string::npos);
}

TEST(MixerJson, StripReadTable) {
  EXPECT_EQ(read_ok<Mixer>(strip_json({{"inserts", "[null, null]"}})).inserts.size(), 2u);
  EXPECT_EQ(read_ok<Mixer>(strip_json({{"output", R"({"Bus": 4})"}})).output, Route::bus(ids::BusId(4)));
  EXPECT_EQ(read_ok<Mixer>(strip_json({{"vca", "null"}})).vca, std::nullopt);
  EXPECT_EQ(read_ok<Mixer>(strip_json({{"vca", "3"}})).vca, ids::TrackId(3));
  EXPECT_NE(text(read_ok<Mixer>(strip_json({{"vca", "3"}}))).find("\"vca\": 3"), std::string::npos);
  // "Volume_db" is an unknown key because of its capital, so it is ignored, even though its string
  // value would be refused for a level.
  const Mixer wild = read_ok<Mixer>(strip_json({{"volume_db", "30"}, {"trim_db", "-500"}, {"Volume_db", "\"x\""}}));
  EXPECT_EQ(wild.volume_db, 30.0f);  // read unchanged; repair clamps later
  EXPECT_EQ(wild.trim_db, -500.0f);
  auto sends = read_ok<Mixer>(strip_json({{"sends", R"([null, {"target": "Main", "level_db": 0, "pan": 0, "mute": false, "pre_fader": true}])"}}));
  ASSERT_EQ(sends.sends.size(), 2u);
  EXPECT_FALSE(sends.sends[0]);
  // The send gives no follow_main_pan, and a missing one reads as true.
  EXPECT_TRUE(sends.sends[1]->follow_main_pan);

  // The array form: 13 values at least.
  const std::string a13 = R"([0, [0], true, false, false, false, false, false, "None", "Main", [], [], "Off"])";
  // Values are matched by position, so the switches an object may omit must be present here. Just
  // the last three, trim_db, vca and surround, can be left off: 16 - 3 = 13.
  const Mixer arr = read_ok<Mixer>(a13);
  EXPECT_TRUE(arr.mute);
  EXPECT_EQ(arr.automation_mode, automation::AutomationMode::Off);
  EXPECT_FALSE(arr.vca);
  EXPECT_EQ(read_error<Mixer>(R"([0, [0], true, false, false, false, false, false, "None", "Main", [], []])"),
            "invalid length 12, expected struct Mixer with 16 elements");
}

// Messages are compared in full, so their wording is part of what is tested. "Invalid type"
// reports the wrong kind of JSON value; "invalid value" reports the right kind out of range, such
// as -1 for an unsigned id.
TEST(MixerJson, StripErrorTexts) {
  const struct {
    std::string json;
    const char* error;
  } cases[] = {
      {strip_json({{"pan", "0"}}), "invalid type: integer `0`, expected a sequence"},
      {strip_json({{"pan", R"(["a"])"}}), "invalid type: string \"a\", expected f32"},
      {strip_json({{"output", "null"}}), "invalid type: unit value, expected string or map"},
      {strip_json({{"sends", R"([{"level_db": 0, "pan": 0, "mute": false, "pre_fader": true}])"}}),
       "missing field `target`"},
      {strip_json({{"automation_mode", "-"}}), "missing field `automation_mode`"},
      {strip_json({{"volume_db", "-"}, {"Volume_db", "0"}}), "missing field `volume_db`"},
      {strip_json({{"mute", "-"}}), "missing field `mute`"},
      {strip_json({{"vca", "-1"}}), "invalid value: integer `-1`, expected u64"},
      {strip_json({{"inserts", "{}"}}), "invalid type: map, expected a sequence"},
      {strip_json({{"automation_mode", R"("read")"}}),
       "unknown variant `read`, expected one of `Off`, `Read`, `Touch`, `Latch`, `TouchLatch`, `Write`, `Trim`"},
      {"\"strip\"", "invalid type: string \"strip\", expected struct Mixer"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_error<Mixer>(c.json), c.error) << c.json;
}

TEST(MixerJson, InsertReadTable) {
  const Insert only = read_ok<Insert>(R"({"plugin": "eq"})");
  EXPECT_TRUE(only.params.empty());
  EXPECT_FALSE(only.bypass);
  EXPECT_TRUE(only.active);
  EXPECT_EQ(only.preset, "");  // not "<factory default>"
  EXPECT_FALSE(only.state);
  EXPECT_FALSE(only.sample);
  EXPECT_EQ(text(only),
            "{\n  \"plugin\": \"eq\",\n  \"params\": {},\n  \"bypass\": false,\n  \"active\": true,\n  \"preset\": \"\"\n}");

  // 1e39 exceeds the largest float, about 3.4e38, so it would turn into an infinity. Such entries
  // and nulls are dropped without an error, whereas a string or boolean is refused in the table
  // below.
  EXPECT_TRUE(read_ok<Insert>(R"({"plugin": "eq", "params": {"a": null, "b": 1e39, "c": -1e39}})").params.empty());
  EXPECT_EQ(read_ok<Insert>(R"({"plugin": "eq", "params": {"a": 0.5}})").params.at("a"), 0.5f);
  EXPECT_EQ(read_ok<Insert>(R"({"plugin": "eq", "params": {"a": 3}})").params.at("a"), 3.0f);
  const Insert ordered = read_ok<Insert>(R"({"plugin": "p", "params": {"zeta": 1, "Alpha": 2, "beta": 3, "_x": 4}})");
  {
    const std::string t = text(ordered);
    EXPECT_LT(t.find("Alpha"), t.find("_x"));  // byte order: 'A' < '_' < 'b' < 'z'
    EXPECT_LT(t.find("_x"), t.find("beta"));
    EXPECT_LT(t.find("beta"), t.find("zeta"));
  }

  // An explicit null reads the same as a missing key, and neither is written back.
  const Insert null_state = read_ok<Insert>(R"({"plugin": "eq", "state": null, "sample": null})");
  EXPECT_FALSE(null_state.state);
  EXPECT_EQ(text(null_state).find("state"), std::string::npos);
  const Insert empty_state = read_ok<Insert>(R"({"plugin": "eq", "state": ""})");
  ASSERT_TRUE(empty_state.state);
  EXPECT_EQ(**empty_state.state, "");
  EXPECT_NE(text(empty_state).find("\"state\": \"\""), std::string::npos);
  EXPECT_EQ(**read_ok<Insert>(R"({"plugin": "eq", "state": "not base64!"})").state, "not base64!");  // unchecked
  const Insert sample = read_ok<Insert>(R"({"plugin": "sampler", "sample": 5})");
  EXPECT_EQ(sample.sample, ids::SourceId(5));
  EXPECT_NE(text(sample).find("\"sample\": 5"), std::string::npos);

  // Array form: at least the first value; "params" keeps its rule there too.
  EXPECT_EQ(read_ok<Insert>(R"(["eq"])").plugin, "eq");
  // The null entry is dropped and "b" is kept, hence a size of 1.
  EXPECT_EQ(read_ok<Insert>(R"(["eq", {"a": null, "b": 1}])").params.size(), 1u);
  EXPECT_EQ(read_ok<Insert>(R"(["eq", {}, true, false, "p", "AA==", 9])").sample, ids::SourceId(9));

  const struct {
    const char* json;
    const char* error;
  } errors[] = {
      {R"({"plugin": "eq", "params": {"a": "1"}})", "invalid type: string \"1\", expected f32"},
      {R"({"plugin": "eq", "params": {"a": true}})", "invalid type: boolean `true`, expected f32"},
      {R"({"plugin": "eq", "params": [1]})", "invalid type: sequence, expected a map"},
      {R"({"plugin": "eq", "sample": -1})", "invalid value: integer `-1`, expected u64"},
      {R"({"plugin": "eq", "preset": null})", "invalid type: unit value, expected a string"},
      {R"({"plugin": "eq", "bypass": null})", "invalid type: unit value, expected a boolean"},
      {R"({"params": {}})", "missing field `plugin`"},
      {"[]", "invalid length 0, expected struct Insert with 7 elements"},
      {"7", "invalid type: integer `7`, expected struct Insert"},
  };
  for (const auto& c : errors) EXPECT_EQ(read_error<Insert>(c.json), c.error) << c.json;
}

TEST(MixerJson, SendAndSurroundReadTable) {
  // Five keys are required in a send; follow_main_pan and surround are optional.
  const SendSlot s = read_ok<SendSlot>(R"({"target": {"Bus": 2}, "level_db": 40, "pan": 0, "mute": false, "pre_fader": false})");
  EXPECT_TRUE(s.follow_main_pan);
  EXPECT_EQ(s.level_db, 40.0f);  // beyond the model's range, read unchanged
  EXPECT_FALSE(s.surround);
  EXPECT_NE(text(s).find("\"surround\": null"), std::string::npos);
  EXPECT_FALSE(read_ok<SendSlot>(R"({"target": "Main", "level_db": 0, "pan": 0, "mute": false, "pre_fader": true, "surround": null})").surround);
  EXPECT_EQ(read_ok<SendSlot>(R"(["Main", -3, 0.5, true, false])").level_db, -3.0f);
  EXPECT_EQ(read_error<SendSlot>(R"({"target": "Main", "level_db": 0, "pan": 0, "mute": false})"),
            "missing field `pre_fader`");
  // Four values stop short of pre_fader, the last required one, so the array form fails where the
  // object form reports the missing name.
  EXPECT_EQ(read_error<SendSlot>(R"(["Main", -3, 0.5, true])"),
            "invalid length 4, expected struct SendSlot with 7 elements");
  // Null stands for an empty slot inside a strip's list, but it is not a send by itself.
  EXPECT_EQ(read_error<SendSlot>("null"), "invalid type: unit value, expected struct SendSlot");

  EXPECT_EQ(read_ok<SurroundPan>("{}"), SurroundPan{});
  // Every member has a default, so even an empty array is complete.
  EXPECT_EQ(read_ok<SurroundPan>("[]"), (SurroundPan{0, 1, 0, 0, 100, -144}));
  EXPECT_EQ(read_ok<SurroundPan>("[0.5]"), SurroundPan{.x = 0.5f});
  EXPECT_EQ(read_ok<SurroundPan>(R"({"x": 1})").x, 1.0f);
  EXPECT_EQ(read_ok<SurroundPan>(R"({"x": 3})").x, 3.0f);
  // Surplus array values are an error, although unknown object keys are ignored.
  EXPECT_EQ(read_error<SurroundPan>("[1, 2, 3, 4, 5, 6, 7]"), "invalid length 7, expected fewer elements in array");
  EXPECT_EQ(read_error<SurroundPan>(R"({"x": "0"})"), "invalid type: string \"0\", expected f32");
  EXPECT_EQ(read_error<SurroundPan>("1"), "invalid type: integer `1`, expected struct SurroundPan");
}

// None and Main carry no value, so they can be a bare string or a single key holding null. Bus and
// Hardware carry one and need the object form.
TEST(MixerJson, RouteTable) {
  const struct {
    const char* json;
    std::optional<Route> want;
    const char* error;
  } cases[] = {
      {R"("None")", Route::none(), ""},
      {R"("Main")", Route::main(), ""},
      {R"({"Main": null})", Route::main(), ""},
      {R"({"None": null})", Route::none(), ""},
      {R"({"Bus": 12})", Route::bus(ids::BusId(12)), ""},
      {R"({"Bus": 18446744073709551615})", Route::bus(ids::BusId(UINT64_MAX)), ""},
      {R"({"Hardware": "Out 3-4"})", Route::hardware("Out 3-4"), ""},
      {R"({"Bus": -1})", std::nullopt, "invalid value: integer `-1`, expected u64"},
      {R"("Bus")", std::nullopt, "invalid type: unit variant, expected newtype variant"},
      {R"("Hardware")", std::nullopt, "invalid type: unit variant, expected newtype variant"},
      {R"({"Hardware": 3})", std::nullopt, "invalid type: integer `3`, expected a string"},
      {R"({"Main": 1})", std::nullopt, "invalid type: integer `1`, expected unit"},
      {R"({"Main": null, "None": null})", std::nullopt, "invalid value: map, expected map with a single key"},
      {R"("main")", std::nullopt, "unknown variant `main`, expected one of `None`, `Main`, `Bus`, `Hardware`"},
      {"null", std::nullopt, "invalid type: unit value, expected string or map"},
      {"1", std::nullopt, "invalid type: integer `1`, expected string or map"},
      {"[\"Main\"]", std::nullopt, "invalid type: sequence, expected string or map"},
  };
  for (const auto& c : cases) {
    // A case with a wanted route must read successfully; the others must fail with the exact
    // message.
    if (c.want) EXPECT_EQ(read_ok<Route>(c.json), *c.want) << c.json;
    else EXPECT_EQ(read_error<Route>(c.json), c.error) << c.json;
  }
  EXPECT_EQ(text(Route::hardware("Out 3-4")), "{\n  \"Hardware\": \"Out 3-4\"\n}");
  EXPECT_EQ(text(Route::main()), "\"Main\"");
}

TEST(MixerJson, BusAndOutputPathTable) {
  const Bus b = read_ok<Bus>(R"({"id": 7, "name": "Verb", "format": "Stereo"})");
  EXPECT_EQ(b, (Bus{ids::BusId(7), "Verb", K::Stereo}));
  EXPECT_EQ(read_ok<Bus>(R"({"format": "Stereo", "extra": 1, "name": "Verb", "id": 7})"), b);
  // Writing restores the fixed key order and loses the unknown key, so both texts match.
  EXPECT_EQ(text(read_ok<Bus>(R"({"format": "Stereo", "extra": 1, "name": "Verb", "id": 7})")), text(b));
  EXPECT_EQ(read_ok<Bus>(R"([7, "Verb", "Stereo"])"), b);
  EXPECT_EQ(read_ok<Bus>(R"({"id": 7, "name": "A", "format": {"Ambisonics": 3}})").format, ChannelFormat::ambisonics(3));
  EXPECT_EQ(read_ok<OutputPath>(R"({"name": "Out", "first_channel": 65535, "format": "Mono"})").first_channel, 65535);

  const struct {
    const char* json;
    const char* error;
  } buses[] = {
      {R"({"id": 7, "name": "Verb"})", "missing field `format`"},
      {R"([7, "Verb"])", "invalid length 2, expected struct Bus with 3 elements"},
      {R"([7, "Verb", "Stereo", 1])", "invalid length 4, expected fewer elements in array"},
      {R"({"id": 7, "name": "Verb", "format": "stereo"})", nullptr},
      {R"({"id": 7, "name": 7, "format": "Stereo"})", "invalid type: integer `7`, expected a string"},
      {R"("Verb")", "invalid type: string \"Verb\", expected struct Bus"},
  };
  for (const auto& c : buses) {
    const std::string e = read_error<Bus>(c.json);
    // A null error marks the case where just the start of the message is checked, leaving the list
    // of format names after it open.
    if (c.error) EXPECT_EQ(e, c.error) << c.json;
    else EXPECT_TRUE(e.starts_with("unknown variant `stereo`")) << e;
  }
  const struct {
    const char* json;
    const char* error;
  } outputs[] = {
      {R"({"name": "Out", "first_channel": 65536, "format": "Mono"})", "invalid value: integer `65536`, expected u16"},
      {R"({"name": "Out", "first_channel": -1, "format": "Mono"})", "invalid value: integer `-1`, expected u16"},
      {R"({"name": "Out", "first_channel": 2.0, "format": "Mono"})", "invalid type: floating point `2.0`, expected u16"},
      {R"({"name": "Out", "format": "Mono"})", "missing field `first_channel`"},
      {R"({"name": "Out", "first_channel": 0, "format": {"Stereo": 1}})", "invalid type: integer `1`, expected unit"},
      {"[]", "invalid length 0, expected struct OutputPath with 3 elements"},
      {"false", "invalid type: boolean `false`, expected struct OutputPath"},
  };
  // The limits of u16 are strict: 65536 is one too many, and 2.0 is refused for being a floating
  // point number although its value is whole.
  for (const auto& c : outputs) EXPECT_EQ(read_error<OutputPath>(c.json), c.error) << c.json;
}

}  // namespace
}  // namespace zadoziv::mixer
