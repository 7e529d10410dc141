// The registry every host shares, driven through a fake host: scans, the cached list,
// failed identifiers and their retry after a rescan, information records made once, and
// create's logging rule. Also the common parameter rules, short names and error texts.
#include <gtest/gtest.h>

#include "hosting/create.hpp"
#include "hosting/error.hpp"
#include "hosting/info.hpp"
#include "hosting/registry.hpp"

#include <map>

namespace zadoziv::hosting {
namespace {

// The words HostError builds its texts from: plugin appears in the load, create and not-found
// messages, format in the processing one, and plural in the unsupported one.
struct FakeNames {
  static constexpr std::string_view plugin = "FAKE plugin";
  static constexpr std::string_view format = "FAKE";
  static constexpr std::string_view plural = "FAKE plugins";
};
using FakeError = HostError<FakeNames>;

// The defaulted comparison lets the tests compare whole scan lists with what the fake host was
// told to find.
struct FakeDescriptor {
  std::string id;
  std::string name;
  bool operator==(const FakeDescriptor&) const = default;
};

// What the fake host's plug-ins do, by identifier.
struct World {
  int scans = 0;
  // Counts attempts, failed ones included, so a test can tell a refused identifier from one that
  // was tried again.
  std::map<std::string, int> creations;
  std::map<std::string, bool> fails;  // creation fails while true
  std::vector<FakeDescriptor> found{{"fake:a", "Alpha"}, {"fake:b", "Compressor Deluxe"}};
};
// Global because the traits' functions are static and have no object to keep state in. The fixture
// resets it before each test.
World g_world;

// What the registry needs from a host: a check of the identifier's form, a scan, the creation of
// an instance and the information read from one. An instance is just an int holding its creation
// number for that identifier, so tests can see which one they were given.
struct FakeTraits {
  using Descriptor = FakeDescriptor;
  using Error = FakeError;
  using Raw = std::unique_ptr<int>;
  // At least one character must follow the prefix: "fake:" has five and is refused, "fake:a" has
  // six and passes.
  static bool parse_ok(std::string_view id) { return id.starts_with("fake:") && id.size() > 5; }
  static std::vector<FakeDescriptor> scan_all() {
    ++g_world.scans;
    return g_world.found;
  }
  static std::expected<Raw, FakeError> create_raw(const FakeDescriptor& d) {
    // Counted before the failure check, so failed attempts show up too; the first instance of an
    // identifier holds 1.
    const int n = ++g_world.creations[d.id];
    if (g_world.fails[d.id]) return std::unexpected(FakeError::create(d.id, "broken"));
    return std::make_unique<int>(n);
  }
  static dsp::PluginInfo build_info(const FakeDescriptor& d, Raw& raw) {
    dsp::PluginInfo info;
    info.id = d.id;
    info.name = d.name;
    info.short_name = short_name(d.name);
    info.params = {param_info(static_cast<std::uint32_t>(*raw), "", 0, 1, 0, {})};  // records which instance built it
    return info;
  }
};

class Registry : public ::testing::Test {
 protected:
  // A fresh World for each test; the registry is fresh as well, since GoogleTest builds a new
  // fixture object per test.
  void SetUp() override { g_world = World{}; }
  hosting::Registry<FakeTraits> r;
};

TEST_F(Registry, CachedIsNoneUntilTheFirstScanThenTheSameList) {
  EXPECT_FALSE(r.cached().has_value());
  EXPECT_EQ(g_world.scans, 0);
  const auto list = r.scan();
  EXPECT_EQ(list, g_world.found);
  EXPECT_EQ(r.cached(), list);
  r.scan();
  EXPECT_EQ(g_world.scans, 1);  // the list is kept
  // A plug-in added after the first scan shows up only through rescan, which asks the host again
  // instead of returning the kept list.
  g_world.found.push_back({"fake:c", "C"});
  EXPECT_EQ(r.rescan().size(), 3u);
  EXPECT_EQ(g_world.scans, 2);
}

TEST_F(Registry, InformationIsBuiltOnceFromTheFirstInstance) {
  const dsp::PluginInfo* info = r.plugin_info("fake:b");
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->short_name, "Compress");
  // The parameter id is the number of the instance that built the record, here the first.
  EXPECT_EQ(info->params[0].id, "1");
  EXPECT_EQ(g_world.scans, 1);  // information of a well-formed id scans first
  auto created = r.instantiate_raw("fake:b");
  ASSERT_TRUE(created);
  EXPECT_EQ(*created->instance, 2);
  // Compares pointers, not contents: the record must stay at the same address as long as callers
  // hold it.
  EXPECT_EQ(created->info, info);  // the record of the first instance, unchanged
  EXPECT_EQ(r.plugin_info("fake:b"), info);
  EXPECT_EQ(g_world.creations["fake:b"], 2);  // served from the records, no third instance
}

TEST_F(Registry, FailedIdentifiersAreRefusedUntilARescan) {
  g_world.fails["fake:a"] = true;
  auto first = r.instantiate_raw("fake:a");
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().to_string(), "cannot create FAKE plugin `fake:a`: broken");
  // The plug-in would work from here on, so the refusals below come from the registry's memory of
  // the failure and not from the host.
  g_world.fails["fake:a"] = false;
  EXPECT_EQ(r.plugin_info("fake:a"), nullptr);
  auto again = r.instantiate_raw("fake:a");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().to_string(), "cannot create FAKE plugin `fake:a`: failed before");
  EXPECT_EQ(g_world.creations["fake:a"], 1);  // not touched again
  // Forgets the failures along with the old list, so the next request reaches the host again.
  r.rescan();
  EXPECT_TRUE(r.instantiate_raw("fake:a"));
  EXPECT_NE(r.plugin_info("fake:a"), nullptr);
}

TEST_F(Registry, UnknownAndForeignIdentifiers) {
  // Well formed but not in the scanned list, so it is refused without an attempt to create it.
  auto missing = r.instantiate_raw("fake:zzz");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "no FAKE plugin `fake:zzz`");
  EXPECT_EQ(r.plugin_info("fake:zzz"), nullptr);
  EXPECT_TRUE(r.instantiate_raw("fake:a"));  // a missing id is not remembered as failed

  EXPECT_EQ(r.plugin_info("other:a"), nullptr);
  // An identifier of the wrong form gives the same not-found error as an unknown one.
  EXPECT_EQ(r.instantiate_raw("fake:").error().to_string(), "no FAKE plugin `fake:`");
}

// An identifier is first checked with parse_ok. One of another form returns null before
// instantiate is called, which lets a caller offer the same identifier to several hosts in turn; a
// failure inside instantiate also ends as null, not as an error.
TEST(HostingCreate, DeclinesOtherFormsSilentlyAndLogsFailures) {
  int calls = 0;
  const auto instantiate = [&](std::string_view id) -> std::expected<std::unique_ptr<dsp::Plugin>, FakeError> {
    ++calls;
    return std::unexpected(FakeError::not_found(std::string(id)));
  };
  const auto parse_ok = [](std::string_view id) { return id.starts_with("fake:"); };
  EXPECT_EQ(create("vst3:00", "t", parse_ok, instantiate), nullptr);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(create("fake:x", "t", parse_ok, instantiate), nullptr);
  EXPECT_EQ(calls, 1);
}

TEST(HostingInfo, ShortNamesCountUnicodeScalarValues) {
  EXPECT_EQ(short_name("Compressor Deluxe"), "Compress");
  EXPECT_EQ(short_name("Delay"), "Delay");
  EXPECT_EQ(short_name("12345678"), "12345678");
  EXPECT_EQ(short_name(""), "");
  // Nine two-byte letters are cut to eight, which is 16 bytes. Counting bytes would have kept only
  // four.
  EXPECT_EQ(short_name("\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"),
            "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9");
  // The four-byte emoji counts as one, so it, the space, "Keys", another space and "a" make eight.
  EXPECT_EQ(short_name("\xF0\x9F\x8E\xB9 Keys and more"), "\xF0\x9F\x8E\xB9 Keys a");
}

TEST(HostingInfo, ParameterRules) {
  using K = ParamShape::Kind;
  const dsp::ParamInfo plain = param_info(12, "", -1.5, 2.0, 9.0, {K::Plain, {}, dsp::Unit::Db, dsp::Taper::Log});
  EXPECT_EQ(plain.id, "12");
  // An empty name is replaced by one made from the parameter's number.
  EXPECT_EQ(plain.name, "Param 12");
  EXPECT_EQ(plain.min, -1.5f);
  EXPECT_EQ(plain.max, 2.0f);
  EXPECT_EQ(plain.default_value, 2.0f);  // brought into the range
  EXPECT_EQ(plain.unit, dsp::Unit::Db);
  EXPECT_EQ(plain.taper, dsp::Taper::Log);

  // The largest 32-bit id must be written as unsigned decimal. The Db unit and Log taper passed in
  // are overridden, because a toggle fixes both.
  const dsp::ParamInfo toggle = param_info(4294967295u, "Bypass", 0, 1, 0.5, {K::Toggle, {}, dsp::Unit::Db, dsp::Taper::Log});
  EXPECT_EQ(toggle.id, "4294967295");
  EXPECT_EQ(toggle.unit, dsp::Unit::Toggle);
  EXPECT_EQ(toggle.taper, dsp::Taper::Linear);
  EXPECT_EQ(toggle.default_value, 1.0f);  // halves away from zero

  const dsp::ParamInfo choice = param_info(0, "Mode", 0, 2, 1.49, {K::Choice, {"a", "b", "c"}});
  EXPECT_EQ(choice.unit, dsp::Unit::Choice);
  EXPECT_EQ(choice.choices, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(choice.max, 2.0f);
  // Defaults of choices are rounded to a whole index, so 1.49 selects 1, the entry "b".
  EXPECT_EQ(choice.default_value, 1.0f);
}

TEST(HostingError, Texts) {
  EXPECT_EQ(FakeError::load("/x/y.clap", "boom").to_string(), "cannot load FAKE plugin /x/y.clap: boom");
  EXPECT_EQ(FakeError::not_found("fake:x").to_string(), "no FAKE plugin `fake:x`");
  EXPECT_EQ(FakeError::create("fake:x", "m").to_string(), "cannot create FAKE plugin `fake:x`: m");
  EXPECT_EQ(FakeError::process("not active").to_string(), "FAKE processing: not active");
  EXPECT_EQ(FakeError::unsupported().to_string(), "FAKE plugins are not supported on this platform");
  // The processing text can also be formatted straight from its parts, without making an error
  // object, and must read the same as the error's.
  EXPECT_EQ(fmt::format("{}", ProcessText<FakeNames>{"x"}), "FAKE processing: x");
}

}  // namespace
}  // namespace zadoziv::hosting
