/*
 * Switches the thread's subnormal handling for a scope and manages the ring buffer's storage,
 * whose power-of-two length lets a mask do the wrapping.
 */
#include "dsp/util.hpp"

#include <algorithm>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace zadoziv::dsp {

#if defined(__SSE__)
// Bit 15 flushes subnormal results to zero, bit 6 reads subnormal inputs as zero.
FlushDenormals::FlushDenormals() : saved_(_mm_getcsr()) { _mm_setcsr(saved_ | 0x8040u); }
FlushDenormals::~FlushDenormals() { _mm_setcsr(saved_); }
#else
FlushDenormals::FlushDenormals() = default;
FlushDenormals::~FlushDenormals() = default;
#endif

namespace util {

void DelayLine::allocate(std::uint64_t max_delay) {
  constexpr std::uint64_t cap = 67108864;
  // A delay of 100 wants 104 samples and gets 128, with mask 127.
  const std::uint64_t wanted = max_delay > UINT64_MAX - 4 ? UINT64_MAX : max_delay + 4;
  const std::uint64_t need = std::min(wanted, cap);
  std::uint64_t len = 1;
  while (len < need) len <<= 1;
  buffer.assign(static_cast<std::size_t>(len), 0.0f);
  mask = static_cast<std::size_t>(len - 1);
  write = 0;
}

void DelayLine::push_block(const float* x, std::size_t n) {
  const std::size_t len = buffer.size();
  if (n > len) {
    // Skips samples that would be overwritten, yet advances as single pushes would: with length 8,
    // write 3 and n 10, write becomes 5 and, after the copy, 5 again.
    write = (write + (n - len)) & mask;
    x += n - len;
    n = len;
  }
  const std::size_t first = std::min(n, len - write);
  std::copy(x, x + first, buffer.begin() + static_cast<std::ptrdiff_t>(write));
  std::copy(x + first, x + n, buffer.begin());
  write = (write + n) & mask;
}

void DelayLine::clear() { std::fill(buffer.begin(), buffer.end(), 0.0f); }

}  // namespace util
}  // namespace zadoziv::dsp
