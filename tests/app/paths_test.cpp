// Paths keep their bytes in the real program (paths.py): a session in a folder named in
// Latin-1 opened from the command line, saved twice, bounced to its dialog's own path and
// opened again from the recent list; Latin-1 audio files dropped by a file manager's drag
// (XDND), chosen through the desktop's file chooser and double-clicked in the workspace
// browser beside twins that read the same; drops of what is no local file refused with the
// reason.

#include <gtest/gtest.h>

#include <cstdio>

#include "support/support.hpp"

using zadoziv::testing::run;
using zadoziv::testing::shell_quote;

TEST(Paths, LatinOneNamesEnterEveryWayAndAreUsedByteForByte) {
  for (const char* tool : {"xdotool", "xvfb-run", "sox", "ffprobe", "dbus-daemon"})
    if (!zadoziv::testing::have_tool(tool)) GTEST_SKIP() << tool << " is not installed";
  const auto dir = zadoziv::testing::scratch_dir("app_paths");
  const std::string app_dir = ZADOZIV_APP_TEST_DIR;
  auto r = run("xvfb-run -a -s '-screen 0 1280x1024x24' /usr/bin/python3 " + shell_quote(app_dir + "/paths.py") + " " +
               shell_quote(ZADOZIV_EXE) + " " + shell_quote(ZADOZIV_XDND_SOURCE_EXE) + " " +
               shell_quote(app_dir + "/fake_portal.py") + " " + shell_quote(dir.string()));
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("done"), std::string::npos) << r.out;
  std::printf("%s", r.out.c_str());
}
