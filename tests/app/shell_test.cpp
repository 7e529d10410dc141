// The workspace and the shell's small windows in the real program (shell.py): dock
// commands, a tab drag over the channel and as real input, the recovery prompt with a
// planted leftover, the Appearance slider, and golden images of the small windows.

#include <gtest/gtest.h>

#include <cstdio>

#include "support/support.hpp"

using zadoziv::testing::run;
using zadoziv::testing::shell_quote;

// The X server comes from the environment startup_test.cpp registers for the program.

TEST(Shell, WorkspaceAndSmallWindowsInTheProgram) {
  if (!zadoziv::testing::have_tool("xdotool")) GTEST_SKIP() << "xdotool is not installed";
  const auto dir = zadoziv::testing::scratch_dir("app_shell");
  const std::string app_dir = ZADOZIV_APP_TEST_DIR;
  auto r = run("python3 " + shell_quote(app_dir + "/shell.py") + " " + shell_quote(ZADOZIV_EXE) + " " +
               shell_quote(ZADOZIV_SHELL_PROBE_EXE) + " " + shell_quote(dir.string()) + " " +
               shell_quote(app_dir + "/goldens") + " " + shell_quote(app_dir + "/credits_sample.json"));
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("done"), std::string::npos) << r.out;
  std::printf("%s", r.out.c_str());
}
