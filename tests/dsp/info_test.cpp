// Parameter descriptions: clamping, readouts, JSON form and the enumeration texts.
// g++ 12 at -O3 reports a false -Wrestrict inside std::string assignments here (GCC bug 105329).
#pragma GCC diagnostic ignored "-Wrestrict"
#include "dsp/info.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>

namespace zadoziv::dsp {
namespace {

// Builds a ParamInfo whose id is fixed to "p" and name to "P", leaving the taper at its default.
// The tests below use it to probe clamping, readouts and JSON, and overwrite single fields where
// the fixed ones will not do, as the lookup test must to tell two parameters apart.
ParamInfo param(Unit unit, float min, float max, float def, std::vector<std::string> choices = {}) {
  ParamInfo p;
  p.id = "p";
  p.name = "P";
  p.min = min;
  p.max = max;
  p.default_value = def;
  p.unit = unit;
  p.choices = std::move(choices);
  return p;
}

TEST(ParamInfo, FormatByUnit) {
  const std::vector<std::string> four = {"A", "B", "C", "D"};
  struct Case {
    ParamInfo p;
    float value;
    const char* text;
  };
  // Several rows sit on both sides of a limit. 999.96 Hz reads "1000.0 Hz" because the change to
  // kHz depends on the value itself, not on its rounded text. Choice 3.6 would round to 4 but is
  // held to 3, giving "D", and NAN falls back to the default 1, giving "B".
  const std::vector<Case> cases = {
      {param(Unit::Db, -96, 24, 0), -96.0f, "-inf dB"},
      {param(Unit::Db, -96, 24, 0), -95.9f, "-inf dB"},
      {param(Unit::Db, -96, 24, 0), -95.8f, "-95.8 dB"},
      {param(Unit::Db, -96, 24, 0), -12.0f, "-12.0 dB"},
      {param(Unit::Hz, 20, 20000, 1000), 999.96f, "1000.0 Hz"},
      {param(Unit::Hz, 20, 20000, 1000), 1000.0f, "1.00 kHz"},
      {param(Unit::Hz, 20, 20000, 1000), 18000.0f, "18.00 kHz"},
      {param(Unit::Hz, 20, 20000, 1000), 5.0f, "20.0 Hz"},  // clamped first
      {param(Unit::Percent, 0, 100, 0), 50.0f, "50%"},
      {param(Unit::Percent, 0, 100, 0), 12.5f, "12.5%"},
      {param(Unit::Percent, 0, 100, 0), 0.1f, "0.1%"},
      {param(Unit::None, 0, 10, 1), 0.125f, "0.12"},  // an exact half goes to even
      {param(Unit::None, 0, 10, 1), 0.375f, "0.38"},
      {param(Unit::Ms, 0, 1000, 0), 12.34f, "12.3 ms"},
      {param(Unit::Ratio, 1, 20, 4), 4.0f, "4.0:1"},
      {param(Unit::Semitones, -24, 24, 0), -12.0f, "-12 st"},
      {param(Unit::Cents, -100, 100, 0), 7.5f, "7.5 ct"},
      {param(Unit::Seconds, 0, 10, 1), 1.234f, "1.23 s"},
      {param(Unit::Toggle, 0, 1, 0), 0.5f, "On"},
      {param(Unit::Toggle, 0, 1, 0), 0.49f, "Off"},
      {param(Unit::Choice, 0, 3, 1, four), 3.6f, "D"},
      {param(Unit::Choice, 0, 3, 1, four), NAN, "B"},
      {param(Unit::Choice, 0, 5, 1, four), 5.0f, "5"},  // past the names: the number
  };
  for (const auto& c : cases) EXPECT_EQ(c.p.format(c.value), c.text) << c.value;
}

TEST(ParamInfo, ClampRules) {
  const auto db = param(Unit::Db, -24, 24, 3);
  // NaN has no place in the range, so the default stands in for it, while infinities go to the
  // nearer limit.
  EXPECT_EQ(db.clamp(NAN), 3.0f);
  EXPECT_EQ(db.clamp(1e30f), 24.0f);
  EXPECT_EQ(db.clamp(-INFINITY), -24.0f);
  EXPECT_EQ(db.clamp(0.5f), 0.5f);
  const auto toggle = param(Unit::Toggle, 0, 1, 0);
  EXPECT_EQ(toggle.clamp(0.5f), 1.0f);
  EXPECT_EQ(toggle.clamp(0.49f), 0.0f);
  const auto choice = param(Unit::Choice, 0, 5, 0);
  // A half rounds up here, 2.5 to 3, unlike the readout of 0.125, where the half goes to even.
  EXPECT_EQ(choice.clamp(2.5f), 3.0f);
  EXPECT_EQ(choice.clamp(-3.0f), 0.0f);
  // Rounding cannot leave the range: 0.6 .. 2.4 rounds 2.4 to 2, 0.6 to 1.
  const auto odd = param(Unit::Choice, 0.6f, 2.4f, 1);
  // The limit is applied before rounding: 0 becomes 0.6 and then 1, and 9 becomes 2.4 and then 2.
  EXPECT_EQ(odd.clamp(0.0f), 1.0f);
  EXPECT_EQ(odd.clamp(9.0f), 2.0f);
}

TEST(ParamInfo, JsonFormListsKeysAlphabeticallyWithWidenedValues) {
  auto p = param(Unit::None, 0.3f, 2, 0.707f);
  p.id = "q";
  p.name = "Q";
  p.taper = Taper::Log;
  const auto j = to_json(p);
  // Comparing the whole string pins the key order and the digits. The float 0.707f is widened to
  // double, so its nearest float value shows as 0.7070000171661377.
  EXPECT_EQ(j.dump(),
            R"({"choices":[],"default":0.7070000171661377,"id":"q","max":2.0,"min":0.30000001192092896,"name":"Q","taper":"Log","unit":"None"})");
  auto c = param(Unit::Choice, 0, 1, 0, {"Off", "On"});
  EXPECT_EQ(to_json(c)["choices"], nlohmann::ordered_json::array({"Off", "On"}));
}

TEST(Descriptions, TextsAndLookup) {
  // Walking the tables themselves means an entry added later is tested for its round trip too.
  for (const auto& t : CATEGORY_TEXTS) EXPECT_EQ(category_from_text(to_text(t.value)), t.value);
  for (const auto& t : UNIT_TEXTS) EXPECT_EQ(unit_from_text(to_text(t.value)), t.value);
  EXPECT_EQ(to_text(Category::PitchShift), "PitchShift");
  EXPECT_EQ(to_text(Taper::Log), "Log");
  // The lookup is case-sensitive: the unit's text is "Db".
  EXPECT_FALSE(unit_from_text("db").has_value());

  PluginInfo info;
  info.params = {param(Unit::Db, 0, 1, 0), param(Unit::Hz, 0, 1, 0)};
  info.params[1].id = "f";
  // Comparing addresses proves that the lookup returns the element inside info.params and not a
  // copy, so the pointer lasts only as long as that vector's storage.
  EXPECT_EQ(info.param("p"), &info.params[0]);
  EXPECT_EQ(info.param("f"), &info.params[1]);
  EXPECT_EQ(info.param("F"), nullptr);
}

}  // namespace
}  // namespace zadoziv::dsp
