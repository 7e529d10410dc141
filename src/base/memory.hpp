#pragma once
// Large buffers filled at once. Filling fresh memory is dominated by first-touch page
// faults rather than by the copying, and on virtual machines each fault is costly, so a
// large buffer is reserved and faulted in with one call before it is filled.
//
// The pages are the system's small ones. Transparent huge pages were asked for here
// before, but on a virtual machine whose balloon takes back free memory in huge-page
// pieces, every huge page is a fresh one that the host must back first: opening 2 GB of
// audio took 1.7 times the processor time with them, and the bare touch of 2.3 GB 0.9 s
// in small pages against 1.3 to 6 s in huge ones.

#include <cstddef>
#include <vector>

namespace zadoziv::mem {

// Faults every whole page inside [p, p + n) in writable with one call (Linux 5.14 and
// later). Advice only: a refusal changes nothing.
void prefault(void* p, std::size_t n) noexcept;

// Reserves room for `n` elements, prefaulted when it spans at least 4 MiB.
template <class T>
void reserve_prefaulted(std::vector<T>& v, std::size_t n) {
  v.reserve(n);
  if (n * sizeof(T) >= (std::size_t{4} << 20)) prefault(v.data(), n * sizeof(T));
}

}  // namespace zadoziv::mem
