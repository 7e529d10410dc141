// Engine errors, panic messages and the process's panic hook.

#include "engine/error.hpp"
#include "engine_fixture.hpp"
#include "support/support.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace zadoziv::engine_test {
namespace {

TEST(EngineError, DisplayTexts) {
  struct Case {
    EngineError error;
    const char* text;
  };
  // Row order matters here, because the loop also takes a row's index as the expected numeric
  // value of its kind: unknown_command is 0 and internal is 6. A row moved out of the order of the
  // Kind enumerators fails even when its text is right. Note that failed and io show their message
  // bare, without a prefix or command name.
  const Case cases[] = {
      {EngineError::unknown_command("view.zoom_inn"), "unknown command `view.zoom_inn`"},
      {EngineError::unavailable("session.open", "stop recording first"),
       "`session.open` is not available: stop recording first"},
      {EngineError::bad_params("clip.gain", "`clip` id required"), "bad parameters for `clip.gain`: `clip` id required"},
      {EngineError::failed("nothing to paste"), "nothing to paste"},
      {EngineError::io("/a/b.wav: No such file or directory"), "/a/b.wav: No such file or directory"},
      {EngineError::unsupported("surround on a mono bus"), "unsupported: surround on a mono bus"},
      {EngineError::internal("edit.cut", "index out of range"), "internal error in `edit.cut`: index out of range"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(cases[i].error.to_string(), cases[i].text);
    EXPECT_EQ(static_cast<std::size_t>(cases[i].error.kind()), i);
  }
  EXPECT_EQ(kind_name(EngineError::Kind::BadParams), "BadParams");
}

TEST(PanicMessage, TextPayloadsAndOthers) {
  // Throwing inside the helper gives panic_message a live exception to inspect. The auto parameter
  // decays a literal to const char*, so the first case covers a plain C string and the second an
  // owning std::string.
  auto of = [](auto thrown) {
    try {
      throw thrown;
    } catch (...) {
      return panic_message(std::current_exception());
    }
  };
  EXPECT_EQ(of("static text"), "static text");
  EXPECT_EQ(of(std::string("owned text")), "owned text");
  EXPECT_EQ(of(std::runtime_error("formatted 42")), "formatted 42");
  // A payload that carries no text falls back to the fixed word, and so does a null exception
  // pointer.
  EXPECT_EQ(of(42), "panic");
  EXPECT_EQ(of(3.5), "panic");
  EXPECT_EQ(panic_message(nullptr), "panic");
}

// Run in a child process by the test below: two engines, then an exception that escapes
// a thread.
TEST(PanicHookChild, TwoEnginesThenAnUncaughtException) {
  // Without this guard an ordinary run of the whole test binary would reach the escaping exception
  // below and be terminated.
  if (!std::getenv("ZADOZIV_PANIC_HOOK_CHILD")) GTEST_SKIP() << "runs only as the child of PanicHook";
  Engine a = make_engine();
  Engine b = make_engine();
  // This call comes when two engines already exist, and the parent test still expects a single log
  // entry.
  install_panic_hook();
  // An exception that leaves a thread's function makes the runtime call std::terminate, so the
  // process dies here instead of returning from join.
  std::thread t([] { throw std::runtime_error("escaped from a worker"); });
  t.join();
}

TEST(PanicHook, LogsOnceWithABacktraceThenTheDefaultReport) {
  // The child is this same binary, found through Linux's /proc, so the test needs no separate
  // helper program.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  auto r = testing::run("ZADOZIV_PANIC_HOOK_CHILD=1 ZADOZIV_LOG=warn " + testing::shell_quote(self) +
                        " --gtest_filter=PanicHookChild.TwoEnginesThenAnUncaughtException");
  EXPECT_NE(r.status, 0);
  const std::string& err = r.err;
  const std::string line =
      "panic: terminate called after throwing an instance of 'std::runtime_error': escaped from a worker\n"
      "stack backtrace:";
  const auto first = err.find(line);
  ASSERT_NE(first, std::string::npos) << err;
  // The search restarts one character after the first hit so that it cannot find that hit again.
  EXPECT_EQ(err.find("panic: ", first + 1), std::string::npos) << "logged twice:\n" << err;
  EXPECT_NE(err.find("ERROR"), std::string::npos);
  EXPECT_NE(err.find("zadoziv_engine"), std::string::npos);
  // The kept default handler still reports after the hook.
  const auto default_report = err.find("terminate called after throwing an instance of 'std::runtime_error'",
                                       first + line.size());
  // The search for the default report began behind the hook's own entry, since that entry quotes
  // the same "terminate called" words and would match by itself.
  EXPECT_NE(default_report, std::string::npos) << err;
}

}  // namespace
}  // namespace zadoziv::engine_test
