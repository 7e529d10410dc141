// The modules' exit at the end of the process, each scenario in a process of its own
// (a fresh copy of this test program): reverse load order on the threads that opened
// them, each factory released before its exit; pinned and still-shared modules kept;
// an exit run away from the main thread; the 5 s limit on the module thread; loads
// after the exit refused.
#include "support/support.hpp"
#include "vst3-host/ffi.hpp"
#include "vst3_helpers.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

namespace zadoziv::vst3_host {
namespace {

namespace fs = std::filesystem;
namespace tv = testing::vst3;

// Failures inside the child: printed, and the child ends with status 1.
int g_failures = 0;
// Runs the exit of loaded modules in child processes and checks which modules left, in which order
// and on which thread. Each scenario function is the body of a death test: it installs copies of
// the test module, loads them on chosen threads, calls ffi::exit_modules and reads the calls back
// from each copy's probe. The parent sees only the exit status, so check counts the failures and
// finish turns the count into that status. Each scenario must therefore end in finish.
void check(bool ok, const std::string& what) {
  if (!ok) {
    std::fprintf(stderr, "FAILED: %s\n", what.c_str());
    ++g_failures;
  }
}
// _exit skips static destructors and exit handlers, so no other clean-up can run module code after
// the checks. It does not flush stdio either, hence the flush.
[[noreturn]] void finish() {
  std::fflush(stderr);
  ::_exit(g_failures == 0 ? 0 : 1);
}

struct Call {
  std::string what;
  std::string thread;
  std::int64_t when;
  std::string module;
};
// The exit-related calls of the modules, in time order.
std::vector<Call> exit_calls(const std::vector<std::pair<std::string, fs::path>>& modules, int from_each = 0) {
  std::vector<Call> out;
  for (const auto& [name, bundle] : modules) {
    const zt3::Probe& p = tv::probe_of(bundle);
    for (int i = from_each; i < p.record_count.load(); ++i) {
      const std::string what = p.records[i].what;
      // Matched by its beginning, because the entry goes on with the remaining count, as in
      // factory.release->0.
      if (what == "ModuleExit" || what.starts_with("factory.release"))
        out.push_back({what, p.records[i].thread, p.records[i].when, name});
    }
  }
  // Each copy of the module keeps a record of its own, so only the time stamps give an order
  // across modules.
  std::sort(out.begin(), out.end(), [](const Call& a, const Call& b) { return a.when < b.when; });
  return out;
}
// Every thread not named vst3-modules is printed as main.
std::string describe(const std::vector<Call>& calls) {
  std::string s;
  for (const Call& c : calls) s += c.module + ":" + c.what + "@" + (c.thread == "vst3-modules" ? "module" : "main") + " ";
  return s;
}

void exit_in_order() {
    const fs::path dir = testing::scratch_dir("vst3-exit-order");
    const fs::path a = tv::install(dir, "a"), b = tv::install(dir, "b"), shared = tv::install(dir, "shared"),
                   pinned = tv::install(dir, "pinned"), m1 = tv::install(dir, "m1"), m2 = tv::install(dir, "m2");
    // The load order a, shared, pinned, b makes the expected exits b and then a, with the two kept
    // modules left out.
    for (const fs::path& p : {a, shared, pinned, b}) check(ffi::Bundle::load(p).has_value(), p.native());
    // Loading from another thread hands m1 and m2 to the module thread. They exit there, again
    // newest first, after those of the main thread.
    std::thread([&] {
      for (const fs::path& p : {m1, m2}) check(ffi::Bundle::load(p).has_value(), p.native());
    }).join();
    (*ffi::Bundle::load(pinned))->pin();
    // The instance keeps the shared module in use during the exit. It is never destroyed, because
    // finish does not return.
    auto live = ffi::Bundle::instantiate(*ffi::Bundle::load(shared), tv::cid_of(tv::Gain));
    check(live.has_value(), "an instance of the shared module");
    // Only calls made after these marks count. The marks differ between modules while exit_calls
    // takes one start for all, so it is called once per module and the joined list is sorted
    // again.
    std::vector<int> marks;
    const std::vector<std::pair<std::string, fs::path>> all{{"a", a},           {"b", b},   {"shared", shared},
                                                            {"pinned", pinned}, {"m1", m1}, {"m2", m2}};
    for (const auto& m : all) marks.push_back(tv::probe_of(m.second).record_count.load());
    ffi::exit_modules();
    std::vector<Call> got;
    for (std::size_t i = 0; i < all.size(); ++i) {
      auto c = exit_calls({all[i]}, marks[i]);
      got.insert(got.end(), c.begin(), c.end());
    }
    std::sort(got.begin(), got.end(), [](const Call& x, const Call& y) { return x.when < y.when; });
    const std::string want =
        "b:factory.release->0@main b:ModuleExit@main a:factory.release->0@main a:ModuleExit@main "
        "m2:factory.release->0@module m2:ModuleExit@module m1:factory.release->0@module m1:ModuleExit@module ";
    check(describe(got) == want, "exit order: " + describe(got));
    // Once only; the kept modules are still served, new paths refused.
    ffi::exit_modules();
    // Counted from the start this time: one factory release and one ModuleExit in the whole life
    // of a.
    check(exit_calls({{"a", a}}).size() == 2, "a second exit does nothing");
    check(ffi::Bundle::load(shared).has_value() && ffi::Bundle::load(pinned).has_value(), "kept modules still load");
    auto late = ffi::Bundle::load(tv::install(dir, "late"));
    check(!late && late.error().message() == "plugin hosting has shut down", "a load after the exit is refused");
    check(ffi::modules_exited(), "the exit is recorded");
    finish();
}

void exit_away_from_main() {
    const fs::path dir = testing::scratch_dir("vst3-exit-thread");
    const fs::path main = tv::install(dir, "main"), worker = tv::install(dir, "worker");
    check(ffi::Bundle::load(main).has_value(), "main");
    std::thread([&] { check(ffi::Bundle::load(worker).has_value(), "worker"); }).join();
    // From this thread the exit of main cannot be run where it was opened, so main is left alone
    // and does not appear in the expected text. The module thread can still be given its work.
    std::thread([] { ffi::exit_modules(); }).join();
    check(describe(exit_calls({{"main", main}, {"worker", worker}})) ==
              "worker:factory.release->0@module worker:ModuleExit@module ",
          "exit calls: " + describe(exit_calls({{"main", main}, {"worker", worker}})));
    check(ffi::Bundle::load(main).has_value(), "the main-thread module stays in the table");
    finish();
}

void exit_waits_five_seconds() {
    const fs::path dir = testing::scratch_dir("vst3-exit-slow");
    const fs::path slow = tv::install(dir, "slow", "zv-slow-exit");
    // Loaded away from the main thread, so that its exit runs on the module thread and the caller
    // can stop waiting for it.
    std::thread([&] { check(ffi::Bundle::load(slow).has_value(), "slow"); }).join();
    const auto start = std::chrono::steady_clock::now();
    ffi::exit_modules();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The lower bound shows that the exit was waited for, the upper one that the wait was given
    // up; the gap above 5 s leaves room for a busy machine.
    check(seconds >= 4.9 && seconds < 6.5, "waited " + std::to_string(seconds) + " s");
    // ModuleExit being the newest entry shows that the call was reached, even though the wait for
    // it ran out.
    check(tv::calls(tv::probe_of(slow)).back() == "ModuleExit", "its exit started");
    finish();
}

class Vst3Exit : public ::testing::Test {
 protected:
  // In this style the child starts the test program afresh and runs it up to the death test. The
  // plain fork style would copy only the calling thread, and a module thread that was already
  // running would be missing from the child.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(Vst3Exit, ReverseLoadOrderOnTheOpeningThreadsKeepingPinnedAndSharedModules) {
  EXPECT_EXIT(exit_in_order(), ::testing::ExitedWithCode(0), "");
}

TEST_F(Vst3Exit, AwayFromTheMainThreadOnlyModuleThreadModulesExit) {
  EXPECT_EXIT(exit_away_from_main(), ::testing::ExitedWithCode(0), "");
}

TEST_F(Vst3Exit, TheWaitForTheModuleThreadEndsAfterFiveSeconds) {
  EXPECT_EXIT(exit_waits_five_seconds(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace zadoziv::vst3_host
