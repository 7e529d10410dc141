// The MIDI editor panel in the program (midi_editor.py, the probe's "--window" page): notes
// entered, dragged and given velocities over the channel and as X input, the X capture,
// goldens of the panel.

#include <gtest/gtest.h>

#include <cstdio>

#include "support/support.hpp"

using zadoziv::testing::run;
using zadoziv::testing::shell_quote;

TEST(MidiEditorProgram, OverTheChannelEqualRealInput) {
  if (!zadoziv::testing::have_tool("xdotool")) GTEST_SKIP() << "xdotool is not installed";
  const auto dir = zadoziv::testing::scratch_dir("app_midi_editor");
  auto r = run("python3 " + shell_quote(std::string(ZADOZIV_APP_TEST_DIR) + "/midi_editor.py") + " " +
               shell_quote(ZADOZIV_PROBE_EXE) + " " + shell_quote(dir.string()) + " " +
               shell_quote(std::string(ZADOZIV_APP_TEST_DIR) + "/goldens"));
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("done"), std::string::npos) << r.out;
  std::printf("%s", r.out.c_str());
}
