// A whole-process peer of `cp -r` + `sync` and of sox for bench/files/save_compare.sh:
//   save_tool save FOLDER MB [EACH]
//                              makes MB megabytes of stereo noise at 48 kHz in memory as
//                              unsaved sources of EACH megabytes (8 by default: a million
//                              frames of 32-bit float) and saves the session to FOLDER/S;
//                              prints the wall and CPU seconds of the save alone and the
//                              files written (making the audio is not part of it: the
//                              peer copies files that already exist);
//   save_tool open FILE        opens the session file as the application does.

#include "engine/engine.hpp"
#include "files/open.hpp"
#include "files/save.hpp"
#include "files/source.hpp"
#include "model/session.hpp"

#include "noise.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <string_view>
#include <sys/resource.h>

using namespace zadoziv;

namespace {

using zadoziv::bench::stereo_noise;

double cpu_seconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

int save(const std::string& folder, std::size_t megabytes, std::size_t each) {
  auto s = session::Session::make("S", 48000);
  for (std::size_t i = 0; i < megabytes / each; ++i)
    (void)io::add_source(s, "take " + std::to_string(i), stereo_noise(each << 17, std::uint32_t(i + 1)), std::nullopt,
                         FileFormat::Wav);
  Engine e(std::move(s), {});
  const auto start = std::chrono::steady_clock::now();
  const double cpu = cpu_seconds();
  auto n = io::save_session(e, folder + "/S");
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!n) {
    fmt::print(stderr, "{}\n", n.error().message());
    return 1;
  }
  fmt::print("{:.3f} {:.3f} {}\n", wall, cpu_seconds() - cpu, *n);
  return 0;
}

int open(const std::string& file) {
  Engine e(session::Session{}, {});
  auto p = io::open_session(e, file);
  if (!p) {
    fmt::print(stderr, "{}\n", p.error().message());
    return 1;
  }
  for (const auto& problem : *p) fmt::print(stderr, "missing media: {}\n", problem);
  return p->empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view mode = argc > 1 ? argv[1] : "";
  if (mode == "save" && (argc == 4 || argc == 5))
    return save(argv[2], std::size_t(std::atol(argv[3])), argc == 5 ? std::max(1l, std::atol(argv[4])) : 8);
  if (mode == "open" && argc == 3) return open(argv[2]);
  fmt::print(stderr, "usage: save_tool save FOLDER MB [EACH] | save_tool open FILE\n");
  return 2;
}
