#pragma once
// Random but legal CABAC streams for comparing our decoder with another one: every
// mb_type and sub_mb_type of I, P and B slices, intra modes valid for the available
// neighbours, reference indices within the active lists, small and large motion vector
// differences, residuals from one coefficient to dense blocks (kept inside the 16-bit
// range the standard asks of the inverse transforms), QP deltas, I_PCM, 8x8
// transforms, cabac_init_idc 0 to 2 and slice QPs from 0 to 51, several slices per
// picture. Pictures are written in output order (order counts rise with the decoding
// order), so that no decoder reorders them.
#include <array>
#include <cstdint>
#include <vector>

namespace zadoziv::h264::testing {

// What the streams of a run used, for checking that the seeds reach everything.
struct RandomCabacCounts {
  std::array<std::uint32_t, 3> init_idc{};  // P and B slices by cabac_init_idc
  std::array<std::uint32_t, 26> i_mb_type{};  // intra mb_type (0 I_NxN, 1-24 I_16x16, 25 I_PCM)
  std::uint32_t i8x8 = 0;                     // I_NxN with the 8x8 transform
  std::array<std::uint32_t, 4> p_mb_type{};   // P_L0_16x16 to P_8x8
  std::array<std::uint32_t, 23> b_mb_type{};  // B_Direct_16x16 to B_8x8
  std::array<std::uint32_t, 4> p_sub{};
  std::array<std::uint32_t, 13> b_sub{};
  std::uint32_t p_skip = 0, b_skip = 0;
  std::uint32_t inter_8x8_transform = 0;
  std::uint32_t large_mvd = 0;    // |mvd| of 9 or more: Exp-Golomb suffix
  std::uint32_t large_level = 0;  // |level| of 15 or more: Exp-Golomb suffix
  std::uint32_t ref_idx_above_2 = 0;
  std::uint32_t temporal_direct_slices = 0, spatial_direct_slices = 0;
  std::array<std::uint32_t, 6> slice_qp_sixths{};  // slices by slice QP / 9 (0-8, 9-17, ...)
  std::uint32_t pictures = 0, slices = 0, macroblocks = 0;
};

// An Annex B stream for `seed` of pictures `mb_width` by `mb_height` macroblocks;
// `pictures` 0 picks a count of 4 to 9.
std::vector<std::uint8_t> random_cabac_stream(std::uint32_t seed, RandomCabacCounts& counts, int mb_width, int mb_height,
                                              int pictures = 0);

}  // namespace zadoziv::h264::testing
