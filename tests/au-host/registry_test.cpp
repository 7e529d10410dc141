// Discovery through the component registry: names, versions, categories, skip rules,
// de-duplication and order; parameter descriptions; instantiation failures and what
// they log.
#include "fixture.hpp"
#include "hosting/discovery.hpp"
#include "hosting/info.hpp"

#include <cmath>
#include <limits>

namespace zadoziv::au_host::testing {
namespace {

using dsp::Category;
namespace tbx = toolbox;

// Goes from plain helpers, which are given hand-written names and raw parameters, to the registry
// working over the registered fake units. The Discovery tests get those units and an empty log
// from the UnitTest set-up. What the registry learns outlives a single test: the list, the plug-in
// information and the failed creations are kept for the process. A test that expects a first
// attempt therefore depends on no earlier test having made it, and the number of live units is
// compared with a baseline.
TEST(AuNames, SplitAtTheFirstColonWhenANameFollows) {
  struct Case {
    const char* name;
    const char* manufacturer;
    const char* part;
  };
  const Case cases[] = {
      {"Acme: Big Reverb", "Acme", "Big Reverb"}, {"Acme:", "", "Acme:"},           {"Plain", "", "Plain"},
      {"", "", ""},                               {"Studio: Tools: EQ", "Studio", "Tools: EQ"},
      {"  Acme  :  Pad  ", "Acme", "Pad"},        {"Acme:   ", "", "Acme:"},
  };
  for (const Case& c : cases) {
    const auto [manufacturer, name] = split_component_name(c.name);
    EXPECT_EQ(manufacturer, c.manufacturer) << c.name;
    EXPECT_EQ(name, c.part) << c.name;
  }
}

TEST(AuNames, CategoriesByTypeThenSubtypeThenNameKeywords) {
  struct Case {
    const char* type;
    const char* subtype;
    const char* name;
    Category want;
  };
  // Each rule beats the one after it. An instrument stays one despite the subtype "dely", and
  // "rvb2" makes a reverb of "Fancy Delay". Where the subtype settles nothing, the name decides
  // regardless of case, and a reverb word wins over a delay word, as "Tape Echo Plate" shows. The
  // blank in "geq " belongs to its four characters.
  const Case cases[] = {
      {"aumu", "dely", "Big Delay", Category::Instrument},  {"aufx", "rvb2", "Fancy Delay", Category::Reverb},
      {"aufx", "zzzz", "Tape Echo Plate", Category::Reverb}, {"aufx", "zzzz", "Utility", Category::Other},
      {"aufx", "geq ", "Anything", Category::Eq},            {"aumf", "lmtr", "Anything", Category::Dynamics},
      {"aufx", "tmpt", "Reverb", Category::PitchShift},     {"aufx", "dist", "Delay", Category::Harmonic},
      {"aufx", "zzzz", "Frequency Tool", Category::Eq},     {"aufx", "zzzz", "DE-ESSER", Category::Dynamics},
      {"aufx", "zzzz", "Ring Mod", Category::Modulation},   {"aufx", "zzzz", "BitCrusher", Category::Harmonic},
      {"aufx", "zzzz", "Auto Tune", Category::PitchShift},  {"aufx", "zzzz", "Stereo Echo", Category::Delay},
  };
  for (const Case& c : cases) {
    // Reads four characters without checking the length, so each type and subtype in the table
    // must have at least four. They are ASCII, so no sign bit can spread into the upper bytes.
    const auto code = [](const char* s) { return static_cast<std::uint32_t>(s[0]) << 24 | s[1] << 16 | s[2] << 8 | s[3]; };
    EXPECT_EQ(category_for(code(c.type), code(c.subtype), c.name), c.want) << c.type << " " << c.subtype << " " << c.name;
  }
}

TEST(AuNames, SortedByLowerCaseNameKeepingTies) {
  // A case-sensitive sort would put "ALPHA" first and "alpha" last. Lowered, the two are equal and
  // must keep the order they had here, 2 before 4.
  std::vector<AuDescriptor> list = {{.id = "1", .name = "Zeta"}, {.id = "2", .name = "alpha"},
                                    {.id = "3", .name = "Beta"}, {.id = "4", .name = "ALPHA"}};
  hosting::sort_by_lower_name(list);
  std::vector<std::string> ids;
  for (const auto& d : list) ids.push_back(d.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"2", "4", "3", "1"}));
}

class Discovery : public UnitTest {};

TEST_F(Discovery, TheListDescribesSkipsDeduplicatesAndSorts) {
  struct Want {
    const char* id;
    const char* name;
    const char* manufacturer;
    const char* version;
    Category category;
  };
  // The rows stand in the order expected from the scan, sorted by the name after the manufacturer
  // has been split off, so "Gain" from "ZT" sits under G. Units without a usable name are listed
  // as "Audio Unit" instead of being left out, and a name with nothing after its colon is kept
  // whole.
  const Want want[] = {
      {"au:aufx:fail:ZTst", "Acme:", "", "1.0.0", Category::Other},
      {"au:aufx:brkn:ZTst", "Audio Unit", "", "1.0.0", Category::Other},  // the name cannot be read
      {"au:aumu:nofm:ZTst", "Audio Unit", "", "1.0.0", Category::Instrument},  // an empty name
      {"au:aumu:dely:ZTst", "Big Delay", "", "1.0.0", Category::Instrument},
      {"au:aufx:pntr:ZTst", "Big Reverb", "Acme", "1.0.0", Category::Reverb},
      {"au:aumu:drne:ZTst", "Drone", "ZT", "1.0.0", Category::Instrument},
      {"au:aufx:rvb2:ZTst", "Fancy Delay", "", "1.0.0", Category::Reverb},
      {"au:aufx:dupl:ZTst", "First", "ZT", "1.0.0", Category::Other},  // the second registration is dropped
      {"au:aufx:gain:ZTst", "Gain", "ZT", "1.2.3", Category::Other},
      {"au:aumf:mgan:ZTst", "Music Gain", "ZT", "1.0.0", Category::Other},
      {"au:aufx:mono:ZTst", "Plain", "", "1.0.0", Category::Other},
      {"au:aufx:late:ZTst", "Tape Echo Plate", "ZT", "18.10.5", Category::Reverb},
      {"au:aufx:nofm:ZTst", "Tools: EQ", "Studio", "1.0.0", Category::Eq},
      {"au:aufx:prms:ZTst", "Utility", "ZT", "1.0.0", Category::Other},
      {"au:aumu:wide:ZTst", "Wide Synth", "ZT", "1.0.0", Category::Instrument},
  };  // absent: the asynchronous-only unit and the one whose description cannot be read
  const std::vector<AuDescriptor> list = registry::scan();
  // Has to stop the test on a mismatch, since the loop indexes the expected rows by the length of
  // the list.
  ASSERT_EQ(list.size(), std::size(want));
  for (std::size_t i = 0; i < list.size(); ++i) {
    const AuDescriptor& d = list[i];
    const Want& w = want[i];
    EXPECT_EQ(d.id, w.id) << i;
    EXPECT_EQ(d.name, w.name) << w.id;
    EXPECT_EQ(d.manufacturer, w.manufacturer) << w.id;
    EXPECT_EQ(d.version, w.version) << w.id;
    EXPECT_EQ(d.category, w.category) << w.id;
    EXPECT_EQ(d.is_instrument, d.id.starts_with("au:aumu")) << w.id;
    // The three codes joined again must give the id, so the separate fields cannot disagree with
    // it.
    EXPECT_EQ("au:" + d.type_code + ":" + d.subtype_code + ":" + d.manufacturer_code, d.id);
  }
  EXPECT_EQ(registry::scan(), list) << "the list is made once";
}

TEST_F(Discovery, FailuresAreLoggedOnceEachAndRememberedWithoutTouchingTheUnit) {
  EXPECT_EQ(create("clap:zt.gain"), nullptr);
  EXPECT_EQ(create("au:AUFX:gain:ZTst"), nullptr);
  EXPECT_EQ(log(), "") << "another form is declined silently";

  const int live = FakeUnit::live;
  // Well formed but not registered. kAsync is registered, yet the scan leaves it out, so it gets
  // the same "no Audio Unit" message.
  EXPECT_EQ(create("au:aufx:nope:ZTst"), nullptr);
  EXPECT_EQ(create(kAsync), nullptr);
  // The first attempt logs the error of the system call, the second only that it failed before.
  // Both texts are looked for in a log that started empty, so no earlier test in the process may
  // try to create this unit.
  EXPECT_EQ(create(kBroken), nullptr);
  EXPECT_EQ(create(kBroken), nullptr);
  // Asking for the information of a unit that has failed gives null as well.
  EXPECT_EQ(registry::plugin_info(kBroken), nullptr);
  const std::string text = log();
  EXPECT_NE(text.find("zadoziv_au_host: no Audio Unit `au:aufx:nope:ZTst`"), std::string::npos) << text;
  EXPECT_NE(text.find("no Audio Unit `au:aufx:asyn:ZTst`"), std::string::npos) << text;
  EXPECT_NE(text.find("cannot create Audio Unit `au:aufx:brkn:ZTst`: AudioComponentInstanceNew failed (-10863)"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("cannot create Audio Unit `au:aufx:brkn:ZTst`: failed before"), std::string::npos) << text;
  EXPECT_EQ(FakeUnit::live, live);
}

TEST_F(Discovery, InformationIsBuiltOnceFromTheFirstInstanceAndTheInstanceIsDisposed) {
  // Getting the information takes an instance; the count must be back at this value afterwards.
  const int live = FakeUnit::live;
  const dsp::PluginInfo* info = registry::plugin_info(kGain);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(FakeUnit::live, live);
  EXPECT_EQ(info->id, kGain);
  EXPECT_EQ(info->name, "Gain");
  EXPECT_EQ(info->short_name, "Gain");
  EXPECT_EQ(info->category, Category::Other);
  EXPECT_FALSE(info->is_instrument);
  ASSERT_EQ(info->params.size(), 1u);
  EXPECT_EQ(info->params[0].id, "0");
  // Compares addresses, not contents: the information is built once and the same object is
  // returned again.
  EXPECT_EQ(registry::plugin_info(kGain), info);
  // One character away from a registered id, so a loose match would be caught.
  EXPECT_EQ(registry::plugin_info("au:aufx:gain:ZTsu"), nullptr);
  const auto drone = make(kSynth);
  ASSERT_TRUE(drone);
  EXPECT_TRUE(drone->info().is_instrument);
  // Instances refer to the registry's object rather than to a copy, so it has to stay where it is
  // while they live.
  EXPECT_EQ(&drone->info(), registry::plugin_info(kSynth));
}

// A parameter as a unit reports it.
ffi::RawParam raw(std::uint32_t unit, float min, float max, float def, std::uint32_t flags = 0) {
  ffi::RawParam p;
  // The tests below expect this number as text, "7", for the id.
  p.id = 7;
  p.name = "P";
  p.unit = unit;
  p.min = min;
  p.max = max;
  p.default_value = def;
  // Writable is added to whatever flags a case passes, so a case about another rule is not left
  // out for being read-only.
  p.flags = flags | tbx::kAudioUnitParameterFlag_IsWritable;
  return p;
}

TEST(AuParams, LeftOutToggleListPlainUnitsAndTapers) {
  using dsp::Taper;
  using dsp::Unit;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // Rows for parameters that are left out stop after the kept field; the remaining members are
  // zero and are not compared.
  struct Case {
    const char* what;
    ffi::RawParam p;
    bool kept;
    Unit unit;
    Taper taper;
    float min, max, def;
  };
  auto custom = [&](const char* unit_name) {
    auto p = raw(tbx::kAudioUnitParameterUnit_CustomUnit, 0, 10, 1);
    p.unit_name = unit_name;
    return p;
  };
  auto read_only = raw(0, 0, 1, 0);
  // Replaces the flags completely, because the helper would have made the parameter writable.
  read_only.flags = tbx::kAudioUnitParameterFlag_IsReadable;
  // A boolean is a toggle only over 0 to 1, and an indexed parameter is a list only with whole
  // bounds and not too many entries: 0 to 128 qualifies, 0 to 200 does not. Frequencies from 20 to
  // 20000 get a logarithmic taper while 100 to 500 stays linear, and a range that starts at 0 is
  // linear even with the logarithmic flag, as 0 has no logarithm. Custom unit names match without
  // regard to case or outer blanks.
  const Case cases[] = {
      {"read-only", read_only, false},
      {"meter flag", raw(0, 0, 1, 0, tbx::kAudioUnitParameterFlag_MeterReadOnly), false},
      {"meter unit", raw(tbx::kAudioUnitParameterUnit_Meters, 0, 1, 0), false},
      {"empty range", raw(0, 1, 1, 1), false},
      {"reversed range", raw(0, 2, 1, 1), false},
      {"infinite max", raw(0, 0, inf, 1), false},
      {"NaN min", raw(0, nan, 1, 1), false},
      {"boolean", raw(tbx::kAudioUnitParameterUnit_Boolean, 0, 1, 0.5f), true, Unit::Toggle, Taper::Linear, 0, 1, 1},
      {"generic 0..1", raw(0, 0, 1, 0.5f), true, Unit::None, Taper::Linear, 0, 1, 0.5f},
      {"boolean 0..2", raw(tbx::kAudioUnitParameterUnit_Boolean, 0, 2, 1), true, Unit::None, Taper::Linear, 0, 2, 1},
      {"indexed 0..200", raw(tbx::kAudioUnitParameterUnit_Indexed, 0, 200, 3), true, Unit::None, Taper::Linear, 0, 200, 3},
      {"indexed 0..2.5", raw(tbx::kAudioUnitParameterUnit_Indexed, 0, 2.5f, 1), true, Unit::None, Taper::Linear, 0, 2.5f, 1},
      {"indexed 0..128", raw(tbx::kAudioUnitParameterUnit_Indexed, 0, 128, 2.5f), true, Unit::Choice, Taper::Linear, 0, 128, 3},
      {"hz 20..20000", raw(tbx::kAudioUnitParameterUnit_Hertz, 20, 20000, 1000), true, Unit::Hz, Taper::Log, 20, 20000, 1000},
      {"hz 0..20000", raw(tbx::kAudioUnitParameterUnit_Hertz, 0, 20000, 1000), true, Unit::Hz, Taper::Linear, 0, 20000, 1000},
      {"hz 100..500", raw(tbx::kAudioUnitParameterUnit_Hertz, 100, 500, 200), true, Unit::Hz, Taper::Linear, 100, 500, 200},
      {"log display", raw(0, 0.1f, 10, 1, tbx::kAudioUnitParameterFlag_DisplayLogarithmic), true, Unit::None, Taper::Log, 0.1f, 10, 1},
      {"log display from 0", raw(0, 0, 10, 1, tbx::kAudioUnitParameterFlag_DisplayLogarithmic), true, Unit::None, Taper::Linear, 0, 10, 1},
      {"percent", raw(3, 0, 100, 50), true, Unit::Percent, Taper::Linear, 0, 100, 50},
      {"seconds", raw(4, 0, 10, 1), true, Unit::Seconds, Taper::Linear, 0, 10, 1},
      {"cents", raw(9, -100, 100, 0), true, Unit::Cents, Taper::Linear, -100, 100, 0},
      {"absolute cents", raw(20, 0, 1200, 0), true, Unit::Cents, Taper::Linear, 0, 1200, 0},
      {"semitones", raw(10, -12, 12, 0), true, Unit::Semitones, Taper::Linear, -12, 12, 0},
      {"decibels", raw(13, -96, 12, 0), true, Unit::Db, Taper::Linear, -96, 12, 0},
      {"milliseconds", raw(24, 0, 500, 10), true, Unit::Ms, Taper::Linear, 0, 500, 10},
      {"ratio", raw(25, 1, 20, 4), true, Unit::Ratio, Taper::Linear, 1, 20, 4},
      {"custom ' dB'", custom(" dB"), true, Unit::Db, Taper::Linear, 0, 10, 1},
      {"custom kHz", custom("kHz"), true, Unit::None, Taper::Linear, 0, 10, 1},
      {"custom SECS", custom("SECS "), true, Unit::Seconds, Taper::Linear, 0, 10, 1},
      {"custom %", custom("%"), true, Unit::Percent, Taper::Linear, 0, 10, 1},
      {"custom Hz", custom("Hz"), true, Unit::Hz, Taper::Linear, 0, 10, 1},
      {"custom ms", custom("ms"), true, Unit::Ms, Taper::Linear, 0, 10, 1},
      {"NaN default", raw(0, 0, 100, nan), true, Unit::None, Taper::Linear, 0, 100, 0},
      {"infinite default", raw(0, 0, 100, inf), true, Unit::None, Taper::Linear, 0, 100, 0},
      {"default above", raw(0, 0, 100, 150), true, Unit::None, Taper::Linear, 0, 100, 100},
  };
  for (const Case& c : cases) {
    const auto info = registry::param_info(c.p);
    ASSERT_EQ(info.has_value(), c.kept) << c.what;
    // A parameter that was rightly left out has no value to look into.
    if (!info) continue;
    EXPECT_EQ(info->unit, c.unit) << c.what;
    EXPECT_EQ(info->taper, c.taper) << c.what;
    EXPECT_EQ(info->min, c.min) << c.what;
    EXPECT_EQ(info->max, c.max) << c.what;
    EXPECT_EQ(info->default_value, c.def) << c.what;
    EXPECT_EQ(info->id, "7") << c.what;
  }
}

TEST(AuParams, ListLabelsComeFromTheValueStringsOrTheNumber) {
  // The range 0 to 4 needs five labels but only three strings are given. The empty one at index 1
  // and the missing ones at 3 and 4 are filled with their numbers, so a label's position still
  // equals its value.
  auto p = raw(tbx::kAudioUnitParameterUnit_Indexed, 0, 4, 0);
  p.value_strings = {"Off", "", "High"};
  const auto info = registry::param_info(p);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->choices, (std::vector<std::string>{"Off", "1", "High", "3", "4"}));
}

TEST_F(Discovery, ParametersReadThroughTheUnit) {
  const dsp::PluginInfo* info = registry::plugin_info(kParams);
  ASSERT_NE(info, nullptr);
  std::vector<std::string> ids, names;
  for (const auto& p : info->params) {
    ids.push_back(p.id);
    names.push_back(p.name);
  }
  // Absent: read-only, meters, the empty range, the second listing of 7 and an id
  // whose information cannot be read.
  EXPECT_EQ(ids, (std::vector<std::string>{"5", "6", "7", "8", "9", "10", "11", "12", "13", "14", "15", "16", "17"}));
  EXPECT_EQ(names, (std::vector<std::string>{"Switch", "Generic", "Mode", "Wide List", "Freq", "Freq From 0",
                                             "Log Generic", "Param 12", "Custom dB", "Custom kHz", "NaN Default",
                                             "Big Default", "Fixed Field Name"}));
  // Dereferenced without a test, so id 7 has to be among the parameters; the comparison of the ids
  // above does not stop the test if it is missing.
  const dsp::ParamInfo& mode = *info->param("7");
  EXPECT_EQ(mode.unit, dsp::Unit::Choice);
  // The range ends at 3 and the unit names only three values, so the last label is the number
  // itself.
  EXPECT_EQ(mode.choices, (std::vector<std::string>{"Off", "Low", "High", "3"}));
  EXPECT_EQ(mode.default_value, 2.0f);
  EXPECT_EQ(info->param("5")->unit, dsp::Unit::Toggle);
  EXPECT_EQ(info->param("5")->default_value, 1.0f);
  EXPECT_EQ(info->param("8")->unit, dsp::Unit::None);
  EXPECT_EQ(info->param("9")->taper, dsp::Taper::Log);
  // The range starts at 0, so the taper stays linear although the unit is a frequency.
  EXPECT_EQ(info->param("10")->taper, dsp::Taper::Linear);
  EXPECT_EQ(info->param("11")->taper, dsp::Taper::Log);
  EXPECT_EQ(info->param("13")->unit, dsp::Unit::Db);
  EXPECT_EQ(info->param("14")->unit, dsp::Unit::None);
  EXPECT_EQ(info->param("15")->default_value, 0.0f);
  EXPECT_EQ(info->param("16")->default_value, 100.0f);
  EXPECT_EQ(info->param("17")->unit, dsp::Unit::Percent);
}

TEST(AuStrings, ConversionOfStringReferences) {
  EXPECT_EQ(ffi::cf_string(nullptr), "");
  const std::int64_t five = 5;
  // A valid object of another type must give an empty string instead of being read as text.
  const cf::Owned number(cf::CFNumberCreate(cf::kCFNumberSInt64Type, &five));
  EXPECT_EQ(ffi::cf_string(number.get()), "") << "not a string";
  // Mixes characters of one, two and four bytes in UTF-8; the last one also takes two units in
  // UTF-16.
  const cf::Owned text(cf::CFStringCreateWithBytes("Gr\xC3\xBC\xC3\x9F \xF0\x9F\x8E\xB9"));
  EXPECT_EQ(ffi::cf_string(text.get()), "Gr\xC3\xBC\xC3\x9F \xF0\x9F\x8E\xB9");
  // The literal is split because "b" is a hexadecimal digit and would otherwise join the escape
  // before it. The byte 0xFF cannot occur in UTF-8 and comes back as U+FFFD, the bytes EF BF BD.
  const cf::Owned bad(cf::CFStringCreateWithBytes("a\xFF" "b"));
  EXPECT_EQ(ffi::cf_string(bad.get()), "a\xEF\xBF\xBD" "b");
  // 4096 characters is a length that must still come back whole.
  const cf::Owned fits(cf::CFStringCreateWithBytes(std::string(4096, 'x')));
  EXPECT_EQ(ffi::cf_string(fits.get()).size(), 4096u);
  // 4096 units of 4 bytes each need more than the 16385-byte buffer: too long.
  std::string emoji;
  // Each of these takes two UTF-16 units and four bytes, so 2048 of them make 8192 bytes. With the
  // 10000 letters added below the text needs 18192, more than the buffer has, and the result is
  // empty rather than cut short.
  for (int i = 0; i < 2048; ++i) emoji += "\xF0\x9F\x8E\xB9";
  const cf::Owned long_text(cf::CFStringCreateWithBytes(emoji + std::string(10000, 'y')));
  EXPECT_EQ(ffi::cf_string(long_text.get()), "");
}

}  // namespace
}  // namespace zadoziv::au_host::testing
