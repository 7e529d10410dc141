// The edit window in the program (edit_window.py, the probe's "--window" page): the columns' menu items, a clip
// drag over the channel and as X input, a track menu, the X capture, goldens, idle.

#include <gtest/gtest.h>

#include <cstdio>

#include "support/support.hpp"

using zadoziv::testing::run;
using zadoziv::testing::shell_quote;

TEST(EditWindow, OverTheChannelEqualRealInput) {
  if (!zadoziv::testing::have_tool("xdotool")) GTEST_SKIP() << "xdotool is not installed";
  const auto dir = zadoziv::testing::scratch_dir("app_edit_window");
  auto r = run("python3 " + shell_quote(std::string(ZADOZIV_APP_TEST_DIR) + "/edit_window.py") + " " +
               shell_quote(ZADOZIV_PROBE_EXE) + " " + shell_quote(dir.string()) + " " +
               shell_quote(std::string(ZADOZIV_APP_TEST_DIR) + "/goldens"));
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("done"), std::string::npos) << r.out;
  std::printf("%s", r.out.c_str());
}
