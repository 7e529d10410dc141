// The edit toolbar and the floating panels in the real program (toolbar.py): keys clicked
// over the channel and as real input giving the same session and picture, the Transport
// window from the Window menu, a plug-in parameter drag as one undo step, and golden
// images of the toolbar and the floating windows; the record hint at the Record key in
// sight; and the toolbar heard through JACK.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/support.hpp"

using zadoziv::testing::run;
using zadoziv::testing::shell_quote;

// The X server comes from the environment startup_test.cpp registers for the program.

TEST(Toolbar, KeysWindowsAndGoldensInTheProgram) {
  if (!zadoziv::testing::have_tool("xdotool")) GTEST_SKIP() << "xdotool is not installed";
  const auto dir = zadoziv::testing::scratch_dir("app_toolbar");
  const std::string app_dir = ZADOZIV_APP_TEST_DIR;
  auto r = run("python3 " + shell_quote(app_dir + "/toolbar.py") + " " + shell_quote(ZADOZIV_TOOLBAR_PROBE_EXE) + " " +
               shell_quote(dir.string()) + " " + shell_quote(app_dir + "/goldens"));
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("done"), std::string::npos) << r.out;
  std::printf("%s", r.out.c_str());
}

// The record hint at the one Record key the user can see (record_hint.py): the edit and
// the mix window, the Transport window closed, open or clicked and closed, as real X input
// and over the channel alike.
TEST(Toolbar, RecordHintAtTheRecordKeyInSight) {
  if (!zadoziv::testing::have_tool("xdotool")) GTEST_SKIP() << "xdotool is not installed";
  const auto dir = zadoziv::testing::scratch_dir("app_record_hint");
  auto r = run("python3 " + shell_quote(std::string(ZADOZIV_APP_TEST_DIR) + "/record_hint.py") + " " +
               shell_quote(ZADOZIV_EXE) + " " + shell_quote(dir.string()));
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("done"), std::string::npos) << r.out;
}

// The scripts below drive the pointer over the channel: on an X server of their own, the
// real pointer that other program tests move with xdotool cannot cut into their drags.
const std::string kOwnServer = "xvfb-run -a -s '-screen 0 1024x768x24' ";

// The toolbar heard through a dummy JACK server (toolbar_heard.py): the click at the
// dragged tempo by aubioonset, and the played selection against its float bounce.
TEST(Toolbar, HeardThroughJack) {
  for (const char* tool : {"jackd", "ecasound", "aubioonset", "xvfb-run"})
    if (!zadoziv::testing::have_tool(tool)) GTEST_SKIP() << tool << " is not installed";
  const auto dir = zadoziv::testing::scratch_dir("app_toolbar_heard");
  const std::string app_dir = ZADOZIV_APP_TEST_DIR;
  auto r = run(kOwnServer + "/usr/bin/python3 " + shell_quote(app_dir + "/toolbar_heard.py") + " " +
               shell_quote(ZADOZIV_TOOLBAR_PROBE_EXE) + " " + shell_quote(dir.string()));
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("done"), std::string::npos) << r.out;
  std::printf("%s", r.out.c_str());
}

// A hosted plug-in's own editor window (plugin_editor.py): opened from its plug-in window,
// found by xwininfo, closed by its title bar, the button's label following.
TEST(Toolbar, HostedPluginEditorWindow) {
  for (const char* tool : {"xwininfo", "xvfb-run"})
    if (!zadoziv::testing::have_tool(tool)) GTEST_SKIP() << tool << " is not installed";
  const auto dir = zadoziv::testing::scratch_dir("app_plugin_editor");
  const std::string app_dir = ZADOZIV_APP_TEST_DIR;
  auto r = run(kOwnServer + "/usr/bin/python3 " + shell_quote(app_dir + "/plugin_editor.py") + " " +
               shell_quote(ZADOZIV_TOOLBAR_PROBE_EXE) + " " + shell_quote(dir.string()));
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("done"), std::string::npos) << r.out;
  std::printf("%s", r.out.c_str());
}

// The toolbar and the floating windows idle over a big session (toolbar_idle.py): about one
// frame a second, little CPU.
TEST(Toolbar, IdleWindowSleeps) {
  const auto dir = zadoziv::testing::scratch_dir("app_toolbar_idle");
  const std::string app_dir = ZADOZIV_APP_TEST_DIR;
  auto r = run("/usr/bin/python3 " + shell_quote(app_dir + "/toolbar_idle.py") + " " + shell_quote(ZADOZIV_TOOLBAR_PROBE_EXE) +
               " " + shell_quote(dir.string()));
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("done"), std::string::npos) << r.out;
  std::printf("%s", r.out.c_str());
}
