#include "base/memory.hpp"

#include <cstdint>
#ifdef __linux__
#include <sys/mman.h>
#endif

namespace zadoziv::mem {

void prefault(void* p, std::size_t n) noexcept {
#ifdef __linux__
  constexpr std::uintptr_t kPage = 4096;
  const auto begin = reinterpret_cast<std::uintptr_t>(p);
  // Pages only partly inside the range may belong to someone else's allocation: left to
  // the first write.
  const std::uintptr_t lo = (begin + kPage - 1) & ~(kPage - 1), hi = (begin + n) & ~(kPage - 1);
  if (hi <= lo) return;
  constexpr int kPopulateWrite = 23;  // MADV_POPULATE_WRITE; older kernels refuse it
  (void)::madvise(reinterpret_cast<void*>(lo), hi - lo, kPopulateWrite);
#else
  (void)p;
  (void)n;
#endif
}

}  // namespace zadoziv::mem
