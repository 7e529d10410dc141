// The program's native windows on a desktop (desktop.py), each part on an X server of
// its own, without a window manager and under openbox: windows resized, maximised,
// uncovered, minimised and restored are shown whole and take the program's keys; the
// separate mix window's gestures and what it asks for, in front; the horizontal wheel and
// files dragged over the drop zones.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/support.hpp"

using zadoziv::testing::run;
using zadoziv::testing::shell_quote;

namespace {

void run_part(const char* part) {
  for (const char* tool : {"xdotool", "openbox", "xmessage", "xwininfo", "xprop", "import"})
    if (!zadoziv::testing::have_tool(tool)) GTEST_SKIP() << tool << " is not installed";
  const auto dir = zadoziv::testing::scratch_dir(std::string("app_desktop_") + part);
  const std::string app_dir = ZADOZIV_APP_TEST_DIR;
  // The system's python3, which has numpy.
  auto r = run("/usr/bin/python3 " + shell_quote(app_dir + "/desktop.py") + " " + shell_quote(ZADOZIV_EXE) + " " +
               shell_quote(dir.string()) + " " + shell_quote(ZADOZIV_XDND_SOURCE_EXE) + " " + part);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("done"), std::string::npos) << r.out;
}

}  // namespace

TEST(Desktop, WindowsResizedUncoveredAndRestoredShowWhole) { run_part("windows"); }
TEST(Desktop, TheSeparateMixWindowAndWhatItAsksForComeInFront) { run_part("front"); }
TEST(Desktop, HorizontalWheelAndFilesDraggedOverDropZones) { run_part("input"); }
