// The plug-in lists and the insert commands through the real CLAP and VST 3 hosts: the
// test plug-ins of the host tests lie on CLAP_PATH and VST3_PATH in a scratch tree.

#include "dsp/info.hpp"
#include "commands/clap.hpp"
#include "hosting/scanner.hpp"
#include "mix_fixture.hpp"
#include "setup_fixture.hpp"
#include "support/support.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>

namespace zadoziv::mix_test {
namespace {

namespace fs = std::filesystem;
using setup_test::ok;

// The environment and the scratch tree are set up once and shared by every test of the suite, so a
// test that moves a plug-in file has to put it back before it ends.
class MixHosts : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Saved before the setenv calls below overwrite them.
    for (const char* name : {"HOME", "CLAP_PATH", "VST3_PATH"}) saved_.emplace_back(name, get(name));
    hosting::set_scanner_settings({ZT_SCANNER, std::chrono::milliseconds(20000), 16u * 1024 * 1024});
    root_ = testing::scratch_dir("mix-hosts");
    // The folders come first because copy_file does not create the parents of its target.
    fs::create_directories(root_ / "home");
    fs::create_directories(root_ / "clap");
    fs::create_directories(root_ / "vst3");
    // Overwriting lets the suite start even when an earlier run left its files in the scratch
    // folder.
    fs::copy_file(ZT_CLAP_MODULE, root_ / "clap" / "zt.clap", fs::copy_options::overwrite_existing);
    // The VST 3 test plug-in is a bundle, a folder with contents, so it needs the recursive copy
    // where the CLAP module is a single file.
    fs::copy(ZT_VST3_BUNDLE, root_ / "vst3" / "zv-main.vst3",
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    ::setenv("HOME", (root_ / "home").c_str(), 1);
    ::setenv("CLAP_PATH", (root_ / "clap").c_str(), 1);
    ::setenv("VST3_PATH", (root_ / "vst3").c_str(), 1);
  }
  // The variables as they were, put back for the tests that run after these in one process.
  static void TearDownTestSuite() {
    // A variable that was unset is removed again; setting it to an empty string would leave a
    // different environment.
    for (const auto& [name, value] : saved_) {
      if (value) ::setenv(name, value->c_str(), 1);
      else ::unsetenv(name);
    }
  }
  // Copies the text at once, because the pointer from getenv may go stale when setenv changes the
  // variable. An unset variable gives nullopt, which differs from one set to "".
  static std::optional<std::string> get(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
  }
  static inline fs::path root_;
  static inline std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

// The first listed descriptor whose name contains the text.
Value find_named(const Value& list, std::string_view text) {
  for (const Value& d : list)
    if (d["name"].get<std::string>().find(text) != std::string::npos) return d;
  // With no match the result is JSON null, which the is_object check in the listing test turns
  // into a failure showing the whole list.
  return nullptr;
}

TEST_F(MixHosts, ListsShowTheTestPluginsAfterARescan) {
  Engine e = engine();
  const Value clap = ok(e, "engine.clap_plugins", Value{{"rescan", true}});
  ASSERT_TRUE(clap.is_array());
  const Value gain = find_named(clap, "ZT Gain");
  ASSERT_TRUE(gain.is_object()) << clap.dump();
  EXPECT_EQ(gain["id"], "clap:zt.gain");
  EXPECT_EQ(gain["plugin_id"], "zt.gain");
  // The full list of keys is compared, so a field added to or dropped from the descriptor fails
  // here, not only a renamed one.
  std::vector<std::string> keys;
  for (auto it = gain.begin(); it != gain.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"category", "description", "features", "id", "is_instrument", "name", "path",
                                            "plugin_id", "vendor", "version"}));
  EXPECT_EQ(fs::path(gain["path"].get<std::string>()).filename(), "zt.clap");

  const Value vst3 = ok(e, "engine.vst3_plugins", Value{{"rescan", true}});
  ASSERT_TRUE(vst3.is_array());
  ASSERT_FALSE(vst3.empty());
  // The rules hold for every listed class, whatever its name; the list was checked to be non-empty
  // first, or this loop could pass without looking at anything.
  for (const Value& d : vst3) {
    EXPECT_EQ(d["id"].get<std::string>(), "vst3:" + d["class_id"].get<std::string>());
    EXPECT_TRUE(d.contains("sub_categories") && d.contains("sdk_version"));
  }
  // Neither list touches the session or the history.
  EXPECT_TRUE(e.undo_history().empty());
  EXPECT_TRUE(e.journal().empty());
}

// Tells a fresh scan from a remembered one by swapping the file: after the first scan the module
// lies under another name, so the path in the list shows whether the folder was read again.
TEST_F(MixHosts, OnlyTheValueTrueRescans) {
  Engine e = engine();
  ok(e, "engine.clap_plugins", Value{{"rescan", true}});
  fs::copy_file(ZT_CLAP_MODULE, root_ / "clap" / "zz-later.clap", fs::copy_options::overwrite_existing);
  fs::remove(root_ / "clap" / "zt.clap");
  // The text "true", the number 1 and null are all accepted, yet none of them scans: the list
  // still names zt.clap, which is gone from the folder by now.
  for (const Value& rescan : {Value("true"), Value(1), Value(nullptr)}) {
    const Value list = ok(e, "engine.clap_plugins", Value{{"rescan", rescan}});
    EXPECT_EQ(fs::path(find_named(list, "ZT Gain")["path"].get<std::string>()).filename(), "zt.clap") << rescan;
  }
  const Value list = ok(e, "engine.clap_plugins", Value{{"rescan", true}});
  EXPECT_EQ(fs::path(find_named(list, "ZT Gain")["path"].get<std::string>()).filename(), "zz-later.clap");
  // Restores the shared tree and scans once more, so that the remembered list matches the files
  // again for the tests that follow.
  fs::copy_file(ZT_CLAP_MODULE, root_ / "clap" / "zt.clap", fs::copy_options::overwrite_existing);
  fs::remove(root_ / "clap" / "zz-later.clap");
  ok(e, "engine.clap_plugins", Value{{"rescan", true}});
}

// Every listed plug-in goes in with its defaults; its parameters clamp; several at once
// are all or nothing.
void check_inserts(const Value& listed) {
  // Counts the plug-ins that reach the parameter checks. The loop skips some entries, so without
  // the final check on this count a list of nothing but skipped ones would pass.
  std::size_t with_params = 0;
  for (const Value& d : listed) {
    const std::string id = d["id"];
    SCOPED_TRACE(id);
    const dsp::PluginInfo* info = cmd::clap::plugin_info(id);
    if (!info) continue;  // listed but not instantiable (the failing test plug-ins)
    // A new engine for each plug-in, so slot 4 does not carry over the insert of the one before.
    Engine e = engine();
    EXPECT_EQ(ok(e, "mix.insert", Value{{"plugin", id}, {"track", "A"}, {"slot", 4}})["plugin"], id);
    const mixer::Insert& ins = *track_of(e, "A").mixer.inserts[4];
    ASSERT_EQ(ins.params.size(), info->params.size());
    // The sizes were asserted equal just above, so finding each id here also proves that there are
    // no extra parameters.
    for (const dsp::ParamInfo& p : info->params) EXPECT_EQ(ins.params.at(p.id), p.default_value) << p.id;
    EXPECT_FALSE(ins.state);
    // The letter "e" names the same slot as the number 4 used above.
    EXPECT_EQ(ok(e, "mix.insert_state", Value{{"track", "A"}, {"slot", "e"}, {"state", "AAEC/w=="}}),
              (Value{{"bytes", 4}}));
    if (info->params.empty()) continue;
    ++with_params;
    const dsp::ParamInfo& p = info->params.front();
    // Written as a negation so that a NaN bound is skipped along with a reversed range; clamping
    // has no useful answer for either.
    if (!(p.min <= p.max)) continue;
    // The value is far outside the range on purpose: 1e9 has to come back as the maximum, and -1e9
    // in the next command has to store the minimum.
    EXPECT_EQ(ok(e, "mix.insert_param", Value{{"track", "A"}, {"slot", 4}, {"param", p.id}, {"value", 1e9}}),
              (Value{{"value", p.max}}));
    EXPECT_EQ(ok(e, "mix.insert_params", Value{{"track", "A"}, {"slot", 4}, {"params", {{p.id, -1e9}}}}),
              (Value{{"set", 1}}));
    EXPECT_EQ(track_of(e, "A").mixer.inserts[4]->params.at(p.id), p.min);
    // The known parameter comes with a value that would clamp to the maximum. It still holds the
    // minimum afterwards, so the unknown name beside it stopped the whole set and not just its own
    // entry.
    refused(e, "mix.insert_params",
            Value{{"track", "A"}, {"slot", 4}, {"params", {{p.id, 1e9}, {"no-such-param", 1}}}},
            "`" + info->id + "` has no parameter(s): no-such-param");
    EXPECT_EQ(track_of(e, "A").mixer.inserts[4]->params.at(p.id), p.min);
  }
  EXPECT_GT(with_params, 0u);
}

TEST_F(MixHosts, InsertsOfClapPlugins) {
  // This engine only fetches the list; check_inserts makes its own for the inserts.
  Engine e = engine();
  check_inserts(ok(e, "engine.clap_plugins", Value{{"rescan", true}}));
}

TEST_F(MixHosts, InsertsOfVst3Plugins) {
  Engine e = engine();
  check_inserts(ok(e, "engine.vst3_plugins", Value{{"rescan", true}}));
}

TEST_F(MixHosts, AudioUnitIdentifiersAreUnknownHere) {
  Engine e = engine();
  refused(e, "mix.insert", Value{{"plugin", "au:aufx:dely:appl"}}, "unknown plugin `au:aufx:dely:appl`");
}

}  // namespace
}  // namespace zadoziv::mix_test
