// Reads a UI-state file (ui.json) and prints its number of recent sessions: the
// whole-process peer of `jq .` in the UI benchmark. Exit status 1 on error.

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "ui/ui_state.hpp"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  std::ifstream in(argv[1], std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  auto s = zadoziv::json::from_text<zadoziv::UiState>(ss.str());
  if (!s) {
    std::fprintf(stderr, "%s\n", s.error().to_string().c_str());
    return 1;
  }
  std::printf("%zu\n", s->recent_sessions.size());
  return 0;
}
