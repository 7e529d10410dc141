// Reads a dock layout from a JSON file and validates it: the whole-process peer of
// `jq .` in the docking benchmark. Prints the number of panels; exit status 1 on error.

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "docking/model.hpp"
#include "docking/model_json.hpp"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  std::ifstream in(argv[1], std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  auto l = zadoziv::json::from_text<zadoziv::docking::model::Layout<std::string>>(ss.str());
  if (!l) {
    std::fprintf(stderr, "%s\n", l.error().to_string().c_str());
    return 1;
  }
  if (auto s = l->validate(); !s) {
    std::fprintf(stderr, "%s\n", std::string(s.error().to_string()).c_str());
    return 1;
  }
  std::printf("%zu\n", l->panels().size());
  return 0;
}
