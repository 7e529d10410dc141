#pragma once
// Dequantisation tables and the inverse transforms that add a residual block to the
// prediction already in the picture.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "video/h264/params.hpp"

namespace zadoziv::h264::transform {

// LevelScale4x4 and LevelScale8x8 of one picture parameter set, by list, qP mod 6 and
// raster position. Lists follow params::ScalingMatrices.
class LevelScale {
 public:
  explicit LevelScale(const params::ScalingMatrices& m);

  std::int32_t scale4x4(int list, int m, int pos) const { return data_->level_scale4x4[list][m][pos]; }
  std::int32_t scale8x8(int list, int m, int pos) const { return data_->level_scale8x8[list][m][pos]; }
  const std::array<std::int32_t, 16>& list4x4(int list, int m) const { return data_->level_scale4x4[list][m]; }
  const std::array<std::int32_t, 64>& list8x8(int list, int m) const { return data_->level_scale8x8[list][m]; }

 private:
  struct Data {
    std::array<std::array<std::array<std::int32_t, 64>, 6>, 6> level_scale8x8;
    std::array<std::array<std::array<std::int32_t, 16>, 6>, 6> level_scale4x4;
  };
  std::unique_ptr<Data> data_;
};

// The scaling of coefficient levels at one qP: clause 8.5.12.1 for 4x4 blocks (`kBase4x4`)
// and 8.5.13.1 for 8x8 blocks (`kBase8x8`). A level c with LevelScale value `scale`
// becomes (c * scale) << (qP / 6 - base), or with rounding (c * scale + 2^(base - 1 -
// qP / 6)) >> (base - qP / 6) below qP 6 * base, in 32-bit arithmetic that wraps. A zero
// level scales to zero.
class Dequant {
 public:
  static constexpr int kBase4x4 = 4;
  static constexpr int kBase8x8 = 6;
  Dequant(int qp, int base) {
    const int q = qp / 6;
    lsh_ = std::uint32_t(q >= base ? q - base : 0);
    rsh_ = std::uint32_t(q >= base ? 0 : base - q);
    rnd_ = rsh_ ? 1u << (rsh_ - 1) : 0;
  }
  std::int32_t operator()(std::int32_t c, std::int32_t scale) const {
    return std::int32_t(((std::uint32_t(c) * std::uint32_t(scale)) << lsh_) + rnd_) >> rsh_;
  }

 private:
  std::uint32_t lsh_, rsh_, rnd_;
};

// The Intra_16x16 luma DC transform and scaling: replaces the 16 coefficients (raster
// order) by the DC values of the 16 luma blocks. `scale` is LevelScale4x4 of intra Y at
// (qP mod 6, position 0).
void luma_dc_dequant(std::span<std::int32_t, 16> c, std::int32_t qp, std::int32_t scale);

// Adds the inverse 4x4 (or 8x8) transform of scaled coefficients (raster order) to the
// destination, clipping to 0..255. Rows that do not fit in `dst` are left out.
void idct4_add(std::span<const std::int32_t, 16> coeffs, std::span<std::uint8_t> dst, std::size_t stride);
void idct8_add(std::span<const std::int32_t, 64> coeffs, std::span<std::uint8_t> dst, std::size_t stride);

}  // namespace zadoziv::h264::transform
