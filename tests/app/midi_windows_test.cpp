// The MIDI Keyboard, MIDI Event List and Score Editor in the real program (midi_windows.py):
// step entry by clicks over the control channel and by real X input, read back by
// midicsv, and the windows against golden images. The X server is the one startup_test.cpp
// sets up for the whole program.

#include <gtest/gtest.h>

#include "support/support.hpp"

using zadoziv::testing::run;
using zadoziv::testing::shell_quote;

TEST(MidiWindows, StepEntryByChannelAndXInputAndGoldens) {
  if (!zadoziv::testing::have_tool("xdotool") || !zadoziv::testing::have_tool("midicsv"))
    GTEST_SKIP() << "xdotool or midicsv is not installed";
  const auto dir = zadoziv::testing::scratch_dir("app_midi_windows");
  const std::string app_dir = ZADOZIV_APP_TEST_DIR;
  auto r = run("python3 " + shell_quote(app_dir + "/midi_windows.py") + " " + shell_quote(ZADOZIV_EXE) + " " +
               shell_quote(dir.string()) + " " + shell_quote(app_dir + "/goldens"));
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("done"), std::string::npos) << r.out;
}
