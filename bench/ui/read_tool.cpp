// Reads a UI-state file (ui.json) and prints its number of recent sessions: the
// whole-process peer of `jq .` in the UI benchmark. Exit status 1 on error.

#include <cstdio>
#include <fstream>
#include <filesystem>
#include <string>

#include "ui/ui_state.hpp"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  std::ifstream in(argv[1], std::ios::binary);
  std::string text(std::filesystem::file_size(argv[1]), '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  auto s = zadoziv::json::from_text<zadoziv::UiState>(text);
  if (!s) {
    std::fprintf(stderr, "%s\n", s.error().to_string().c_str());
    return 1;
  }
  std::printf("%zu\n", s->recent_sessions.size());
  return 0;
}
