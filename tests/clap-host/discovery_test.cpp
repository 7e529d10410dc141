// Discovery: search folders from HOME and CLAP_PATH, the walk over a scratch tree (depth,
// links, duplicates, letter case, folders named like bundles), categories, the order and
// de-duplication of descriptors, and their JSON form.
#include <gtest/gtest.h>

#include "base/ascii.hpp"
#include "clap-host/registry.hpp"
#include "clap-host/scan.hpp"
#include "helpers.hpp"
#include "support/support.hpp"

#include <nlohmann/json.hpp>

#include <set>

namespace zadoziv::clap_host {
namespace {

namespace fs = std::filesystem;
namespace tc = testing::clap;
using Paths = std::vector<fs::path>;

TEST(ClapSearchPaths, FromHomeAndClapPath) {
  tc::set_env("HOME", nullptr);
  tc::set_env("CLAP_PATH", nullptr);
  EXPECT_EQ(scan::default_search_paths(), (Paths{"/usr/lib/clap"}));
  tc::set_env("HOME", "/home/u");
  tc::set_env("CLAP_PATH", "/a::/b");
  // The home folder comes first, then the system folder, then CLAP_PATH in its own order. The
  // empty entry between the two colons is dropped and does not become the current folder.
  EXPECT_EQ(scan::default_search_paths(), (Paths{"/home/u/.clap", "/usr/lib/clap", "/a", "/b"}));
  tc::set_env("CLAP_PATH", ":");
  EXPECT_EQ(scan::default_search_paths(), (Paths{"/home/u/.clap", "/usr/lib/clap"}));
  // HOME is still set to /home/u here, so the result depends on the argument alone.
  EXPECT_EQ(scan::os_search_paths(std::nullopt), (Paths{"/usr/lib/clap"}));
}

TEST(ClapSearchPaths, Extension) {
  // Letter case does not matter, only the last extension counts, and a trailing slash is ignored,
  // as a bundle may be a folder.
  for (const char* yes : {"x.clap", "X.CLAP", "a.b.Clap", "/p/q/x.clap", "/p/x.clap/"})
    EXPECT_TRUE(scan::has_clap_extension(yes)) << yes;
  // A name that is nothing but a dot and letters has no extension, so the ".clap" folder in the
  // home is not taken for a bundle.
  for (const char* no : {".clap", "..", "clap", "x.clap.bak", "x.cla", "x.", "/p/.clap", "x.cl\xC3\xA1p"})
    EXPECT_FALSE(scan::has_clap_extension(no)) << no;
}

TEST(ClapDiscovery, WalksTheTree) {
  const fs::path root = testing::scratch_dir("clap-walk");
  const auto touch = [&](const fs::path& p) {
    fs::create_directories(p.parent_path());
    testing::write_text(p, "x");
  };
  touch(root / "a.clap");
  touch(root / "sub" / "b.CLAP");
  // deep8 ends up eight folders below root and deep9 nine. Only deep8.clap is in the wanted list,
  // which pins the depth limit from both sides.
  fs::path deep8 = root, deep9 = root;
  for (int i = 1; i <= 9; ++i) {
    if (i <= 8) deep8 /= fmt::format("d{}", i);
    deep9 /= fmt::format("e{}", i);
  }
  touch(deep8 / "deep8.clap");
  touch(deep9 / "deep9.clap");
  touch(root / "folder.clap" / "inner.clap");  // a folder named like a bundle is one, and is not entered
  touch(root / ".clap" / "hidden.clap");       // ".clap" is no extension: walked into
  // Links to folders are followed, so b.CLAP is reached both as sub/b.CLAP and as
  // link-to-sub/b.CLAP.
  fs::create_directory_symlink(root / "sub", root / "link-to-sub");
  fs::create_symlink(root / "nowhere", root / "gone.clap");  // type unreadable: skipped
  touch(root / "notes.txt");

  // sub lies inside root and a.clap is a file that the walk of root finds anyway, yet each is
  // listed once. A search folder that does not exist adds nothing, even when its name ends like a
  // bundle's.
  const Paths folders{root, root / "sub", root / "missing.CLAP", root / "a.clap"};
  const Paths found = scan::find_bundles(folders);
  // The list is in path order. Duplicates are told by path and not by the file behind it, which is
  // why b.CLAP appears under both the link and the real folder.
  const Paths want{root / ".clap" / "hidden.clap", root / "a.clap", deep8 / "deep8.clap", root / "folder.clap",
                   root / "link-to-sub" / "b.CLAP", root / "sub" / "b.CLAP"};
  EXPECT_EQ(found, want);
}

TEST(ClapDiscovery, Categories) {
  using V = std::vector<std::string>;
  struct Case {
    V features;
    dsp::Category category;
    bool instrument;
  };
  // The category and the instrument flag are decided separately: "synthesizer" gives the
  // Instrument category but leaves the flag false, which needs the feature "instrument" itself, in
  // any letter case. When several features match, their order does not decide: reverb wins over
  // delay both ways round.
  const Case cases[] = {
      {{"audio-effect", "Filter"}, dsp::Category::Eq, false},
      {{"reverb", "delay"}, dsp::Category::Reverb, false},
      {{"delay", "reverb"}, dsp::Category::Reverb, false},
      {{"analyzer"}, dsp::Category::Other, false},
      {{"INSTRUMENT"}, dsp::Category::Instrument, true},
      {{"synthesizer"}, dsp::Category::Instrument, false},
      {{"drum-machine", "compressor"}, dsp::Category::Instrument, false},
      {{"De-Esser"}, dsp::Category::Dynamics, false},
      {{"tremolo"}, dsp::Category::Modulation, false},
      {{"distortion"}, dsp::Category::Harmonic, false},
      {{"pitch-correction"}, dsp::Category::PitchShift, false},
      {{"audio-effect", "stereo-delay"}, dsp::Category::Other, false},  // whole features only
      {{}, dsp::Category::Other, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(scan::category_from_features(c.features), c.category) << ::testing::PrintToString(c.features);
    EXPECT_EQ(scan::is_instrument(c.features), c.instrument);
  }
}

class ClapScan : public ::testing::Test {
 protected:
  void SetUp() override { tc::setup(); }
  fs::path root_ = testing::scratch_dir("clap-scan");
};

TEST_F(ClapScan, ListsEachPluginOnceInNameOrder) {
  const fs::path one = root_ / "one", two = root_ / "two";
  tc::install(one, "a-dup.clap");  // sorts first, so its descriptors win over zt.clap's
  tc::install(one, "names.clap");
  tc::install(two, "zt.clap");
  // Through this link the bundles of one are found a second time under other paths, so here only
  // the plug-in ids can tell the duplicates.
  fs::create_directory_symlink(one, two / "link");
  const Paths folders{one, two, one};
  const auto list = registry::scan_paths(folders);

  std::vector<std::string> names;
  for (const auto& d : list) names.push_back(d.name);
  // The range below reads three elements, so a shorter list has to stop the test here.
  ASSERT_GE(names.size(), 3u);
  // Beta between alpha and gamma shows that letter case is ignored; in byte order its capital B
  // would put it first.
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 3), (std::vector<std::string>{"alpha", "Beta", "gamma"}));
  std::set<std::string> ids;
  for (const auto& d : list) EXPECT_TRUE(ids.insert(d.id).second) << d.id;
  // The three names above plus those of zt.clap: neither the copies in a-dup.clap nor those behind
  // the link add to the count.
  EXPECT_EQ(list.size(), 3u + tc::kMainPlugins);
  EXPECT_TRUE(std::is_sorted(list.begin(), list.end(),
                             [](const auto& a, const auto& b) { return ascii::lower(a.name) < ascii::lower(b.name); }));
  const auto gain = std::find_if(list.begin(), list.end(), [](const auto& d) { return d.id == "clap:zt.gain"; });
  ASSERT_NE(gain, list.end());
  EXPECT_EQ(gain->vendor, "zt-dup");
  // The path is the one under one, not the one through two/link, so the first bundle in path order
  // provides the descriptor.
  EXPECT_EQ(gain->path, one / "a-dup.clap");
  EXPECT_EQ(gain->plugin_id, "zt.gain");
  EXPECT_EQ(gain->version, "1.0");
  EXPECT_EQ(gain->description, "a test plug-in");
  // Dropping duplicates is normal and must not warn.
  EXPECT_TRUE(tc::log_lines_with("WARN").empty());
}

TEST_F(ClapScan, AScanLoadsNothingIntoThisProcess) {
  const fs::path p = tc::install(root_, "zt.clap");
  const Paths folders{root_};
  EXPECT_EQ(registry::scan_paths(folders).size(), tc::kMainPlugins);
  // All descriptors have arrived, yet the bundle is not loaded in this process.
  EXPECT_EQ(ffi::Bundle::loaded(p), nullptr);
  // Once loaded here, the bundle is described from its factory, without a child.
  ASSERT_TRUE(ffi::Bundle::load(p));
  zt::Probe* probe = tc::probe_of(p);
  // The count is kept because loading may already have read descriptors; only the difference
  // belongs to the second scan.
  const int reads = probe->descriptor_reads;
  EXPECT_EQ(registry::scan_paths(folders).size(), tc::kMainPlugins);
  // One read for each plug-in proves that the second scan asked the factory in this process.
  EXPECT_EQ(probe->descriptor_reads, reads + static_cast<int>(tc::kMainPlugins));
  // The entry was initialised once, by the load above; the scan uses the loaded bundle and does
  // not initialise it again.
  EXPECT_EQ(probe->calls[zt::kEntryInit], 1);
}

TEST_F(ClapScan, JsonForm) {
  const fs::path p = tc::install(root_, "zt.clap");
  auto found = registry::load_bundle(p);
  ASSERT_TRUE(found);
  const auto synth = std::find_if(found->begin(), found->end(), [](const auto& d) { return d.id == "clap:zt.synth"; });
  ASSERT_NE(synth, found->end());
  auto j = scan::to_json(*synth);
  ASSERT_TRUE(j);
  // The whole text is compared, so the keys must come in alphabetical order. Doubled braces are
  // fmt's escape for single ones. The path goes in unescaped, so the scratch folder must not
  // contain quotes or backslashes.
  EXPECT_EQ(j->dump(), fmt::format(R"({{"category":"Instrument","description":"a test plug-in",)"
                                    R"("features":["instrument","synthesizer"],"id":"clap:zt.synth","is_instrument":true,)"
                                    R"("name":"ZT Synth","path":"{}","plugin_id":"zt.synth","vendor":"zt","version":"1.0"}})",
                                    p.string()));

  ClapDescriptor bad = *synth;
  // The byte FF occurs nowhere in UTF-8. The conversion has to fail, as a replacement character
  // would name a different file.
  bad.path = "/tmp/\xFF.clap";
  auto e = scan::to_json(bad);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().to_string(), "path contains invalid UTF-8 characters");
}

TEST_F(ClapScan, BundlesInPathsThatAreNotUtf8StillLoad) {
  const fs::path dir = root_ / "caf\xE9";
  const fs::path p = tc::install(dir, "zt.clap");
  const Paths folders{dir};
  const auto list = registry::scan_paths(folders);
  ASSERT_EQ(list.size(), tc::kMainPlugins);
  EXPECT_EQ(list[0].path, p);
  // Such a plug-in is listed and can be loaded, but has no JSON form, so code that needs the JSON
  // must handle the error.
  EXPECT_FALSE(scan::to_json(list[0]));
  auto b = ffi::Bundle::load(p);
  ASSERT_TRUE(b);
  EXPECT_EQ(std::string(tc::probe_of(p)->init_path), p.string()) << "the entry gets its own file's path, unchanged";
}

}  // namespace
}  // namespace zadoziv::clap_host
