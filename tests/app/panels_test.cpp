// The docked list panels in the real program (panels.py): panels opened by the menu, a
// track row dragged over the channel and as real X input giving the same order and
// picture, a file row dropped on a lane at the pointer's time, the channel's screenshot against the X server's capture, and golden images of
// the four panels in both looks.

#include <gtest/gtest.h>

#include <cstdio>

#include "support/support.hpp"

using zadoziv::testing::run;
using zadoziv::testing::shell_quote;

// The X server comes from the environment startup_test.cpp registers for the program.

TEST(ListPanels, InTheProgram) {
  if (!zadoziv::testing::have_tool("xdotool")) GTEST_SKIP() << "xdotool is not installed";
  const auto dir = zadoziv::testing::scratch_dir("app_panels");
  const std::string app_dir = ZADOZIV_APP_TEST_DIR;
  auto r = run("python3 " + shell_quote(app_dir + "/panels.py") + " " + shell_quote(ZADOZIV_EXE) + " " +
               shell_quote(ZADOZIV_PROBE_EXE) + " " + shell_quote(dir.string()) + " " + shell_quote(app_dir + "/goldens"));
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("done"), std::string::npos) << r.out;
  std::printf("%s", r.out.c_str());
}
