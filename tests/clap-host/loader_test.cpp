// Loading bundles and creating plug-ins through the real dynamic loader: every loader
// failure with its exact text, init once per path, the factory's descriptor caps, the
// parameter rules, and the registry's memory of failed identifiers.
#include <gtest/gtest.h>

#include "clap-host/plugin.hpp"
#include "clap-host/registry.hpp"
#include "helpers.hpp"
#include "support/support.hpp"

#include <dlfcn.h>

namespace zadoziv::clap_host {
namespace {

namespace fs = std::filesystem;
namespace tc = testing::clap;

// What the loader itself says about a file.
std::string dlopen_error(const fs::path& p) {
  // The loader's text names the path, so an expected message has to come from the same file that
  // the bundle load is given.
  void* h = ::dlopen(p.c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (h) {
    ::dlclose(h);
    return {};
  }
  // dlerror reports the latest failure and then forgets it, so it is read directly after the
  // failed dlopen.
  return ::dlerror();
}

// These tests call ffi::Bundle directly on files in a scratch folder, without a scan or the
// registry's memory in between.
class Loader : public ::testing::Test {
 protected:
  void SetUp() override { tc::setup(); }
  fs::path dir_ = testing::scratch_dir("clap-loader");
};

TEST_F(Loader, BundleFailuresCarryTheirExactTexts) {
  const fs::path folder = dir_ / "folder.clap";
  fs::create_directories(folder);
  const fs::path text = dir_ / "text.clap";
  testing::write_text(text, "not a shared object\n");
  const fs::path no_symbol = tc::install(dir_, "nosym.clap", "zt-no-symbol");
  // The expected text for a missing symbol is produced by the loader itself: the dlerror call
  // before dlsym drops any older message, so what is read next belongs to the failed lookup.
  void* h = ::dlopen(no_symbol.c_str(), RTLD_LAZY | RTLD_LOCAL);
  ASSERT_NE(h, nullptr);
  ::dlerror();
  ::dlsym(h, "clap_entry");
  const std::string missing_symbol = ::dlerror();
  ::dlclose(h);

  struct Case {
    fs::path path;
    std::string message;
  };
  // The last two modules are the normal build and misbehave only because of their file names;
  // null.clap, old.clap and incomplete.clap are separate build variants.
  const Case cases[] = {
      {folder, "no loadable binary"},
      {dir_ / "absent.clap", "no loadable binary"},
      {text, dlopen_error(text)},
      {no_symbol, "not a CLAP plugin: " + missing_symbol},
      {tc::install(dir_, "null.clap", "zt-null-entry"), "null clap_entry"},
      {tc::install(dir_, "old.clap", "zt-major0"), "unsupported CLAP version 0.9"},
      {tc::install(dir_, "incomplete.clap", "zt-incomplete"), "incomplete clap_entry"},
      {tc::install(dir_, "init-false.clap"), "clap_entry.init failed"},
      {tc::install(dir_, "no-factory.clap"), "no plugin factory"},
  };
  for (const Case& c : cases) {
    auto b = ffi::Bundle::load(c.path);
    ASSERT_FALSE(b) << c.path;
    EXPECT_EQ(b.error().to_string(), "cannot load CLAP plugin " + c.path.string() + ": " + c.message);
    EXPECT_EQ(ffi::Bundle::loaded(c.path), nullptr) << "a failed load leaves nothing behind";
  }
  // dlopen_error answers with an empty text when a file does load, and then the text.clap case
  // would compare against nothing. This makes sure it did fail.
  EXPECT_FALSE(dlopen_error(text).empty());
}

TEST_F(Loader, AFactoryWithoutAnEntryIsDeinitialisedBeforeTheLibraryCloses) {
  const fs::path p = tc::install(dir_, "no-factory.clap");
  void* keep = ::dlopen(p.c_str(), RTLD_NOW | RTLD_LOCAL);  // keeps the probe readable after the host closes it
  ASSERT_NE(keep, nullptr);
  // In this mode entry init succeeds and only the factory request returns null, so the host owes a
  // deinit. The plain dlopen above runs no entry function, which leaves both counts to the host
  // alone.
  ASSERT_FALSE(ffi::Bundle::load(p));
  zt::Probe* probe = tc::probe_of(p);
  EXPECT_EQ(probe->calls[zt::kEntryInit], 1);
  EXPECT_EQ(probe->calls[zt::kEntryDeinit], 1);
  ::dlclose(keep);
}

TEST_F(Loader, APathIsInitialisedOnceAndGetsItsOwnPath) {
  // Two copies are two modules to the dynamic loader, each with its own probe, so the counts of
  // a.clap and b.clap do not mix.
  const fs::path a = tc::install(dir_, "a.clap");
  const fs::path b = tc::install(dir_, "b.clap");
  auto first = ffi::Bundle::load(a);
  auto second = ffi::Bundle::load(a);
  auto other = ffi::Bundle::load(b);
  ASSERT_TRUE(first && second && other);
  // The second load has to hand out the same bundle object, not an equal one, hence the comparison
  // of addresses.
  EXPECT_EQ(first->get(), second->get());
  EXPECT_NE(first->get(), other->get());
  EXPECT_EQ(ffi::Bundle::loaded(a), *first);
  zt::Probe* probe = tc::probe_of(a);
  EXPECT_EQ(probe->calls[zt::kEntryInit], 1);
  EXPECT_EQ(std::string(probe->init_path), a.string());
  EXPECT_EQ(tc::probe_of(b)->calls[zt::kEntryInit], 1);
}

TEST_F(Loader, CreationFailuresCarryTheirExactTexts) {
  auto normal = ffi::Bundle::load(tc::install(dir_, "zt.clap"));
  auto no_create = ffi::Bundle::load(tc::install(dir_, "no-create.clap"));
  ASSERT_TRUE(normal && no_create);
  struct Case {
    std::shared_ptr<ffi::Bundle> bundle;
    std::string id;
    std::string message;
  };
  // The explicit length 9 covers the seven characters of zt.gain, the NUL and the x; without it
  // the string would stop at the NUL and name a valid plug-in. The id zt.create-null is in the
  // catalogue and zt.unknown is not, yet the factory answers null for both.
  const Case cases[] = {
      {*no_create, "zt.gain", "factory cannot create plugins"},
      {*normal, std::string("zt.gain\0x", 9), "id contains NUL"},
      {*normal, "zt.create-null", "factory returned no instance"},
      {*normal, "zt.unknown", "factory returned no instance"},
      {*normal, "zt.init-false", "plugin init failed"},
  };
  for (const Case& c : cases) {
    auto i = ffi::Bundle::instantiate(c.bundle, c.id);
    ASSERT_FALSE(i) << c.message;
    EXPECT_EQ(i.error().to_string(), "cannot create CLAP plugin `" + c.id + "`: " + c.message);
  }
  zt::Probe* probe = tc::probe_of(dir_ / "zt.clap");
  // Of the cases on this module only zt.init-false gets as far as an object; the others end before
  // one is made, so one init and one destroy is the whole count.
  EXPECT_EQ(probe->calls[zt::kInit], 1);
  EXPECT_EQ(probe->calls[zt::kDestroy], 1) << "a plug-in whose init fails is destroyed";
}

TEST_F(Loader, DescriptorsAreCappedAndTheirTextsRepaired) {
  auto b = ffi::Bundle::load(tc::install(dir_, "many.clap"));
  ASSERT_TRUE(b);
  // 1024 entries are 204 full groups of five plus indexes 1020 to 1023, which again include one
  // null and one empty id. That gives 205 of each kind.
  const auto d = (*b)->descriptors();
  // Of the 5000 entries only the first 1024 are read; of those, 205 have a null id and
  // 205 an empty one (indexes 1 and 2 of each five).
  EXPECT_EQ(d.size(), 1024u - 410u);
  for (const auto& r : d) EXPECT_FALSE(r.id.empty());
  EXPECT_EQ(d[0].id, "zt.many.0");
  // The stray byte FF becomes U+FFFD, written here as its three UTF-8 bytes. In the vendor, the
  // lone C3 that starts an unfinished sequence is replaced the same way.
  EXPECT_EQ(d[0].name, "Many \xEF\xBF\xBD name");
  EXPECT_EQ(d[0].vendor, "v\xEF\xBF\xBD");
  EXPECT_EQ(d[0].version, "1.0");
  EXPECT_EQ(d[0].features, (std::vector<std::string>{"audio-effect", "utility"}));
  // Indexes 1 and 2 are dropped for their ids, so the second record comes from index 3 and the
  // third from index 4.
  EXPECT_EQ(d[1].id, "zt.many.3");
  EXPECT_EQ(d[1].name, "zt.many.3") << "a descriptor without a name takes its id";
  EXPECT_TRUE(d[1].features.empty());
  EXPECT_EQ(d[1].vendor, "");
  // Index 4 lists 79 features, of which the first 64 are kept.
  EXPECT_EQ(d[2].features.size(), 64u);
}

TEST_F(Loader, ParametersFollowTheRules) {
  auto b = ffi::Bundle::load(tc::install(dir_, "zt.clap"));
  ASSERT_TRUE(b);
  auto instance = ffi::Bundle::instantiate(*b, "zt.params");
  ASSERT_TRUE(instance);
  const auto params = registry::build_params(**instance);
  struct Want {
    const char* id;
    const char* name;
    dsp::Unit unit;
    float min, max, def;
    std::vector<std::string> choices;
  };
  // The plug-in gives no text for parameter 3, so its choices are the plain numbers, 129 of them
  // from 0 to 128.
  std::vector<std::string> steps128;
  for (int k = 0; k <= 128; ++k) steps128.push_back(std::to_string(k));
  // Eleven of the seventeen rows of kRuleParams survive. Ids 8 and 9 are hidden and read-only, 10
  // to 12 have unusable ranges, and the row before the last refuses its info. Stepped defaults are
  // rounded, 2.5 to 3 and 1.5 to 2, while a default of NaN becomes the minimum and 5 is clamped to
  // 1. Shifted is stepped but starts at 1, so it gets no choices.
  const Want want[] = {
      {"1", "Toggle", dsp::Unit::Toggle, 0, 1, 1, {}},
      {"2", "Two", dsp::Unit::Choice, 0, 1, 0, {"Off", "On"}},
      {"3", "Steps128", dsp::Unit::Choice, 0, 128, 3, steps128},
      {"4", "Steps129", dsp::Unit::None, 0, 129, 0, {}},
      {"5", "Amp/Gain", dsp::Unit::None, -60, 12, 0, {}},
      {"7", "Param 7", dsp::Unit::None, 0, 1, 0.5f, {}},
      {"13", "BadDefault", dsp::Unit::None, -1, 1, -1, {}},
      {"14", "HighDefault", dsp::Unit::None, -1, 1, 1, {}},
      {"15", "Shifted", dsp::Unit::None, 1, 4, 2, {}},
      {"16", "Modes", dsp::Unit::Choice, 0, 3, 2, {"Mode 0", "Mode 1", "2", "Mode 3"}},
      {"4294967295", "Max id", dsp::Unit::None, 0, 1, 0, {}},
  };
  // An assertion, because the loop below indexes both lists by the same position.
  ASSERT_EQ(params.size(), std::size(want));
  for (std::size_t i = 0; i < params.size(); ++i) {
    const auto& p = params[i];
    const Want& w = want[i];
    EXPECT_EQ(p.id, w.id);
    EXPECT_EQ(p.name, w.name) << w.id;
    EXPECT_EQ(p.unit, w.unit) << w.id;
    EXPECT_EQ(p.taper, dsp::Taper::Linear) << w.id;
    EXPECT_EQ(p.min, w.min) << w.id;
    EXPECT_EQ(p.max, w.max) << w.id;
    EXPECT_EQ(p.default_value, w.def) << w.id;
    EXPECT_EQ(p.choices, w.choices) << w.id;
  }
}

// The tree is a member, so it is built with the fixture before SetUp runs, and HOME and CLAP_PATH
// already point at it when a test first reaches the registry.
class Registry : public ::testing::Test {
 protected:
  void SetUp() override { tc::setup(); }
  tc::Tree tree_ = tc::make_tree("clap-registry");
};

TEST_F(Registry, ValuesStartFromThePluginClampedOrTheDefault) {
  // The raw instance is taken so that the ClapPlugin is constructed here, straight from the
  // instance and its record.
  auto raw = registry::instantiate_raw("clap:zt.params");
  ASSERT_TRUE(raw) << raw.error().to_string();
  ClapPlugin plugin(std::move(raw->instance), *raw->info);
  EXPECT_EQ(plugin.param("3"), 128.0f);  // the plug-in says 200
  EXPECT_EQ(plugin.param("7"), 0.5f);    // the plug-in says NaN
  EXPECT_EQ(plugin.param("1"), 1.0f);    // no value from the plug-in: the default
  EXPECT_EQ(plugin.param("8"), std::nullopt) << "hidden parameters are left out";
  EXPECT_EQ(plugin.param_ids().back(), 4294967295u);
}

TEST_F(Registry, FailedIdentifiersAreRememberedUntilARescan) {
  zt::Probe* probe = nullptr;
  EXPECT_EQ(create("clap:zt.init-false"), nullptr);
  // probe_of throws for a module that is not loaded, so it can be asked only after the first
  // create has loaded the bundle.
  probe = tc::probe_of(tree_.main);
  EXPECT_EQ(probe->calls[zt::kInit], 1);
  EXPECT_EQ(tc::log_lines_with("WARN zadoziv_clap_host: "),
            std::vector<std::string>{"WARN zadoziv_clap_host: cannot create CLAP plugin `zt.init-false`: plugin init failed"});
  // Without this the later filter would also return the first warning.
  tc::clear_log();

  // The information request adds no warning of its own: the one line found below belongs to the
  // create call.
  EXPECT_EQ(registry::plugin_info("clap:zt.init-false"), nullptr);
  EXPECT_EQ(create("clap:zt.init-false"), nullptr);
  EXPECT_EQ(tc::log_lines_with("WARN zadoziv_clap_host: "),
            std::vector<std::string>{"WARN zadoziv_clap_host: cannot create CLAP plugin `clap:zt.init-false`: failed before"});
  EXPECT_EQ(probe->calls[zt::kInit], 1) << "the bundle is not touched again";

  registry::rescan();
  EXPECT_EQ(create("clap:zt.init-false"), nullptr);
  EXPECT_EQ(probe->calls[zt::kInit], 2) << "tried again after a rescan";
  // The init count rose to 2 in the same module instance, so a rescan forgets failures but does
  // not load the bundle anew.
  EXPECT_EQ(probe->calls[zt::kEntryInit], 1) << "the bundle stays loaded";
}

TEST_F(Registry, IdentifiersOfOtherFormsAndUnknownOnes) {
  tc::clear_log();
  // The list holds a prefix with no id, a prefix without its colon, a different letter case and
  // ids of other formats.
  for (const char* id : {"clap:", "clap", "Clap:x", "vst3:0123", "au:aufx:dely:appl", "eq_7band"})
    EXPECT_EQ(create(id), nullptr) << id;
  EXPECT_TRUE(tc::log_lines().empty()) << "other forms are declined silently";
  EXPECT_FALSE(registry::cached().has_value()) << "nor do they scan";

  // A well-formed but unknown id does need a scan, which is why the cache is expected to be filled
  // a few lines further down.
  EXPECT_EQ(create("clap:zt.nothing"), nullptr);
  EXPECT_EQ(tc::log_lines_with("WARN zadoziv_clap_host: "),
            std::vector<std::string>{"WARN zadoziv_clap_host: no CLAP plugin `clap:zt.nothing`"});
  EXPECT_EQ(registry::instantiate_raw("gain").error().to_string(), "no CLAP plugin `gain`");
  ASSERT_TRUE(registry::cached().has_value());

  EXPECT_EQ(parse_id("clap:com.example.synth"), "com.example.synth");
  // The explicit length carries the NUL into the view; otherwise the view would end after
  // "clap:a".
  EXPECT_EQ(parse_id(std::string_view("clap:a\0b", 9)), std::nullopt);
}

TEST_F(Registry, InformationOfAHostedPlugin) {
  const dsp::PluginInfo* info = registry::plugin_info("clap:zt.synth");
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->id, "clap:zt.synth");
  EXPECT_EQ(info->name, "ZT Synth");
  EXPECT_EQ(info->short_name, "ZT Synth");
  EXPECT_EQ(info->category, dsp::Category::Instrument);
  EXPECT_TRUE(info->is_instrument);
  ASSERT_EQ(info->params.size(), 1u);
  EXPECT_EQ(info->params[0].name, "Level");
  // Checked before the next plug-in's information is requested, because that creates and releases
  // another instance and raises the count.
  EXPECT_EQ(tc::probe_of(tree_.main)->calls[zt::kDestroy], 1) << "the instance made for the record is released";
  EXPECT_EQ(registry::plugin_info("clap:zt.synth"), info);
  // Short names stop at eight characters: "ZT Incomplete Editor" gives "ZT Incom", while "ZT
  // Synth" is exactly eight long and stays whole.
  EXPECT_EQ(registry::plugin_info("clap:zt.gui-incomplete")->short_name, "ZT Incom");

  auto made = create("clap:zt.synth");
  ASSERT_NE(made, nullptr);
  // The addresses are compared: an instance shares the registry's record and does not carry a
  // copy.
  EXPECT_EQ(&made->info(), info);
  EXPECT_EQ(tc::probe_of(tree_.main)->calls[zt::kEntryInit], 1);
}

}  // namespace
}  // namespace zadoziv::clap_host
