#include "dsp/util.hpp"

#include <algorithm>

namespace zadoziv::dsp::util {

void DelayLine::allocate(std::uint64_t max_delay) {
  constexpr std::uint64_t cap = 67108864;
  const std::uint64_t wanted = max_delay > UINT64_MAX - 4 ? UINT64_MAX : max_delay + 4;
  const std::uint64_t need = std::min(wanted, cap);
  std::uint64_t len = 1;
  while (len < need) len <<= 1;
  buffer.assign(static_cast<std::size_t>(len), 0.0f);
  mask = static_cast<std::size_t>(len - 1);
  write = 0;
}

void DelayLine::clear() { std::fill(buffer.begin(), buffer.end(), 0.0f); }

}  // namespace zadoziv::dsp::util
