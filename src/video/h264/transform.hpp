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

// The scaling of one 4x4 (clause 8.5.12.1) or 8x8 (clause 8.5.13.1) coefficient level
// c by LevelScale value `scale` at qP, in 32-bit arithmetic that wraps.
inline std::int32_t dequant4(std::int32_t c, std::int32_t scale, int qp) {
  const std::int32_t p = std::int32_t(std::uint32_t(c) * std::uint32_t(scale));
  if (qp >= 24) return std::int32_t(std::uint32_t(p) << (qp / 6 - 4));
  return std::int32_t(std::uint32_t(p) + (1u << (3 - qp / 6))) >> (4 - qp / 6);
}
inline std::int32_t dequant8(std::int32_t c, std::int32_t scale, int qp) {
  const std::int32_t p = std::int32_t(std::uint32_t(c) * std::uint32_t(scale));
  if (qp >= 36) return std::int32_t(std::uint32_t(p) << (qp / 6 - 6));
  return std::int32_t(std::uint32_t(p) + (1u << (5 - qp / 6))) >> (6 - qp / 6);
}

// The Intra_16x16 luma DC transform and scaling: replaces the 16 coefficients (raster
// order) by the DC values of the 16 luma blocks. `scale` is LevelScale4x4 of intra Y at
// (qP mod 6, position 0).
void luma_dc_dequant(std::span<std::int32_t, 16> c, std::int32_t qp, std::int32_t scale);

// Adds the inverse 4x4 (or 8x8) transform of scaled coefficients (raster order) to the
// destination, clipping to 0..255. Rows that do not fit in `dst` are left out.
void idct4_add(std::span<const std::int32_t, 16> coeffs, std::span<std::uint8_t> dst, std::size_t stride);
void idct8_add(std::span<const std::int32_t, 64> coeffs, std::span<std::uint8_t> dst, std::size_t stride);

}  // namespace zadoziv::h264::transform
