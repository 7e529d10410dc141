// Decodes streams of concatenated ProRes frames at their default depth and at 8 bits and
// prints one hash over every sample: fp_builds.sh compares the hash across optimisation
// levels and instruction sets.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "video/prores/decode.hpp"

int main(int argc, char** argv) {
  std::uint64_t h = 1469598103934665603ull;
  const auto mix = [&](const std::vector<std::uint16_t>& v) {
    for (std::uint16_t x : v) h = (h ^ x) * 1099511628211ull;
  };
  std::size_t frames = 0;
  for (int a = 1; a < argc; ++a) {
    std::ifstream f(argv[a], std::ios::binary);
    const std::vector<std::uint8_t> s((std::istreambuf_iterator<char>(f)), {});
    std::size_t at = 0;
    while (s.size() - at >= 8) {
      const std::size_t n = (std::size_t{s[at]} << 24) | (std::size_t{s[at + 1]} << 16) | (std::size_t{s[at + 2]} << 8) | s[at + 3];
      if (n < 8 || n > s.size() - at) break;
      const std::span<const std::uint8_t> frame(s.data() + at, n);
      for (auto depth : {std::optional<std::uint8_t>{}, std::optional<std::uint8_t>{8}}) {
        auto r = zadoziv::prores::decode::decode_frame_with(frame, depth);
        if (!r) {
          std::printf("%s: %s\n", argv[a], r.error().to_string().c_str());
          return 1;
        }
        mix(r->y);
        mix(r->cb);
        mix(r->cr);
        if (r->alpha) mix(*r->alpha);
      }
      ++frames;
      at += n;
    }
  }
  std::printf("%zu frames, hash %016llx\n", frames, static_cast<unsigned long long>(h));
  return 0;
}
