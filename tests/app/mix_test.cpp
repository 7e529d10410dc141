// The mix window in the real program (mix.py): a fader drag, a mute, a plug-in inserted
// through the searching menu and a slot opened, over the channel and as real input alike;
// the separate mix window; "Load Sample..." through the stand-in portal; golden images of
// the strips, the plug-in menu and the sampler window; an idle window sleeping.

#include <gtest/gtest.h>

#include <cstdio>

#include "support/support.hpp"

using zadoziv::testing::run;
using zadoziv::testing::shell_quote;

// The X server comes from the environment startup_test.cpp registers for the program.

TEST(Mix, MixWindowInTheProgramOverTheChannelAndRealInput) {
  if (!zadoziv::testing::have_tool("xdotool")) GTEST_SKIP() << "xdotool is not installed";
  const auto dir = zadoziv::testing::scratch_dir("app_mix");
  const std::string app_dir = ZADOZIV_APP_TEST_DIR;
  auto r = run("python3 " + shell_quote(app_dir + "/mix.py") + " " + shell_quote(ZADOZIV_MIX_PROBE_EXE) + " " +
               shell_quote(dir.string()) + " " + shell_quote(app_dir + "/goldens") + " " +
               shell_quote(app_dir + "/fake_portal.py"));
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("done"), std::string::npos) << r.out;
  std::printf("%s", r.out.c_str());
}

// Escape in a strip's comments field over the channel and as real input; pictures of the
// strips' meter labels, the send popup, plug-in windows, the score and tool windows.
TEST(Mix, CommentsEscapeAndTextsInTheProgram) {
  if (!zadoziv::testing::have_tool("xdotool")) GTEST_SKIP() << "xdotool is not installed";
  const auto dir = zadoziv::testing::scratch_dir("app_mix_texts");
  const std::string app_dir = ZADOZIV_APP_TEST_DIR;
  auto r = run("python3 " + shell_quote(app_dir + "/mix_texts.py") + " " + shell_quote(ZADOZIV_MIX_PROBE_EXE) + " " +
               shell_quote(dir.string()));
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("done"), std::string::npos) << r.out;
}
