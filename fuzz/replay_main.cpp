// Replays seed inputs through the fuzz targets without libFuzzer, so that the normal build
// compiles every target and the tests run each one over its seeds:
//   fuzz_replay <target> <file or folder>...
// Folders are read one level deep, files in name order. Each input goes through the
// target once; a target stops the process itself when a property fails. Fails when the
// target is unknown, a path cannot be read or no input was found at all.

#include "replay.hpp"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;

namespace {

bool read_whole(const fs::path& path, std::vector<std::uint8_t>& out) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  out.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  return !f.bad();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: fuzz_replay <target> <file or folder>...\n");
    return 2;
  }
  const std::string_view name = argv[1];
  const auto targets = zadoziv::fuzz::replay_targets();
  const auto target = std::find_if(targets.begin(), targets.end(), [&](const auto& t) { return t.name == name; });
  if (target == targets.end()) {
    std::fprintf(stderr, "fuzz_replay: no target `%s`\n", argv[1]);
    return 2;
  }
  std::vector<fs::path> inputs;
  for (int i = 2; i < argc; ++i) {
    std::error_code ec;
    const fs::path p(argv[i]);
    if (fs::is_directory(p, ec)) {
      std::vector<fs::path> files;
      for (fs::directory_iterator it(p, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file(ec)) files.push_back(it->path());
      if (ec) {
        std::fprintf(stderr, "fuzz_replay: %s: %s\n", argv[i], ec.message().c_str());
        return 1;
      }
      std::sort(files.begin(), files.end());
      inputs.insert(inputs.end(), files.begin(), files.end());
    } else if (fs::is_regular_file(p, ec)) {
      inputs.push_back(p);
    } else {
      std::fprintf(stderr, "fuzz_replay: %s: no such file or folder\n", argv[i]);
      return 1;
    }
  }
  if (inputs.empty()) {
    std::fprintf(stderr, "fuzz_replay: no inputs for `%s`\n", argv[1]);
    return 1;
  }
  if (target->init) target->init(&argc, &argv);
  std::vector<std::uint8_t> bytes;
  for (const fs::path& p : inputs) {
    if (!read_whole(p, bytes)) {
      std::fprintf(stderr, "fuzz_replay: %s: cannot be read\n", p.c_str());
      return 1;
    }
    std::fprintf(stderr, "%s\n", p.filename().c_str());
    // libFuzzer hands over a pointer to the exact size; so does the copy here.
    const std::vector<std::uint8_t> exact(bytes);
    target->run(exact.data(), exact.size());
  }
  std::printf("%s: %zu inputs\n", argv[1], inputs.size());
  return 0;
}
