// Built with -ffp-contract=off: every product and every sum below must round to single
// precision on its own. Lanes of the vectors compute independent outputs with the same
// expression tree as the scalar form
//   e0 = ((a + X2 c2) + X4 c4) + X6 c6      o0 = ((X1 c1 + X3 c3) + X5 c5) + X7 c7
//   e1 = ((a + X2 c6) - X4 c4) - X6 c2      o1 = ((X1 c3 - X3 c7) - X5 c1) - X7 c5
//   e2 = ((a - X2 c6) - X4 c4) + X6 c2      o2 = ((X1 c5 - X3 c1) + X5 c7) + X7 c3
//   e3 = ((a - X2 c2) + X4 c4) - X6 c6      o3 = ((X1 c7 - X3 c5) + X5 c3) - X7 c1
//   x0..3 = e0..3 + o0..3,  x4..7 = e3..0 - o3..0,  with a = X0 c4.
// Subtracting a product equals adding the product with the negated constant (negation
// is exact), which lets one vector of constants serve all four lanes.
#include "video/prores/dct.hpp"

#include <bit>
#include <cstdint>
#include <cstring>

namespace zadoziv::prores::dct {

namespace {

using V4 = float __attribute__((vector_size(16)));
using V8 = float __attribute__((vector_size(32)));

constexpr float kC1 = std::bit_cast<float>(std::uint32_t{0x3EFB14BE});
constexpr float kC2 = std::bit_cast<float>(std::uint32_t{0x3EEC835F});
constexpr float kC3 = std::bit_cast<float>(std::uint32_t{0x3ED4DB31});
constexpr float kC4 = std::bit_cast<float>(std::uint32_t{0x3EB504F3});
constexpr float kC5 = std::bit_cast<float>(std::uint32_t{0x3E8E39DA});
constexpr float kC6 = std::bit_cast<float>(std::uint32_t{0x3E43EF15});
constexpr float kC7 = std::bit_cast<float>(std::uint32_t{0x3DC7C5C2});

// Per-input constant vectors of the row pass (lanes = outputs 0..3 of the even or odd part).
constexpr V4 kE2 = {kC2, kC6, -kC6, -kC2};
constexpr V4 kE4 = {kC4, -kC4, -kC4, kC4};
constexpr V4 kE6 = {kC6, -kC2, kC2, -kC6};
constexpr V4 kO1 = {kC1, kC3, kC5, kC7};
constexpr V4 kO3 = {kC3, -kC7, -kC1, -kC5};
constexpr V4 kO5 = {kC5, -kC1, kC7, kC3};
constexpr V4 kO7 = {kC7, -kC5, kC3, -kC1};

inline V4 splat4(float x) { return V4{x, x, x, x}; }

// One row: inputs X0..X7 at in, outputs at out (may alias).
inline void row_1d(const float* in, float* out) {
  const float x0 = in[0], x1 = in[1], x2 = in[2], x3 = in[3];
  const float x4 = in[4], x5 = in[5], x6 = in[6], x7 = in[7];
  const V4 a = splat4(x0 * kC4);
  V4 e = a + splat4(x2) * kE2;
  e = e + splat4(x4) * kE4;
  e = e + splat4(x6) * kE6;
  V4 o = splat4(x1) * kO1;
  o = o + splat4(x3) * kO3;
  o = o + splat4(x5) * kO5;
  o = o + splat4(x7) * kO7;
  const V4 lo = e + o;
  const V4 hi = e - o;
  const V4 hr = __builtin_shufflevector(hi, hi, 3, 2, 1, 0);
  std::memcpy(out, &lo, sizeof lo);
  std::memcpy(out + 4, &hr, sizeof hr);
}

inline V8 load8(const float* p) {
  V8 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void store8(float* p, V8 v) { std::memcpy(p, &v, sizeof v); }

// The column pass: lanes are the eight columns, rows are the inputs.
inline void columns_1d(float* b) {
  const V8 X0 = load8(b), X1 = load8(b + 8), X2 = load8(b + 16), X3 = load8(b + 24);
  const V8 X4 = load8(b + 32), X5 = load8(b + 40), X6 = load8(b + 48), X7 = load8(b + 56);
  const V8 a = X0 * kC4;
  const V8 p2c2 = X2 * kC2, p2c6 = X2 * kC6, p4c4 = X4 * kC4, p6c6 = X6 * kC6, p6c2 = X6 * kC2;
  const V8 e0 = ((a + p2c2) + p4c4) + p6c6;
  const V8 e1 = ((a + p2c6) - p4c4) - p6c2;
  const V8 e2 = ((a - p2c6) - p4c4) + p6c2;
  const V8 e3 = ((a - p2c2) + p4c4) - p6c6;
  const V8 o0 = ((X1 * kC1 + X3 * kC3) + X5 * kC5) + X7 * kC7;
  const V8 o1 = ((X1 * kC3 - X3 * kC7) - X5 * kC1) - X7 * kC5;
  const V8 o2 = ((X1 * kC5 - X3 * kC1) + X5 * kC7) + X7 * kC3;
  const V8 o3 = ((X1 * kC7 - X3 * kC5) + X5 * kC3) - X7 * kC1;
  store8(b, e0 + o0);
  store8(b + 8, e1 + o1);
  store8(b + 16, e2 + o2);
  store8(b + 24, e3 + o3);
  store8(b + 32, e3 - o3);
  store8(b + 40, e2 - o2);
  store8(b + 48, e1 - o1);
  store8(b + 56, e0 - o0);
}

inline bool all_zero(const float* p, int n) {
  for (int i = 0; i < n; ++i)
    if (p[i] != 0.0f) return false;
  return true;
}

}  // namespace

void idct8x8(float* block) {
  // DC-only block: (d c4) c4 everywhere, the same as the full computation.
  if (all_zero(block + 1, 63)) {
    const float v = (block[0] * kC4) * kC4;
    for (int i = 0; i < 64; ++i) block[i] = v;
    return;
  }
  for (int r = 0; r < 8; ++r) {
    float* row = block + 8 * r;
    if (all_zero(row + 1, 7)) {
      // A zero row stays zero; a DC-only row is X0 c4 in all eight places.
      const float v = row[0] * kC4;
      for (int c = 0; c < 8; ++c) row[c] = v;
    } else {
      row_1d(row, row);
    }
  }
  columns_1d(block);
}

}  // namespace zadoziv::prores::dct
