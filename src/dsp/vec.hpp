#pragma once
// Inner loops of the offline kernels, written so that the compiler vectorises them
// without reassociating anything on its own: several independent running sums (so that
// additions do not wait on each other), combined as a tree at the end. Inlined into
// their callers, they take on the callers' instruction sets.

#include "base/simd.hpp"

#include <cstddef>

namespace zadoziv::dsp::vec {

namespace detail {

// Sums f(i) for i < n with `Lanes` running sums, then 8, then one.
template <std::size_t Lanes, class F>
inline float lanes_sum(std::size_t n, F f) {
  float acc[Lanes] = {};
  std::size_t i = 0;
  for (; i + Lanes <= n; i += Lanes)
    for (std::size_t l = 0; l < Lanes; ++l) acc[l] += f(i + l);
  for (std::size_t width = Lanes / 2; width >= 8; width /= 2)
    for (std::size_t l = 0; l < width; ++l) acc[l] += acc[l + width];
  for (; i + 8 <= n; i += 8)
    for (std::size_t l = 0; l < 8; ++l) acc[l] += f(i + l);
  float s = ((acc[0] + acc[4]) + (acc[1] + acc[5])) + ((acc[2] + acc[6]) + (acc[3] + acc[7]));
  for (; i < n; ++i) s += f(i);
  return s;
}

}  // namespace detail

// The sum of a[i] * b[i], i < n.
inline float dot(const float* a, const float* b, std::size_t n) {
  return detail::lanes_sum<16>(n, [=](std::size_t i) { return a[i] * b[i]; });
}

// The sum of (a[i] - b[i])^2, i < n.
inline float distance(const float* a, const float* b, std::size_t n) {
  return detail::lanes_sum<32>(n, [=](std::size_t i) {
    const float d = a[i] - b[i];
    return d * d;
  });
}

}  // namespace zadoziv::dsp::vec
