// Writes one random CABAC stream of the test writer to standard output, for fuzz seeds
// and for looking at a failing seed with other tools:
//   h264_random_cabac SEED [MB_WIDTH MB_HEIGHT]
#include <cstdio>
#include <cstdlib>

#include "random_cabac.hpp"

int main(int argc, char** argv) {
  if (argc != 2 && argc != 4) {
    std::fprintf(stderr, "usage: %s SEED [MB_WIDTH MB_HEIGHT]\n", argv[0]);
    return 2;
  }
  const int w = argc == 4 ? std::atoi(argv[2]) : 3, h = argc == 4 ? std::atoi(argv[3]) : 2;
  if (w < 1 || h < 1 || w > 120 || h > 68) {
    std::fprintf(stderr, "%s: sizes from 1x1 to 120x68 macroblocks\n", argv[0]);
    return 2;
  }
  zadoziv::h264::testing::RandomCabacCounts counts;
  const auto bytes = zadoziv::h264::testing::random_cabac_stream(std::uint32_t(std::strtoul(argv[1], nullptr, 10)), counts, w, h);
  return std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size() ? 0 : 1;
}
