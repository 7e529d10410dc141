// The video windows and the operation windows in the real program (video.py): the Video
// window's picture against ffmpeg, the strip and an Apply button clicked over the channel
// and as real input, the channel's screenshot against the X capture, and golden images.

#include <gtest/gtest.h>

#include <cstdio>

#include "support/support.hpp"

using zadoziv::testing::run;
using zadoziv::testing::shell_quote;

// The X server comes from the environment startup_test.cpp registers for the program.

TEST(Video, WindowsInTheProgram) {
  if (!zadoziv::testing::have_tool("xdotool")) GTEST_SKIP() << "xdotool is not installed";
  const auto dir = zadoziv::testing::scratch_dir("app_video");
  const std::string app_dir = ZADOZIV_APP_TEST_DIR;
  auto r = run("python3 " + shell_quote(app_dir + "/video.py") + " " + shell_quote(ZADOZIV_EXE) + " " +
               shell_quote(dir.string()) + " " + shell_quote(app_dir + "/goldens"));
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("done"), std::string::npos) << r.out;
  std::printf("%s", r.out.c_str());
}
