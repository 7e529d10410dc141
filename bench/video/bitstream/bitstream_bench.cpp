// Reading Exp-Golomb codes with the bit reader, the hot path of parameter set and slice
// header parsing.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "video/bitstream/bit_reader.hpp"

namespace {

// Reading Exp-Golomb codes, the hot path of parameter set and slice header parsing.
void BM_ReadUe(benchmark::State& state) {
  std::vector<std::uint8_t> data(1 << 16);
  std::mt19937 rng(1);
  for (auto& b : data) b = std::uint8_t(rng() | 0x11);  // short codes, never 33 zeros
  std::uint64_t codes = 0;
  for (auto _ : state) {
    zadoziv::bitstream::BitReader r(data);
    std::uint32_t sum = 0;
    while (r.bits_left() > 64) {
      sum += r.read_ue().value_or(0);
      ++codes;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.counters["codes_per_s"] = benchmark::Counter(double(codes), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReadUe);

}  // namespace
