#pragma once
// Support of the window tests. The X server: without a display, the tests start their
// own Xvfb (it picks a free display number and reports it) and stop it at the end; a
// test executable registers it once:
//   const auto* const kXvfb = ::testing::AddGlobalTestEnvironment(new XvfbEnvironment);
// Captures: a window's capture compared with ImageMagick's `import -window` of it.
// Including this header also tells the sanitizer build's leak checker which libraries
// keep allocations until exit; include it from one source file per executable.

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "gui/input.hpp"
#include "support/service_wait.hpp"
#include "support/support.hpp"

// Mesa's drivers, LLVM's JIT, SDL and Xlib keep some allocations until exit.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libGLX_mesa\nleak:libGL.so\nleak:swrast_dri\nleak:libLLVM\nleak:libSDL2\nleak:libX11\n"
         "leak:libdbus\nleak:libglapi\nleak:libxcb\n";
}

namespace zadoziv::gui::test {

class XvfbEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    setenv("SDL_VIDEODRIVER", "x11", 0);  // no silent fallback to an off-screen driver
    // Keep the OpenGL libraries loaded to the end, so that the leak checker of the
    // sanitizer build can name (and skip) what they keep.
    for (const char* lib : {"libGL.so.1", "libGLX_mesa.so.0", "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so"})
      dlopen(lib, RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE);
    if (const char* d = std::getenv("DISPLAY"); d && *d) return;
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_ = fork();
    if (pid_ == 0) {
      close(fds[0]);
      const std::string fd = std::to_string(fds[1]);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-nolisten", "tcp", "-noreset",
             static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    // Xvfb writes its display number once it takes clients: waited for as long as the
    // test's limit allows, and no longer once it has ended (the pipe closes).
    const auto until = std::chrono::steady_clock::now() + zadoziv::testing::service_wait();
    const auto left_ms = [&] {
      return static_cast<int>(std::max<std::int64_t>(
          0, std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count()));
    };
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    while (number.find('\n') == std::string::npos && poll(&p, 1, left_ms()) > 0) {
      char buf[16];
      const ssize_t n = read(fds[0], buf, sizeof buf);
      if (n <= 0) break;
      number.append(buf, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    ASSERT_FALSE(number.empty()) << "Xvfb did not start";
    std::string display = ":";
    display += number.substr(0, number.find('\n'));
    setenv("DISPLAY", display.c_str(), 1);
  }
  void TearDown() override {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }

 private:
  pid_t pid_ = -1;
};

// Writes RGB pixels as a binary PPM.
inline void write_ppm(const std::filesystem::path& p, const ColorImage& img) {
  std::ofstream f(p, std::ios::binary);
  f << "P6\n" << img.width << " " << img.height << "\n255\n";
  for (std::size_t i = 0; i < img.rgba.size(); i += 4) f.write(reinterpret_cast<const char*>(&img.rgba[i]), 3);
}

// The X window id of the window with this title ("" when none).
inline std::string window_id(const std::string& title) {
  std::string id = zadoziv::testing::run("xdotool search --name '^" + title + "$' | head -1").out;
  while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
  return id;
}

// A capture against `import -window` of the window that still shows it: compare's exit
// status and its count of differing pixels (its output), or import's error.
struct ImportComparison {
  int status = -1;
  std::string out;
};
inline ImportComparison compare_with_import(const ColorImage& shot, const std::string& title,
                                            const std::filesystem::path& dir) {
  write_ppm(dir / "ours.ppm", shot);
  const auto imp = zadoziv::testing::run("import -window " + window_id(title) + " " + (dir / "theirs.png").string());
  if (imp.status != 0) return {imp.status, imp.err};
  const auto cmp = zadoziv::testing::run("compare -metric AE " + (dir / "ours.ppm").string() + " " +
                                         (dir / "theirs.png").string() + " null: 2>&1");
  return {cmp.status, cmp.out};
}

// A capture of a window `width` x `height` matched import's picture of it to the pixel.
inline void expect_same_as_import(const std::optional<ColorImage>& shot, const ImportComparison& result,
                                  std::uint32_t width, std::uint32_t height) {
  ASSERT_TRUE(shot);
  EXPECT_EQ(shot->width, width);
  EXPECT_EQ(shot->height, height);
  EXPECT_EQ(result.status, 0) << result.out;
  EXPECT_EQ(result.out.substr(0, 1), "0") << result.out;
}

}  // namespace zadoziv::gui::test
