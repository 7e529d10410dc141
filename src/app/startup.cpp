#include "app/startup.hpp"

#include <cstdio>

#include "base/version.hpp"

namespace zadoziv::app {

int run(const std::vector<std::string>& args) {
  for (const auto& a : args) {
    if (a == "--version" || a == "-V") {
      std::printf("%s %s\n", kAppName, kVersion);
      return 0;
    }
  }
  std::fprintf(stderr, "%s %s: the window is not built yet\n", kAppName, kVersion);
  return 0;
}

}  // namespace zadoziv::app
