// Prints the parameter sets and slice headers of an Annex B H.264 file.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "header_dump.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s file.264\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot open %s\n", argv[1]);
    return 1;
  }
  const std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::fputs(zadoziv::h264::testing::dump_headers(data).c_str(), stdout);
  return 0;
}
