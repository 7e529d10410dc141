// "mix.instrument" with hosted plug-ins: the instrument test plug-ins of the CLAP and
// VST 3 host tests (copied onto CLAP_PATH and VST3_PATH in a scratch tree) become a
// track's instrument with their default parameters; effects are refused; Audio Unit
// identifiers are unknown here.

#include "dsp/info.hpp"
#include "commands/clap.hpp"
#include "hosting/scanner.hpp"
#include "instrument_fixture.hpp"
#include "support/support.hpp"

#include <cstdlib>
#include <filesystem>
#include <optional>

namespace zadoziv::instrument_test {
namespace {

namespace fs = std::filesystem;

class InstrumentHosts : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    for (const char* name : {"HOME", "CLAP_PATH", "VST3_PATH"}) {
      const char* v = std::getenv(name);
      saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
    }
    hosting::set_scanner_settings({ZT_SCANNER, std::chrono::milliseconds(20000), 16u * 1024 * 1024});
    const fs::path root = testing::scratch_dir("instrument-hosts");
    for (const char* sub : {"home", "clap", "vst3"}) fs::create_directories(root / sub);
    fs::copy_file(ZT_CLAP_MODULE, root / "clap" / "zt.clap", fs::copy_options::overwrite_existing);
    fs::copy(ZT_VST3_BUNDLE, root / "vst3" / "zv-main.vst3",
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    ::setenv("HOME", (root / "home").c_str(), 1);
    ::setenv("CLAP_PATH", (root / "clap").c_str(), 1);
    ::setenv("VST3_PATH", (root / "vst3").c_str(), 1);
  }
  static void TearDownTestSuite() {
    for (const auto& [name, value] : saved_) {
      if (value) ::setenv(name, value->c_str(), 1);
      else ::unsetenv(name);
    }
  }
  static inline std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

// Every listed instrument becomes the track's instrument with each parameter at its
// default; a listed effect is "not an instrument"; the built-in parameter command refuses
// a hosted instrument. Answers how many instruments went in.
std::size_t check_instruments(Engine& lister, std::string_view list) {
  std::size_t instruments = 0, effects = 0;
  for (const Value& d : ok(lister, list, Value{{"rescan", true}})) {
    const std::string id = d["id"];
    SCOPED_TRACE(id);
    const dsp::PluginInfo* info = cmd::clap::plugin_info(id);
    if (!info) continue;  // listed but failing to load (the hostile test plug-ins)
    Engine e = engine();
    if (!info->is_instrument) {
      ++effects;
      refused(e, "mix.instrument", Value{{"plugin", id}, {"track", "Keys"}}, fmt::format("`{}` is not an instrument", id));
      continue;
    }
    ++instruments;
    EXPECT_EQ(ok(e, "mix.instrument", Value{{"plugin", id}, {"track", "Keys"}}),
              (Value{{"plugin", info->id}, {"track", id_of(e, "Keys").value}}));
    const mixer::Insert& ins = instrument_of(e, "Keys");
    EXPECT_EQ(ins.plugin, info->id);
    EXPECT_EQ(ins.params.size(), info->params.size());
    for (const dsp::ParamInfo& p : info->params) {
      const auto it = ins.params.find(p.id);
      EXPECT_TRUE(it != ins.params.end() && it->second == p.default_value) << p.id;
    }
    EXPECT_FALSE(ins.state);
    EXPECT_FALSE(ins.sample);
    refused(e, "mix.instrument_param", Value{{"track", "Keys"}, {"param", "level"}, {"value", 1}},
            fmt::format("`{}` is not a built-in instrument", info->id));
    if (info->params.empty()) continue;
    // A given value goes through the parameter's own rule.
    const dsp::ParamInfo& p = info->params.front();
    ok(e, "mix.instrument", Value{{"plugin", id}, {"track", "Keys"}, {"params", {{p.id, 1e9}}}});
    EXPECT_EQ(instrument_of(e, "Keys").params.at(p.id), p.clamp(1e9f));
  }
  EXPECT_GT(effects, 0u);
  return instruments;
}

TEST_F(InstrumentHosts, ClapTestSynthBecomesTheInstrument) {
  Engine e = engine();
  EXPECT_GE(check_instruments(e, "engine.clap_plugins"), 1u);
  ASSERT_TRUE(cmd::clap::plugin_info("clap:zt.synth"));
}

TEST_F(InstrumentHosts, Vst3TestInstrumentBecomesTheInstrument) {
  Engine e = engine();
  EXPECT_GE(check_instruments(e, "engine.vst3_plugins"), 1u);
}

TEST_F(InstrumentHosts, AudioUnitIdentifiersAreUnknownHere) {
  Engine e = engine();
  for (const char* id : {"au:aumu:dls :appl", "au:aufx:dely:appl", "au:"})
    refused(e, "mix.instrument", Value{{"plugin", id}, {"track", "Keys"}}, fmt::format("unknown plugin `{}`", id));
}

}  // namespace
}  // namespace zadoziv::instrument_test
