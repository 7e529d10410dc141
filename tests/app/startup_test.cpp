// The program itself: the version switch, python3 clients driving the real window over
// the control channel under an X server of the test's own (the look of the controls
// against golden images among them), the program as a newcomer meets it, and the
// README's commands.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "support/support.hpp"
#include "window_support.hpp"

using zadoziv::testing::run;
using zadoziv::testing::shell_quote;

namespace {
const auto* const kXvfb = ::testing::AddGlobalTestEnvironment(new zadoziv::gui::test::XvfbEnvironment);
// The scripts read screenshots through it (menus_support.gray); set once for the whole
// test program, whichever of its tests runs.
const int kPngGray = ::setenv("ZADOZIV_PNG_GRAY", ZADOZIV_PNG_GRAY_EXE, 0);
// The tests' own XDND drag source, for the scripts that drop files (bigfiles.py).
const int kXdndSource = ::setenv("ZADOZIV_XDND_SOURCE", ZADOZIV_XDND_SOURCE_EXE, 0);
}

TEST(Startup, VersionSwitchPrintsVersionAnywhere) {
  for (const char* args : {"--version", "-V", "foo.rirav --no-audio -V", "--control 9 --version"}) {
    auto r = run(std::string(ZADOZIV_EXE) + " " + args);
    EXPECT_EQ(r.status, 0) << args;
    EXPECT_EQ(r.out, "Dazuvoda Ridoz 0.7.0\n") << args;
  }
}

TEST(Startup, DrivenOverTheControlChannel) {
  const auto dir = zadoziv::testing::scratch_dir("app_drive");
  auto r = run("python3 " + shell_quote(std::string(ZADOZIV_APP_TEST_DIR) + "/drive.py") + " " +
               shell_quote(ZADOZIV_EXE) + " " + shell_quote(dir.string()));
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("done"), std::string::npos) << r.out;
}

// The scripts' screenshot reader gives ImageMagick's grey bytes, on a picture of random
// colours with an alpha channel, as the program's screenshots have.
TEST(Startup, ScreenshotReaderGivesImageMagicksGrey) {
  if (!zadoziv::testing::have_tool("convert")) GTEST_SKIP() << "ImageMagick is not installed";
  const auto dir = zadoziv::testing::scratch_dir("app_png_gray");
  const std::string png = (dir / "noise.png").string(), ours = (dir / "ours.bin").string(),
                    theirs = (dir / "theirs.gray").string();
  ASSERT_EQ(run("convert -size 320x240 xc: -seed 7 +noise Random -alpha set PNG32:" + shell_quote(png)).status, 0);
  ASSERT_EQ(run(shell_quote(ZADOZIV_PNG_GRAY_EXE) + " " + shell_quote(png) + " > " + shell_quote(ours)).status, 0);
  ASSERT_EQ(run("convert " + shell_quote(png) + " -colorspace gray -depth 8 gray:" + shell_quote(theirs)).status, 0);
  const auto slurp = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string a = slurp(ours), b = slurp(theirs);
  const auto eol = a.find('\n');
  ASSERT_NE(eol, std::string::npos);
  EXPECT_EQ(a.substr(0, eol), "320 240");
  EXPECT_EQ(b.size(), 320u * 240u);
  EXPECT_TRUE(a.substr(eol + 1) == b) << "the grey bytes differ from ImageMagick's";
}

TEST(Startup, FrameTraceShowsIdleAndBusyFrames) {
  const auto dir = zadoziv::testing::scratch_dir("app_frames");
  auto r = run("python3 " + shell_quote(std::string(ZADOZIV_APP_TEST_DIR) + "/frames.py") + " " +
               shell_quote(ZADOZIV_EXE) + " " + shell_quote(dir.string()));
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("done"), std::string::npos) << r.out;
  std::printf("%s", r.out.c_str());
}

TEST(Startup, ChannelGesturesEqualRealInput) {
  if (!zadoziv::testing::have_tool("xdotool")) GTEST_SKIP() << "xdotool is not installed";
  const auto dir = zadoziv::testing::scratch_dir("app_gestures");
  auto r = run("python3 " + shell_quote(std::string(ZADOZIV_APP_TEST_DIR) + "/gestures.py") + " " +
               shell_quote(ZADOZIV_PROBE_EXE) + " " + shell_quote(dir.string()));
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("done"), std::string::npos) << r.out;
}

TEST(Startup, LookOfTheControls) {
  if (!zadoziv::testing::have_tool("xdotool")) GTEST_SKIP() << "xdotool is not installed";
  const auto dir = zadoziv::testing::scratch_dir("app_look");
  auto r = run("python3 " + shell_quote(std::string(ZADOZIV_APP_TEST_DIR) + "/look.py") + " " +
               shell_quote(ZADOZIV_PROBE_EXE) + " " + shell_quote(dir.string()) + " " +
               shell_quote(std::string(ZADOZIV_APP_TEST_DIR) + "/goldens"));
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("done"), std::string::npos) << r.out;
}

// python3 scripts that take the program, the source folder and a scratch folder.
void run_script(const char* script, const char* scratch) {
  const auto dir = zadoziv::testing::scratch_dir(scratch);
  const std::string app_dir = ZADOZIV_APP_TEST_DIR;
  auto r = run("python3 " + shell_quote(app_dir + "/" + script) + " " + shell_quote(ZADOZIV_EXE) + " " +
               shell_quote(app_dir + "/../..") + " " + shell_quote(dir.string()));
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("done"), std::string::npos) << r.out;
}

TEST(Startup, LevelControlsOverTheChannelEqualRealInput) {
  if (!zadoziv::testing::have_tool("xdotool")) GTEST_SKIP() << "xdotool is not installed";
  const auto dir = zadoziv::testing::scratch_dir("app_levels");
  auto r = run("python3 " + shell_quote(std::string(ZADOZIV_APP_TEST_DIR) + "/levels.py") + " " +
               shell_quote(ZADOZIV_PROBE_EXE) + " " + shell_quote(dir.string()) + " " +
               shell_quote(std::string(ZADOZIV_APP_TEST_DIR) + "/goldens"));
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("done"), std::string::npos) << r.out;
  std::printf("%s", r.out.c_str());
}

TEST(Startup, LanesOverTheChannelEqualRealInput) {
  if (!zadoziv::testing::have_tool("xdotool")) GTEST_SKIP() << "xdotool is not installed";
  const auto dir = zadoziv::testing::scratch_dir("app_lanes");
  auto r = run("python3 " + shell_quote(std::string(ZADOZIV_APP_TEST_DIR) + "/lanes.py") + " " +
               shell_quote(ZADOZIV_PROBE_EXE) + " " + shell_quote(dir.string()) + " " +
               shell_quote(std::string(ZADOZIV_APP_TEST_DIR) + "/goldens"));
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("done"), std::string::npos) << r.out;
  std::printf("%s", r.out.c_str());
}

TEST(Startup, EditWindowPiecesOverTheChannelEqualRealInput) {
  if (!zadoziv::testing::have_tool("xdotool")) GTEST_SKIP() << "xdotool is not installed";
  const auto dir = zadoziv::testing::scratch_dir("app_edit");
  auto r = run("python3 " + shell_quote(std::string(ZADOZIV_APP_TEST_DIR) + "/edit.py") + " " +
               shell_quote(ZADOZIV_PROBE_EXE) + " " + shell_quote(dir.string()) + " " +
               shell_quote(std::string(ZADOZIV_APP_TEST_DIR) + "/goldens"));
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("done"), std::string::npos) << r.out;
  std::printf("%s", r.out.c_str());
}

TEST(Startup, NewcomerMeetsNoDisplayNoSoundTitleAndErrors) { run_script("newcomer.py", "app_newcomer"); }

TEST(Startup, ReadmeCommandsRun) { run_script("readme.py", "app_readme"); }

// Settings that are no files, a window stored past the screen, a gigabyte that is no
// audio, and fifteen thousand CJK characters typed (outside.py prints its figures).
TEST(Startup, OutsideInputsAreRefusedOrBounded) {
  if (!zadoziv::testing::have_tool("xdotool")) GTEST_SKIP() << "xdotool is not installed";
  run_script("outside.py", "app_outside");
}

// A long WAV imported off the window thread with the memory bounded and given back,
// gigabytes that only start as a session or MIDI file refused at once, and Recover after
// a kill of imports changed on disk giving back no other audio (bigfiles.py prints its
// figures).
TEST(Startup, BigFilesStreamAndAreRefusedUnread) { run_script("bigfiles.py", "app_bigfiles"); }

// python3 scripts that take the program and a scratch folder (and the goldens).
void run_menu_script(const char* script, const char* scratch, bool goldens = false) {
  if (!zadoziv::testing::have_tool("xdotool")) GTEST_SKIP() << "xdotool is not installed";
  const auto dir = zadoziv::testing::scratch_dir(scratch);
  const std::string app_dir = ZADOZIV_APP_TEST_DIR;
  auto r = run("python3 " + shell_quote(app_dir + "/" + script) + " " + shell_quote(ZADOZIV_EXE) + " " +
               shell_quote(dir.string()) + (goldens ? " " + shell_quote(app_dir + "/goldens") : std::string()));
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("done"), std::string::npos) << r.out;
  std::printf("%s", r.out.substr(r.out.rfind("ok every tree") == std::string::npos ? 0 : r.out.rfind("ok every tree")).c_str());
}

TEST(Startup, MenusOverTheChannelAndAsRealInput) { run_menu_script("menus.py", "app_menus"); }
// Settings past their limits, floods of injected input and of screenshots (bounds.py
// prints its figures).
TEST(Startup, SettingsAndTheChannelKeepTheirBounds) { run_menu_script("bounds.py", "app_bounds"); }
TEST(Startup, BounceFromItsDialog) { run_menu_script("bounce.py", "app_bounce"); }
TEST(Startup, ToolWindowsAndTheAudioDevice) { run_menu_script("tools.py", "app_tools", true); }
TEST(Startup, MenusAndDialogsAgainstGoldens) { run_menu_script("menus_look.py", "app_menus_look", true); }
TEST(Startup, PaletteRowsAndBrowseWithoutAFileChooser) { run_menu_script("clicks.py", "app_clicks"); }
// The status line read after each action that says something there (status.py).
TEST(Startup, StatusTextsAfterTheirActions) { run_menu_script("status.py", "app_status"); }
// input.py in its two halves, each a test of its own.
void run_input(const char* half, const char* scratch) {
  if (!zadoziv::testing::have_tool("xdotool")) GTEST_SKIP() << "xdotool is not installed";
  const auto dir = zadoziv::testing::scratch_dir(scratch);
  auto r = run("python3 " + shell_quote(std::string(ZADOZIV_APP_TEST_DIR) + "/input.py") + " " + shell_quote(ZADOZIV_EXE) +
               " " + shell_quote(dir.string()) + " " + half);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("done"), std::string::npos) << r.out;
}
TEST(Startup, InputOverTheChannelEqualsRealInput) { run_input("a", "app_input_a"); }
TEST(Startup, KeysUnderTheRollAndModalsOverTheChannelEqualRealInput) { run_input("b", "app_input_b"); }
// Every window, panel, dialog and menu in both looks, with the layout check on: at the
// main window's default size, and at 960 x 600.
void run_layout(const char* size, const char* scratch) {
  if (!zadoziv::testing::have_tool("xdotool")) GTEST_SKIP() << "xdotool is not installed";
  const auto dir = zadoziv::testing::scratch_dir(scratch);
  auto r = run("python3 " + shell_quote(std::string(ZADOZIV_APP_TEST_DIR) + "/layout.py") + " " + shell_quote(ZADOZIV_EXE) +
               " " + shell_quote(dir.string()) + " " + size);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("done"), std::string::npos) << r.out;
  std::printf("%s", r.out.c_str());
}
TEST(Startup, EveryWindowPassesTheLayoutCheckLarge) { run_layout("1600x1000", "app_layout_large"); }
TEST(Startup, EveryWindowPassesTheLayoutCheckSmall) { run_layout("960x600", "app_layout_small"); }
// The smallest window at scale 1.5: every window, dialog, panel and menu, the recovery
// prompt of a long session name, the palette at its last row, Task Manager during a
// bounce, Fill Window With Session fitting the lanes, a track row beside the docked MIDI
// editor, the side panels hidden and shown, the video windows of a movie, Session Info
// and a send's hover text.
TEST(Startup, EveryWindowFitsTheSmallestWindowAtTheLargestScale) { run_layout("960x600@1.5", "app_layout_scaled"); }
TEST(Startup, KeysAndPaletteOverTheChannelEqualRealInput) {
  if (!zadoziv::testing::have_tool("xdotool")) GTEST_SKIP() << "xdotool is not installed";
  const auto dir = zadoziv::testing::scratch_dir("app_keys");
  const std::string app_dir = ZADOZIV_APP_TEST_DIR;
  // Its own X server, large enough for the large window it compares (a window opens no
  // larger than the screen).
  auto r = run("xvfb-run -a -s '-screen 0 1920x1200x24' python3 " + shell_quote(app_dir + "/keys.py") + " " +
               shell_quote(ZADOZIV_EXE) + " " +
               shell_quote(dir.string()) + " " + shell_quote(app_dir + "/goldens") + " " + shell_quote(ZADOZIV_PROBE_EXE));
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("done"), std::string::npos) << r.out;
  std::printf("%s", r.out.substr(r.out.find("idle frames")).c_str());
}
