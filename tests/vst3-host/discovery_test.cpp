// Discovery: the search folders, the walk's limits, sub-categories and categories,
// identifier parsing, the descriptor's JSON, the descriptors of the main test module,
// and hostile bundles described by the scanner in child processes.
#include "support/support.hpp"
#include "vst3-host/scan.hpp"
#include "vst3_helpers.hpp"

#include <dlfcn.h>

#include <nlohmann/json.hpp>

namespace zadoziv::vst3_host {
namespace {

namespace fs = std::filesystem;
namespace tv = testing::vst3;
namespace tc = testing::clap;
using Paths = std::vector<fs::path>;

// Checks how plug-in bundles are found and described, from the folder list and the directory walk
// to sub-category text, identifiers, JSON and whole scans. The earlier tests call the scan
// functions directly on literal input or on scratch folders. The last two install test modules
// into a tree, run registry::scan_paths over it and judge the result by the returned list and the
// captured log lines. Environment variables are set for the whole process, so each step sets the
// ones it depends on first.
TEST(Vst3Discovery, SearchFolders) {
  EXPECT_EQ(scan::os_search_paths(fs::path("/h")), (Paths{"/h/.vst3", "/usr/lib/vst3", "/usr/local/lib/vst3"}));
  // Without HOME the per-user folder is left out rather than turned into a relative path, and an
  // empty VST3_PATH adds nothing.
  tc::set_env("HOME", nullptr);
  tc::set_env("VST3_PATH", "");
  EXPECT_EQ(scan::default_search_paths(), (Paths{"/usr/lib/vst3", "/usr/local/lib/vst3"}));
  // Split at the colons with the empty part dropped; these folders come after the fixed ones.
  tc::set_env("VST3_PATH", "/x::/y");
  EXPECT_EQ(scan::default_search_paths(), (Paths{"/usr/lib/vst3", "/usr/local/lib/vst3", "/x", "/y"}));
  tc::set_env("HOME", "/home/u");
  EXPECT_EQ(scan::default_search_paths().front(), fs::path("/home/u/.vst3"));
}

TEST(Vst3Discovery, WalkLimitsAndDuplicates) {
  const fs::path dir = testing::scratch_dir("vst3-walk");
  fs::path deep = dir / "deep";
  // Seen from dir/deep, Found.vst3 lies below eight nested folders and Lost.vst3 below nine, so
  // the two mark both sides of the depth limit.
  for (const char* d : {"d0", "d1", "d2", "d3", "d4", "d5", "d6", "d7"}) deep /= d;
  fs::create_directories(deep / "Found.vst3");
  fs::create_directories(deep / "d8" / "Lost.vst3");
  fs::create_directories(dir / "Up.VST3" / "Contents");
  fs::create_directories(dir / "other");
  // A plain file with the extension counts as a bundle just as a folder does.
  testing::write_text(dir / "other" / "single.vst3", "x");
  fs::create_directories(dir / "links");
  fs::create_symlink(dir / "other", dir / "links" / "again");
  fs::create_directories(dir / ".vst3");  // no name before the extension

  // A search folder may itself be a bundle, a folder given twice adds nothing the second time, and
  // a missing one is passed over. The result is ordered by path and not by this list: an
  // upper-case U sorts before a lower-case d, so Up.VST3 comes first although deep is searched
  // before it.
  const Paths folders{dir / "deep", dir / "Up.VST3", dir / "other", dir / "other", dir / "missing"};
  EXPECT_EQ(scan::find_bundles(folders), (Paths{dir / "Up.VST3", deep / "Found.vst3", dir / "other" / "single.vst3"}));
  // Reachable through a link: found once per path it is reached by, each path once.
  EXPECT_EQ(scan::find_bundles(Paths{dir / "links", dir / "links"}), (Paths{dir / "links" / "again" / "single.vst3"}));
  // Neither the case of the extension nor a trailing slash matters, but something must stand
  // before the dot.
  for (const char* yes : {"a.vst3", "a.VsT3", "x/b.vst3/"}) EXPECT_TRUE(scan::has_vst3_extension(yes)) << yes;
  for (const char* no : {".vst3", "a.vst", "vst3", "..", "a.vst3.bak"}) EXPECT_FALSE(scan::has_vst3_extension(no)) << no;
}

TEST(Vst3Discovery, SubCategoriesAndCategories) {
  using C = dsp::Category;
  struct Case {
    std::string raw;
    std::vector<std::string> subs;
    C category;
    bool instrument;
  };
  // The order of the words does not decide between two known effects: Fx|Reverb|EQ gives Eq and
  // Fx|Delay|Reverb gives Reverb, though the other word comes first. Instrument is different: it
  // counts only as the first part, in either case, so Synth|Instrument and Fx|Instrument stay
  // Other. Blank parts are dropped, which leaves two in the Dynamics row.
  const std::vector<Case> cases{
      {"", {}, C::Other, false},
      {"Fx| |Dynamics|", {"Fx", "Dynamics"}, C::Dynamics, false},
      {"Fx|Reverb|EQ", {"Fx", "Reverb", "EQ"}, C::Eq, false},
      {"Synth|Instrument", {"Synth", "Instrument"}, C::Other, false},
      {"instrument|Synth", {"instrument", "Synth"}, C::Instrument, true},
      {"Fx|Filter", {"Fx", "Filter"}, C::Eq, false},
      {"Fx|Delay|Reverb", {"Fx", "Delay", "Reverb"}, C::Reverb, false},
      {"Fx|Delay", {"Fx", "Delay"}, C::Delay, false},
      {"Fx|Modulation", {"Fx", "Modulation"}, C::Modulation, false},
      {"Fx|Distortion", {"Fx", "Distortion"}, C::Harmonic, false},
      {"Fx|Pitch Shift", {"Fx", "Pitch Shift"}, C::PitchShift, false},
      {"Fx|Instrument", {"Fx", "Instrument"}, C::Other, false},
      {"Fx|Dither", {"Fx", "Dither"}, C::Other, false},
  };
  for (const Case& c : cases) {
    const auto subs = scan::split_sub_categories(c.raw);
    EXPECT_EQ(subs, c.subs) << c.raw;
    EXPECT_EQ(scan::category_from_sub_categories(subs), c.category) << c.raw;
    // The instrument flag is set by make_descriptor, so the same raw text goes through it as the
    // last field of a class record.
    ffi::RawClass raw{{}, "Audio Module Class", "N", "", "", "", c.raw};
    EXPECT_EQ(scan::make_descriptor(raw, "x.vst3")->is_instrument, c.instrument) << c.raw;
  }
  std::string many;
  // Forty parts go in and 32 come out, which bounds how long a list one class can cause.
  for (int i = 0; i < 40; ++i) many.append(std::to_string(i)).append("|");
  EXPECT_EQ(scan::split_sub_categories(many).size(), 32u);
  // The class category must match exactly, case included; a controller class yields no descriptor.
  EXPECT_FALSE(scan::make_descriptor({{}, "Component Controller Class", "N", "", "", "", ""}, "x.vst3"));
  EXPECT_FALSE(scan::make_descriptor({{}, "audio module class", "N", "", "", "", ""}, "x.vst3"));
  EXPECT_EQ(scan::make_descriptor({{}, "Audio Module Class", "", "", "", "", ""}, "x.vst3")->name, "VST3 plugin");
}

TEST(Vst3Discovery, ParseId) {
  // Both halves spell the same eight bytes, one in upper case and one in lower case. Parsing
  // accepts either, while class_id_text writes upper case only, so the text does not always come
  // back as it was given.
  const std::string digits = "0123456789ABCDEF0123456789abcdef";
  const auto id = parse_id("vst3:" + digits);
  ASSERT_TRUE(id);
  EXPECT_EQ((*id)[0], 0x01);
  EXPECT_EQ((*id)[15], 0xEF);
  EXPECT_EQ(class_id_text(*id), "0123456789ABCDEF0123456789ABCDEF");
  // The entry ending in \xC3\xA9 has 30 digits and one two-byte character, 32 bytes in all, so a
  // check of the length alone would let it through.
  for (const char* bad : {"vst3:0123456789ABCDEF0123456789abcde", "vst3:0123456789ABCDEF0123456789abcdef0",
                          "VST3:0123456789ABCDEF0123456789abcdef", "vst3:0123456789ABCDEF0123456789abcdeg",
                          "vst3:0123456789ABCDEF0123456789abcd\xC3\xA9", "clap:x", ""})
    EXPECT_FALSE(parse_id(bad)) << bad;
}

TEST(Vst3Discovery, JsonKeysInOrder) {
  Vst3Descriptor d{"vst3:00", "00", "N", "V", "1", "VST 3.7.14", {"Fx"}, dsp::Category::Eq, false, "/p/x.vst3"};
  const auto v = scan::to_json(d);
  ASSERT_TRUE(v);
  std::vector<std::string> keys;
  for (const auto& [k, _] : v->items()) keys.push_back(k);
  // The keys come out in alphabetical order, not in the order of the descriptor's fields.
  EXPECT_EQ(keys, (std::vector<std::string>{"category", "class_id", "id", "is_instrument", "name", "path", "sdk_version",
                                            "sub_categories", "vendor", "version"}));
  EXPECT_EQ((*v)["category"], "Eq");
  // A Linux path may hold the byte 0xFF, but UTF-8 never does. nlohmann's dump throws on such text
  // by default, so to_json has to report it as an error value before that.
  d.path = "/p/\xFF.vst3";
  const auto bad = scan::to_json(d);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string(), "path contains invalid UTF-8 characters");
}

TEST(Vst3Discovery, TheMainModuleThroughTheScanner) {
  tc::setup();
  const tv::Tree tree = tv::make_tree("vst3-discovery");
  // A second copy carrying the same class ids sorts after the first and loses.
  tv::install(tree.plugins, "zz");
  const auto list = registry::scan_paths(Paths{tree.plugins});
  std::vector<std::string> names;
  for (const auto& d : list) names.push_back(d.name);
  // Sorted by name, with each class listed once although two copies of the module are installed.
  EXPECT_EQ(names, (std::vector<std::string>{"VST3 plugin", "ZT Failing Component", "ZT Failing Controller", "ZT Gain",
                                             "ZT Many Buses", "ZT Mono Refuser", "ZT Params", "ZT Refuser", "ZT Single",
                                             "ZT Synth"}));
  // The path shows which copy was kept; the names alone would be the same if the zz copy had won.
  for (const auto& d : list) EXPECT_EQ(d.path, tree.main) << d.name;
  const auto gain = std::find_if(list.begin(), list.end(), [](const auto& d) { return d.name == "ZT Gain"; });
  EXPECT_EQ(gain->id, tv::id_of(tv::Gain));
  // Skips the five characters of the vst3: prefix.
  EXPECT_EQ(gain->class_id, gain->id.substr(5));
  EXPECT_EQ(gain->category, dsp::Category::Dynamics);
  EXPECT_EQ(gain->vendor, "ZT Vendor");
  const auto synth = std::find_if(list.begin(), list.end(), [](const auto& d) { return d.name == "ZT Synth"; });
  EXPECT_TRUE(synth->is_instrument);
  EXPECT_EQ(synth->category, dsp::Category::Instrument);
  EXPECT_EQ(synth->vendor, "ZT Factory Vendor");
  // Described in child processes: nothing was loaded here.
  EXPECT_EQ(::dlopen((tree.main / "Contents" / "x86_64-linux" / "zv.so").c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
  EXPECT_TRUE(tc::log_lines_with("WARN").empty());
}

TEST(Vst3Discovery, HostileBundlesCostOneWarnLineEach) {
  // The sanitizers catch SIGSEGV themselves and end the process with an ordinary exit status,
  // which would not give the signal 11 text expected below. The setting goes into the environment
  // so that the child processes inherit it, and after the old options so that it overrides an
  // earlier one.
  for (const char* var : {"ASAN_OPTIONS", "TSAN_OPTIONS"}) {
    const char* old = std::getenv(var);
    tc::set_env(var, (std::string(old ? old : "") + ":handle_segv=0").c_str());
  }
  tc::setup(8000);  // generous for sanitizer builds on a busy machine; the hang costs it once
  const tv::Tree tree = tv::make_tree("vst3-hostile");
  struct Bad {
    const char* variant;
    const char* name;
    std::string message;
  };
  const std::vector<Bad> bad{
      {"zv-crash", "crash", "the scan of this bundle crashed (signal 11)"},
      {"zv-hang", "hang", "the scan of this bundle timed out"},
      {"zv-exits", "exits", "the scan of this bundle ended with exit status 3"},
      {"zv-entry-false", "false", "ModuleEntry failed"},
      {"zv-null-factory", "null", "GetPluginFactory returned null"},
  };
  for (const Bad& b : bad) tv::install(tree.plugins, b.name, b.variant);
  // A bundle that does load sits among the bad ones, to show that their failures do not stop the
  // scan.
  tv::install(tree.plugins, "prints", "zv-prints");
  fs::create_directories(tree.plugins / "empty.vst3");
  const auto list = registry::scan_paths(Paths{tree.plugins});
  EXPECT_EQ(list.size(), 10u) << "the main module's classes, and those of the one that prints";
  for (const Bad& b : bad) {
    // The whole line is matched, bundle path included, so each message is tied to the bundle that
    // caused it.
    const std::string line = "WARN zadoziv_vst3_host::registry: cannot load VST3 plugin " +
                             (tree.plugins / (std::string(b.name) + ".vst3")).native() + ": " + b.message;
    EXPECT_EQ(tc::log_lines_with(line).size(), 1u) << line;
  }
  EXPECT_EQ(tc::log_lines_with("empty.vst3: no loadable binary").size(), 1u);
  // Five bad bundles and the empty folder make six lines, so nothing else was warned about and no
  // bundle was reported twice.
  EXPECT_EQ(tc::log_lines_with("WARN").size(), bad.size() + 1);
}

}  // namespace
}  // namespace zadoziv::vst3_host
