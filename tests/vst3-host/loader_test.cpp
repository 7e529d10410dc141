// Module loading through the real loader: one entry call per path however the path is
// written, the thread a module is opened on, the loader's failures, the library inside a
// bundle, the class listing with its limits and fallbacks, and the text fields.
#include "support/support.hpp"
#include "vst3-host/ffi.hpp"
#include "vst3-host/scan.hpp"
#include "vst3_helpers.hpp"

#include <dlfcn.h>
#include <unistd.h>

#include <thread>

namespace zadoziv::vst3_host {
namespace {

namespace fs = std::filesystem;
namespace tv = testing::vst3;

// The first handle stays alive through the loop, so each other spelling must find the same Bundle
// object instead of opening the module again.
TEST(Vst3Loader, OneEntryCallPerPathWrittenAnyWay) {
  const fs::path dir = testing::scratch_dir("vst3-once");
  const fs::path b = tv::install(dir, "once");
  auto first = ffi::Bundle::load(b);
  ASSERT_TRUE(first) << first.error().to_string();
  const std::string text = b.native();
  const std::string doubled = (dir.native() + "//once.vst3");
  for (const fs::path& same : {fs::path(text + "/"), fs::path(doubled), fs::path(dir / "." / "once.vst3"), fs::path(text + "//")}) {
    auto again = ffi::Bundle::load(same);
    ASSERT_TRUE(again) << same;
    EXPECT_EQ(again->get(), first->get()) << same;
  }
  zt3::Probe& p = tv::probe_of(b);
  EXPECT_EQ(tv::calls(p), (std::vector<std::string>{"ModuleEntry", "GetPluginFactory"}));
  // On Linux the main thread's id equals the process id, which is what makes this comparison a
  // test for the main thread.
  EXPECT_EQ(p.records[0].tid, ::getpid()) << "opened on the main thread";
  EXPECT_FALSE((*first)->loaded_on_module_thread());
  // Repeated slashes, a trailing slash and a "." inside the path are ignored. A leading "." still
  // counts, and an absolute path never equals a relative one.
  EXPECT_TRUE(ffi::same_module_path("a/b.vst3", "a//b.vst3/"));
  EXPECT_TRUE(ffi::same_module_path("./a/./b", "./a/b"));
  EXPECT_FALSE(ffi::same_module_path("./a/b", "a/b"));
  EXPECT_FALSE(ffi::same_module_path("/a/b", "a/b"));
}

TEST(Vst3Loader, OtherThreadsOpenOnTheModuleThread) {
  const fs::path dir = testing::scratch_dir("vst3-thread");
  const fs::path a = tv::install(dir, "a"), b = tv::install(dir, "b");
  std::shared_ptr<ffi::Bundle> from_worker, again;
  // An ASSERT inside the lambda leaves just the lambda, so the results are checked again after the
  // join.
  std::thread([&] {
    auto r = ffi::Bundle::load(a);
    ASSERT_TRUE(r) << r.error().to_string();
    from_worker = *r;
    again = ffi::Bundle::load(b).value_or(nullptr);
  }).join();
  ASSERT_TRUE(from_worker && again);
  EXPECT_TRUE(from_worker->loaded_on_module_thread());
  for (const fs::path& bundle : {a, b}) {
    const zt3::Probe& p = tv::probe_of(bundle);
    ASSERT_GE(p.record_count.load(), 1);
    EXPECT_STREQ(p.records[0].what, "ModuleEntry");
    EXPECT_STREQ(p.records[0].thread, "vst3-modules");
    EXPECT_NE(p.records[0].tid, ::getpid());
  }
  EXPECT_EQ(tv::probe_of(a).records[0].tid, tv::probe_of(b).records[0].tid) << "one module thread";
  // Jobs run there one at a time, in order.
  std::vector<int> order;
  // The vector is read right after the loop with no other wait, so each call must return only when
  // its job has finished.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(ffi::on_module_thread([&order, i] { order.push_back(i); }));
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
}

// Keeps a module mapped while the loader opens and closes it, so that its probe stays
// readable.
struct Pinned {
  explicit Pinned(const fs::path& bundle) {
    // This handle is a reference of its own: the loader's dlclose then does not unmap the library.
    // The bundle must contain a library, as the result is dereferenced unchecked.
    h = ::dlopen(scan::bundle_binary_for(bundle)->c_str(), RTLD_NOW | RTLD_LOCAL);
  }
  ~Pinned() {
    if (h) ::dlclose(h);
  }
  // Looks the probe up through the pinned handle, so it needs a successful dlopen, and the
  // reference it returns is valid only while this object lives.
  zt3::Probe& probe() const { return *reinterpret_cast<zt3::Probe* (*)()>(::dlsym(h, "zt_probe"))(); }
  void* h;
};

TEST(Vst3Loader, Failures) {
  const fs::path dir = testing::scratch_dir("vst3-failures");
  const fs::path text = dir / "text.vst3" / "Contents" / "x86_64-linux" / "text.so";
  fs::create_directories(text.parent_path());
  testing::write_text(text, "not a library\n");
  fs::create_directories(dir / "empty.vst3" / "Contents" / "x86_64-linux");
  // The expected text comes from the dynamic linker itself, by opening the same file, so the test
  // does not depend on its wording. It is copied at once because a later dl call may replace it.
  const std::string dl_text = [&] {
    EXPECT_EQ(::dlopen(text.c_str(), RTLD_LAZY | RTLD_LOCAL), nullptr);
    return std::string(::dlerror());
  }();

  struct Case {
    const char* variant;  // nullptr: a folder made above
    const char* name;
    std::string message;                 // empty: loads
    std::vector<std::string> calls;      // what the module saw
  };
  // ModuleExit is owed only after an entry call that succeeded: the module that returns false does
  // not get it, while the two that fail later over their factory do. A module without an entry
  // function loads all the same.
  const std::vector<Case> cases{
      {"zv-no-entry", "no-entry", "", {"GetPluginFactory"}},
      {"zv-entry-false", "entry-false", "ModuleEntry failed", {"ModuleEntry"}},
      {"zv-no-factory", "no-factory", "not a VST3 plugin: ", {"ModuleEntry", "ModuleExit"}},
      {"zv-null-factory", "null-factory", "GetPluginFactory returned null", {"ModuleEntry", "GetPluginFactory", "ModuleExit"}},
      {nullptr, "empty", "no loadable binary", {}},
      {nullptr, "text", dl_text, {}},
  };
  for (const Case& c : cases) {
    const fs::path b = c.variant ? tv::install(dir, c.name, c.variant) : dir / (std::string(c.name) + ".vst3");
    std::optional<Pinned> pin;
    // Pinned before the load, so that the calls of a module the loader has closed again can still
    // be read below.
    if (c.variant) pin.emplace(b);
    auto r = ffi::Bundle::load(b);
    if (c.message.empty()) {
      ASSERT_TRUE(r) << c.name << ": " << r.error().to_string();
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().kind(), hosting::HostErrorKind::Load);
      EXPECT_EQ(r.error().subject(), b.native());
      // Only the beginning is compared, because some messages go on with details that vary.
      EXPECT_TRUE(r.error().message().starts_with(c.message)) << c.name << ": " << r.error().message();
      EXPECT_TRUE(r.error().to_string().starts_with("cannot load VST3 plugin " + b.native() + ": ")) << c.name;
      EXPECT_EQ(ffi::Bundle::loaded(b), nullptr) << "a failed load leaves no trace";
    }
    if (pin) {
      // The result is still in scope here, so a module that loaded has not been released and its
      // list shows only the calls made by loading.
      EXPECT_EQ(tv::calls(pin->probe()), c.calls) << c.name;
    }
  }
}

TEST(Vst3Loader, LibraryInsideABundle) {
  const fs::path dir = testing::scratch_dir("vst3-binary");
  const fs::path arch = dir / "Some.vst3" / "Contents" / "x86_64-linux";
  fs::create_directories(arch);
  testing::write_text(arch / "Some.so", "x");
  const fs::path other = dir / "Other.vst3" / "Contents" / "x86_64-linux";
  fs::create_directories(other / "sub");
  // No library bears the bundle's name, so the first .so in name order is expected. Creating z.so
  // first shows that directory order does not decide, and the text file and the folder are passed
  // over.
  for (const char* f : {"z.so", "b.so", "c.txt"}) testing::write_text(other / f, "x");
  fs::create_directories(dir / "Bare.vst3" / "Contents" / "x86_64-linux");
  testing::write_text(dir / "single.vst3", "x");

  struct Case {
    fs::path bundle;
    std::optional<fs::path> library;
  };
  const std::vector<Case> cases{
      {dir / "Some.vst3", arch / "Some.so"},
      {fs::path((dir / "Some.vst3").native() + "/"), fs::path((dir / "Some.vst3").native() + "/") / "Contents" / "x86_64-linux" / "Some.so"},
      {dir / "Other.vst3", other / "b.so"},
      {dir / "Bare.vst3", std::nullopt},
      {dir / "single.vst3", dir / "single.vst3"},
      {dir / "missing.vst3", std::nullopt},
      {dir / "Some.vst3" / "..", std::nullopt},
  };
  // A plain file is its own library. An existing folder with no library inside gives an empty
  // result, just as a missing path does.
  for (const Case& c : cases) EXPECT_EQ(scan::bundle_binary_for(c.bundle), c.library) << c.bundle;
}

TEST(Vst3Loader, ClassesWithTheirLimitsAndFallbacks) {
  const fs::path dir = testing::scratch_dir("vst3-classes");
  auto main = ffi::Bundle::load(tv::install(dir, "main"));
  ASSERT_TRUE(main);
  const auto classes = (*main)->classes();
  ASSERT_EQ(classes.size(), 20u);
  EXPECT_EQ(classes[0].cid, tv::cid_of(tv::Gain));
  EXPECT_EQ(classes[0].name, "ZT Gain");
  EXPECT_EQ(classes[0].category, "Audio Module Class");
  EXPECT_EQ(classes[0].vendor, "ZT Vendor");
  EXPECT_EQ(classes[0].version, "1.2.3");
  EXPECT_EQ(classes[0].sdk_version, "VST 3.7.14");
  EXPECT_EQ(classes[0].sub_categories, "Fx|Dynamics");
  EXPECT_EQ(classes[1].category, "Component Controller Class");
  // Synth's entry sits at twice its enumerator. Its class names no vendor of its own, so the
  // factory's is used.
  EXPECT_EQ(classes[2 * tv::Synth].vendor, "ZT Factory Vendor") << "the factory's vendor, trimmed";

  const fs::path many = tv::install(dir, "many", "zv-5000");
  auto m = ffi::Bundle::load(many);
  ASSERT_TRUE(m);
  EXPECT_EQ((*m)->classes().size(), 1024u);
  // RTLD_NOLOAD returns a handle only if the library is already mapped, so the counter read is
  // that of the loader's copy. It still adds a reference, which has to be closed.
  void* h = ::dlopen(scan::bundle_binary_for(many)->c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(h, nullptr);
  // The limit stops the queries themselves: no class after the 1,024th is asked for, rather than
  // being read and dropped.
  EXPECT_EQ(reinterpret_cast<int (*)()>(::dlsym(h, "zt_classes_asked"))(), 1024);
  ::dlclose(h);

  // This factory offers only the basic class information: names survive, the vendor falls back to
  // the factory's, and the remaining fields are empty.
  auto old = ffi::Bundle::load(tv::install(dir, "old", "zv-no-factory2"));
  ASSERT_TRUE(old);
  const auto plain = (*old)->classes();
  ASSERT_EQ(plain.size(), 20u);
  EXPECT_EQ(plain[0].name, "ZT Gain");
  EXPECT_EQ(plain[0].vendor, "ZT Factory Vendor");
  EXPECT_EQ(plain[0].version, "");
  EXPECT_EQ(plain[0].sdk_version, "");
  EXPECT_EQ(plain[0].sub_categories, "");
}

TEST(Vst3Loader, TextFields) {
  // A full field has no terminator, so reading must stop at the given size.
  char full[8] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
  EXPECT_EQ(ffi::read_c8(full, sizeof full), "abcdefgh");
  // Reading ends at the first zero, so z is not seen. The outer spaces are trimmed, and the byte
  // 0xFF, which is invalid in UTF-8, becomes U+FFFD, written EF BF BD.
  char bad[8] = {' ', 'x', '\xFF', 'y', ' ', 0, 'z', 0};
  EXPECT_EQ(ffi::read_c8(bad, sizeof bad), "x\xEF\xBF\xBDy");
  abi::String128 wide{};
  // 0xD800 has no partner and becomes U+FFFD, while 0xD83D with 0xDE00 forms one character of four
  // UTF-8 bytes. The space in front and the tab at the end are trimmed.
  const char16_t text[] = {u' ', u'G', 0xD800, u'\u00E9', 0xD83D, 0xDE00, u'\t', 0};
  std::copy(std::begin(text), std::end(text), wide);
  EXPECT_EQ(ffi::read_c16(wide), "G\xEF\xBF\xBD\xC3\xA9\xF0\x9F\x98\x80");
  abi::String128 filled;
  // All 128 units are used and none is zero, so the array's length is what ends the text.
  std::fill(std::begin(filled), std::end(filled), u'a');
  EXPECT_EQ(ffi::read_c16(filled), std::string(128, 'a'));
}

}  // namespace
}  // namespace zadoziv::vst3_host
