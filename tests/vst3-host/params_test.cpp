// Parameter descriptions from a controller: switches, lists with and without texts,
// continuous ranges with their taper and unit, fallbacks, and the parameters left out.
#include "vst3_helpers.hpp"

#include <cmath>

namespace zadoziv::vst3_host {
namespace {

namespace tv = testing::vst3;
using dsp::Taper;
using dsp::Unit;

class Vst3Params : public tv::PluginTest {};

TEST_F(Vst3Params, TheShapesOfTheParamsClass) {
  const dsp::PluginInfo* info = registry::plugin_info(tv::id_of(tv::Params));
  ASSERT_NE(info, nullptr);
  // One expected row: the values a host user would see, so min, max and def are plain values and
  // not the normalized 0 to 1 that the controller stores.
  struct Want {
    std::string id, name;
    float min, max, def;
    Unit unit;
    Taper taper;
    std::vector<std::string> choices;
  };
  // The rows follow the controller's own order, in which the left-out ids 20 to 22 stand between 8
  // and 9. Id 4 has 200 steps and still counts as continuous. Id 7 has no title, so its name is
  // made from its id. Id 8 reports the same plain value everywhere and falls back to 0 to 1. Id 9
  // maps its default 0.9 to 50, which is held to the maximum of 10.
  const std::vector<Want> want{
      {"1", "Switch", 0, 1, 1, Unit::Toggle, Taper::Linear, {}},
      {"2", "List", 0, 3, 2, Unit::Choice, Taper::Linear, {"low", "mid", "high", "max"}},
      {"3", "Blank list", 0, 2, 0, Unit::Choice, Taper::Linear, {"0", "1", "2"}},
      {"4", "Fine", 0, 1, 0.25f, Unit::None, Taper::Linear, {}},
      {"5", "Freq", 20, 20000, static_cast<float>(20.0 * std::pow(1000.0, 0.5)), Unit::Hz, Taper::Log, {}},
      {"6", "Lin freq", 20, 20000, 10010, Unit::Db, Taper::Linear, {}},
      {"7", "Param 7", 0, 10, 5, Unit::None, Taper::Linear, {}},
      {"8", "Flat", 0, 1, 0.3f, Unit::Percent, Taper::Linear, {}},
      {"9", "Over", 0, 10, 10, Unit::Ms, Taper::Linear, {}},
  };
  // This has to stop the test on a mismatch, since the loop below indexes params by the size of
  // want.
  ASSERT_EQ(info->params.size(), want.size()) << "read-only, hidden and bypass parameters are left out";
  for (std::size_t i = 0; i < want.size(); ++i) {
    const dsp::ParamInfo& p = info->params[i];
    const Want& w = want[i];
    EXPECT_EQ(p.id, w.id);
    EXPECT_EQ(p.name, w.name) << w.id;
    EXPECT_FLOAT_EQ(p.min, w.min) << w.id;
    EXPECT_FLOAT_EQ(p.max, w.max) << w.id;
    EXPECT_FLOAT_EQ(p.default_value, w.def) << w.id;
    EXPECT_EQ(p.unit, w.unit) << w.id;
    EXPECT_EQ(p.taper, w.taper) << w.id;
    EXPECT_EQ(p.choices, w.choices) << w.id;
  }
  EXPECT_EQ(info->name, "ZT Params");
  EXPECT_EQ(info->short_name, "ZT Param");
  // Compares addresses, not contents: a second lookup must hand back the same object.
  EXPECT_EQ(registry::plugin_info(tv::id_of(tv::Params)), info) << "built once";
}

TEST_F(Vst3Params, UnitTexts) {
  // Case does not matter, but only whole known texts count: "kHz" must not pass for Hz, as its
  // values would be off by a factor of 1000. The last entry checks that bytes outside ASCII fall
  // through to None.
  const std::vector<std::pair<std::string, Unit>> cases{
      {"db", Unit::Db},         {"DB", Unit::Db},           {"Hz", Unit::Hz},        {"ms", Unit::Ms},
      {"%", Unit::Percent},     {"st", Unit::Semitones},    {"semi", Unit::Semitones}, {"Semitones", Unit::Semitones},
      {"ct", Unit::Cents},      {"cent", Unit::Cents},      {"cents", Unit::Cents},  {"s", Unit::Seconds},
      {"sec", Unit::Seconds},   {"secs", Unit::Seconds},    {"seconds", Unit::Seconds}, {"kHz", Unit::None},
      {"", Unit::None},         {"ratio", Unit::None},      {"d\xC3\x9f", Unit::None},
  };
  for (const auto& [text, unit] : cases) EXPECT_EQ(registry::unit_from_text(text), unit) << text;
}

TEST_F(Vst3Params, TheGainLeavesOutItsBypassAndAnInstanceWithoutControllerHasNone) {
  const dsp::PluginInfo* gain = registry::plugin_info(tv::id_of(tv::Gain));
  ASSERT_NE(gain, nullptr);
  ASSERT_EQ(gain->params.size(), 2u);
  EXPECT_EQ(gain->params[0].name, "Gain");
  EXPECT_FLOAT_EQ(gain->params[0].max, 4.0f);
  // The normalized default 0.25 times the plain range of 4.
  EXPECT_FLOAT_EQ(gain->params[0].default_value, 1.0f);
  EXPECT_EQ(gain->params[1].choices, (std::vector<std::string>{"A", "B", "C", "D"}));
  const dsp::PluginInfo* none = registry::plugin_info(tv::id_of(tv::FailController));
  ASSERT_NE(none, nullptr);
  EXPECT_TRUE(none->params.empty());
  // The failed controller costs the class its parameters but not its entry, and is logged a single
  // time.
  EXPECT_EQ(testing::clap::log_lines_with("controller initialize failed").size(), 1u);
}

}  // namespace
}  // namespace zadoziv::vst3_host
