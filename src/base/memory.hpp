#pragma once
// Large buffers filled at once. Filling fresh memory is dominated by first-touch page
// faults rather than by the copying, and on virtual machines each fault is costly, so a
// large buffer is reserved, marked for transparent huge pages and faulted in with one
// call before it is filled.

#include <cstddef>
#include <vector>

namespace zadoziv::mem {

// Marks the whole 2 MiB pages inside [p, p + n) for transparent huge pages and faults
// them in writable (Linux 5.14 and later). Advice only: a refusal changes nothing.
void prefault(void* p, std::size_t n) noexcept;

// Reserves room for `n` elements, prefaulted when it spans at least 4 MiB.
template <class T>
void reserve_prefaulted(std::vector<T>& v, std::size_t n) {
  v.reserve(n);
  if (n * sizeof(T) >= (std::size_t{4} << 20)) prefault(v.data(), n * sizeof(T));
}

}  // namespace zadoziv::mem
