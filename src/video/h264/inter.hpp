#pragma once
// Inter prediction kernels of the H.264 decoder: luma interpolation at quarter-sample and
// chroma interpolation at eighth-sample positions over a window of reference samples
// (clause 8.4.2.2), and the weighted sample prediction that combines one or two
// predictions (clause 8.4.2.3). All work on 8-bit samples.

#include <cstddef>
#include <cstdint>

namespace zadoziv::h264::inter {

// Row stride of a luma window: (w + 5) columns for blocks up to 16 wide.
inline constexpr std::size_t kLumaWinStride = 24;
// Row stride of a chroma window: (w / 2 + 1) columns for blocks up to 8 wide.
inline constexpr std::size_t kChromaWinStride = 16;

// Interpolates a w x h luma block (w, h in 2..16) at fraction (x_frac, y_frac), each 0
// to 3, from a window whose sample (2, 2) is the block's integer position; the window
// holds (w + 5) x (h + 5) samples.
void mc_luma_win(const std::uint8_t* win, std::size_t win_stride, int x_frac, int y_frac, int w, int h,
                 std::uint8_t* dst, std::size_t dst_stride);
// The same sample by sample, without vector instructions; the results are identical.
void mc_luma_win_scalar(const std::uint8_t* win, std::size_t win_stride, int x_frac, int y_frac, int w, int h,
                        std::uint8_t* dst, std::size_t dst_stride);

// Interpolates a w x h chroma block at fraction (x_frac, y_frac), each 0 to 7, from a
// window of (w + 1) x (h + 1) samples starting at the block's integer position.
void mc_chroma_win(const std::uint8_t* win, std::size_t win_stride, int x_frac, int y_frac, int w, int h,
                   std::uint8_t* dst, std::size_t dst_stride);
void mc_chroma_win_scalar(const std::uint8_t* win, std::size_t win_stride, int x_frac, int y_frac, int w, int h,
                          std::uint8_t* dst, std::size_t dst_stride);

// The weighting of one component of one predicted rectangle.
struct WeightParams {
  bool weighted = false;
  std::int32_t log_wd = 0;
  std::int32_t w0 = 0, w1 = 0;
  std::int32_t o0 = 0, o1 = 0;
};

// Writes the final w x h samples from the list 0 prediction `p0` and the list 1
// prediction `p1` (either may be null; both share `src_stride`). Nothing is written when
// both are null.
void weighted_store(std::uint8_t* dst, std::size_t dst_stride, const std::uint8_t* p0, const std::uint8_t* p1,
                    std::size_t src_stride, int w, int h, const WeightParams& wp);
// The same sample by sample, without vector instructions; the results are identical.
void weighted_store_scalar(std::uint8_t* dst, std::size_t dst_stride, const std::uint8_t* p0, const std::uint8_t* p1,
                           std::size_t src_stride, int w, int h, const WeightParams& wp);

}  // namespace zadoziv::h264::inter
