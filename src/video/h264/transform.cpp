#include "video/h264/transform.hpp"

#include <algorithm>

#include "video/h264/tables.hpp"

namespace zadoziv::h264::transform {

namespace {

// Signed 32-bit arithmetic that wraps, as the decoding process specifies.
inline std::int32_t add(std::int32_t a, std::int32_t b) { return std::int32_t(std::uint32_t(a) + std::uint32_t(b)); }
inline std::int32_t sub(std::int32_t a, std::int32_t b) { return std::int32_t(std::uint32_t(a) - std::uint32_t(b)); }
inline std::int32_t mul(std::int32_t a, std::int32_t b) { return std::int32_t(std::uint32_t(a) * std::uint32_t(b)); }
inline std::int32_t shl(std::int32_t a, int s) { return std::int32_t(std::uint32_t(a) << s); }

inline std::uint8_t clip_add(std::uint8_t pred, std::int32_t x) {
  const std::int32_t r = add(x, 32) >> 6;
  const std::int64_t v = std::int64_t(pred) + r;
  return std::uint8_t(std::clamp<std::int64_t>(v, 0, 255));
}

// Position class of an 8x8 coefficient for the v table (six columns).
int class8x8(int i, int j) {
  if (i % 4 == 0 && j % 4 == 0) return 0;
  if (i % 2 == 1 && j % 2 == 1) return 1;
  if (i % 4 == 2 && j % 4 == 2) return 2;
  if ((i % 4 == 0 && j % 2 == 1) || (i % 2 == 1 && j % 4 == 0)) return 3;
  if ((i % 4 == 0 && j % 4 == 2) || (i % 4 == 2 && j % 4 == 0)) return 4;
  return 5;
}

inline void butterfly4(std::int32_t d0, std::int32_t d1, std::int32_t d2, std::int32_t d3, std::int32_t* f) {
  const std::int32_t e0 = add(d0, d2), e1 = sub(d0, d2);
  const std::int32_t e2 = sub(d1 >> 1, d3), e3 = add(d1, d3 >> 1);
  f[0] = add(e0, e3);
  f[1] = add(e1, e2);
  f[2] = sub(e1, e2);
  f[3] = sub(e0, e3);
}

inline void butterfly8(const std::int32_t* d, std::int32_t* g) {
  const std::int32_t e0 = add(d[0], d[4]);
  const std::int32_t e1 = sub(sub(sub(d[5], d[3]), d[7]), d[7] >> 1);
  const std::int32_t e2 = sub(d[0], d[4]);
  const std::int32_t e3 = sub(sub(add(d[1], d[7]), d[3]), d[3] >> 1);
  const std::int32_t e4 = sub(d[2] >> 1, d[6]);
  const std::int32_t e5 = add(add(sub(d[7], d[1]), d[5]), d[5] >> 1);
  const std::int32_t e6 = add(d[2], d[6] >> 1);
  const std::int32_t e7 = add(add(add(d[3], d[5]), d[1]), d[1] >> 1);
  const std::int32_t f0 = add(e0, e6), f1 = add(e1, e7 >> 2), f2 = add(e2, e4), f3 = add(e3, e5 >> 2);
  const std::int32_t f4 = sub(e2, e4), f5 = sub(e3 >> 2, e5), f6 = sub(e0, e6), f7 = sub(e7, e1 >> 2);
  g[0] = add(f0, f7);
  g[1] = add(f2, f5);
  g[2] = add(f4, f3);
  g[3] = add(f6, f1);
  g[4] = sub(f6, f1);
  g[5] = sub(f4, f3);
  g[6] = sub(f2, f5);
  g[7] = sub(f0, f7);
}

}  // namespace

LevelScale::LevelScale(const params::ScalingMatrices& w) : data_(std::make_unique<Data>()) {
  for (int l = 0; l < 6; ++l) {
    for (int m = 0; m < 6; ++m) {
      for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
          const int col = (i % 2 == 0 && j % 2 == 0) ? 0 : (i % 2 == 1 && j % 2 == 1) ? 1 : 2;
          data_->level_scale4x4[l][m][4 * i + j] = std::int32_t(w.weight_scale4x4[l][4 * i + j]) * tables::kNormAdjust4x4[m][col];
        }
      }
      for (int i = 0; i < 8; ++i) {
        for (int j = 0; j < 8; ++j) {
          data_->level_scale8x8[l][m][8 * i + j] =
              std::int32_t(w.weight_scale8x8[l][8 * i + j]) * tables::kNormAdjust8x8[m][class8x8(i, j)];
        }
      }
    }
  }
}

void luma_dc_dequant(std::span<std::int32_t, 16> c, std::int32_t qp, std::int32_t scale) {
  std::int32_t t[16];
  // f = H * c * H with H symmetric: rows first, then columns.
  for (int i = 0; i < 4; ++i) {
    const std::int32_t* r = &c[4 * i];
    const std::int32_t a = add(r[0], r[1]), b = add(r[2], r[3]), d = sub(r[0], r[1]), e = sub(r[2], r[3]);
    t[4 * i + 0] = add(a, b);
    t[4 * i + 1] = sub(a, b);
    t[4 * i + 2] = sub(d, e);
    t[4 * i + 3] = add(d, e);
  }
  for (int j = 0; j < 4; ++j) {
    const std::int32_t a = add(t[j], t[4 + j]), b = add(t[8 + j], t[12 + j]);
    const std::int32_t d = sub(t[j], t[4 + j]), e = sub(t[8 + j], t[12 + j]);
    const std::int32_t f[4] = {add(a, b), sub(a, b), sub(d, e), add(d, e)};
    for (int i = 0; i < 4; ++i) {
      const std::int32_t p = mul(f[i], scale);
      c[4 * i + j] = qp >= 36 ? shl(p, qp / 6 - 6) : (add(p, 1 << (5 - qp / 6)) >> (6 - qp / 6));
    }
  }
}

void idct4_add(std::span<const std::int32_t, 16> d, std::span<std::uint8_t> dst, std::size_t stride) {
  std::int32_t t[16];
  for (int i = 0; i < 4; ++i) butterfly4(d[4 * i], d[4 * i + 1], d[4 * i + 2], d[4 * i + 3], &t[4 * i]);
  std::int32_t h[16];
  for (int j = 0; j < 4; ++j) {
    std::int32_t f[4];
    butterfly4(t[j], t[4 + j], t[8 + j], t[12 + j], f);
    for (int i = 0; i < 4; ++i) h[4 * i + j] = f[i];
  }
  for (std::size_t i = 0; i < 4; ++i) {
    const std::size_t start = i * stride;
    if (start > dst.size() || dst.size() - start < 4) return;
    std::uint8_t* p = dst.data() + start;
    for (int j = 0; j < 4; ++j) p[j] = clip_add(p[j], h[4 * i + j]);
  }
}

void idct8_add(std::span<const std::int32_t, 64> d, std::span<std::uint8_t> dst, std::size_t stride) {
  std::int32_t t[64];
  for (int i = 0; i < 8; ++i) butterfly8(&d[8 * i], &t[8 * i]);
  std::int32_t h[64];
  for (int j = 0; j < 8; ++j) {
    std::int32_t col[8], g[8];
    for (int i = 0; i < 8; ++i) col[i] = t[8 * i + j];
    butterfly8(col, g);
    for (int i = 0; i < 8; ++i) h[8 * i + j] = g[i];
  }
  for (std::size_t i = 0; i < 8; ++i) {
    const std::size_t start = i * stride;
    if (start > dst.size() || dst.size() - start < 8) return;
    std::uint8_t* p = dst.data() + start;
    for (int j = 0; j < 8; ++j) p[j] = clip_add(p[j], h[8 * i + j]);
  }
}

}  // namespace zadoziv::h264::transform
