#include "base/memory.hpp"

#include <cstdint>
#ifdef __linux__
#include <sys/mman.h>
#endif

namespace zadoziv::mem {

void prefault(void* p, std::size_t n) noexcept {
#ifdef __linux__
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  const auto begin = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t lo = (begin + kHuge - 1) & ~(kHuge - 1);
  const std::uintptr_t hi = (begin + n) & ~(kHuge - 1);
  if (hi <= lo) return;
  (void)::madvise(reinterpret_cast<void*>(lo), hi - lo, MADV_HUGEPAGE);
  constexpr int kPopulateWrite = 23;  // MADV_POPULATE_WRITE; older kernels refuse it
  (void)::madvise(reinterpret_cast<void*>(lo), hi - lo, kPopulateWrite);
#else
  (void)p;
  (void)n;
#endif
}

}  // namespace zadoziv::mem
