// The program itself on X servers of the tests' own: the edit window's and the shell's rules
// over the control channel and as X input (edit_shell.py), and an audio server that starts
// after the program, found by the Playback Engine window and heard (late_server.py).

#include <gtest/gtest.h>

#include <cstdio>

#include "support/support.hpp"

using zadoziv::testing::run;
using zadoziv::testing::shell_quote;

namespace {

// The program opens 1600 x 1000: a screen that holds it whole, so that X input reaches
// every point of it.
const std::string kLargeServer = "xvfb-run -a -s '-screen 0 1920x1200x24' ";

void run_script(const char* script, const char* scratch) {
  const auto dir = zadoziv::testing::scratch_dir(scratch);
  const std::string app_dir = ZADOZIV_APP_TEST_DIR;
  auto r = run(kLargeServer + "/usr/bin/python3 " + shell_quote(app_dir + "/" + script) + " " +
               shell_quote(ZADOZIV_EXE) + " " + shell_quote(app_dir + "/../..") + " " + shell_quote(dir.string()));
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("done"), std::string::npos) << r.out;
  std::printf("%s", r.out.c_str());
}

}  // namespace

TEST(EditShell, StopArrangeRevertAndTheSmartFringeOverTheChannelAndAsXInput) {
  for (const char* tool : {"xdotool", "xvfb-run", "convert"})
    if (!zadoziv::testing::have_tool(tool)) GTEST_SKIP() << tool << " is not installed";
  run_script("edit_shell.py", "app_edit_shell");
}

TEST(EditShell, AnAudioServerStartedLaterIsFoundByRefreshAndReconnectAndHeard) {
  for (const char* tool : {"jackd", "jack_lsp", "ecasound", "sox", "xdotool", "xvfb-run"})
    if (!zadoziv::testing::have_tool(tool)) GTEST_SKIP() << tool << " is not installed";
  run_script("late_server.py", "app_late_server");
}
